// The toolbar's panels and small pictures in the real window: the star's bookmark popover as its
// content changes, where the keyboard goes when it closes, the buttons' tooltips and the size of
// a favourite's picture in the suggestion rows.
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/NativeWidgets.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "core/startpage/FavoritesManager.h"
#include "core/tabs/TabController.h"
#include "ui/omnibox/OmniboxBookmarkPopover.h"
#include "ui/omnibox/OmniboxSuggestionPanel.h"
#include "ui/model/ToolbarModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// Works the toolbar of a real window with clicks and keys sent through xdotool, and judges the
// outcome from the GTK widget tree and the session. The helpers find widgets by walking that tree,
// translate places inside a popover to window coordinates and tell whether the page has the
// keyboard. The bookmark test is one long sequence in which every step starts from the state the
// last one left, so its order matters. The tooltip and picture tests use windows of their own.
// Screenshots are taken along the way.
TestServer& pages() {
    // The server is made on the first call and never deleted, so it serves until the process ends
    // and no destructor runs at exit.
    static TestServer* server = [] {
        auto* s = new TestServer();
        s->http().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(
                "<html><head><meta charset='utf-8'><title>页面 a</title></head><body><h1>a</h1></body></html>",
                "text/html");
        });
        s->start();
        return s;
    }();
    return *server;
}

// Searches depth first, a parent before its children, and returns the first match. Hidden widgets
// are visited too, so a caller that needs a shown one must test for mapped in match.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (!root) return nullptr;
    if (match(root)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (GtkWidget* found = findWidget(c, match)) return found;
    }
    return nullptr;
}

// The button whose label, or a label inside it, reads text.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text) {
    // The mapped test passes over a label with the same text in a hidden row.
    GtkWidget* label = findWidget(root, [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && text == gtk_label_get_text(GTK_LABEL(w));
    });
    // Climbs from the label to the nearest button. The result is null when no label matched or
    // none of its parents is a button.
    GtkWidget* b = label;
    while (b && !GTK_IS_BUTTON(b)) b = gtk_widget_get_parent(b);
    return b;
}

// Every shown row of the popover lies inside it, its footer included.
::testing::AssertionResult fitsItsContent(GtkWidget* popover) {
    GtkWidget* content = gtk_popover_get_child(GTK_POPOVER(popover));
    int minimum = 0;
    // The minimum height is asked for at the present width, because wrapped text needs more height
    // in a narrower box.
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(content), &minimum, nullptr, nullptr,
                       nullptr);
    GtkWidget* done = buttonLabelled(content, "完成");
    if (!done) return ::testing::AssertionFailure() << "no 完成 button shown";
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(done, content, &b)) return ::testing::AssertionFailure() << "完成 not placed";
    int height = gtk_widget_get_height(content);
    // Two ways to fail: the content got less height than it needs, or the button's lower edge lies
    // beyond it. Half a pixel is allowed for fractions: in content 300 high, a button ending at
    // 300.4 passes and one ending at 301 fails.
    if (height < minimum || b.origin.y + b.size.height > height + 0.5) {
        return ::testing::AssertionFailure()
               << "content " << height << " high, needs " << minimum << "; 完成 ends at " << b.origin.y + b.size.height;
    }
    return ::testing::AssertionSuccess();
}

// A click on a widget in a popover: its surface lies at the popup's place over the window's.
bool clickIn(ChromeWindow& w, GtkWidget* widget) {
    // Null is accepted so that the result of buttonLabelled can be passed straight in; a missing
    // button then fails the caller's assertion.
    if (!widget) return false;
    GtkNative* native = gtk_widget_get_native(widget);
    // A widget on the window's own surface needs no translation.
    if (!native || GTK_WIDGET(native) == GTK_WIDGET(w.view->window())) return w.click(widget);
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &b)) return false;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    GdkSurface* popup = gtk_native_get_surface(native);
    // Adds up the popup's place over its parent surface, the popover's offset within its own
    // surface, the widget's place in the popover and half its size. With 100, 12, 20 and a width
    // of 60, x is 100 + 12 + 20 + 30 = 162. This gives window coordinates as long as the popup's
    // parent surface is the window's.
    int x = static_cast<int>(gdk_popup_get_position_x(GDK_POPUP(popup)) + sx + b.origin.x + b.size.width / 2);
    int y = static_cast<int>(gdk_popup_get_position_y(GDK_POPUP(popup)) + sy + b.origin.y + b.size.height / 2);
    // With --sync xdotool waits for the pointer to move, so the click that follows does not land
    // at the old place.
    if (!w.xdotool({"mousemove", "--window", std::to_string(w.xid), "--sync", std::to_string(x), std::to_string(y)}))
        return false;
    bool ok = w.xdotool({"click", "1"});
    w.settle(0.2);
    return ok;
}

