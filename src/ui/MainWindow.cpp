/*
 * Builds the browser's main window and keeps it in step with the session. Control runs one way and
 * state the other: buttons, menu actions and most shortcuts call the session, and its published
 * values come back through the observers made in the constructor. Those redraw the toolbar, the
 * title and the page area at once, but the tab strip from an idle source. The refresh methods read
 * the active tab afresh instead of keeping a copy of its state. The widgets must exist before the
 * observers do, and the destructor drops the observers before the parts they refresh.
 */
#include "ui/MainWindow.h"

#include "core/account/AccountManager.h"
#include "core/browser/BrowserSession.h"
#include "core/downloads/DownloadManager.h"
#include "core/tabs/TabController.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "ui/BookmarkFilePanels.h"
#include "ui/StartPageView.h"

#include <string>

namespace ostrel::ui {

namespace {
GtkWidget* iconButton(const char* icon, const char* tooltip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(b, tooltip);
    // Clicking a toolbar button leaves the keyboard focus where it was, in the address field for
    // instance.
    gtk_widget_set_focus_on_click(b, FALSE);
    return b;
}

// The swapped connection passes target first, so fn gets it directly. Callers spell out F because
// a lambda turns into a function pointer only when F is not being deduced from it. Nothing is
// owned here: target must outlive the button's clicks.
template <typename F>
void onClicked(GtkWidget* button, F* target, void (*fn)(F*)) {
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(fn), target);
}
}  // namespace

