// The chrome with the keyboard alone, real keys through the X server: every toolbar control and
// every tab is reached with Tab, Ctrl+Tab switches tabs, typing stays with the tab it was typed in,
// a new tab's field keeps what is typed into it while the old tab loads, and the other windows take
// Escape and the application's keys.
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/NativeWidgets.h"
#include "core/tabs/TabController.h"
#include "ui/extensions/ExtensionCreatorSheet.h"
#include "ui/extensions/ExtensionManagerWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
// Last: the X headers define names the others use.
#include <gdk/x11/gdkx.h>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// One server serves all the tests of this process: the static is set up on the first call and is
// not deleted, so the port and the addresses built from it stay the same from test to test. The
// routes are registered before start(), so no request can arrive ahead of its handler.
TestServer& pages() {
    static TestServer* server = [] {
        auto* s = new TestServer();
        for (const char* name : {"a", "b"}) {
            std::string path = std::string("/") + name + ".html";
            std::string body = std::string("<html><head><meta charset='utf-8'><title>页面 ") + name +
                               "</title></head><body><h1>" + name + "</h1><a href='/b.html'>b</a></body></html>";
            // The handler outlives the loop pass that builds it, so it holds its own copy of body.
            s->http().Get(path,
                          [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "text/html"); });
        }
        // A page that keeps loading for a while: its head comes at once, the rest later.
        s->http().Get(R"(/slow/(\w+))", [](const httplib::Request& req, httplib::Response& r) {
            // The title is copied out of the request, because the provider below is still called
            // after this handler has returned and must not refer to req.
            std::string title = req.matches[1];
            // The provider is called again and again until sink.done(), with offset counting the
            // bytes already written. The first call sees 0 and sends the head; the second sees the
            // head's length, waits and sends the rest.
            r.set_chunked_content_provider("text/html", [title](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    std::string head = "<html><head><meta charset='utf-8'><title>" + title + "</title></head><body>";
                    sink.write(head.data(), head.size());
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
                // The image is requested only once this part arrives, and its answer takes another
                // 700 ms. With the 900 ms before it, the page goes on loading for at least 1.6 s
                // after its head.
                std::string rest = "<p>" + title + "</p><img src='/slow-image'></body></html>";
                sink.write(rest.data(), rest.size());
                sink.done();
                return true;
            });
        });
        s->http().Get("/slow-image", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            r.set_content("", "image/png");
        });
        s->start();
        return s;
    }();
    return *server;
}

// Null when nothing in the window has the focus. For a text entry GTK reports the inner text
// widget, not the entry, so callers compare by ancestry where a control may have children.
GtkWidget* focusWidget(ChromeWindow& w) { return gtk_root_get_focus(GTK_ROOT(w.view->window())); }

// Builds the text for failure messages: the widget's type, its tooltip in brackets if it has one,
// then the ancestors from the inside out, as in "GtkButton[Reload] < GtkBox.toolbar". Ancestors
// without a CSS class are left out, and only the first class of the others is given.
std::string describe(GtkWidget* w) {
    if (!w) return "none";
    std::string out = G_OBJECT_TYPE_NAME(w);
    if (const char* tip = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ostrel-plain-tooltip")))
        out += std::string("[") + tip + "]";
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
        char** classes = gtk_widget_get_css_classes(p);
        if (classes && classes[0]) out += std::string(" < ") + G_OBJECT_TYPE_NAME(p) + "." + classes[0];
        // GTK hands over a newly allocated array, which is freed on each step whether or not it
        // was used.
        g_strfreev(classes);
    }
    return out;
}

// The equality test is needed because GTK does not count a widget as its own ancestor. A null on
// either side gives false, so a window without focus fails the expectation instead of reaching GTK
// with a null pointer.
bool inside(GtkWidget* w, GtkWidget* ancestor) {
    return w && ancestor && (w == ancestor || gtk_widget_is_ancestor(w, ancestor));
}

