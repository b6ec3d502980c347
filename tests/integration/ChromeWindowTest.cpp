// The chrome as a person drives it: real keys and clicks through the X server into the window.
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/NativeWidgets.h"
#include "ui/ThemeIcons.h"
#include "ui/library/LibraryWidgets.h"
#include "core/tabs/TabController.h"

#include <gtest/gtest.h>

#include <vector>

#include <gdk/x11/gdkx.h>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// The server is allocated once and never deleted, so tests share it and no destructor runs at
// exit. The routes are registered before start(), inside the static's initialiser, so the first
// caller gets a server that already answers.
TestServer& pages() {
    static TestServer* server = [] {
        auto* s = new TestServer();
        for (const char* name : {"a", "b", "c"}) {
            std::string path = std::string("/") + name + ".html";
            std::string body = std::string("<html><head><meta charset='utf-8'><title>页面 ") + name +
                               "</title></head><body><h1>" + name + " 页面</h1></body></html>";
            // The handler captures body by value because it runs long after this loop iteration's
            // strings are gone.
            s->http().Get(path,
                          [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "text/html"); });
        }
        s->start();
        return s;
    }();
    return *server;
}

}  // namespace

TEST(ChromeWindow, FocusStartsInTheFieldAndStripShortcutsActOnTabs) {
    ChromeWindow w;
    // GoogleTest evaluates streamed text only when the check fails, so this lambda names whichever
    // widget holds the focus once the wait has run out.
    EXPECT_TRUE(runUntil([&] { return w.fieldHasFocus(); }, 5)) << "the field takes the keyboard at start: " << [&] {
        GtkWidget* f = gtk_root_get_focus(GTK_ROOT(w.view->window()));
        return f ? G_OBJECT_TYPE_NAME(f) : "none";
    }();
    w.screenshot("start-page");

    ASSERT_TRUE(w.keys("ctrl+t"));
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == 2; }));
    EXPECT_TRUE(runUntil([&] { return w.fieldHasFocus(); })) << "a new tab is ready for typing";
    // Typed at once, the text lands in the field.
    ASSERT_TRUE(w.xdotool({"type", "--delay", "20", "abc"}));
    // The text is read once after a fixed pause, not polled, so the pause has to be long enough
    // for the last typed key to arrive.
    w.settle(0.2);
    std::string typed = gtk_editable_get_text(GTK_EDITABLE(w.view->toolbar().omnibox().entryWidget()));
    // Only the first three characters are compared, so text the field adds after the typed part
    // does not fail the check.
    EXPECT_EQ(typed.substr(0, 3), "abc");
    ASSERT_TRUE(w.keys("Escape"));
    ASSERT_TRUE(w.keys("Escape"));

    // The id is kept by itself so that the tab can still be asked for after it has been closed.
    auto page = w.session->createTab(pages().url("/a.html"), false, true).id;
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // This snapshot is the yardstick for the shortcuts below: ids[0] is the tab the window began
    // with, ids[1] came from Ctrl+T and ids[2] is the page. It holds only until a tab is closed or
    // reopened.
    auto ids = w.tabIDs();
    ASSERT_EQ(ids.size(), 3u);

    ASSERT_TRUE(w.keys("ctrl+1"));
    EXPECT_EQ(w.activeID(), ids[0]);
    // With three tabs there is no ninth one: Ctrl+9 means the last tab, here ids[2].
    ASSERT_TRUE(w.keys("ctrl+9"));
    EXPECT_EQ(w.activeID(), ids[2]);
    ASSERT_TRUE(w.keys("ctrl+2"));
    EXPECT_EQ(w.activeID(), ids[1]);
    ASSERT_TRUE(w.keys("ctrl+shift+bracketright"));
    EXPECT_EQ(w.activeID(), ids[2]);
    ASSERT_TRUE(w.keys("ctrl+shift+bracketright"));  // wraps around
    EXPECT_EQ(w.activeID(), ids[0]);
    // From ids[0] a step to the left wraps the other way, to ids[2]. That leaves the page active,
    // which the Ctrl+W below relies on.
    ASSERT_TRUE(w.keys("ctrl+shift+bracketleft"));
    EXPECT_EQ(w.activeID(), ids[2]);

    // Close the page and bring it back.
    ASSERT_TRUE(w.keys("ctrl+w"));
    // The count is read without a wait, so the close must have taken effect by the time keys()
    // returns.
    EXPECT_EQ(w.tabIDs().size(), 2u);
    // The count alone would not tell which tab went; the lookup by id shows that it was the page
    // and not a neighbour.
    EXPECT_FALSE(w.session->tab(page));
    ASSERT_TRUE(w.keys("ctrl+shift+t"));
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == 3; }));
    // The reopened tab has to be the active one and already carry its address; the wait after this
    // covers the load itself.
    EXPECT_EQ(w.session->activeTab()->url, pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));

    // Closing every tab, the last one a live page, leaves one fresh start page and a working window.
    ASSERT_TRUE(w.keys("ctrl+w"));
    ASSERT_TRUE(w.keys("ctrl+w"));
    ASSERT_EQ(w.tabIDs().size(), 1u);
    // The first of the two closes takes the reopened page, because it is active. The tab that
    // remains is therefore sent to a page again, so that the final close has a live controller to
    // let go of.
    w.session->navigate(pages().url("/b.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/b.html")));
    auto last = w.activeID();
    ASSERT_TRUE(w.keys("ctrl+w"));
    // There is one tab both before and after this close, so the count proves nothing by itself.
    // The changed id shows that the old tab was replaced.
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == 1 && w.activeID() != last; }));
    EXPECT_TRUE(w.session->activeTab()->isHome());
    // A start page has no web view behind it, so the closed page's controller must not linger as
    // the active one.
    EXPECT_EQ(w.session->activeController.get(), nullptr);
    EXPECT_TRUE(runUntil([&] { return w.fieldHasFocus(); }));
}

