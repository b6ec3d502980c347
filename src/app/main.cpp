#include "app/OstrelApplication.h"
#include "core/foundation/Paths.h"
#include "core/foundation/StartupTrace.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "platform/gtk/RenderingDevice.h"
#include "ui/ThemeIcons.h"

int main(int argc, char** argv) {
    ostrel::startup_trace::mark("main");
    ostrel::gtk::preferSoftwareDrawingWithoutGpu();
    ostrel::gtk::keepFreedFrameMemory();
    // The windows' icon is the program's own, found by name among its resources.
    ostrel::ui::addIconFolderBeforeStart(ostrel::paths::resourceDirectory().c_str());
    ostrel::OstrelApplication app(argc, argv);
    return app.run();
}