// Keys into another window of ours, which gets the input focus first.
bool keysTo(ChromeWindow& w, GtkWindow* window, const std::string& combo) {
    // A window that is not realized has no surface, and only an X11 surface has an id that xdotool
    // can address; in both cases the helper returns false and the caller's assertion stops the
    // test.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    std::string id = std::to_string(gdk_x11_surface_get_xid(surface));
    // With --sync xdotool waits until the focus has really moved. Without it the key could still
    // go to the browser window.
    if (!w.xdotool({"windowfocus", "--sync", id})) return false;
    bool ok = w.xdotool({"key", "--clearmodifiers", combo});
    w.settle(0.2);
    return ok;
}

}  // namespace

TEST(ChromeKeyboard, TabReachesEveryToolbarControlAndEveryTabAndReturnUsesThem) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // The second navigation gives the tab a page to go back to. The back button has to be usable,
    // since Tab skips insensitive widgets and a later step presses it.
    w.session->navigate(pages().url("/b.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/b.html")));
    // The new tab stays in the background, so the first one is still in front when Return is
    // pressed on the second further down.
    w.session->createTab(BrowserSession::kHomeURL, false, false);
    auto ids = w.tabIDs();
    ASSERT_EQ(ids.size(), 2u);
    w.settle(0.3);
    auto& toolbar = w.view->toolbar();
    auto& strip = w.view->tabStrip();
    ASSERT_TRUE(runUntil([&] { return strip.itemWidget(ids[0]) && strip.itemWidget(ids[1]); }, 30))
        << "tab items " << (strip.itemWidget(ids[0]) != nullptr) << (strip.itemWidget(ids[1]) != nullptr) << ", strip "
        << gtk_widget_get_width(strip.widget()) << " wide";

    // From the field, Tab and Shift+Tab walk the window; everything they pass is noted.
    std::set<GtkWidget*> reached;
    bool ringDrawn = false;
    for (const char* key : {"Tab", "shift+Tab"}) {
        // Each direction starts again from the address field, so the second walk does not depend
        // on where the first one ended.
        ASSERT_TRUE(w.keys("ctrl+l"));
        ASSERT_TRUE(runUntil([&] { return w.fieldHasFocus(); }));
        for (int i = 0; i < 24; ++i) {
            ASSERT_TRUE(w.xdotool({"key", key}));
            w.settle(0.05);
            GtkWidget* f = focusWidget(w);
            // The ancestors are noted along with the focused widget, so a control also counts as
            // reached when the focus lands on a child inside it. The set is only searched by
            // address; its pointers are not followed.
            for (GtkWidget* p = f; p; p = gtk_widget_get_parent(p)) reached.insert(p);
            // Tab and Shift+Tab must bring up the visible focus state, not just the focus. Each
            // visit overwrites the result, so the last one decides, and if the button is never
            // reached it stays false.
            if (f == toolbar.newTabButton()) ringDrawn = gtk_widget_get_state_flags(f) & GTK_STATE_FLAG_FOCUS_VISIBLE;
        }
    }
    EXPECT_TRUE(reached.count(toolbar.backButton())) << "back";
    EXPECT_TRUE(reached.count(toolbar.reloadButton())) << "reload";
    EXPECT_TRUE(reached.count(toolbar.newTabButton())) << "new tab";
    EXPECT_TRUE(reached.count(toolbar.menuButton())) << "menu";
    EXPECT_TRUE(reached.count(toolbar.extensionStrip().puzzleButton())) << "extensions";
    EXPECT_TRUE(reached.count(strip.itemWidget(ids[0]))) << "first tab";
    EXPECT_TRUE(reached.count(strip.itemWidget(ids[1]))) << "second tab; tabs now " << w.tabIDs().size();
    EXPECT_TRUE(ringDrawn) << "the focused button shows the focus ring";

    // Return on a tab selects it; Left moves to the tab before, Space selects that one.
    GtkWidget* second = strip.itemWidget(ids[1]);
    gtk_widget_grab_focus(second);
    w.settle(0.1);
    ASSERT_TRUE(w.keys("Return"));
    EXPECT_TRUE(runUntil([&] { return w.activeID() == ids[1]; })) << "Return selects the focused tab";
    // The item is looked up again after the selection, so this step does not rely on the strip
    // having kept the same widget.
    gtk_widget_grab_focus(strip.itemWidget(ids[1]));
    w.settle(0.1);
    ASSERT_TRUE(w.keys("Left"));
    EXPECT_EQ(focusWidget(w), strip.itemWidget(ids[0])) << describe(focusWidget(w));
    ASSERT_TRUE(w.keys("Right"));
    EXPECT_EQ(focusWidget(w), strip.itemWidget(ids[1])) << describe(focusWidget(w));
    // Right has just put the focus back on the second tab, which is already selected. This Left
    // returns to the first, so that Space has a change to make.
    ASSERT_TRUE(w.keys("Left"));
    ASSERT_TRUE(w.keys("space"));
    EXPECT_TRUE(runUntil([&] { return w.activeID() == ids[0]; })) << "Space selects it too";

    // Space on the focused new-tab button opens a tab; Return on back goes back.
    w.settle(0.3);
    // This relies on the first tab being in front again: its history is a.html then b.html, so
    // going back must show a.html.
    gtk_widget_grab_focus(toolbar.backButton());
    w.settle(0.1);
    ASSERT_TRUE(w.keys("Return"));
    EXPECT_TRUE(w.waitForURL(pages().url("/a.html")));
    gtk_widget_grab_focus(toolbar.newTabButton());
    w.settle(0.1);
    ASSERT_TRUE(w.keys("space"));
    EXPECT_TRUE(runUntil([&] { return w.tabIDs().size() == 3; }));
    w.screenshot("keyboard-focus");
}

