#pragma once
// Every window of the process lets go of its surface cleanly when it is taken down.
namespace ostrel::ui {

// GTK 4.8 leaves a window's size handler on the window's surface when the window unrealizes,
// and the toolkit can keep that destroyed surface alive and ask it for a size after the window
// is freed: the handler then reads a dead window. From this call on, every window drops that
// handler while its surface is still its own. Installed once for the process.
void guardWindowSurfaces();

}  // namespace ostrel::ui