TEST(ChromeWindow, AltLeftGoesBackWhileThePageHasTheFocus) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    w.session->navigate(pages().url("/b.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/b.html")));
    // The address and the back state are separate pieces of tab state, so the back state gets its
    // own wait before any key depends on it.
    ASSERT_TRUE(runUntil([&] { return w.session->activeTab()->canGoBack; }));
    w.screenshot("loaded-page");
    GtkWidget* web = gtk::nativeWidget(w.session->activeController.get()->webView());
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(w.click(web));
    // The focus may sit on the web view itself or on a widget inside it, and both count. Without
    // this wait Alt+Left could be sent while the field still has the keyboard, which is not the
    // case under test.
    ASSERT_TRUE(runUntil([&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w.view->window()));
        return focus && (focus == web || gtk_widget_is_ancestor(focus, web));
    }));
    ASSERT_TRUE(w.keys("alt+Left"));
    EXPECT_TRUE(w.waitForURL(pages().url("/a.html")));
    ASSERT_TRUE(w.keys("alt+Right"));
    EXPECT_TRUE(w.waitForURL(pages().url("/b.html")));
    // Home, then back to the page.
    ASSERT_TRUE(w.keys("ctrl+shift+h"));
    ASSERT_TRUE(runUntil([&] { return w.session->activeTab()->isHome(); }));
    // Going home counts as a step that can be undone: back from the start page returns to b.html,
    // the page that was showing before it.
    ASSERT_TRUE(w.keys("ctrl+bracketleft"));
    EXPECT_TRUE(w.waitForURL(pages().url("/b.html"))) << "back after going home";
}

TEST(ChromeWindow, SwitchingByKeysFromAFocusedPageHandsTheKeyboardToTheNextPage) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    w.session->createTab(pages().url("/b.html"), false, true);
    ASSERT_TRUE(w.waitForURL(pages().url("/b.html")));
    // The controller and its widget are looked up on each call, because switching tabs changes the
    // active controller. A pointer taken once would go on describing the first page.
    auto pageHasFocus = [&] {
        auto* controller = w.session->activeController.get();
        GtkWidget* web = controller ? gtk::nativeWidget(controller->webView()) : nullptr;
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w.view->window()));
        return web && focus && (focus == web || gtk_widget_is_ancestor(focus, web));
    };
    ASSERT_TRUE(w.click(gtk::nativeWidget(w.session->activeController.get()->webView())));
    ASSERT_TRUE(runUntil(pageHasFocus));
    // Two tabs are open and b.html is active, so Page_Up moves to a.html and Page_Down returns to
    // b.html. Both ends of each switch are pages, never a start page, whose field would rightly
    // take the focus.
    for (const char* key : {"ctrl+Page_Up", "ctrl+Page_Down"}) {
        auto before = w.activeID();
        ASSERT_TRUE(w.keys(key));
        ASSERT_TRUE(runUntil([&] { return w.activeID() != before; }));
        // The focus is checked once after a pause instead of being polled: a poll would pass on a
        // brief correct state even if the field took the keyboard a moment later.
        w.settle(0.2);
        EXPECT_TRUE(pageHasFocus()) << key;
        EXPECT_FALSE(w.fieldHasFocus()) << key;
    }
}