MainWindow::MainWindow(GtkApplication* app, BrowserSession& session) : session_(session), tabStrip_(session) {
    window_ = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 860);
    gtk_window_set_title(GTK_WINDOW(window_), "Ostrel");

    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(window_), root);
    buildToolbar(root);

    gtk_box_append(GTK_BOX(root), tabStrip_.widget());

    pageStack_ = gtk_stack_new();
    gtk_widget_set_hexpand(pageStack_, TRUE);
    gtk_widget_set_vexpand(pageStack_, TRUE);
    startPage_ = makeStartPageView(session_);
    // The names "home" and "web" are the ones refreshPageArea() switches between.
    gtk_stack_add_named(GTK_STACK(pageStack_), startPage_, "home");
    gtk_stack_add_named(GTK_STACK(pageStack_), container_.widget(), "web");
    gtk_box_append(GTK_BOX(root), pageStack_);

    installShortcuts();

    // The observers come after the toolbar and the stack because their refreshes touch back_,
    // reload_ and pageStack_. Keeping the connections in connections_ lets the destructor end them
    // all at once.
    connections_.emplace_back(session_.tabs.observe([this](const auto&) {
        scheduleTabStripRefresh();
        refreshActiveTab();
    }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) {
        scheduleTabStripRefresh();
        refreshActiveTab();
        refreshPageArea();
    }));
    connections_.emplace_back(session_.activeController.observe([this](const auto&) { refreshPageArea(); }));
    connections_.emplace_back(session_.siteIcons.observe([this](const auto&) { scheduleTabStripRefresh(); }));
    // The strip fills in just after the first frame: with hundreds of restored tabs its rows are
    // the costliest part of the window, and the page area matters first.
    tabStripRefresh_ = g_idle_add_full(
        GDK_PRIORITY_REDRAW + 10,
        [](gpointer self) -> gboolean {
            auto* w = static_cast<MainWindow*>(self);
            // The source ends with this run, so its id is forgotten first: a change during the
            // refresh can then schedule another, and the destructor will not remove a source that
            // is gone.
            w->tabStripRefresh_ = 0;
            w->refreshTabs();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // The toolbar and the page area are filled in now, without waiting for a first change from the
    // session.
    refreshActiveTab();
    refreshPageArea();
}

// Observers go first, so no session change can reach a half-dismantled window. A pending idle
// source holds a bare pointer to this object and has to be removed before it dies.
MainWindow::~MainWindow() {
    connections_.clear();
    if (tabStripRefresh_) g_source_remove(tabStripRefresh_);
    omnibox_.reset();
    downloads_.reset();
    bookmarkManager_.reset();
    library_.reset();
}

void MainWindow::present() { gtk_window_present(GTK_WINDOW(window_)); }

void MainWindow::buildToolbar(GtkWidget* root) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_bottom(bar, 6);
    gtk_widget_set_margin_start(bar, 6);
    gtk_widget_set_margin_end(bar, 6);
    back_ = iconButton("go-previous-symbolic", "返回");
    forward_ = iconButton("go-next-symbolic", "前进");
    reload_ = iconButton("view-refresh-symbolic", "重新加载");
    GtkWidget* home = iconButton("go-home-symbolic", "主页");
    GtkWidget* newTab = iconButton("tab-new-symbolic", "新建标签页");
    onClicked<BrowserSession>(back_, &session_, [](BrowserSession* s) { s->goBackActiveTab(); });
    onClicked<BrowserSession>(forward_, &session_, [](BrowserSession* s) { s->goForwardActiveTab(); });
    // One button serves for both stop and reload. The tab's state is read at the click, by the
    // same isLoading test that picks the icon in refreshActiveTab().
    onClicked<MainWindow>(reload_, this, [](MainWindow* w) {
        auto tab = w->session_.activeTab();
        if (tab && tab->isLoading) {
            w->session_.stopLoadingActiveTab();
        } else {
            w->session_.reloadActiveTab();
        }
    });
    onClicked<BrowserSession>(home, &session_, [](BrowserSession* s) { s->goHomeActiveTab(); });
    onClicked<BrowserSession>(newTab, &session_, [](BrowserSession* s) {
        s->createTab(BrowserSession::kHomeURL, false, true);
    });

    omnibox_ = std::make_unique<ToolbarOmnibox>(session_);

    // The order of the append calls is the order on screen, which is why the new tab button, made
    // with the others, is added only after the address field.
    for (GtkWidget* w : {back_, forward_, reload_, home}) gtk_box_append(GTK_BOX(bar), w);
    gtk_box_append(GTK_BOX(bar), GTK_WIDGET(omnibox_->widget().gobj()));
    gtk_box_append(GTK_BOX(bar), newTab);
    downloads_ = std::make_unique<DownloadsToolbarButton>(DownloadManager::shared(), &session_);
    gtk_box_append(GTK_BOX(bar), downloads_->widget());
    library_ = std::make_unique<LibraryPopover>(session_, GTK_WINDOW(window_));
    gtk_box_append(GTK_BOX(bar), library_->widget());
    bookmarkManager_ = std::make_unique<BookmarkManagerWindow>(session_, GTK_WINDOW(window_));

    // Until the application menus stand, the bookmark files are reached from this menu.
    GMenu* menu = g_menu_new();
    // An application window offers its own actions under the prefix "win", so
    // "win.import-bookmarks" finds the entry "import-bookmarks" registered below. The two names
    // must be changed together.
    g_menu_append(menu, "书签管理器", "win.bookmark-manager");
    g_menu_append(menu, "导入书签 (HTML)...", "win.import-bookmarks");
    g_menu_append(menu, "导出书签 (HTML)...", "win.export-bookmarks");
    GtkWidget* menuButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuButton), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton), G_MENU_MODEL(menu));
    // The menu button holds its own reference to the model.
    g_object_unref(menu);
    gtk_box_append(GTK_BOX(bar), menuButton);
    accountButton_ = std::make_unique<account::AccountButton>(AccountManager::shared(), GTK_WINDOW(window_));
    gtk_box_append(GTK_BOX(bar), accountButton_->widget());
    const GActionEntry actions[] = {
        {"bookmark-manager", +[](GSimpleAction*, GVariant*, gpointer self) {
             static_cast<MainWindow*>(self)->session_.openBookmarkManager(std::nullopt);
         }, nullptr, nullptr, nullptr, {}},
        {"import-bookmarks", +[](GSimpleAction*, GVariant*, gpointer self) {
             static_cast<MainWindow*>(self)->session_.importBookmarksFromPanel();
         }, nullptr, nullptr, nullptr, {}},
        {"export-bookmarks", +[](GSimpleAction*, GVariant*, gpointer self) {
             static_cast<MainWindow*>(self)->session_.exportBookmarksToPanel();
         }, nullptr, nullptr, nullptr, {}},
    };
    // The last argument reaches each handler as self. The table is read only during this call, so
    // it may be a local.
    g_action_map_add_action_entries(G_ACTION_MAP(window_), actions, G_N_ELEMENTS(actions), this);
    // Kept with the observers, so clearing connections_ in the destructor ends it too.
    connections_.emplace_back(installBookmarkFilePanels(session_, GTK_WINDOW(window_)));
    gtk_box_append(GTK_BOX(root), bar);
}

