#pragma once
// The open and save panels the session asks for when bookmark files are imported or exported.
#include <gtk/gtk.h>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {
// Lets the session show its panels as native file choosers over this window.
void installBookmarkFilePanels(BrowserSession& session, GtkWindow* parent);
}
