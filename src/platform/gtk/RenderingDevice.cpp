#include "platform/gtk/RenderingDevice.h"

#include <webkit/webkit.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace ostrel::gtk {

bool hasGpuDevice() {
    static const bool present = [] {
        std::error_code ec;
        return std::filesystem::exists("/dev/dri", ec);
    }();
    return present;
}

bool drawsInSoftware() {
    const char* renderer = std::getenv("GSK_RENDERER");
    return renderer && std::string_view(renderer) == "cairo";
}

void preferSoftwareDrawingWithoutGpu() {
    if (!std::getenv("GSK_RENDERER") && !hasGpuDevice()) setenv("GSK_RENDERER", "cairo", 0);
}

void preferSoftwareDrawingWithoutGpu(WebKitSettings* settings) {
    if (!hasGpuDevice())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace ostrel::gtk
