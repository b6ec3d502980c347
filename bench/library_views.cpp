// The bookmark manager and the library popover over a full library (300 bookmarks in three folders,
// 500 visits): opening, typing a search and scrolling to the end. Each benchmark reports the slowest
// frame (before-paint to after-paint on the view's frame clock), the most processor time one frame
// took on the main thread (the same span, without time the thread waited or was not running: this
// host's other load shows in the first figure, hardly in this one) and the longest stall of the
// main loop (the widest gap between runs of a 1 ms high-priority timer), all in milliseconds.
// Needs a display: run under scripts/with-display.sh. Draws with GTK's software renderer where the
// application would (no GPU device).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/browser/BrowserSession.h"
#include "core/browser/SessionLibraryViewHost.h"
#include "integration/support/LiveSession.h"
#include "integration/support/ScratchFolders.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/RenderingDevice.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryPopover.h"

using namespace ostrel;

namespace {

// Runs the main loop as the application does, blocking between events (the scheduler's own wait
// sleeps between turns, which would starve the frame clock behind the 1 ms timer).
bool waitFor(const std::function<bool()>& pred, double seconds) {
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    guint wake = g_timeout_add(
        5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!pred() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return pred();
}
void pump(double seconds) {
    waitFor([] { return false; }, seconds);
}

// Watches the main loop and the frame clocks of the widgets given while it lives.
class FrameMonitor {
public:
    FrameMonitor() {
        last_ = g_get_monotonic_time();
        timer_ = g_timeout_add_full(
            G_PRIORITY_HIGH, 1,
            +[](gpointer p) -> gboolean {
                auto* m = static_cast<FrameMonitor*>(p);
                const gint64 now = g_get_monotonic_time();
                m->maxGap_ = std::max(m->maxGap_, now - m->last_);
                m->last_ = now;
                ++m->ticks_;
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
    }
    ~FrameMonitor() {
        g_source_remove(timer_);
        // A closed window's clock has dropped its handlers already.
        for (auto& c : clocks_) {
            for (gulong id : {c.before, c.after})
                if (g_signal_handler_is_connected(c.clock, id)) g_signal_handler_disconnect(c.clock, id);
            g_object_unref(c.clock);
        }
    }
    void watch(GtkWidget* w) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
        if (!clock) return;
        for (auto& c : clocks_)
            if (c.clock == clock) return;
        Clock c{GDK_FRAME_CLOCK(g_object_ref(clock)), 0, 0};
        c.before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, FrameMonitor* m) {
                                        m->paintStart_ = g_get_monotonic_time();
                                        m->paintCpuStart_ = threadCpuTime();
                                        m->paintTicks_ = m->ticks_;
                                    }),
                                    this);
        c.after =
            g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, FrameMonitor* m) {
                                 // Only a frame drawn in one go held the thread.
                                 ++m->frames_;
                                 if (m->paintStart_ && m->paintTicks_ == m->ticks_) {
                                     m->maxFrame_ = std::max(m->maxFrame_, g_get_monotonic_time() - m->paintStart_);
                                     m->maxFrameCpu_ = std::max(m->maxFrameCpu_, threadCpuTime() - m->paintCpuStart_);
                                 }
                                 m->paintStart_ = 0;
                             }),
                             this);
        clocks_.push_back(c);
    }
    // Forget what happened before: the next phase starts now.
    void reset() {
        last_ = g_get_monotonic_time();
        maxGap_ = maxFrame_ = maxFrameCpu_ = 0;
    }
    int frames() const { return frames_; }
    double slowestFrameMs() const { return maxFrame_ / 1000.0; }
    double mostFrameCpuMs() const { return maxFrameCpu_ / 1000.0; }
    double longestStallMs() const { return maxGap_ / 1000.0; }

private:
    static gint64 threadCpuTime() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<gint64>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
    }
    struct Clock {
        GdkFrameClock* clock;
        gulong before, after;
    };
    std::vector<Clock> clocks_;
    guint timer_ = 0;
    int frames_ = 0;
    guint64 ticks_ = 0, paintTicks_ = 0;
    gint64 last_ = 0, maxGap_ = 0, paintStart_ = 0, maxFrame_ = 0, paintCpuStart_ = 0, maxFrameCpu_ = 0;
};

