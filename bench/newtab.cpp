// Opening a new tab in the real window: from Ctrl+T (the shortcut's own action) to the address
// field holding the keyboard focus in a painted frame, with 1 to 300 tabs open (it must not grow). Needs a
// display (scripts/with-display.sh); pages are start pages, so no web process is involved.
#include <benchmark/benchmark.h>

#include "app/AppMenus.h"
#include "core/browser/BrowserSession.h"
#include "core/downloads/DownloadManager.h"
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/library/LibraryStore.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/SharedTabServices.h"
#include "platform/gtk/GLibScheduler.h"
#include "ui/window/MainWindowView.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Builds a real browser window in a temporary directory and times one shortcut press until the
// address field has the focus and a later frame is painted. The fixture owns the services, the
// session, the window view and the menus, built so that the later ones can take pointers or
// references to the earlier ones. The benchmark turns GLib's main loop by hand: the frame clock
// raises a paint counter while the loop polls the focus. GTK and the main scheduler must be ready
// before the fixture is built, which main sees to.
struct Window {
    Window() {
        std::string tmpl = "/tmp/ostrel-newtab-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl.data()));
        settings = std::make_unique<BrowserSettings>(false);
        extensions = std::make_unique<ExtensionManager>(dir / "Extensions", dir / "no-built-ins");
        library = std::make_unique<LibraryStore>(dir / "library", false, FavoritesManager::defaultLibrarySeed());
        stateStore = std::make_unique<TabStateStore>(dir / "TabState", false);
        BrowserSessionEnvironment env;
        env.settings = settings.get();
        env.libraryStore = library.get();
        tabServices = itest::makeSharedTabServices();
        env.tabServices = tabServices.get();
        env.bookmarksSaved = [](const auto& folders, const auto& bookmarks) {
            FavoritesManager::shared().sync(folders, bookmarks);
        };
        session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, false, env);
        view = std::make_unique<ui::MainWindowView>(nullptr, *session, *settings, downloads, ui::MainWindowHooks{});
        app::AppMenuHooks hooks;
        // Reaches the view through this, so the hook must not run once the view has been reset.
        hooks.focusAddressField = [this] { view->toolbar().omnibox().focusField(); };
        menus = std::make_unique<app::AppMenus>(*session, downloads, app::PanelAvailability{}, hooks, view->window(),
                                                view->toolbar().menuButton());
        gtk_window_set_default_size(view->window(), 1280, 860);
        view->present();
        settle(1.0);
        // A widget has no frame clock until it is realized, so this comes after present. The unary
        // plus turns the lambda into the plain function pointer that G_CALLBACK can cast.
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view->window()));
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }),
                         &paints);
    }
    ~Window() {
        // The menus hold the view's window and button, and both were built on the session, so
        // teardown goes from the outermost object inwards.
        menus.reset();
        view.reset();
        session.reset();
        extensions.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void settle(double seconds) {
        // The iterations don't block, so the deadline is noticed even when no event arrives.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    }
    bool fieldFocused() {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(view->window()));
        GtkWidget* field = view->toolbar().omnibox().widget();
        // GTK 4 puts the focus on the text widget inside an entry, so a descendant of the field
        // counts too.
        return focus && (focus == field || gtk_widget_is_ancestor(focus, field));
    }

    fs::path dir;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    DownloadManager downloads{DownloadManagerOptions{}};
    std::unique_ptr<TabServices> tabServices;
    std::unique_ptr<BrowserSession> session;
    std::unique_ptr<ui::MainWindowView> view;
    std::unique_ptr<app::AppMenus> menus;
    int paints = 0;
};

void BM_NewTabToFocusedField(benchmark::State& state) {
    Window w;
    // Starts at 1 because the session must already hold a tab: with Arg(1) nothing is created
    // here, yet front() below needs one. Arg(20) adds 19.
    for (int i = 1; i < state.range(0); ++i) w.session->createTab(BrowserSession::kHomeURL, false, false);
    w.session->selectTab(w.session->tabs.get().front().id);
    w.settle(1.0);
    const app::Shortcut newTab{"t", true, false, false};
    for (auto _ : state) {
        // Start from a page tab's state: the field not focused.
        gtk_window_set_focus(w.view->window(), nullptr);
        w.settle(0.05);
        auto start = std::chrono::steady_clock::now();
        w.menus->runShortcut(newTab);
        // -1 means the focus has not been seen yet; 0 would be a valid paint count. If the focus
        // is noticed at 42 paints, the loop ends at 43, so a frame painted before that moment
        // doesn't count.
        int paintsAtFocus = -1;
        while (true) {
            g_main_context_iteration(nullptr, FALSE);
            if (paintsAtFocus < 0 && w.fieldFocused()) paintsAtFocus = w.paints;
            if (paintsAtFocus >= 0 && w.paints > paintsAtFocus) break;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                state.SkipWithError("the field never took the focus");
                return;
            }
        }
        // With manual time this interval is what gets reported; clearing the focus, settling and
        // closing the tab stay out of it.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Back to the same number of tabs.
        w.session->closeTab(*w.session->activeTabID.get());
        w.settle(0.05);
    }
    state.counters["tabs"] = static_cast<double>(w.session->tabs.get().size());
}
// The fixed count bounds the untimed waiting: 20 iterations settle for 2 s, plus 2 s of setup, in
// each repetition.
BENCHMARK(BM_NewTabToFocusedField)
    ->Arg(1)
    ->Arg(20)
    ->Arg(100)
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    gtk_init();
    // Static, so the scheduler outlives the benchmarks that reach it through the pointer set here.
    static gtk::GLibScheduler scheduler;
    Scheduler::setMain(&scheduler);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
