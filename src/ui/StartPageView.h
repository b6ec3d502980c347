#pragma once
// What a new tab shows: the start page of ui/startpage, owned by the widget returned.
#include <gtk/gtk.h>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {
GtkWidget* makeStartPageView(BrowserSession& session);
}