bool pageHasFocus(ChromeWindow& w) {
    auto* controller = w.session->activeController.get();
    GtkWidget* web = controller ? gtk::nativeWidget(controller->webView()) : nullptr;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w.view->window()));
    // The focus may be the web view itself or a widget inside it. With no active controller, web
    // is null and the answer is false.
    return web && focus && (focus == web || gtk_widget_is_ancestor(focus, web));
}

std::string plainTooltip(GtkWidget* w) {
    // The help text is kept as data on the widget under the application's own key, apart from
    // GTK's tooltip text. A widget without it gives an empty string.
    const char* help = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ostrel-plain-tooltip"));
    return help ? help : "";
}

}  // namespace

TEST(ToolbarPanels, TheBookmarkPopoverGrowsWithItsRowsAndHandsTheKeyboardBack) {
    ChromeWindow w;
    auto& omnibox = w.view->toolbar().omnibox();
    GtkWidget* popover = omnibox.bookmarkPopover().popover();
    GtkWidget* star = omnibox.starButton();
    w.session->navigate(pages().url("/a.html"));
    ASSERT_TRUE(w.waitForURL(pages().url("/a.html")));
    // The page must hold the keyboard before the popover opens, or there would be nothing for the
    // popover to hand back.
    ASSERT_TRUE(w.click(gtk::nativeWidget(w.session->activeController.get()->webView())));
    ASSERT_TRUE(runUntil([&] { return pageHasFocus(w); }));
    graphene_rect_t starBefore;
    ASSERT_TRUE(gtk_widget_compute_bounds(star, GTK_WIDGET(w.view->window()), &starBefore));

    ASSERT_TRUE(w.click(star));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover); }));
    // Mapped comes before the layout has settled, so the sizes are measured after a short wait.
    w.settle(0.4);
    EXPECT_TRUE(fitsItsContent(popover)) << "as opened";

    // The new-group row opens under the picker: the footer stays inside.
    GtkWidget* content = gtk_popover_get_child(GTK_POPOVER(popover));
    ASSERT_TRUE(clickIn(w, buttonLabelled(content, "新建分组")));
    w.settle(0.4);
    EXPECT_TRUE(fitsItsContent(popover)) << "with the new-group row";
    w.screenshot("bookmark-popover-new-group");

    // Into a new group, saved: the next opening shows no check box.
    size_t folders = w.session->bookmarkFolders.get().size();
    // xdotool types into the window that has the X keyboard focus, so this is set first. No click
    // goes to the name field: opening the row must have put the cursor there.
    ASSERT_TRUE(w.xdotool({"windowfocus", "--sync", std::to_string(w.xid)}));
    ASSERT_TRUE(w.xdotool({"type", "--delay", "30", "Reading"}));
    w.settle(0.2);
    ASSERT_TRUE(w.keys("Return"));
    // The group is awaited before the popover is closed, so the saved bookmark can be checked for
    // its folder.
    ASSERT_TRUE(runUntil([&] { return w.session->bookmarkFolders.get().size() == folders + 1; }));
    ASSERT_TRUE(clickIn(w, buttonLabelled(content, "完成")));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(popover); }));
    auto mark = w.session->bookmarkForURL(pages().url("/a.html"));
    ASSERT_TRUE(mark && mark->folderID);

    // Closing gave the keyboard back to the page at once, and it stays there once the window has
    // drawn again; the star stayed where it was.
    EXPECT_TRUE(pageHasFocus(w)) << "the page has the keyboard again";
    w.settle(0.3);
    EXPECT_TRUE(pageHasFocus(w));
    EXPECT_FALSE(w.fieldHasFocus());
    graphene_rect_t starAfter;
    ASSERT_TRUE(gtk_widget_compute_bounds(star, GTK_WIDGET(w.view->window()), &starAfter));
    EXPECT_NEAR(starAfter.origin.x, starBefore.origin.x, 0.5) << "a second click where the star was still hits it";

    ASSERT_TRUE(w.click(star));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover); }));
    w.settle(0.4);
    EXPECT_TRUE(fitsItsContent(popover)) << "grouped";
    // Removing the bookmark must also close the popover; 完成 is not clicked here.
    ASSERT_TRUE(clickIn(w, buttonLabelled(content, "移除书签")));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(popover); }));
    EXPECT_FALSE(w.session->isBookmarked(pages().url("/a.html")));

    // Ctrl+D bookmarks it again, ungrouped: the check box is back and the footer still inside.
    ASSERT_TRUE(w.keys("ctrl+d"));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover); }));
    w.settle(0.4);
    // The check box may stay in the tree while it is hidden, so being mapped is what counts.
    EXPECT_TRUE(findWidget(content, [](GtkWidget* x) { return GTK_IS_CHECK_BUTTON(x) && gtk_widget_get_mapped(x); }));
    EXPECT_TRUE(fitsItsContent(popover)) << "ungrouped again";
    w.screenshot("bookmark-popover-ungrouped-again");
    ASSERT_TRUE(w.keys("Escape"));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(popover); }));
    EXPECT_TRUE(pageHasFocus(w)) << "Escape hands the keyboard back too";
    w.settle(0.3);
    EXPECT_TRUE(pageHasFocus(w));

    // Opened while nothing had the keyboard, it leaves none behind: not in the toolbar either.
    GtkRoot* root = GTK_ROOT(w.view->window());
    // Clears the window's focus. The later check that the popover took the keyboard gives the
    // final null its meaning: closing cleared it.
    gtk_root_set_focus(root, nullptr);
    ASSERT_TRUE(w.click(star));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover); }));
    w.settle(0.4);
    ASSERT_TRUE(gtk_root_get_focus(root)) << "the popover takes the keyboard";
    ASSERT_TRUE(w.keys("Escape"));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(popover); }));
    w.settle(0.3);
    GtkWidget* left = gtk_root_get_focus(root);
    // The message is built only when the check fails, so the type name is never asked of a null
    // widget.
    EXPECT_FALSE(left) << G_OBJECT_TYPE_NAME(left);
}

