#pragma once
// The open and save panels the session asks for when bookmark files are imported or exported.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {
// Lets the session show its panels as native file choosers over this window, and shows the session's
// library notices (an import's outcome, bookmarks the cap left out) in a dialog over it. The window
// keeps the returned connection while it lives.
ScopedConnection installBookmarkFilePanels(BrowserSession& session, GtkWindow* parent);
}
