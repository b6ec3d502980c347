/*
 * Creates the shared popup manager on first use and keeps it.
 */
#include "core/tabs/WebPopupWindowManager.h"

namespace ostrel {
WebPopupWindowManager& WebPopupWindowManager::shared() {
    static WebPopupWindowManager manager;
    return manager;
}
}  // namespace ostrel
