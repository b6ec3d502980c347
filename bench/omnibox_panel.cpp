// One keystroke in the real address field, from the typed character reaching the text to the
// suggestion panel drawn with the new rows (the frame after the update), over a library of 500
// visits. Needs a display: run under scripts/with-display.sh.
#include <benchmark/benchmark.h>

#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/SharedTabServices.h"
#include "platform/Scheduler.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/omnibox/OmniboxSuggestionPanel.h"
#include "ui/omnibox/ToolbarOmnibox.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace ostrel;

namespace {

// Types a fixed text into a real address field, one character per iteration, and times each until
// the suggestion panel has drawn a frame after its update. The fixture builds the session with its
// services, records the visits, then shows a window that holds just the omnibox and waits until it
// is being edited. The benchmark counts two things through callbacks, suggestion updates from the
// session and paints from the popover's frame clock, and pumps the main scheduler until first one
// and then the other has moved on. That scheduler must therefore be set before the fixture exists.
const char* kWords[] = {"git",   "news",  "docs",  "shop",  "mail", "video",  "maps", "wiki",
                        "forum", "cloud", "photo", "music", "bank", "travel", "code", "learn"};

struct Browser {
    Browser() {
        char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", dir / "cache");
        settings = std::make_unique<BrowserSettings>(false);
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
        env.webViewFactory = factory.get();
        extensions = std::make_unique<ExtensionManager>(dir / "Extensions", dir / "no-built-ins");
        session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, false, env);
        // Visit 400 is the one the typed text leads to: 400 % 16 is 0 and 400 % 97 is 12, so its
        // host is git12.example.test, with the root path. Changing these numbers can leave the
        // later keystrokes without a matching host.
        for (size_t i = 0; i < 500; ++i) {
            std::string host = std::string(kWords[i % 16]) + std::to_string(i % 97) + ".example.test";
            session->recordHistory("https://" + host + (i % 10 == 0 ? "/" : "/articles/" + std::to_string(i)),
                                   std::string(kWords[(i * 5) % 16]) + " page " + std::to_string(i));
        }
        omnibox = std::make_unique<ui::ToolbarOmnibox>(*session);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 500);
        gtk_window_set_child(GTK_WINDOW(window), omnibox->widget());
        gtk_window_present(GTK_WINDOW(window));
        // The entry has to be mapped before it can usefully take the keyboard focus, so the window
        // is given time to appear.
        pump([&] { return gtk_widget_get_mapped(omnibox->entryWidget()); });
        // Without a window manager the keyboard goes to the window under the pointer.
        if (std::system("xdotool mousemove 400 100") != 0) std::fprintf(stderr, "xdotool failed\n");
        omnibox->focusField();
        pump([&] { return omnibox->isEditing(); });
    }
    ~Browser() {
        // The window goes first, while the omnibox whose widget it holds still exists; the omnibox
        // goes before the session it was built on.
        gtk_window_destroy(GTK_WINDOW(window));
        omnibox.reset();
        session.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    template <typename F>
    bool pump(F done, double seconds = 5) {
        // The result tells the caller whether the condition came true or the time ran out. A
        // condition that is always false turns this into a plain wait.
        return Scheduler::main().runUntil(done, Scheduler::Duration(seconds));
    }

    std::filesystem::path dir;
    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    std::unique_ptr<TabServices> tabServices;
    std::unique_ptr<BrowserSession> session;
    std::unique_ptr<ui::ToolbarOmnibox> omnibox;
    GtkWidget* window = nullptr;
};

void BM_KeystrokeToPanelDrawn(benchmark::State& state) {
    Browser browser;
    GtkWidget* text = browser.omnibox->entryWidget();
    const std::string typed = "git12.example";
    size_t at = 0;
    std::vector<double> samples;
    int paints = 0;
    int updates = 0;
    gulong handler = 0;
    GdkFrameClock* clock = nullptr;
    // Declared after the browser and the counter, so it is destroyed before both and its callback
    // can't outlive what it refers to.
    ScopedConnection watch = browser.session->omniboxSuggestions.observe([&](const auto&) { ++updates; });
    for (auto _ : state) {
        // The text has 13 characters, so this branch first runs in iteration 14. The short wait
        // lets updates caused by clearing arrive now, instead of being taken for the next
        // keystroke's.
        if (at == typed.size()) {
            state.PauseTiming();
            browser.omnibox->model().clearText();
            browser.pump([] { return false; }, 0.05);
            at = 0;
            state.ResumeTiming();
        }
        auto start = std::chrono::steady_clock::now();
        // Read before the character goes in: an update delivered during the insertion would
        // otherwise be missed and the wait would time out.
        int updatesBefore = updates;
        std::string character(1, typed[at++]);
        // What a key press ends in: the typed character replaces the selection (a completed tail).
        gtk_editable_delete_selection(GTK_EDITABLE(text));
        g_signal_emit_by_name(text, "insert-at-cursor", character.c_str());
        // After the first keystroke the panel may still be visible from the one before, so
        // visibility alone would not show that the rows are new.
        bool ok = browser.pump([&] { return updates > updatesBefore && browser.omnibox->panel().isVisible(); });
        GtkWidget* popover = browser.omnibox->panel().popover();
        if (ok && !clock) {
            // The popover has its own surface, which exists once it is realized, hence the lookup
            // after the panel is first seen. The swapped connection passes the counter as the
            // first argument, and one connection serves the whole run.
            clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(popover)));
            handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &paints);
        }
        int paintsBefore = paints;
        // The new rows may already have been painted during the wait above. Asking for another
        // draw guarantees a frame to wait for, so the time runs to the first paint after the
        // update was noticed.
        gtk_widget_queue_draw(popover);
        // A failed first wait skips this one, so a broken keystroke costs one timeout and not two.
        ok = ok && browser.pump([&] { return paints > paintsBefore; });
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "text '%s' editing %d updates %d rows %zu visible %d\n",
                         gtk_editable_get_text(GTK_EDITABLE(text)), browser.omnibox->isEditing(), updates,
                         browser.session->omniboxSuggestions.get().size(), browser.omnibox->panel().isVisible());
            state.SkipWithError("the panel did not update");
            // Leaves the loop instead of returning, so the paint handler below is still
            // disconnected.
            break;
        }
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // With 130 samples this is index 65, the upper of the two middle ones, turned from seconds
        // into milliseconds. One slow frame shifts it less than it shifts the mean.
        state.counters["keystroke_median_ms"] = samples[samples.size() / 2] * 1000;
    }
    // The handler writes to a local that is gone by the time the browser is torn down, so it is
    // removed while both still exist.
    if (clock && handler) g_signal_handler_disconnect(clock, handler);
}
// 130 iterations are ten full passes over the 13 characters, so each prefix length weighs the
// same.
BENCHMARK(BM_KeystrokeToPanelDrawn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(130)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    gtk_init();
    g_set_prgname("ostrel-bench");
    static gtk::GLibScheduler scheduler;
    // The fixture's pump goes through Scheduler::main(), so this has to come before the benchmarks
    // run.
    Scheduler::setMain(&scheduler);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
