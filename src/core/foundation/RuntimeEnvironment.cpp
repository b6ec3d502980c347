/*
 * Decides once whether the process counts as a unit-test run, and caches the answer.
 * markTestHarnessLoaded() has to come before the first isRunningUnitTests(), since a later call no
 * longer changes the result.
 */
#include "core/foundation/RuntimeEnvironment.h"

#include <atomic>
#include <cstdlib>

namespace ostrel {

namespace {
std::atomic<bool> gHarnessLoaded{false};
}

void RuntimeEnvironment::markTestHarnessLoaded() { gHarnessLoaded = true; }

bool RuntimeEnvironment::decide(bool harnessLoaded, bool hasTestConfigurationPath, bool hasTestBundlePath,
                                bool forcePersistentState) {
    // Either XCTest variable settles it, even against forcePersistentState, which only matters
    // when the harness flag alone is set.
    if (hasTestConfigurationPath || hasTestBundlePath) return true;
    if (!harnessLoaded) return false;
    if (forcePersistentState) return false;
    return true;
}

bool RuntimeEnvironment::isRunningUnitTests() {
    static const bool value =
        decide(gHarnessLoaded.load(), std::getenv("XCTestConfigurationFilePath") != nullptr,
               std::getenv("XCTestBundlePath") != nullptr, std::getenv("OstrelBrowserForcePersistentState") != nullptr);
    return value;
}

}  // namespace ostrel