TEST(ChromeKeyboard, AClickOnAToolbarButtonLeavesTheKeyboardWithThePage) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // The click puts the focus into the page first; without that starting point, the check after
    // the toolbar click would prove nothing.
    GtkWidget* web = gtk::nativeWidget(w.session->activeController.get()->webView());
    ASSERT_TRUE(w.click(web));
    ASSERT_TRUE(runUntil([&] { return inside(focusWidget(w), web); }));
    ASSERT_TRUE(w.click(w.view->toolbar().reloadButton()));
    // The address is a.html before and after the reload, so waitForURL alone could succeed before
    // the click has had any effect.
    w.settle(0.5);
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // The web view is asked for again after the reload, and the focus is checked against the one
    // now in use.
    GtkWidget* now = gtk::nativeWidget(w.session->activeController.get()->webView());
    EXPECT_TRUE(inside(focusWidget(w), now)) << describe(focusWidget(w));
}

// Three tabs are opened and the last is in front. By index the presses lead from 2 to 0, 1, 0, 2
// and 1, which covers a wrap at both ends.
TEST(ChromeKeyboard, CtrlTabAndCtrlShiftTabSwitchTabsFromTheFieldAndThePage) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    w.session->createTab(pages().url("/b.html"), false, true);
    ASSERT_TRUE(w.waitForURL(pages().url("/b.html")));
    w.session->createTab(BrowserSession::kHomeURL, false, true);
    auto ids = w.tabIDs();
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_TRUE(runUntil([&] { return w.fieldHasFocus(); }));

    ASSERT_TRUE(w.keys("ctrl+Tab"));  // from the field, the last tab: wraps to the first
    EXPECT_EQ(w.activeID(), ids[0]);
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // Clicking the page takes the focus out of the field, so the next Ctrl+Tab has to work while
    // the web view has the keyboard.
    ASSERT_TRUE(w.click(gtk::nativeWidget(w.session->activeController.get()->webView())));
    ASSERT_TRUE(w.keys("ctrl+Tab"));  // from the page
    EXPECT_EQ(w.activeID(), ids[1]);
    ASSERT_TRUE(w.keys("ctrl+shift+Tab"));
    EXPECT_EQ(w.activeID(), ids[0]);
    ASSERT_TRUE(w.keys("ctrl+shift+Tab"));
    EXPECT_EQ(w.activeID(), ids[2]);
    ASSERT_TRUE(w.keys("ctrl+ISO_Left_Tab"));  // what Shift+Tab reports on most layouts
    EXPECT_EQ(w.activeID(), ids[1]);
}

