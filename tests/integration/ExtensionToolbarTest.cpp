// The toolbar's extension strip in the real window, driven by real clicks: pin an extension from the
// extensions menu, see the badge its content script sets, open its popup from its button and follow
// a link out of it; an unpinned extension's popup opens under the extensions button.
#include "core/browser/BrowserSessionExtensionHost.h"
#include "core/extensions/ExtensionIds.h"
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/NativeWidgets.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// The tests share one setup: a ChromeWindow, a host handed to the extension manager as its
// tabHost, a fixture installed unpacked, then refreshNow on the strip before its buttons are
// looked up. Pointer input goes through xdotool and arrives later, so the tests poll with runUntil
// or let the window settle before they check the widgets and the manager's own state. ChromeWindow
// clicks widgets of the main window; for a widget in a popover, clickAnywhere takes the place
// screenBounds works out. The last test uses the same bounds to choose which pixels of a
// screenshot to count.
const fs::path kBadge = fs::path(OSTREL_TEST_FIXTURES) / "extensions" / "badge";
const fs::path kClearPopup = fs::path(OSTREL_TEST_FIXTURES) / "extensions" / "clearpopup";

// Where a widget of a popover (a surface of its own) lies on the screen, whose origin is the main
// window's with no window manager.
std::optional<graphene_rect_t> screenBounds(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    // A widget that is not mapped is not on screen, so it has no place a click or a screenshot
    // could use.
    if (!native || !gtk_widget_get_mapped(widget)) return std::nullopt;
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &b)) return std::nullopt;
    double nx = 0, ny = 0;
    // Bounds are relative to the native widget, which can sit inset in its surface, for example by
    // the room kept for a shadow. A popup's position is in turn relative to its parent surface, so
    // the parent has to be the main window. With a popup at (300, 40), an inset of (10, 10) and a
    // widget at (5, 20), the result is (315, 70).
    gtk_native_get_surface_transform(native, &nx, &ny);
    GdkSurface* surface = gtk_native_get_surface(native);
    int px = GDK_IS_POPUP(surface) ? gdk_popup_get_position_x(GDK_POPUP(surface)) : 0;
    int py = GDK_IS_POPUP(surface) ? gdk_popup_get_position_y(GDK_POPUP(surface)) : 0;
    b.origin.x += float(px + nx);
    b.origin.y += float(py + ny);
    return b;
}

// A click in the middle of a widget that may sit in a popover.
bool clickAnywhere(ChromeWindow& w, GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native || !gtk_widget_get_mapped(widget)) return false;
    if (GTK_WIDGET(native) == GTK_WIDGET(w.view->window())) return w.click(widget);
    auto b = screenBounds(widget);
    if (!b) return false;
    int x = int(b->origin.x + b->size.width / 2), y = int(b->origin.y + b->size.height / 2);
    // With --window the coordinates count from the main window's corner, the origin screenBounds
    // uses, and --sync holds xdotool until the pointer has moved, so the click cannot go to the
    // old place.
    std::string id = std::to_string(w.xid);
    if (!w.xdotool({"mousemove", "--window", id, "--sync", std::to_string(x), std::to_string(y)})) return false;
    bool ok = w.xdotool({"click", "1"});
    w.settle(0.2);
    return ok;
}

// Searches the button's widget tree with an explicit stack for a visible label of the given class.
// A hidden label is passed over even if it still holds text, so an empty result means that no
// badge is showing.
std::string labelText(GtkWidget* button, const char* cssClass) {
    std::vector<GtkWidget*> stack{button};
    while (!stack.empty()) {
        GtkWidget* c = stack.back();
        stack.pop_back();
        if (GTK_IS_LABEL(c) && gtk_widget_has_css_class(c, cssClass) && gtk_widget_get_visible(c))
            return gtk_label_get_text(GTK_LABEL(c));
        // Children come off the stack last first, which matters only if two visible labels carry
        // the class.
        for (GtkWidget* k = gtk_widget_get_first_child(c); k; k = gtk_widget_get_next_sibling(k)) stack.push_back(k);
    }
    return "";
}

}  // namespace