TEST(ChromeWindow, DoubleClickOnTheEmptyStripOpensOneTab) {
    ChromeWindow w;
    GtkWidget* empty = w.view->tabStrip().emptyArea();
    ASSERT_TRUE(w.click(empty, 1));
    EXPECT_EQ(w.tabIDs().size(), 1u) << "a single click opens nothing";
    // The pause ends the click series. Without it the next press could be counted together with
    // the single click before it, and the number of clicks would no longer be the one asked for.
    w.settle(1.6);
    ASSERT_TRUE(w.click(empty, 2));
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == 2; }));
    EXPECT_TRUE(w.session->activeTab()->isHome());
    w.settle(1.6);
    ASSERT_TRUE(w.click(empty, 3));  // a triple click is one double click
    // A fixed pause gives a surplus tab time to appear. Two tabs must become three; a handler that
    // acted on the third press as well would make four, and polling for three could stop before
    // the fourth came.
    w.settle(0.3);
    EXPECT_EQ(w.tabIDs().size(), 3u);
}

TEST(ChromeWindow, ManyTabsScrollAndTheActiveOneStaysInView) {
    ChromeWindow w;
    // The 29 new tabs join the one the window starts with. They are opened in the background, so
    // the selectTab() call below is what has to bring the last one into view.
    for (int i = 0; i < 29; ++i) w.session->createTab("ostrel://home", false, false);
    auto ids = w.tabIDs();
    ASSERT_EQ(ids.size(), 30u);
    w.session->selectTab(ids.back());
    auto& strip = w.view->tabStrip();
    GtkAdjustment* adj = strip.scrollAdjustment();
    // A tab counts as in view only at full width and with both edges inside the strip. At a tab
    // width of 52, an item narrower than 51 is still growing and is refused. In a strip 800 wide,
    // an item at x = 760 ends at 812 and is refused too.
    auto inView = [&](const std::string& id) {
        GtkWidget* item = strip.itemWidget(id);
        graphene_rect_t b;
        if (!item || !gtk_widget_compute_bounds(item, strip.widget(), &b) || b.size.width < strip.tabWidth() - 1)
            return false;
        int width = gtk_widget_get_width(strip.widget());
        return b.origin.x >= 0 && b.origin.x + b.size.width <= width;
    };
    ASSERT_TRUE(runUntil([&] { return inView(ids.back()); })) << "the active tab is scrolled into view";
    // Thirty tabs at 52 need at least 1560 units, so the strip has to scroll instead of squeezing
    // them further. The offset above zero confirms that it did.
    EXPECT_NEAR(strip.tabWidth(), 52, 0.01);
    EXPECT_GT(gtk_adjustment_get_value(adj), 0);
    // The strip never runs off the window.
    EXPECT_LE(gtk_widget_get_width(strip.widget()), gtk_widget_get_width(GTK_WIDGET(w.view->window())));
    w.screenshot("thirty-tabs");

    double before = gtk_adjustment_get_value(adj);
    // X11 reports the wheel as buttons, with 4 for up, so this sends three notches. The strip is
    // scrolled towards its end at this point, which leaves room for the value to fall.
    ASSERT_TRUE(w.click(strip.widget(), 3, 4));  // wheel up over the strip
    EXPECT_TRUE(runUntil([&] { return gtk_adjustment_get_value(adj) < before; })) << "the wheel scrolls the strip";
    ASSERT_TRUE(w.keys("ctrl+1"));
    EXPECT_TRUE(runUntil([&] { return inView(ids.front()); }));
}

TEST(ChromeWindow, ClosedWindowsLeaveNothingOnTheirSurfacesThatPointsBackAtThem) {
    // The toolkit may keep a closed window's surface and still ask it for a size: the chrome's
    // window and a hidden one made ahead (as the bookmark manager is) alike.
    std::vector<GdkSurface*> surfaces;
    {
        // The inner scope matters: the chrome window is destroyed at its closing brace, before the
        // surfaces are examined.
        ChromeWindow w;
        GtkWidget* sheet = gtk_window_new();
        gtk_window_set_transient_for(GTK_WINDOW(sheet), w.view->window());
        // Realizing creates the surface without mapping the window, which gives a window that has
        // a surface but was never shown.
        gtk_widget_realize(sheet);
        w.settle(0.2);
        // The surface has to be fetched and referenced while the window is still realized. The
        // extra reference keeps the pointer valid after the window is gone, and the loop at the
        // end gives it back.
        surfaces.push_back(GDK_SURFACE(g_object_ref(gtk_native_get_surface(GTK_NATIVE(sheet)))));
        gtk_window_destroy(GTK_WINDOW(sheet));
        surfaces.push_back(GDK_SURFACE(g_object_ref(gtk_native_get_surface(GTK_NATIVE(w.view->window())))));
    }
    guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    for (GdkSurface* surface : surfaces) {
        EXPECT_TRUE(gdk_surface_is_destroyed(surface));
        // The detail is 0 and blocked handlers are left out, so this asks whether any handler
        // could still run if the toolkit emitted the signal on the dead surface.
        EXPECT_FALSE(g_signal_has_handler_pending(surface, computeSize, 0, FALSE));
        g_object_unref(surface);
    }
}

