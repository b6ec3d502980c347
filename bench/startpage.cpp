// The start page on screen: from a new tab's request to the page fully drawn (24 tiles with their
// icons and the wallpaper already decoded in memory), with the feeds behind a client that never
// answers, so nothing here can wait for the network. Needs a display (scripts/with-display.sh).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>

#include "core/browser/BrowserSession.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "integration/support/LiveSession.h"
#include "integration/support/ScratchFolders.h"
#include "platform/HttpClient.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "ui/startpage/StartPageView.h"

using namespace ostrel;

namespace {

// Keeps every completion and calls none, so a request stays open for as long as the client lives.
// The request itself is dropped.
class SilentHttpClient : public HttpClient {
public:
    void get(HttpRequest, Completion completion) override { pending.push_back(std::move(completion)); }
    std::vector<Completion> pending;
};

// Asks for a redraw and runs the main loop until the frame clock reports a finished paint. The
// widget must be realized, because before that it has no frame clock and the answer is false at
// once. False also means that the timeout passed without a paint.
bool paintedAfter(GtkWidget* widget, double timeout) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (!clock) return false;
    bool painted = false;
    // The handler writes through a pointer to the local flag, so it has to be disconnected before
    // this function returns; a later frame would otherwise write into a dead stack slot.
    gulong id =
        g_signal_connect(clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &painted);
    // An unchanged window may have nothing to paint, and without this request the wait could run
    // to its timeout.
    gtk_widget_queue_draw(widget);
    Scheduler::main().runUntil([&] { return painted; }, Scheduler::Duration(timeout));
    g_signal_handler_disconnect(clock, id);
    return painted;
}

// Shared surroundings of both benchmarks. The wallpaper manager holds plain pointers to decoder
// and http, so these are declared before it and outlive it. All slow preparation happens in the
// constructor, outside the timed sections.
struct Fixture {
    Fixture() {
        // Installed before the wallpaper is selected and the icons are awaited, so that code using
        // the shared decoder finds one.
        ImageDecoder::setShared(&decoder);
        HomeBackgroundManager::Environment env;
        env.storageDirectory = "/nonexistent-ostrel-bench";
        env.resourceDirectory = OSTREL_RESOURCE_DIR;
        env.scheduler = &Scheduler::main();
        env.http = &http;
        env.decoder = &decoder;
        // With persistence off, the background is the preset chosen below and not one kept from an
        // earlier run.
        env.isPersistenceEnabled = false;
        wallpaper = std::make_unique<HomeBackgroundManager>(std::move(env));
        wallpaper->selectPreset("arch");
        // The image arrives while the main loop runs, so the loop is driven here until it is set
        // or the limit of 10 is reached.
        Scheduler::main().runUntil([&] { return wallpaper->currentImage.get() != nullptr; }, Scheduler::Duration(10));
        FavoritesManager::shared().waitForIconPreload();
        // The condition is never true, so the loop runs for the full 0.2 and works off what is
        // still queued before the first measurement.
        Scheduler::main().runUntil([] { return false; }, Scheduler::Duration(0.2));
    }
    gtk::PixbufImageDecoder decoder;
    SilentHttpClient http;
    itest::LiveSession live;
    std::unique_ptr<HomeBackgroundManager> wallpaper;
};

Fixture& fixture() {
    // Kept to the end, its widgets past GTK's own teardown; its folder goes at exit.
    static Fixture* f = [] {
        auto* made = new Fixture();
        itest::removeAtExit(made->live.dir);
        return made;
    }();
    return *f;
}

// A new start page built, shown and painted: what the first Ctrl+T of a window costs at most.
void BM_NewTabStartPageDrawn(benchmark::State& state) {
    Fixture& f = fixture();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    GtkWidget* stack = gtk_stack_new();
    GtkWidget* web = gtk_label_new("web");
    gtk_stack_add_named(GTK_STACK(stack), web, "web");
    gtk_window_set_child(GTK_WINDOW(window), stack);
    gtk_window_present(GTK_WINDOW(window));
    // Lets the window finish its own first frame, so that showing the window is not charged to the
    // first iteration.
    paintedAfter(window, 5);
    for (auto _ : state) {
        // The clock covers creating the tab, building the view, adding it to the stack and
        // painting it.
        const auto start = std::chrono::steady_clock::now();
        f.live.session->createTab("ostrel://home", false, true);
        auto* view = new ui::startpage::StartPageView(*f.live.session, FavoritesManager::shared(), *f.wallpaper);
        gtk_stack_add_named(GTK_STACK(stack), view->widget(), "home");
        gtk_stack_set_visible_child(GTK_STACK(stack), view->widget());
        if (!paintedAfter(window, 5)) {
            state.SkipWithError("no frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Teardown follows the time stamp and is not measured. The stack first shows the other
        // page, then lets go of the widget, and only then is the view that supplied it deleted.
        gtk_stack_set_visible_child(GTK_STACK(stack), web);
        gtk_stack_remove(GTK_STACK(stack), view->widget());
        delete view;
    }
    gtk_window_destroy(GTK_WINDOW(window));
}
// Each of the five repetitions averages 15 pages, and the aggregates are taken over those five
// averages.
BENCHMARK(BM_NewTabStartPageDrawn)
    ->UseManualTime()
    ->Iterations(15)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Ctrl+T in the window: the start page already stands in the page stack (the window builds it once),
// a new tab is created and the stack shows the page again, drawn.
void BM_CtrlTStartPageShown(benchmark::State& state) {
    Fixture& f = fixture();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    GtkWidget* stack = gtk_stack_new();
    GtkWidget* web = gtk_label_new("web");
    gtk_stack_add_named(GTK_STACK(stack), web, "web");
    // Built once before the loop, so building the view stays out of the timings, unlike in
    // BM_NewTabStartPageDrawn.
    ui::startpage::StartPageView view(*f.live.session, FavoritesManager::shared(), *f.wallpaper);
    gtk_stack_add_named(GTK_STACK(stack), view.widget(), "home");
    gtk_window_set_child(GTK_WINDOW(window), stack);
    gtk_window_present(GTK_WINDOW(window));
    paintedAfter(window, 5);
    for (auto _ : state) {
        // Brings the other page to the screen and waits for its paint before the clock starts.
        // Without this, every iteration after the first would find the start page already visible
        // and measure no switch.
        gtk_stack_set_visible_child(GTK_STACK(stack), web);
        paintedAfter(window, 5);
        const auto start = std::chrono::steady_clock::now();
        f.live.session->createTab("ostrel://home", false, true);
        gtk_stack_set_visible_child(GTK_STACK(stack), view.widget());
        if (!paintedAfter(window, 5)) {
            state.SkipWithError("no frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    gtk_window_destroy(GTK_WINDOW(window));
}
BENCHMARK(BM_CtrlTStartPageShown)
    ->UseManualTime()
    ->Iterations(15)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Has its own main because GTK and the main scheduler must be ready before any benchmark runs: the
// first one builds the fixture, which drives Scheduler::main() at once.
int main(int argc, char** argv) {
    gtk_init();
    static gtk::GLibScheduler scheduler;
    Scheduler::setMain(&scheduler);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
