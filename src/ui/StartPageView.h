#pragma once
// What a new tab shows. The favourites grid, search box and wallpaper grow here with the start page.
#include <gtk/gtk.h>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {
GtkWidget* makeStartPageView(BrowserSession& session);
}