// Turns a table of key bindings into one shortcut controller on the window. To add a shortcut, add
// a row.
void MainWindow::installShortcuts() {
    struct Binding {
        // Alternatives are separated by a bar: "<Control>r|F5" runs the same action for either
        // key.
        const char* accelerators;
        void (*run)(MainWindow&);
    };
    // Static because each Target keeps a pointer to its row long after this method has returned.
    static const Binding bindings[] = {
        {"<Control>t", [](MainWindow& w) { w.session_.createTab(BrowserSession::kHomeURL, false, true); }},
        {"<Control><Shift>n", [](MainWindow& w) { w.session_.createTab(BrowserSession::kHomeURL, true, true); }},
        {"<Control>w",
         [](MainWindow& w) {
             // With no active tab there is no id to dereference, and the shortcut does nothing.
             if (w.session_.activeTabID.get()) w.session_.closeTab(*w.session_.activeTabID.get());
         }},
        {"<Control><Shift>t", [](MainWindow& w) { w.session_.reopenLastClosedTab(); }},
        {"<Control>l",
         [](MainWindow& w) {
             w.omnibox_->focusField();
         }},
        {"<Control>r|F5", [](MainWindow& w) { w.session_.reloadActiveTab(); }},
        {"<Control><Shift>r", [](MainWindow& w) { w.session_.reloadActiveTabFromOrigin(); }},
        {"<Alt>Left", [](MainWindow& w) { w.session_.goBackActiveTab(); }},
        {"<Alt>Right", [](MainWindow& w) { w.session_.goForwardActiveTab(); }},
        {"<Control>Page_Down", [](MainWindow& w) { w.session_.selectNextTab(); }},
        {"<Control>Page_Up", [](MainWindow& w) { w.session_.selectPreviousTab(); }},
        {"<Control>plus|<Control>equal", [](MainWindow& w) { w.session_.zoomInActiveTab(); }},
        {"<Control>minus", [](MainWindow& w) { w.session_.zoomOutActiveTab(); }},
        {"<Control>0", [](MainWindow& w) { w.session_.resetZoomActiveTab(); }},
        // Closing the one window ends the application through its normal termination.
        {"<Control>q", [](MainWindow& w) { gtk_window_close(w.window()); }},
    };
    struct Target {
        MainWindow* window;
        const Binding* binding;
    };
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    // Global scope lets the shortcuts work whichever widget of the window has the focus.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_GLOBAL);
    for (const auto& binding : bindings) {
        GtkShortcutAction* action = gtk_callback_action_new(
            [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                auto* t = static_cast<Target*>(data);
                t->binding->run(*t->window);
                // TRUE marks the key as handled, so it goes no further.
                return TRUE;
            },
            new Target{this, &binding}, [](gpointer data) { delete static_cast<Target*>(data); });
        // The controller takes over the shortcut, which in turn owns the trigger and the action;
        // the action's destroy function deletes the Target.
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(binding.accelerators), action));
    }
    gtk_widget_add_controller(window_, shortcuts);
}

// A nonzero id means a refresh is already waiting, and further changes join it: closing 50 tabs
// may notify 50 times, yet the strip is rebuilt once. The constructor's first refresh counts as
// waiting too, so changes during start-up are left to that later source.
void MainWindow::scheduleTabStripRefresh() {
    if (tabStripRefresh_) return;
    // Ahead of the redraw, so the strip a frame shows is always current.
    tabStripRefresh_ = g_idle_add_full(
        GDK_PRIORITY_REDRAW - 10,
        [](gpointer self) -> gboolean {
            auto* w = static_cast<MainWindow*>(self);
            w->tabStripRefresh_ = 0;
            w->refreshTabs();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void MainWindow::refreshTabs() { tabStrip_.refresh(); }

// Shows the active tab in the toolbar and the title. Without a tab both navigation buttons are
// disabled, the reload icon is shown and the title falls back to the application's name.
void MainWindow::refreshActiveTab() {
    auto tab = session_.activeTab();
    gtk_widget_set_sensitive(back_, tab && tab->canGoBack);
    gtk_widget_set_sensitive(forward_, tab && tab->canGoForward);
    bool loading = tab && tab->isLoading;
    gtk_button_set_icon_name(GTK_BUTTON(reload_), loading ? "process-stop-symbolic" : "view-refresh-symbolic");
    gtk_widget_set_tooltip_text(reload_, loading ? "停止" : "重新加载");
    // A named string, so the pointer from c_str() stays valid through the call below.
    std::string title = tab ? tab->displayTitle() : std::string("Ostrel");
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    // A change within the same tab can also move it between the start page and a web page.
    refreshPageArea();
}

// Chooses what fills the page area. No tab, or a tab at home, shows "home"; a tab that has gone on
// to a site shows "web".
void MainWindow::refreshPageArea() {
    auto tab = session_.activeTab();
    bool home = !tab || tab->isHome();
    TabController* controller = session_.activeController.get();
    // Runs even when the start page is to be shown, so the container follows the active
    // controller; without one it is given null.
    container_.attach(controller ? controller->webView() : nullptr);
    const char* wanted = home ? "home" : "web";
    // The stack is touched only when the page really changes, as this runs on many notifications.
    // g_strcmp0 also accepts a null name.
    if (g_strcmp0(gtk_stack_get_visible_child_name(GTK_STACK(pageStack_)), wanted) != 0) {
        gtk_stack_set_visible_child_name(GTK_STACK(pageStack_), wanted);
    }
}

}  // namespace ostrel::ui
