// The web area over real WebKit views: which pointer reports reach the engine's own handlers.
#include "integration/support/MainLoop.h"
#include "platform/gtk/NativeWidgets.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/WebContainerView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace ostrel;

namespace {

// Whether the engine's handler for this signal of the view's pointer controller would run now.
bool engineHears(GtkWidget* view, const char* signal) {
    const guint id = g_signal_lookup(signal, GTK_TYPE_EVENT_CONTROLLER_MOTION);
    constexpr auto byView = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    bool found = false, hears = false;
    GListModel* controllers = gtk_widget_observe_controllers(view);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        auto* controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_MOTION(controller) &&
            g_signal_handler_find(controller, byView, id, 0, nullptr, nullptr, view)) {
            found = true;
            hears = hears || g_signal_handler_find(controller, GSignalMatchType(byView | G_SIGNAL_MATCH_UNBLOCKED), id,
                                                   0, nullptr, nullptr, view);
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    EXPECT_TRUE(found) << "the engine's pointer handlers were not found";
    return hears;
}

// The web area's own pointer controller, which the toolkit reports to before the page's.
GtkEventController* areaPointer(GtkWidget* area) {
    GtkEventController* found = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(area);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_MOTION(controller)) found = controller;
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

}  // namespace

TEST(WebContainerView, TheEngineHearsOfThePointerOnlyWhenItMoves) {
    gtk::WebKitWebViewFactory factory;
    auto first = factory.makeWebView({});
    auto second = factory.makeWebView({});
    GtkWidget* a = gtk::nativeWidget(first.get());
    GtkWidget* b = gtk::nativeWidget(second.get());
    {
        ui::WebContainerView area;
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), area.widget());
        gtk_window_present(GTK_WINDOW(window));
        area.attach(first.get());
        itest::runUntil([&] { return gtk_widget_get_mapped(a); });
        GtkEventController* pointer = areaPointer(area.widget());
        ASSERT_NE(pointer, nullptr);
        auto report = [&](const char* signal, double x, double y) { g_signal_emit_by_name(pointer, signal, x, y); };

        report("enter", 200, 150);
        EXPECT_TRUE(engineHears(a, "motion"));
        // The toolkit re-reports a still pointer (after a relayout, a warp to the same spot): each such
        // report would restart the engine's scroll indicator.
        report("motion", 200, 150);
        EXPECT_FALSE(engineHears(a, "motion"));
        EXPECT_FALSE(engineHears(a, "leave"));
        report("motion", 201, 150);
        EXPECT_TRUE(engineHears(a, "motion"));

        // A page shown under the still pointer hears of it once it moves; the page left hears nothing.
        area.attach(second.get());
        report("motion", 201, 150);
        EXPECT_FALSE(engineHears(b, "enter"));
        EXPECT_FALSE(engineHears(b, "motion"));
        report("motion", 230, 170);
        EXPECT_TRUE(engineHears(b, "motion"));

        // Leaving the area is news to the page, whether or not it was held.
        report("motion", 230, 170);
        EXPECT_FALSE(engineHears(b, "leave"));
        g_signal_emit_by_name(pointer, "leave");
        EXPECT_TRUE(engineHears(b, "leave"));
        EXPECT_TRUE(engineHears(b, "motion"));

        area.detachAll();
        gtk_window_destroy(GTK_WINDOW(window));
    }
    second.reset();
    first.reset();
}
