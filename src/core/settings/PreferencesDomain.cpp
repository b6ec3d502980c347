/*
 * Chooses the process-wide preferences store on the first call, in memory under unit tests and
 * backed by a file otherwise, and returns that same instance from then on.
 */
#include "core/settings/PreferencesDomain.h"

#include "core/settings/FilePreferencesDomain.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"

namespace ostrel {

std::shared_ptr<PreferencesDomain> PreferencesDomain::standard() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const std::shared_ptr<PreferencesDomain> domain = []() -> std::shared_ptr<PreferencesDomain> {
        if (RuntimeEnvironment::isRunningUnitTests())
            return std::make_shared<InMemoryPreferencesDomain>("com.tamsvik.ostrelbrowser.mac.tests");
        return std::make_shared<FilePreferencesDomain>(paths::preferencesDirectory() /
                                                       FilePreferencesDomain::kFileName);
    }();
    return domain;
}

}  // namespace ostrel
