#include "app/OstrelApplication.h"
#include "core/foundation/Paths.h"
#include "core/foundation/StartupTrace.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "platform/gtk/RenderingDevice.h"
#include "ui/ThemeIcons.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
    ostrel::startup_trace::mark("main");
#if defined(__GLIBC__)
    // A heap of its own for every thread would keep each store queue's freed blocks apart, for a
    // process whose work is on its main thread: two heaps are plenty.
    mallopt(M_ARENA_MAX, 2);
#endif
    ostrel::gtk::preferSoftwareDrawingWithoutGpu();
    ostrel::gtk::keepFreedFrameMemory();
    // The windows' icon is the program's own, found by name among its resources.
    ostrel::ui::addIconFolderBeforeStart(ostrel::paths::resourceDirectory().c_str());
    ostrel::OstrelApplication app(argc, argv);
    return app.run();
}