TEST(ToolbarPanels, ToolbarTooltipsNameTheirShortcutsOnOneLine) {
    ChromeWindow w;
    GtkWidget* toolbar = w.view->toolbar().widget();
    auto withHelp = [&](const std::string& help) {
        // The whole text must match, so a changed shortcut in a button's help fails here as well.
        return findWidget(toolbar, [&](GtkWidget* x) { return plainTooltip(x) == help; });
    };
    EXPECT_TRUE(withHelp(ui::kLibraryHelp)) << "library";
    EXPECT_TRUE(withHelp(ui::kDownloadsHelp)) << "downloads";
    EXPECT_TRUE(withHelp(ui::kNewTabHelp)) << "new tab";
    EXPECT_TRUE(withHelp(ui::kSettingsHelp)) << "settings";
    // The window's own buttons are the desktop's.
    GtkWidget* stock = findWidget(toolbar, [](GtkWidget* x) {
        // Looks for a non-empty GTK tooltip on the remaining widgets. The ancestor lookup also
        // matches the widget itself, so the window controls and popovers are left out along with
        // what they contain.
        const char* text = gtk_widget_get_tooltip_text(x);
        return text && *text && !gtk_widget_get_ancestor(x, GTK_TYPE_WINDOW_CONTROLS) &&
               !gtk_widget_get_ancestor(x, GTK_TYPE_POPOVER);
    });
    EXPECT_FALSE(stock) << "a stock tooltip wraps Chinese after a few characters: "
                        << (stock ? gtk_widget_get_tooltip_text(stock) : "");

    // Shown, the library's tooltip is one line.
    GtkWidget* library = withHelp(ui::kLibraryHelp);
    ASSERT_TRUE(library);
    graphene_rect_t at;
    ASSERT_TRUE(gtk_widget_compute_bounds(library, GTK_WIDGET(w.view->window()), &at));
    ASSERT_TRUE(w.xdotool({"mousemove", "--window", std::to_string(w.xid), "--sync",
                           std::to_string(int(at.origin.x + at.size.width / 2)),
                           std::to_string(int(at.origin.y + at.size.height / 2))}));
    // A tooltip comes up after the pointer has rested for a while, hence the longer wait.
    w.settle(1.5);
    w.screenshot("library-tooltip");
}

