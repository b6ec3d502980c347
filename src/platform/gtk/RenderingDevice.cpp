#include "platform/gtk/RenderingDevice.h"

#include <filesystem>

namespace ostrel::gtk {

bool hasGpuDevice() {
    static const bool present = [] {
        std::error_code ec;
        return std::filesystem::exists("/dev/dri", ec);
    }();
    return present;
}

}  // namespace ostrel::gtk