TEST(ExtensionToolbarTest, PinnedButtonShowsTheContentScriptsBadgeAndOpensThePopup) {
    TestServer server;
    // The title is captured by value because the server keeps the returned handler after this
    // lambda has finished.
    auto page = [](std::string title) {
        return [title](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><head><title>" + title + "</title></head><body>hi</body></html>",
                            "text/html");
        };
    };
    server.http().Get("/page", page("Badge Page"));
    server.http().Get("/linked", page("Linked"));
    server.start();

    ChromeWindow w;
    BrowserSessionExtensionHost host(*w.session);
    w.extensions->tabHost = &host;
    std::string id = w.extensions->installUnpacked(kBadge).id;
    auto& strip = w.view->toolbar().extensionStrip();
    // Brings the strip up to date with the install, so that the null button below means "not
    // pinned" and not "not noticed yet".
    strip.refreshNow();
    ASSERT_EQ(strip.pinnedButton(id), nullptr);

    // Pinned from the extensions menu.
    ASSERT_TRUE(w.click(strip.puzzleButton()));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(strip.menuPopover()); }, 5));
    w.settle(0.3);
    w.screenshot("extensions-menu");
    ASSERT_TRUE(clickAnywhere(w, strip.menu().pinButton(id)));
    // The null check has to come first, as there is no button until the pin takes effect; mapped
    // matters because the button is clicked later.
    ASSERT_TRUE(runUntil([&] { return strip.pinnedButton(id) && gtk_widget_get_mapped(strip.pinnedButton(id)); }, 5));
    EXPECT_TRUE(w.extensions->extensionItem(id)->isPinnedToToolbar);
    EXPECT_TRUE(gtk_widget_get_visible(strip.menuPopover()));  // pinning leaves the menu open
    w.keys("Escape");
    ASSERT_TRUE(runUntil([&] { return !w.extensions->isShowingToolbarPuzzlePopover.get(); }, 5));

    // The content script sets the badge for the page; the button shows its first four characters.
    w.session->navigate(server.url("/page"));
    ASSERT_TRUE(runUntil([&] { return labelText(strip.pinnedButton(id), "ostrel-ext-badge") == "Badg"; }, 15));
    // Badge state is asked for by tab, here the one that was navigated.
    EXPECT_EQ(w.extensions->extensionItem(id)->actionState.badgeColorHex(w.activeID()), "#DC2626");

    ASSERT_TRUE(w.click(strip.pinnedButton(id)));
    // Both are awaited because the next lines reach through popup() for its view.
    ASSERT_TRUE(runUntil([&] { return w.extensions->activePopupExtensionID.get() == id && strip.popup(); }, 5));
    EXPECT_EQ(strip.popupAnchor(), strip.pinnedButton(id));
    WebView* popupView = strip.popup()->page()->webView();
    ASSERT_TRUE(runUntil([&] { return popupView->title() == std::optional<std::string>("Popup ready"); }, 15));
    EXPECT_EQ(w.extensions->activePopupWebView, popupView);
    w.settle(0.5);
    w.screenshot("extension-popup");

    // A link followed in the popup opens a new selected tab; the popup stays on its page.
    std::string popupURL = popupView->url().value_or("");
    size_t tabsBefore = w.tabIDs().size();
    // The click lands in the middle of the popup's view, so the fixture's link has to cover that
    // spot.
    ASSERT_TRUE(clickAnywhere(w, gtk::nativeWidget(popupView)));
    ASSERT_TRUE(runUntil([&] { return w.tabIDs().size() == tabsBefore + 1; }, 10));
    EXPECT_EQ(w.session->activeTab()->url, server.url("/linked"));
    ASSERT_NE(strip.popup(), nullptr);
    EXPECT_EQ(strip.popup()->page()->webView()->url(), popupURL);

    // A second click on the button closes the popup and forgets its view.
    w.settle(0.6);
    ASSERT_TRUE(w.click(strip.pinnedButton(id)));
    ASSERT_TRUE(runUntil([&] { return !w.extensions->activePopupExtensionID.get() && !strip.popup(); }, 5));
    EXPECT_EQ(w.extensions->activePopupWebView, nullptr);
}