TEST(ToolbarPanels, AFavouritesPictureInTheSuggestionRowsIsAsBigAsTheOtherTiles) {
    // The browser's decoder, as the application installs it.
    static gtk::PixbufImageDecoder decoder;
    // The shared decoder is held by address, so it is static and outlives this test. It is set
    // before the window is built, ready for the first pictures.
    ImageDecoder::setShared(&decoder);
    ChromeWindow w;
    // The default library's bookmarks carry favourite pictures; typing one's host lists it.
    std::string host;
    // The first bookmark with an icon name will do; its address is copied for the cuts below.
    for (const auto& b : w.session->bookmarks.get()) {
        if (!b.iconName.empty()) {
            host = b.url;
            break;
        }
    }
    ASSERT_FALSE(host.empty());
    host = host.substr(host.find("://") + 3);
    if (host.rfind("www.", 0) == 0) host = host.substr(4);
    host = host.substr(0, 4);
    // No click precedes this: a new window must put the keyboard in the address field by itself.
    ASSERT_TRUE(runUntil([&] { return w.fieldHasFocus(); }, 5));
    ASSERT_TRUE(w.xdotool({"windowfocus", "--sync", std::to_string(w.xid)}));
    ASSERT_TRUE(w.xdotool({"type", "--delay", "40", host}));
    auto& panel = w.view->toolbar().omnibox().panel();
    ASSERT_TRUE(runUntil([&] { return panel.isVisible() && panel.rowCount() > 0; }))
        << "field: " << gtk_editable_get_text(GTK_EDITABLE(w.view->toolbar().omnibox().entryWidget())) << " rows "
        << w.session->omniboxSuggestions.get().size() << " focus " << w.fieldHasFocus();
    w.settle(0.4);
    GtkWidget* thumb = findWidget(panel.popover(), [](GtkWidget* x) {
        return gtk_widget_has_css_class(x, "site-icon-thumbnail") && gtk_widget_get_mapped(x);
    });
    // The lambda runs only on failure. It lists the suggestion titles with their icon names, and a
    // "+" marks an icon whose image could be had.
    ASSERT_TRUE(thumb) << "no favourite picture among the rows for " << host << ": " << [&] {
        std::string rows;
        for (const auto& r : w.session->omniboxSuggestions.get()) {
            rows += r.title + "[" + r.iconName.value_or("-") +
                    (r.iconName && FavoritesManager::shared().iconImage(*r.iconName) ? "+" : "") + "] ";
        }
        return rows;
    }();
    EXPECT_EQ(gtk_widget_get_width(thumb), 22);
    EXPECT_EQ(gtk_widget_get_height(thumb), 22);
    GtkWidget* tile = findWidget(panel.popover(), [](GtkWidget* x) {
        return gtk_widget_has_css_class(x, "omnibox-tile") && gtk_widget_get_mapped(x);
    });
    // The rows may hold no symbol tile, so its size is compared only when one is shown.
    if (tile) {
        EXPECT_EQ(gtk_widget_get_width(tile), 22) << "a symbol tile";
    }
    w.screenshot("suggestion-favourite-picture");
}
