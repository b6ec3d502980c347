#pragma once
// Every window of the process lets go of its surface cleanly when it is taken down.
namespace ostrel::ui {

// GTK 4.8 leaves a window's size handler on the window's surface when the window unrealizes,
// and the toolkit can keep that destroyed surface alive and ask it for a size after the window
// is freed: the handler then reads a dead window. GDK's X11 backend also leaves a size idle
// queued on a surface that is destroyed without being hidden first (a window realized while
// hidden, or relaid out after it was hidden); the idle then updates the freed sync counter and
// the X server's error ends the process. From this call on, every window drops that handler and
// hides its surface while the surface is still its own. Installed once for the process.
void guardWindowSurfaces();

}  // namespace ostrel::ui
