/*
 * Creates the start page on the shared favorites and background managers and returns just its
 * widget, which owns the view behind it.
 */
#include "ui/StartPageView.h"

#include "core/browser/BrowserSession.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "ui/startpage/StartPageView.h"

namespace ostrel::ui {

GtkWidget* makeStartPageView(BrowserSession& session) {
    // The view lives as long as its widget.
    auto* view = new startpage::StartPageView(session, FavoritesManager::shared(), HomeBackgroundManager::shared());
    // The view is deleted when the widget is finalized; callers must not delete it.
    g_object_set_data_full(G_OBJECT(view->widget()), "ostrel-start-page", view,
                           [](gpointer p) { delete static_cast<startpage::StartPageView*>(p); });
    return view->widget();
}

}  // namespace ostrel::ui
