#include "app/OstrelApplication.h"
#include "core/foundation/StartupTrace.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "platform/gtk/RenderingDevice.h"

int main(int argc, char** argv) {
    ostrel::startup_trace::mark("main");
    ostrel::gtk::preferSoftwareDrawingWithoutGpu();
    ostrel::gtk::keepFreedFrameMemory();
    ostrel::OstrelApplication app(argc, argv);
    return app.run();
}