TEST(ChromeKeyboard, WhatIsTypedStaysInTheFieldWhenAnotherTabComesForwardUntilTheFieldIsLeft) {
    ChromeWindow w;
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    GtkWidget* entry = w.view->toolbar().omnibox().entryWidget();
    // Reads the text in the widget itself. The session keeps its own copy in omniboxText, and the
    // test checks both, since either could change without the other.
    auto shown = [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(entry))); };
    ASSERT_TRUE(w.keys("ctrl+l"));
    ASSERT_TRUE(runUntil([&] { return w.fieldHasFocus(); }));
    ASSERT_TRUE(w.xdotool({"type", "--delay", "15", "zzq left behind"}));
    ASSERT_TRUE(runUntil([&] { return w.session->omniboxText.get() == "zzq left behind"; }));

    ASSERT_TRUE(w.keys("ctrl+t"));
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == 2 && w.fieldHasFocus(); }));
    w.settle();
    EXPECT_EQ(shown(), "zzq left behind");
    EXPECT_EQ(w.session->omniboxText.get(), "zzq left behind");
    EXPECT_FALSE(w.session->isShowingOmniboxSuggestions.get());

    ASSERT_TRUE(w.keys("ctrl+Tab"));
    w.settle();
    EXPECT_EQ(shown(), "zzq left behind");
    // Leaving the field: the address of the tab in front, not the text typed.
    ASSERT_TRUE(w.keys("Escape"));
    ASSERT_TRUE(w.keys("Escape"));
    // Two Escapes are sent before the focus is checked; the field need not give it up on the
    // first.
    ASSERT_TRUE(runUntil([&] { return !w.fieldHasFocus(); }));
    w.settle();
    EXPECT_EQ(shown().find("zzq"), std::string::npos) << shown();
    // With two tabs, Ctrl+Tab from the second wrapped round to the first, so a.html is the address
    // expected here.
    EXPECT_NE(shown().find("/a.html"), std::string::npos) << shown();
}

// Each round types into a fresh tab while the page of the round before is still loading. With a
// five-digit port about 24 characters are typed at 15 ms each, some 360 ms, plus the 300 ms pause:
// well under the 1.6 s that a slow page takes after its head.
TEST(ChromeKeyboard, WhatIsTypedIntoANewTabWhileTheOldOneLoadsIsWhereItGoes) {
    ChromeWindow w;
    const int rounds = 12;
    std::vector<std::string> addresses;

    for (int i = 0; i < rounds; ++i) {
        std::string title = "p" + std::to_string(i) + "x";
        std::string address = pages().url("/slow/" + title);
        addresses.push_back(address);
        ASSERT_TRUE(w.keys("ctrl+t"));
        w.settle(0.3);
        // The tab is remembered by id before typing, so the check below follows that tab even if
        // another one comes to the front.
        std::string home = w.activeID();
        std::string typed = address.substr(std::string("http://").size());
        ASSERT_TRUE(w.xdotool({"type", "--delay", "15", typed}));
        // Recorded before Return, because the key changes both the focus and the field and a
        // failure could no longer show what they were.
        std::string before = describe(focusWidget(w)) + " \"" +
                             gtk_editable_get_text(GTK_EDITABLE(w.view->toolbar().omnibox().entryWidget())) + "\"";
        ASSERT_TRUE(w.xdotool({"key", "Return"}));
        // The tab it was typed into goes there.
        bool went = runUntil(
            [&] {
                auto tab = w.session->tab(home);
                // Only the address is compared, not whether loading has ended, so the next round
                // can begin while this page still loads.
                return tab && tab->url == address;
            },
            5);
        // A lost address does not end the test, so the remaining rounds still run and report their
        // own failures.
        EXPECT_TRUE(went) << "round " << i << ": before Return " << before << "; active " << w.activeID() << " vs "
                          << home << " at " << (w.session->tab(home) ? w.session->tab(home)->url : "gone")
                          << ": the typed address went nowhere; focus on " << describe(focusWidget(w))
                          << ", field shows \""
                          << gtk_editable_get_text(GTK_EDITABLE(w.view->toolbar().omnibox().entryWidget())) << "\"";
    }
    w.screenshot("typed-while-loading");
}

