/*
 * Assembles a complete browser window inside the test process and drives it with input sent by the
 * external xdotool program. The constructor wires settings, library, tab state and web views into
 * a session, then puts the window and menus over it and waits until the window is mapped. Input
 * helpers build on one another: click goes through hover, and both, like keys, end in the xdotool
 * runner. Waiting is done by turning the main loop, because the window under test is served by
 * that same loop.
 */
#include "integration/support/ChromeWindow.h"

#include "core/startpage/FavoritesManager.h"
#include "integration/support/MainLoop.h"
#include "integration/support/SharedTabServices.h"
#include "integration/support/ScratchFolders.h"

#include <gdk/x11/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace ostrel::itest {

namespace fs = std::filesystem;

// The session environment carries raw pointers, so the objects behind them are created first and
// stay owned by this struct's members.
ChromeWindow::ChromeWindow() {
    std::string tmpl = "/tmp/ostrel-chrome-XXXXXX";
    dir = fs::path(::mkdtemp(tmpl.data()));
    factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", webCacheDirectory(dir));
    extensions = std::make_unique<ExtensionManager>(dir / "Extensions", dir / "no-built-ins");
    settings = std::make_unique<BrowserSettings>(false);
    library = std::make_unique<LibraryStore>(dir / "library", false, FavoritesManager::defaultLibrarySeed());
    stateStore = std::make_unique<TabStateStore>(dir / "TabState", false);
    BrowserSessionEnvironment env;
    env.settings = settings.get();
    env.libraryStore = library.get();
    env.webViewFactory = factory.get();
    tabServices = makeSharedTabServices();
    env.tabServices = tabServices.get();
    env.bookmarksSaved = [](const auto& folders, const auto& bookmarks) {
        FavoritesManager::shared().sync(folders, bookmarks);
    };
    session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, false, env);
    // GTK counts a double click by a timer on our own loop: a busy test machine must not split one.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1500, nullptr);
    ui::MainWindowHooks hooks;
    // Closing the window and choosing quit both raise the same counter instead of ending the test
    // process, so a test can check that the request arrived.
    hooks.closeRequested = [this] { ++quitRequests; };
    view = std::make_unique<ui::MainWindowView>(nullptr, *session, *settings, downloads, hooks);
    app::AppMenuHooks menuHooks;
    menuHooks.focusAddressField = [this] { view->toolbar().omnibox().focusField(); };
    menuHooks.quit = [this] { ++quitRequests; };
    // The panels the window itself carries.
    app::PanelAvailability panels;
    panels.omniboxBookmarkPopover = true;
    menus = std::make_unique<app::AppMenus>(*session, downloads, panels, menuHooks, view->window(),
                                            view->toolbar().menuButton());
    gtk_window_set_default_size(view->window(), 1000, 700);
    view->present();
    // The X window id is read only after mapping. On a display that is not X11 it stays 0.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view->window())); });
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(view->window()));
    xid = GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
    settle(0.5);
}

// Takes things down from the outside in: menus and view were built on the session, and the session
// on the extension manager. The loop then turns for 0.2 seconds so work already queued can run
// before the folder is deleted. Members not reset here are destroyed after this body.
ChromeWindow::~ChromeWindow() {
    menus.reset();
    view.reset();
    session.reset();
    extensions.reset();
    runUntil([] { return false; }, 0.2);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

bool ChromeWindow::waitForURL(const std::string& url) {
    return runUntil([&] {
        auto tab = session->activeTab();
        return tab && tab->url == url && !tab->isLoading;
    });
}

// Returns true only when the program exits with status 0 within 20 seconds. A plain blocking wait
// would stall the window, which has to handle the events, and could hang calls using --sync.
bool ChromeWindow::xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    // The argument array needs writable strings, so it points into this copy, which must outlive
    // the spawn call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                       &pid, &error)) {
        if (error) g_error_free(error);
        return false;
    }
    bool done = false;
    int status = -1;
    struct Wait {
        bool* done;
        int* status;
    } wait{&done, &status};
    // The child watch works because the spawn flags leave reaping to us. It fires from the main
    // loop, which runUntil turns below.
    g_child_watch_add(
        pid,
        [](GPid p, int st, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            *w->status = st;
            *w->done = true;
            g_spawn_close_pid(p);
        },
        &wait);
    runUntil([&] { return done; }, 20);
    if (!done || status != 0) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        std::fprintf(stderr, "xdotool%s: %s %d\n", line.c_str(), done ? "status" : "timed out", status);
    }
    return done && status == 0;
}

bool ChromeWindow::keys(const std::string& combo) {
    std::string id = std::to_string(xid);
    if (!xdotool({"windowfocus", "--sync", id})) return false;
    bool ok = xdotool({"key", "--clearmodifiers", combo});
    settle(0.2);
    return ok;
}

// Aims at the widget's centre, with the surface transform added because bounds are relative to the
// window widget, not its surface. With an offset of 10, a widget at 100 and a width of 40, x
// becomes 10 + 100 + 20 = 130.
bool ChromeWindow::hover(GtkWidget* widget) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(view->window()), &bounds)) return false;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(view->window()), &sx, &sy);
    int x = static_cast<int>(sx + bounds.origin.x + bounds.size.width / 2);
    int y = static_cast<int>(sy + bounds.origin.y + bounds.size.height / 2);
    std::string id = std::to_string(xid);
    // From outside first, so the window sees the pointer arrive.
    xdotool({"mousemove", "--sync", "1279", "899"});
    return xdotool({"mousemove", "--window", id, "--sync", std::to_string(x), std::to_string(y)});
}

// With a count of 2 the presses are 40 ms apart, well inside the 1500 ms double click time set in
// the constructor.
bool ChromeWindow::click(GtkWidget* widget, int count, int button) {
    if (!hover(widget)) return false;
    bool ok = xdotool({"click", "--repeat", std::to_string(count), "--delay", "40", std::to_string(button)});
    settle(0.2);
    return ok;
}

void ChromeWindow::settle(double seconds) {
    // The condition never holds, so the loop runs for the whole time given.
    runUntil([] { return false; }, seconds);
}

bool ChromeWindow::fieldHasFocus() {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window()));
    GtkWidget* field = view->toolbar().omnibox().widget();
    // Focus may sit on a child inside the field, so descendants count as well as the field itself.
    return focus && (focus == field || gtk_widget_is_ancestor(focus, field));
}

void ChromeWindow::screenshot(const std::string& name) {
    const char* folder = std::getenv("OSTREL_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    settle(0.3);
    xdotool({"sleep", "0"});
    std::string path = std::string(folder) + "/" + name + ".png";
    std::string command = "import -window root '" + path + "'";
    if (std::system(command.c_str()) != 0) g_warning("screenshot %s failed", path.c_str());
}

std::vector<std::string> ChromeWindow::tabIDs() const {
    std::vector<std::string> ids;
    for (const auto& t : session->tabs.get()) ids.push_back(t.id);
    return ids;
}

}  // namespace ostrel::itest
