#include "ui/window/MainWindowView.h"

#include "core/browser/BrowserSession.h"
#include "core/tabs/TabController.h"
#include "ui/BookmarkFilePanels.h"
#include "ui/StartPageView.h"
#include "ui/model/ToolbarModel.h"
#include "ui/window/ChromeStyle.h"
#include "ui/window/WindowSurfaceGuard.h"

#include <algorithm>

namespace ostrel::ui {

namespace {
void showLayer(GtkWidget* layer, bool shown) {
    if (shown) {
        gtk_widget_remove_css_class(layer, "hidden-layer");
    } else {
        gtk_widget_add_css_class(layer, "hidden-layer");
    }
    gtk_widget_set_can_target(layer, shown);
    gtk_widget_set_can_focus(layer, shown);
    gtk_accessible_update_state(GTK_ACCESSIBLE(layer), GTK_ACCESSIBLE_STATE_HIDDEN, !shown, -1);
}
}  // namespace

MainWindowView::MainWindowView(GtkApplication* app, BrowserSession& session, BrowserSettings& settings,
                               DownloadManager& downloads, MainWindowHooks hooks)
    : session_(session), downloads_(downloads), hooks_(std::move(hooks)) {
    installChromeStyle();
    guardWindowSurfaces();
    // Tests and benchmarks show the window without an application.
    window_ = app ? gtk_application_window_new(app) : gtk_window_new();
    g_object_ref(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 860);
    gtk_window_set_title(GTK_WINDOW(window_), windowTitle(std::nullopt).c_str());

    // The toolbar is the title bar: the window draws no title of its own.
    toolbar_ =
        std::make_unique<UnifiedToolbarView>(session_, settings, downloads_, hooks_.account, GTK_WINDOW(window_));
    gtk_window_set_titlebar(GTK_WINDOW(window_), toolbar_->widget());

    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The smallest content the chrome is laid out for.
    gtk_widget_set_size_request(root, 700, 480);
    gtk_window_set_child(GTK_WINDOW(window_), root);

    strip_ = std::make_unique<CompactTabBarView>(session_);
    gtk_box_append(GTK_BOX(root), strip_->widget());

    loadBar_ = gtk_progress_bar_new();
    gtk_widget_add_css_class(loadBar_, "ostrel-load-bar");
    gtk_widget_set_hexpand(loadBar_, TRUE);
    gtk_widget_set_can_target(loadBar_, FALSE);
    gtk_widget_set_visible(loadBar_, FALSE);
    gtk_box_append(GTK_BOX(root), loadBar_);

    GtkWidget* page = gtk_overlay_new();
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    webLayer_ = container_.widget();
    gtk_widget_add_css_class(webLayer_, "ostrel-page-layer");
    gtk_overlay_set_child(GTK_OVERLAY(page), webLayer_);
    startLayer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(startLayer_, "ostrel-page-layer");
    gtk_widget_add_css_class(startLayer_, "background");
    gtk_overlay_add_overlay(GTK_OVERLAY(page), startLayer_);
    gtk_overlay_set_measure_overlay(GTK_OVERLAY(page), startLayer_, FALSE);
    gtk_box_append(GTK_BOX(root), page);

    connections_.emplace_back(installBookmarkFilePanels(session_, GTK_WINDOW(window_)));

    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                         auto* view = static_cast<MainWindowView*>(self);
                         // The window stays until the application has flushed and takes it down in
                         // order; GTK tearing it down first left popovers behind on dead widgets.
                         if (!view->closing_ && view->hooks_.closeRequested) {
                             view->closing_ = true;
                             view->hooks_.closeRequested();
                         }
                         return TRUE;
                     }),
                     this);
    // Full screen is ours when our own window enters it.
    g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
                         static_cast<MainWindowView*>(self)->toolbar_->setFullScreen(
                             gtk_window_is_fullscreen(GTK_WINDOW(w)));
                     }),
                     this);
    g_signal_connect_swapped(window_, "map", G_CALLBACK(+[](MainWindowView* v) { v->focusAddressFieldSoon(); }), this);

    connections_.emplace_back(session_.tabs.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto& id) {
        // A tab that comes up on the start page is ready for typing.
        if (id != lastActiveID_) {
            lastActiveID_ = id;
            auto tab = session_.activeTab();
            if (tab && tab->isHome()) focusAddressFieldSoon();
        }
        scheduleRefresh();
    }));
    connections_.emplace_back(session_.activeController.observe([this](const auto&) { refreshPageArea(); }));
    lastActiveID_ = session_.activeTabID.get();
    refresh();
}

MainWindowView::~MainWindowView() {
    connections_.clear();
    if (refreshSource_) g_source_remove(refreshSource_);
    if (focusSource_) g_source_remove(focusSource_);
    g_signal_handlers_disconnect_by_data(window_, this);
    // No focus changes reach views that are going.
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    // Views with popovers go first, while every widget they hang on still stands; the pages leave
    // the window before it is destroyed, since their controllers outlive it.
    toolbar_.reset();
    strip_.reset();
    container_.detachAll();
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(window_);
}

void MainWindowView::present() { gtk_window_present(GTK_WINDOW(window_)); }

void MainWindowView::focusAddressFieldSoon() {
    if (focusSource_) return;
    // One turn later, never inside the model's announcement; ahead of the redraw, so the frame that
    // shows the new tab already shows the focused field.
    focusSource_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* v = static_cast<MainWindowView*>(self);
            v->focusSource_ = 0;
            v->toolbar_->omnibox().focusField();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void MainWindowView::scheduleRefresh() {
    // At once: the work is small, and an idle could wait behind a busy loop for long.
    refresh();
}

void MainWindowView::refresh() {
    auto tab = session_.activeTab();
    gtk_window_set_title(GTK_WINDOW(window_), windowTitle(tab).c_str());
    bool loading = tab && tab->isLoading;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(loadBar_), loading ? std::max(tab->loadingProgress, 0.05) : 0.0);
    gtk_widget_set_visible(loadBar_, loading);
    refreshPageArea();
}

void MainWindowView::refreshPageArea() {
    auto tab = session_.activeTab();
    bool home = !tab || tab->isHome();
    TabController* controller = session_.activeController.get();
    container_.attach(controller ? controller->webView() : nullptr);
    if (home) ensureStartPage();
    showLayer(startLayer_, home);
    showLayer(webLayer_, !home);
}

void MainWindowView::ensureStartPage() {
    // Made the first time a tab shows it: a window that opens on a web page draws no tiles first.
    if (gtk_widget_get_first_child(startLayer_)) return;
    GtkWidget* start = makeStartPageView(session_);
    gtk_widget_set_vexpand(start, TRUE);
    gtk_box_append(GTK_BOX(startLayer_), start);
}

}  // namespace ostrel::ui
