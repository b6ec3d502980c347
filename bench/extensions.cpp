// The cost of the built-in extensions on a page load (a local fixture page with the five built-ins
// enabled beside no extension at all, in one run), and how long a 10 MiB package install can hold the
// main thread (it unpacks on the manager's queue). Needs a display: run under scripts/with-display.sh.
#include <benchmark/benchmark.h>

#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/WebKitWebViewAdapter.h"
#include "platform/gtk/WebKitWebViewFactory.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

// One shared environment holds a local web server, a web view factory and two extension managers,
// one with the built-ins and one without. The page-load benchmark wires the chosen manager's
// scheme handler, scripts and channels into a fresh view, then reloads the same page and waits for
// the delegate's finish count to rise. The install benchmark hands a generated zip to the bare
// manager and measures how evenly the main loop turns meanwhile. Both run on the main thread and
// advance by pumping the GLib context. GTK must be initialised before views are made.
struct Env {
    Env() {
        gtk_init();
        g_set_prgname("ostrel-bench");
        // Set before the managers are built, so a main scheduler is already in place for them.
        Scheduler::setMain(&scheduler);
        char tmpl[] = "/tmp/ostrel-bench-ext-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
        factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", dir / "cache");
        withBuiltIns =
            std::make_unique<ExtensionManager>(dir / "with", paths::resourceDirectory() / "extensions" / "builtin");
        // The built-ins path names a folder that is not created here, so this manager starts with
        // nothing to load.
        none = std::make_unique<ExtensionManager>(dir / "none", dir / "no-built-ins");
        std::string body = "<!doctype html><meta charset=utf-8><title>Fixture</title><body>";
        for (int i = 0; i < 200; ++i) body += "<p>段落 " + std::to_string(i) + " lorem ipsum dolor sit amet</p>";
        // The page is captured by value because the handler outlives the constructor's local
        // string.
        server.Get("/page",
                   [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~Env() {
        // Stopping the server lets its thread return from listening, so the join can finish.
        server.stop();
        thread.join();
        fs::remove_all(dir);
    }
    // Turns the main loop until the condition holds or the time is up. The condition is tested
    // once more at the end, so one met on the last turn still counts as success.
    bool spin(const std::function<bool()>& done, double seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
        return done();
    }
    // Declared first and so destroyed last, after the factory and managers that may still use the
    // main scheduler.
    gtk::GLibScheduler scheduler;
    fs::path dir;
    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<ExtensionManager> withBuiltIns, none;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

Env& env() {
    // Built on first use and shared by the benchmarks, so GTK, the server and the managers are set
    // up once.
    static Env e;
    return e;
}

struct Counter : WebViewDelegate {
    // Only ever grows; callers note the value before a load and wait for it to pass that.
    int finishes = 0;
    void webViewDidFinishNavigation() override { ++finishes; }
};

void BM_PageLoad(benchmark::State& state) {
    auto& e = env();
    // The argument picks the manager: 0 for none, 1 for the built-ins. All the steps after this
    // are the same, so the difference between the two results is the cost of the extensions.
    ExtensionManager& manager = state.range(0) ? *e.withBuiltIns : *e.none;
    Counter counter;
    auto view = e.factory->makeWebView({});
    view->setDelegate(&counter);
    // The handler, scripts and channels go in before the first load, so the warm-up already runs
    // with them.
    view->setURLSchemeHandler(manager.makeSchemeHandler());
    for (const auto& s : manager.makeUserScripts("bench", false)) view->addUserScript(s);
    for (const auto& c : manager.scriptChannels()) view->registerScriptMessageReplyChannel(c.name, c.world);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window), static_cast<gtk::WebKitWebViewAdapter&>(*view).widget());
    // The view sits in a presented window, so the page is loaded as in a visible tab.
    gtk_window_present(GTK_WINDOW(window));
    std::string url = "http://127.0.0.1:" + std::to_string(e.port) + "/page";
    // One warm-up load starts the web process.
    view->loadRequest(url, RequestCachePolicy::useProtocolCachePolicy, 30);
    e.spin([&] { return counter.finishes > 0; });
    for (auto _ : state) {
        // After the warm-up the count is normally 1, so the first measured load waits for 2.
        int before = counter.finishes;
        auto start = std::chrono::steady_clock::now();
        view->loadRequest(url, RequestCachePolicy::useProtocolCachePolicy, 30);
        if (!e.spin([&] { return counter.finishes > before; })) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The counter is a local, so the view is detached from it before either is torn down.
    view->setDelegate(nullptr);
    view.reset();
    gtk_window_destroy(GTK_WINDOW(window));
}
BENCHMARK(BM_PageLoad)
    ->ArgName("builtins")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Builds the zip in memory: libarchive passes its output to the write callback, which appends it
// to the string.
std::string tenMiBPackage() {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            // Reports all the bytes as taken; a negative result would tell libarchive that the
            // write failed.
            return la_ssize_t(n);
        },
        nullptr);
    auto add = [&](const std::string& name, const std::string& data) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size is set before the header is written, because libarchive limits an entry's data
        // to the size declared there.
        archive_entry_set_size(entry, la_int64_t(data.size()));
        archive_write_header(a, entry);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(entry);
    };
    add("manifest.json", R"({"manifest_version":3,"name":"Big","version":"1"})");
    // A fixed seed gives the same bytes on each run, so results can be compared.
    std::mt19937 rng(7);
    for (int f = 0; f < 10; ++f) {
        std::string data(1 << 20, '\0');
        for (auto& c : data) c = char(rng());  // incompressible: the package stays 10 MiB
        add("assets/blob" + std::to_string(f) + ".bin", data);
    }
    // Closing writes the zip's central directory through the callback, so it must happen before
    // the string is returned.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The longest gap between main-loop turns while the install runs; at most one frame (16.7 ms) is the goal.
void BM_InstallTenMiBPackage(benchmark::State& state) {
    auto& e = env();
    fs::path file = e.dir / "big.zip";
    fileio::writeFileAtomically(file, tenMiBPackage());
    // Kept across all the iterations, so the counter shows the single worst gap and not an
    // average.
    double worstGap = 0;
    for (auto _ : state) {
        bool done = false;
        std::string error;
        auto start = std::chrono::steady_clock::now();
        // The callback refers to locals of this iteration, and the loop below stays until it has
        // set the flag.
        e.none->installPackageFile(file, [&](std::optional<InstalledExtension> r, std::string err) {
            done = true;
            error = err;
        });
        // A 1 ms timer keeps the loop turning; each turn stamps the time.
        auto last = std::chrono::steady_clock::now();
        guint timer = g_timeout_add(
            1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!done) {
            g_main_context_iteration(nullptr, TRUE);
            auto now = std::chrono::steady_clock::now();
            // Measured from the end of one turn to the end of the next, so it covers both waiting
            // and work. Turns ending at 3 ms and 15 ms give a gap of 12.
            worstGap = std::max(worstGap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        // Removed before the error check, so leaving the loop early does not keep the timer
        // running.
        g_source_remove(timer);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["worst_main_loop_gap_ms"] = worstGap;
}
// Registered after the page loads, so by default it runs after them. That order matters because it
// installs into the manager they use as the baseline without extensions.
BENCHMARK(BM_InstallTenMiBPackage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