// Same fixture, never pinned: with no button of its own the popup has to fall back to the
// extensions button as its anchor, and opening it must not pin the extension.
TEST(ExtensionToolbarTest, MenuRowOfAnUnpinnedExtensionShowsItsPopupUnderTheExtensionsButton) {
    ChromeWindow w;
    BrowserSessionExtensionHost host(*w.session);
    w.extensions->tabHost = &host;
    std::string id = w.extensions->installUnpacked(kBadge).id;
    auto& strip = w.view->toolbar().extensionStrip();
    strip.refreshNow();
    ASSERT_TRUE(w.click(strip.puzzleButton()));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(strip.menuPopover()); }, 5));
    w.settle(0.3);
    ASSERT_TRUE(clickAnywhere(w, strip.menu().rowButton(id)));
    ASSERT_TRUE(runUntil([&] { return strip.popup() && gtk_widget_get_mapped(strip.popupPopover()); }, 5));
    // Choosing a row closes the menu, unlike pinning, which leaves it open in the test above.
    EXPECT_FALSE(w.extensions->isShowingToolbarPuzzlePopover.get());
    EXPECT_EQ(strip.popupAnchor(), strip.puzzleButton());
    EXPECT_EQ(strip.pinnedButton(id), nullptr);
    WebView* popupView = strip.popup()->page()->webView();
    ASSERT_TRUE(runUntil([&] { return popupView->title() == std::optional<std::string>("Popup ready"); }, 15));
    w.settle(0.5);
    w.screenshot("unpinned-popup");
}

TEST(ExtensionToolbarTest, APopupPageWithoutABackgroundShowsEachFrameOnThePopoversOwn) {
    ChromeWindow w;
    BrowserSessionExtensionHost host(*w.session);
    w.extensions->tabHost = &host;
    std::string id = w.extensions->installUnpacked(kClearPopup).id;
    // Pinned through the manager, since the menu's pin button is not what this test is about.
    w.extensions->togglePinToToolbar(id);
    auto& strip = w.view->toolbar().extensionStrip();
    strip.refreshNow();
    ASSERT_TRUE(runUntil([&] { return strip.pinnedButton(id) && gtk_widget_get_mapped(strip.pinnedButton(id)); }, 5));
    w.settle(0.3);
    ASSERT_TRUE(w.click(strip.pinnedButton(id)));
    ASSERT_TRUE(runUntil([&] { return strip.popup() && gtk_widget_get_mapped(strip.popupPopover()); }, 5));
    WebView* popupView = strip.popup()->page()->webView();
    // The page is black at first, then shows nothing: what is left on screen is the popover's colour.
    ASSERT_TRUE(runUntil([&] { return popupView->title() == std::optional<std::string>("Cleared"); }, 15));
    // The title says that the script has run, not that its frame has reached the screen, so the
    // shot waits a little longer.
    w.settle(0.6);
    auto b = screenBounds(gtk::nativeWidget(popupView));
    ASSERT_TRUE(b);
    fs::path shot = w.dir / "popup.png";
    // The shot covers the root window, so screen positions serve directly as pixel positions.
    ASSERT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
    GdkPixbuf* pixels = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    ASSERT_TRUE(pixels);
    int dark = 0, total = 0;
    // Rows may be padded, so a row starts at y times the stride and not at y times width times
    // channels.
    int stride = gdk_pixbuf_get_rowstride(pixels), channels = gdk_pixbuf_get_n_channels(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    // Leaves out a 4 pixel edge and samples every third pixel both ways. A 300 by 200 view at the
    // origin gives 98 columns and 64 rows, 6272 samples.
    for (int y = int(b->origin.y) + 4; y < int(b->origin.y + b->size.height) - 4; y += 3)
        for (int x = int(b->origin.x) + 4; x < int(b->origin.x + b->size.width) - 4; x += 3) {
            if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels) || y >= gdk_pixbuf_get_height(pixels)) continue;
            const guchar* p = data + y * stride + x * channels;
            ++total;
            // Dark means the three channels average below 96: (95, 96, 96) adds up to 287 and
            // counts, (96, 96, 96) makes 288 and does not.
            if (p[0] + p[1] + p[2] < 3 * 96) ++dark;
        }
    // Released only after the loop, because data points into the pixbuf's own memory.
    g_object_unref(pixels);
    w.screenshot("clear-popup");
    // Without a minimum, bounds that lie outside the shot would give no samples and so no dark
    // ones, and the test would pass on nothing.
    EXPECT_GT(total, 1000);
    EXPECT_EQ(dark, 0) << "of " << total << " pixels";
}
