#include "platform/gtk/RenderingDevice.h"

#include <webkit/webkit.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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
    if (std::getenv("GSK_RENDERER") || hasGpuDevice()) return;
    setenv("GSK_RENDERER", "cairo", 0);
    // Drawing in software, GTK never uses a GL context, yet it would make one at start-up to learn
    // what GL offers: Mesa's software rasterizer loaded twice, EGL and GLX, each with LLVM.
    const char* debug = std::getenv("GDK_DEBUG");
    const std::string flags = debug && *debug ? std::string(debug) + ",gl-disable" : "gl-disable";
    setenv("GDK_DEBUG", flags.c_str(), 1);
}

void preferSoftwareDrawingWithoutGpu(WebKitSettings* settings) {
    if (!hasGpuDevice())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace ostrel::gtk