TEST(ChromeWindow, ClosingAWindowThatWasNeverShownLeavesTheDisplayNoWorkOnItsSurface) {
    // A window realized while hidden (as the bookmark manager is made ahead) and closed in the
    // same turn, and a shown one hidden, relaid out and closed in one turn: nothing the toolkit
    // still had queued for their surfaces may reach the X server, where the error is fatal. The
    // trap turns such an error into a count here.
    ChromeWindow w;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.view->window()));
    // The trap covers everything up to the matching pop, including the main loop turns in
    // settle(), where queued work for a closed surface would run.
    gdk_x11_display_error_trap_push(display);
    for (int i = 0; i < 3; ++i) {
        GtkWidget* sheet = gtk_window_new();
        gtk_window_set_transient_for(GTK_WINDOW(sheet), w.view->window());
        gtk_window_set_child(GTK_WINDOW(sheet), gtk_label_new("准备"));
        gtk_widget_realize(sheet);
        // No main loop turn comes between realizing and destroying, so whatever realizing queued
        // is still waiting when the surface goes. The settle() after it then lets the queue run.
        gtk_window_destroy(GTK_WINDOW(sheet));
        w.settle(0.1);
    }
    GtkWidget* shown = gtk_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(shown), w.view->window());
    gtk_window_present(GTK_WINDOW(shown));
    // This is an EXPECT and not an ASSERT, so a failure does not leave the test before the trap is
    // popped.
    EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(shown); }, 5));
    w.settle(0.1);
    // Hiding, replacing the child and destroying follow each other without a main loop turn, so
    // the new layout is still pending when the window is destroyed.
    gtk_widget_set_visible(shown, FALSE);
    gtk_window_set_child(GTK_WINDOW(shown), gtk_label_new("之后"));
    gtk_window_destroy(GTK_WINDOW(shown));
    w.settle(0.2);
    // The pop waits until the X server has dealt with the requests sent so far, so a late error is
    // still caught. Zero means there was none.
    EXPECT_EQ(gdk_x11_display_error_trap_pop(display), 0);
}

TEST(ChromeWindow, SleepingTabsShowInTheBadgeAndTheStrip) {
    ChromeWindow w;
    w.settings->tabHibernationEnabled = true;
    // The budget is set before the pages open. Three pages against two live views mean that at
    // least one has to go to sleep.
    w.settings->liveWebViewBudget = 2;
    for (const char* name : {"a", "b", "c"}) {
        w.session->createTab(pages().url(std::string("/") + name + ".html"), false, true);
        ASSERT_TRUE(w.waitForURL(pages().url(std::string("/") + name + ".html")));
    }
    ASSERT_TRUE(runUntil([&] {
        int asleep = 0;
        for (const auto& t : w.session->tabs.get()) asleep += t.isHibernated;
        return asleep >= 1;
    })) << "a background page went to sleep";
    auto& badge = w.view->toolbar().badge();
    // The badge reads live views over all tabs: two live ones among four tabs give "2/4". The
    // start page counts in the total though it has no live view.
    std::string expected = std::to_string(w.session->activeLiveControllersCount.get()) + "/" +
                           std::to_string(w.session->tabs.get().size());
    EXPECT_TRUE(runUntil([&] { return badge.countText() == expected; })) << badge.countText() << " vs " << expected;
    // A sleeping tab's icon carries the hibernation help (which tab sleeps may change meanwhile).
    auto iconHelp = [&](const std::string& id) -> std::string {
        // The icon is reached by position, as the first child of the item's first child, so a
        // change to the item's widget tree must be followed here. A missing widget or missing help
        // gives an empty string, which simply does not match.
        GtkWidget* item = w.view->tabStrip().itemWidget(id);
        GtkWidget* slot = item ? gtk_widget_get_first_child(item) : nullptr;
        GtkWidget* icon = slot ? gtk_widget_get_first_child(slot) : nullptr;
        const char* help =
            icon ? static_cast<const char*>(g_object_get_data(G_OBJECT(icon), "ostrel-plain-tooltip")) : nullptr;
        return help ? help : "";
    };
    // Every poll goes through the current tabs again instead of remembering one sleeping tab,
    // which might wake before its icon is redrawn.
    EXPECT_TRUE(runUntil([&] {
        for (const auto& t : w.session->tabs.get()) {
            if (t.isHibernated && iconHelp(t.id) == ui::kHibernatedTabHelp) return true;
        }
        return false;
    })) <<
        [&] {
            // Built only on failure: one entry per tab with its state, its icon's type and the
            // start of its help text.
            std::string states;
            for (const auto& t : w.session->tabs.get()) {
                GtkWidget* item = w.view->tabStrip().itemWidget(t.id);
                GtkWidget* slot = item ? gtk_widget_get_first_child(item) : nullptr;
                GtkWidget* icon = slot ? gtk_widget_get_first_child(slot) : nullptr;
                states += std::string(t.isHibernated ? "asleep" : "live") + (t.isLoading ? "+loading" : "") + "[" +
                          (icon ? G_OBJECT_TYPE_NAME(icon) : "none") + "|" + iconHelp(t.id).substr(0, 6) + "] ";
            }
            return states;
        }();
    badge.setPopoverShown(true);
    w.settle(0.5);
    w.screenshot("memory-badge");
    badge.setPopoverShown(false);
}