struct Fixture {
    Fixture() {
        session = live.session.get();
        std::vector<BookmarkFolder> folders;
        for (int f = 0; f < 3; ++f)
            folders.push_back(BookmarkFolder::make("f" + std::to_string(f), "Folder " + std::to_string(f),
                                                   "folder.fill", 1'700'000'000.0, std::nullopt, f, true));
        std::vector<BookmarkEntry> bookmarks;
        for (int i = 0; i < 300; ++i)
            bookmarks.push_back(
                BookmarkEntry::make("b" + std::to_string(i), "Page " + std::to_string(i), std::nullopt,
                                    "https://site" + std::to_string(i) + ".example/articles/" + std::to_string(i),
                                    "f" + std::to_string(i % 3), 1'700'000'000.0 + i, std::nullopt, false, "", "",
                                    i % 2 ? "#2563EB" : "", 0));
        session->applySyncResult(folders, bookmarks, {});
        for (int i = 0; i < 500; ++i)
            session->recordHistory("https://visit" + std::to_string(i) + ".example/path/" + std::to_string(i),
                                   "Visit " + std::to_string(i));
        host = std::make_unique<SessionLibraryViewHost>(*session);
        manager = std::make_unique<ui::BookmarkManagerWindow>(*host, GTK_WINDOW(live.window));
        popover = std::make_unique<ui::LibraryPopover>(*host, GTK_WINDOW(live.window));
        GtkWidget* page = live.container.widget();
        g_object_ref(page);
        gtk_window_set_child(GTK_WINDOW(live.window), nullptr);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_halign(popover->widget(), GTK_ALIGN_END);
        gtk_box_append(GTK_BOX(column), popover->widget());
        gtk_box_append(GTK_BOX(column), page);
        g_object_unref(page);
        gtk_window_set_child(GTK_WINDOW(live.window), column);
        waitFor([&] { return gtk_widget_get_mapped(popover->widget()); }, 10);
        pump(0.5);
        // As the toolbar does a while after the window shows.
        popover->prepare();
        manager->prepare();
        pump(0.5);
    }
    itest::LiveSession live{itest::LiveSessionOptions{.windowWidth = 1000, .windowHeight = 700}};
    BrowserSession* session = nullptr;
    std::unique_ptr<SessionLibraryViewHost> host;  // before the views that use it
    std::unique_ptr<ui::BookmarkManagerWindow> manager;
    std::unique_ptr<ui::LibraryPopover> popover;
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

// Edits the entry towards the text a keystroke per frame, as typing and backspacing would, then
// lets the view settle.
void typeInto(GtkWidget* entry, const std::string& text) {
    for (;;) {
        std::string now = gtk_editable_get_text(GTK_EDITABLE(entry));
        if (now == text) break;
        if (text.starts_with(now)) now = text.substr(0, now.size() + 1);
        else now.pop_back();
        gtk_editable_set_text(GTK_EDITABLE(entry), now.c_str());
        pump(0.12);  // past the search entry's own delay
    }
    pump(0.3);
}

// Scrolls the list that holds `inside` from the top to the end, a step per frame.
void scrollToEnd(GtkWidget* inside) {
    GtkWidget* scroller = gtk_widget_get_ancestor(inside, GTK_TYPE_SCROLLED_WINDOW);
    if (!scroller) return;
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    gtk_adjustment_set_value(adj, 0);
    pump(0.1);
    for (int step = 0; step < 400; ++step) {
        const double upper = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
        if (gtk_adjustment_get_value(adj) >= upper) break;
        gtk_adjustment_set_value(adj, std::min(upper, gtk_adjustment_get_value(adj) + 120));
        pump(0.017);
    }
    pump(0.2);
}

struct Figures {
    double frame = 0, cpu = 0, stall = 0;
    void take(const FrameMonitor& m) {
        frame = std::max(frame, m.slowestFrameMs());
        cpu = std::max(cpu, m.mostFrameCpuMs());
        stall = std::max(stall, m.longestStallMs());
    }
    void report(benchmark::State& state, const std::string& phase) const {
        state.counters[phase + "_slowest_frame_ms"] = frame;
        state.counters[phase + "_frame_cpu_ms"] = cpu;
        state.counters[phase + "_longest_stall_ms"] = stall;
    }
};

GtkWidget* managerWindow(Fixture& f) { return f.manager->window() ? GTK_WIDGET(f.manager->window()) : nullptr; }

GtkWidget* openManager(Fixture& f) {
    f.session->openBookmarkManager(std::nullopt);
    waitFor([&] { return managerWindow(f) && gtk_widget_get_mapped(managerWindow(f)); }, 10);
    return managerWindow(f);
}

// Shows a window (show returns it once it is on screen) and hides it again, once per iteration;
// the first opening's figures are reported apart from the later ones'.
void measureOpenings(benchmark::State& state, const std::function<GtkWidget*()>& show,
                     const std::function<void()>& hide) {
    Fixture& f = fixture();
    Figures first, again;
    int n = 0;
    for (auto _ : state) {
        FrameMonitor m;
        m.watch(f.live.window);
        m.watch(show());
        pump(0.6);
        (n++ == 0 ? first : again).take(m);
        hide();
        pump(0.2);
    }
    first.report(state, "first");
    again.report(state, "again");
}

// The first opening shows the window made ready at idle; later ones show it again.
void BM_ManagerOpen(benchmark::State& state) {
    Fixture& f = fixture();
    measureOpenings(
        state, [&] { return openManager(f); }, [&] { f.session->setShowingBookmarkManager(false); });
}
BENCHMARK(BM_ManagerOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

// The floor under the manager's figures: a plain window of its size with one label, shown the
// same way. Its first frame and later ones cost what any new window of that size costs here.
void BM_PlainWindowOpen(benchmark::State& state) {
    Fixture& f = fixture();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(f.live.window));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 860, 580);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("书签管理器"));
    measureOpenings(
        state,
        [&] {
            gtk_window_present(GTK_WINDOW(window));
            waitFor([&] { return gtk_widget_get_mapped(window); }, 10);
            return window;
        },
        [&] { gtk_widget_set_visible(window, FALSE); });
    gtk_window_destroy(GTK_WINDOW(window));
}
BENCHMARK(BM_PlainWindowOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ManagerSearchAndScroll(benchmark::State& state) {
    Fixture& f = fixture();
    Figures search, scroll;
    for (auto _ : state) {
        FrameMonitor m;
        m.watch(openManager(f));
        pump(0.6);
        m.reset();
        typeInto(f.manager->searchEntry(), "page 1");
        typeInto(f.manager->searchEntry(), "");
        search.take(m);
        m.reset();
        scrollToEnd(f.manager->listBox());
        scroll.take(m);
        f.session->setShowingBookmarkManager(false);
        pump(0.2);
    }
    search.report(state, "search");
    scroll.report(state, "scroll");
}
BENCHMARK(BM_ManagerSearchAndScroll)->Iterations(3)->Unit(benchmark::kMillisecond);

void openPopover(Fixture& f, FrameMonitor& m, int tab) {
    f.session->openLibrary(tab);
    waitFor([&] { return gtk_widget_get_mapped(f.popover->popover()); }, 10);
    m.watch(f.popover->popover());
}

// The first opening shows the popover made ready at idle; later ones show it again.
void BM_PopoverOpen(benchmark::State& state) {
    Fixture& f = fixture();
    Figures first, bookmarks, history;
    int n = 0;
    for (auto _ : state) {
        for (int tab : {0, 1}) {
            FrameMonitor m;
            m.watch(f.live.window);
            openPopover(f, m, tab);
            pump(0.6);
            (n++ == 0 ? first : tab == 0 ? bookmarks : history).take(m);
            f.session->setShowingLibraryManager(false);
            pump(0.2);
        }
    }
    first.report(state, "first");
    bookmarks.report(state, "bookmarks");
    history.report(state, "history");
}
BENCHMARK(BM_PopoverOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PopoverSearchAndScroll(benchmark::State& state) {
    Fixture& f = fixture();
    Figures search, scrollBookmarks, tabSwitch, scrollHistory;
    for (auto _ : state) {
        FrameMonitor m;
        m.watch(f.live.window);
        openPopover(f, m, 0);
        pump(0.6);
        m.reset();
        typeInto(f.popover->searchEntry(), "page 1");
        typeInto(f.popover->searchEntry(), "");
        search.take(m);
        m.reset();
        scrollToEnd(f.popover->listBox());
        scrollBookmarks.take(m);
        m.reset();
        f.session->setLibrarySelectedTab(1);
        pump(0.6);
        tabSwitch.take(m);
        m.reset();
        scrollToEnd(f.popover->listBox());
        scrollHistory.take(m);
        f.session->setShowingLibraryManager(false);
        pump(0.2);
        f.session->setLibrarySelectedTab(0);
    }
    search.report(state, "search");
    scrollBookmarks.report(state, "scroll_bookmarks");
    tabSwitch.report(state, "tab");
    scrollHistory.report(state, "scroll_history");
}
BENCHMARK(BM_PopoverSearchAndScroll)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Drawn as the application draws on this machine.
    gtk::preferSoftwareDrawingWithoutGpu();
    gtk::keepFreedFrameMemory();
    gtk_init();
    gtk::keepFrameUploadMemory(gdk_display_get_default());
    static gtk::GLibScheduler scheduler;
    Scheduler::setMain(&scheduler);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
