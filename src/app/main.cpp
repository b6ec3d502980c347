#include "app/OstrelApplication.h"
#include "core/foundation/StartupTrace.h"
#include "platform/gtk/RenderingDevice.h"

#include <cstdlib>

int main(int argc, char** argv) {
    ostrel::startup_trace::mark("main");
    // Without a GPU device GL is emulated on the CPU, where compiling GTK's shaders costs over a second
    // before the first frame; GTK's software renderer draws the window at once there.
    if (!std::getenv("GSK_RENDERER") && !ostrel::gtk::hasGpuDevice()) setenv("GSK_RENDERER", "cairo", 0);
    ostrel::OstrelApplication app(argc, argv);
    return app.run();
}
