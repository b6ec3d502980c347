#include "core/credentials/AutoFillPopoverController.h"

namespace ostrel {
AutoFillPopoverController& AutoFillPopoverController::shared() {
    static AutoFillPopoverController controller;
    return controller;
}
}  // namespace ostrel