TEST(ChromeKeyboard, OtherWindowsCloseOnEscapeAndTakeTheApplicationsKeys) {
    // The window comes first because the manager is given references to its session and
    // extensions; locals are destroyed in reverse order, so the manager goes before them.
    ChromeWindow w;
    ui::ExtensionManagerWindow manager(*w.session, *w.extensions, nullptr, w.view->window());
    w.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] { return manager.window() && gtk_widget_get_mapped(GTK_WIDGET(manager.window())); }));
    w.settle(0.3);
    // The application's keys: a new tab, the quit request.
    ASSERT_TRUE(keysTo(w, manager.window(), "ctrl+t"));
    EXPECT_TRUE(runUntil([&] { return w.tabIDs().size() == 2; }, 3)) << "Ctrl+T from the extension manager";
    // Ctrl+Page Down shows the next tab from there too; Ctrl+Tab stays the sheet's own focus key.
    ASSERT_TRUE(keysTo(w, manager.window(), "ctrl+Page_Down"));
    // Ctrl+T left the second of two tabs in front, so the next tab is the first one again.
    EXPECT_TRUE(runUntil([&] { return w.activeID() == w.tabIDs().front(); }, 3))
        << "Ctrl+Page Down from the extension manager";
    std::string shown = w.activeID();
    ASSERT_TRUE(keysTo(w, manager.window(), "ctrl+Tab"));
    // Nothing is supposed to happen here, so there is no condition to wait for; the pause gives a
    // wrong tab switch time to show.
    w.settle(0.3);
    EXPECT_EQ(w.activeID(), shown);
    ASSERT_TRUE(keysTo(w, manager.window(), "ctrl+q"));
    // The request is only counted by the test window, so the process runs on and the steps below
    // can follow.
    EXPECT_TRUE(runUntil([&] { return w.quitRequests == 1; }, 3)) << "Ctrl+Q from the extension manager";
    // Escape closes it, as its close button does.
    ASSERT_TRUE(keysTo(w, manager.window(), "Escape"));
    EXPECT_TRUE(runUntil([&] { return !w.extensions->isShowingExtensionManager.get(); }, 3));
    // The window may be either gone or merely hidden; both count as closed.
    EXPECT_TRUE(
        runUntil([&] { return !manager.window() || !gtk_widget_get_visible(GTK_WIDGET(manager.window())); }, 3));

    // The creator sheet over it: Escape closes the sheet alone.
    w.extensions->setShowingCreatorSheet(true);
    // The sheet's flag is set before the manager is reopened, and the wait covers both: the sheet
    // must exist and its window must be mapped before a key can be sent to it.
    w.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] {
        auto* sheet = manager.creatorSheet();
        return sheet && sheet->window() && gtk_widget_get_mapped(GTK_WIDGET(sheet->window()));
    }));
    w.settle(0.3);
    ASSERT_TRUE(keysTo(w, manager.creatorSheet()->window(), "Escape"));
    EXPECT_TRUE(runUntil([&] { return !w.extensions->isShowingCreatorSheet.get(); }, 3));
    // The Escape must not carry through to the manager underneath, which closed on the same key a
    // moment ago.
    EXPECT_TRUE(w.extensions->isShowingExtensionManager.get());
    w.extensions->setShowingExtensionManager(false);
}
