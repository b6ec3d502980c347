#pragma once
#include <gtk/gtk.h>

namespace ostrel::gtk {

// Software drawing on X11 hands every frame to the X server through shared memory, and cairo gives
// its shared segment back as soon as no image uses it. Each frame then maps a fresh segment and
// faults in every page it draws to, which on a virtual machine costs more than drawing the frame.
// Keeping one small image alive in a segment with room for full-screen frames lets later frames
// reuse pages already mapped. Does nothing unless GTK draws in software (GSK_RENDERER=cairo) on X11,
// nor when called again.
void keepFrameUploadMemory(GdkDisplay* display);
// Software frames also draw through large images of their own size (the picture, a popover's input
// shape, shadows) that the C library maps afresh for each and unmaps when freed, so every first
// frame faults in new pages. This keeps freed memory of up to about two full-screen frames in the
// heap for reuse. Call once, before GTK starts, after the renderer is chosen; does nothing unless GTK
// draws in software.
void keepFreedFrameMemory();
// Maps the pages a first frame of that size will draw into, ahead of a window's first showing:
// the blocks of shared memory it will most likely be handed are taken, written and given back,
// and so is heap memory for the images it draws through. Under the same conditions as above.
void warmFrameMemory(GdkDisplay* display, int width, int height);
// What the frames freed stays in the heap only while windows draw: once none of the windows given
// here has drawn for a second, freed heap memory goes back to the system. The first frame after
// that pause maps its pages again, which is cheap next to keeping them for an idle browser.
void releaseFreedMemoryWhenIdle(GtkWidget* window);

}  // namespace ostrel::gtk