// Every theme icon the toolbar, the strip and the start page show comes from one of the theme's
// bitmaps: an SVG would map librsvg into the process and render on the main thread.
TEST(ChromeWindow, ToolbarStripAndStartPageIconsDrawFromBitmaps) {
    ChromeWindow w;
    w.session->createTab(pages().url("/a.html"), false, true);
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    w.session->createTab(BrowserSession::kHomeURL, false, true);
    w.settle(0.5);
    std::vector<std::string> checked, scalable;
    std::vector<GtkWidget*> pending{GTK_WIDGET(w.view->window())};
    // The walk keeps its own stack and drops an unmapped widget together with its children, so
    // icons in closed popovers are not examined.
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (!gtk_widget_get_mapped(widget)) continue;
        if (GTK_IS_IMAGE(widget)) {
            // The result is null for an image that shows no theme icon file. Otherwise the caller
            // owns a reference, released below together with the path.
            if (GFile* file = ui::themeIconFile(GTK_IMAGE(widget))) {
                char* path = g_file_get_path(file);
                std::string entry = std::string(path ? path : "?") + "@" + std::to_string(gtk_widget_get_width(widget));
                (g_str_has_suffix(path ? path : "", ".svg") ? scalable : checked).push_back(entry);
                g_free(path);
                g_object_unref(file);
            }
        }
        for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
            pending.push_back(c);
    }
    std::string list;
    for (const auto& s : scalable) list += s + " ";
    EXPECT_TRUE(scalable.empty()) << list;
    // Without a lower bound the test would also pass if the walk found no icons at all.
    EXPECT_GE(checked.size(), 15u) << "the walk reached the toolbar, the strip and the start page";
}

TEST(ChromeWindow, TheLibraryViewsAreMadeReadyOnlyOnceTheUserHeadsForThem) {
    // Each way of heading for the library gets a window of its own, since the first one would
    // leave the manager already built for the second.
    for (const bool byPointer : {true, false}) {
        SCOPED_TRACE(byPointer ? "pointer over the library button" : "focus on the library button");
        ChromeWindow w;
        auto& toolbar = w.view->toolbar();
        // Long past the first page, with nothing asked of the library: the manager is not even built.
        w.settle(3.5);
        ASSERT_EQ(toolbar.bookmarkManager().listBox(), nullptr);
        GtkWidget* button = toolbar.library().widget();
        if (byPointer) ASSERT_TRUE(w.hover(button));
        else ASSERT_TRUE(gtk_widget_grab_focus(ui::library::popoverButtonToggle(button)));
        // A list box shows that the manager has been built, and preparing() turning false that its
        // work is finished. The null test comes first, because an unbuilt manager may not be
        // preparing either.
        ASSERT_TRUE(runUntil(
            [&] { return toolbar.bookmarkManager().listBox() != nullptr && !toolbar.bookmarkManager().preparing(); }));
        // Made ready, not shown.
        EXPECT_FALSE(gtk_widget_get_visible(toolbar.library().popover()));
        EXPECT_FALSE(w.session->isShowingBookmarkManager.get());
    }
}
