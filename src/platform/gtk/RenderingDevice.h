#pragma once
// Whether the machine has a GPU device. Without one GL runs emulated on the CPU (llvmpipe), slower to
// start and heavier than plain software drawing, for GTK and for WebKit alike.
typedef struct _WebKitSettings WebKitSettings;

namespace ostrel::gtk {

bool hasGpuDevice();
// Without a GPU device, GTK draws in software unless GSK_RENDERER already says otherwise: GL
// emulated on the CPU compiles GTK's shaders for over a second before the first frame. GTK then
// makes no GL context of its own either. Call before GTK starts.
void preferSoftwareDrawingWithoutGpu();
// Whether GTK draws in software (GSK_RENDERER=cairo), by that choice or the user's.
bool drawsInSoftware();
// The same choice for a web view's settings: without a GPU device its pages are not composited
// with emulated GL, which gives every page's compositor a heap of its own for nothing faster.
void preferSoftwareDrawingWithoutGpu(WebKitSettings* settings);

}  // namespace ostrel::gtk
