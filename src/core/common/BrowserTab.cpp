/*
 * Picks a tab's label from its record.
 */
#include "core/common/BrowserTab.h"

#include "core/foundation/Url.h"

namespace ostrel {

bool BrowserTab::isHome() const { return url.empty() || url == "ostrel://home"; }

std::string BrowserTab::displayTitle() const {
    if (isHome()) return isPrivate ? kPrivateNewTabTitle : kNewTabTitle;
    if (!title.empty()) return title;
    if (auto parsed = Url::parse(url); parsed && parsed->hasScheme() && !parsed->host().empty()) return parsed->host();
    return url;
}

}  // namespace ostrel
