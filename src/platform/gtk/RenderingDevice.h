#pragma once
// Whether the machine has a GPU device. Without one GL runs emulated on the CPU (llvmpipe), slower to
// start and heavier than plain software drawing, for GTK and for WebKit alike.
namespace ostrel::gtk {

bool hasGpuDevice();

}  // namespace ostrel::gtk
