// The favourites section's menus in a real window: the tiles' context menus, the folder popover's
// row menus, and a folder popover that follows its tile when the grid moves. The session is a
// headless one (no web pages): what the menus do shows in its tabs and library.
#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/Paths.h"
#include "core/library/LibraryStore.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/tabs/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/MainLoop.h"
#include "ui/SignalConnect.h"
#include "ui/startpage/FavoritesSection.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

void collect(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred, std::vector<GtkWidget*>& out) {
    if (pred(root)) out.push_back(root);
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) collect(c, pred, out);
}

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
    std::vector<GtkWidget*> out;
    collect(root, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); }, out);
    return out.empty() ? nullptr : out.front();
}

// The popovers shown on the host now.
std::vector<GtkWidget*> openPopovers(GtkWidget* host) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(host); c; c = gtk_widget_get_next_sibling(c))
        if (GTK_IS_POPOVER(c) && gtk_widget_get_visible(c)) out.push_back(c);
    return out;
}

// Right-clicks w: its secondary-button click gesture reports a press, as GTK does for a real one.
void rightClick(GtkWidget* w) {
    GListModel* controllers = gtk_widget_observe_controllers(w);
    bool pressed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; ++i) {
        auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == GDK_BUTTON_SECONDARY) {
            g_signal_emit_by_name(c, "pressed", 1, 10.0, 10.0);
            pressed = true;
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(pressed) << gtk_widget_get_name(w) << " has no right-click gesture";
}

struct Fixture {
    Fixture() {
        dir = fs::path(::mkdtemp(tmpl));
        settings = std::make_unique<BrowserSettings>(false);
        library = std::make_unique<LibraryStore>(dir / "library", false);
        stateStore = std::make_unique<TabStateStore>(dir / "TabState", false);
        extensions = std::make_unique<ExtensionManager>(dir / "Extensions", paths::resourceDirectory() / "extensions" / "builtin");
        BrowserSessionEnvironment env;
        env.settings = settings.get();
        env.libraryStore = library.get();
        session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, false, env);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
        host = gtk_overlay_new();
        section = std::make_unique<ui::startpage::FavoritesSection>(*session, FavoritesManager::shared(), host);
        gtk_overlay_set_child(GTK_OVERLAY(host), section->widget());
        gtk_window_set_child(GTK_WINDOW(window), host);
        gtk_window_present(GTK_WINDOW(window));
    }
    ~Fixture() {
        gtk_window_destroy(GTK_WINDOW(window));
        runUntil([] { return false; }, 0.1);
        section.reset();
        session.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    GtkWidget* tile(const std::string& id) { return findNamed(section->widget(), "tile-" + id); }
    // Waits until the tile is shown and laid out.
    GtkWidget* shownTile(const std::string& id) {
        GtkWidget* t = nullptr;
        EXPECT_TRUE(runUntil([&] { return (t = tile(id)) && gtk_widget_get_mapped(t) && gtk_widget_get_width(t) > 0; }))
            << id;
        return t;
    }
    BookmarkEntry rootBookmark(const std::string& title, const std::string& url) {
        return *session->addBookmark(url, title, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt);
    }

    char tmpl[32] = "/tmp/ostrel-spmenus-XXXXXX";
    fs::path dir;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    std::unique_ptr<BrowserSession> session;
    GtkWidget* window = nullptr;
    GtkWidget* host = nullptr;
    std::unique_ptr<ui::startpage::FavoritesSection> section;
};

}  // namespace

// A handler is connected only when it takes what the signal passes, and gets the signal's values.
TEST(StartPageMenus, SignalHandlersMustTakeTheSignalsParameters) {
    GtkGesture* click = gtk_gesture_click_new();
    g_object_ref_sink(click);
    g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*GtkGestureClick::pressed*gint, gdouble, gdouble*");
    EXPECT_EQ(ui::connectSignal(click, "pressed", [] { ADD_FAILURE() << "called through the wrong shape"; }), 0u);
    g_test_assert_expected_messages();
    int presses = 0;
    double at = 0;
    EXPECT_NE(ui::connectSignal(click, "pressed", [&](int n, double x, double y) {
                  presses = n;
                  at = x + y;
              }),
              0u);
    g_signal_emit_by_name(click, "pressed", 2, 3.5, 4.0);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(at, 7.5);
    g_object_unref(click);

    // A handler's result is the signal's: a window whose close-request handler says "handled" stays.
    GtkWidget* window = gtk_window_new();
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    gtk_window_present(GTK_WINDOW(window));
    ui::connectSignal(window, "close-request", [] { return int(TRUE); });
    gtk_window_close(GTK_WINDOW(window));
    runUntil([] { return false; }, 0.1);
    ASSERT_TRUE(window);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    gtk_window_destroy(GTK_WINDOW(window));
}

// A right-click on a bookmark tile and on a folder tile opens its menu.
TEST(StartPageMenus, RightClickOpensATilesMenu) {
    Fixture f;
    const auto bookmark = f.rootBookmark("Alpha", "http://127.0.0.1:9/alpha");
    const auto folder = *f.session->createBookmarkFolder("阅读", "folder.fill");
    GtkWidget* tile = f.shownTile(bookmark.id);
    ASSERT_TRUE(tile);
    rightClick(tile);
    ASSERT_TRUE(runUntil([&] { return openPopovers(f.host).size() == 1; }));
    gtk_popover_popdown(GTK_POPOVER(openPopovers(f.host).front()));
    ASSERT_TRUE(runUntil([&] { return openPopovers(f.host).empty(); }));
    GtkWidget* folderTile = f.shownTile(folder.id);
    ASSERT_TRUE(folderTile);
    rightClick(folderTile);
    ASSERT_TRUE(runUntil([&] { return openPopovers(f.host).size() == 1; }));
}
