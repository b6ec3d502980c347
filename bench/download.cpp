// A 1 GiB file from a server on 127.0.0.1 through the browser's own direct-download path (the download
// manager over libsoup on its worker thread, reports on the GLib main loop), beside curl fetching the
// same file in the same run. Reported: throughput of both and their ratio, the growth of this process's
// resident memory during the transfer, and the longest the main loop went without running (a 1 ms
// timer measures the gaps).
#include <benchmark/benchmark.h>

#include "core/downloads/DownloadManager.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/SoupDirectDownloadClient.h"

#include <glib.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Each iteration times curl first and the download manager second, on the same URL and into the
// same temporary folder. The file is never stored on the server side: a small block is repeated to
// make up its length. While the manager works, a timer on the main loop records gaps and samples
// memory through pointers to locals, so it must be removed before they go out of scope. A transfer
// counts only if it ends as completed with the full size.
constexpr int64_t kFileBytes = 1LL << 30;

// Seconds on the steady clock, so changes to the wall clock cannot distort a measurement.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // Skips the six characters of the label; atol then passes over the blanks and stops at the
    // unit. Gives 0 when the line is not found.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Server {
    Server() : block(1 << 20, 'x') {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
        http.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kFileBytes, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Serves at most up to the end of the block, and the
                                         // library asks again for the rest. At offset 1,500,000
                                         // with 2,000,000 bytes wanted, it starts at 451,424 in
                                         // the block and sends 597,152.
                                         size_t at = offset % block.size();
                                         size_t n = std::min(length, block.size() - at);
                                         return sink.write(block.data() + at, n);
                                     });
        });
        // Binding comes before the thread starts, so the port is known here; the wait below makes
        // sure requests are accepted before the constructor returns.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Server() {
        // Stopping ends the listen call, which lets the join return. A thread still joinable on
        // destruction would end the process.
        http.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/file.bin"; }
    std::string block;
    httplib::Server http;
    std::thread thread;
    int port = 0;
};

struct Folder {
    Folder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/ostrel-bench-download-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~Folder() {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

void BM_DirectDownloadBesideCurl(benchmark::State& state) {
    static gtk::GLibScheduler scheduler;
    Scheduler::setMain(&scheduler);
    Server server;
    for (auto _ : state) {
        // Declared before the client and the manager, so the folder is deleted after both are
        // gone.
        Folder folder;
        // curl on the same file, written to the same disk.
        std::string command = "curl -s -o '" + (folder.root / "curl.bin").string() + "' '" + server.url() + "'";
        double curlStart = now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        // Includes starting the shell and curl, which is small beside a transfer of this size.
        double curlSeconds = now() - curlStart;
        // Frees the space, so the disk does not have to hold both copies.
        fs::remove(folder.root / "curl.bin");

        gtk::SoupDirectDownloadClient client(&scheduler);
        DownloadManagerOptions options;
        options.downloadsDirectoryProvider = [&] { return folder.root / "Downloads"; };
        options.directClient = &client;
        DownloadManager manager(std::move(options));

        double longestGap = 0, lastTick = now();
        long rssStart = residentKiB(), rssPeak = rssStart;
        int ticks = 0;
        struct Probe {
            double* longestGap;
            double* lastTick;
            long* rssPeak;
            int* ticks;
        } probe{&longestGap, &lastTick, &rssPeak, &ticks};
        guint meter = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 1,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Probe*>(data);
                double t = now();
                *p->longestGap = std::max(*p->longestGap, t - *p->lastTick);
                *p->lastTick = t;
                // Memory is read on one tick in a hundred, about every 100 ms on an idle loop,
                // because opening and parsing the status file on each tick would itself load the
                // main thread.
                if (++*p->ticks % 100 == 0) *p->rssPeak = std::max(*p->rssPeak, residentKiB());
                return G_SOURCE_CONTINUE;
            },
            &probe, nullptr);

        double start = now();
        manager.startDirectDownload(server.url(), std::nullopt);
        // Runs the main loop until the item leaves the downloading state, whether by success or
        // failure. It reads the front item at once, so starting the download must already have
        // listed it.
        scheduler.runUntil([&] { return manager.items.get().front().state != DownloadState::downloading; },
                           Scheduler::Duration(600));
        double seconds = now() - start;
        g_source_remove(meter);
        long rssEnd = residentKiB();

        const DownloadItem& item = manager.items.get().front();
        if (item.state != DownloadState::completed || item.totalBytes != kFileBytes) {
            state.SkipWithError(("the download did not complete: " + item.statusText()).c_str());
            break;
        }
        state.SetIterationTime(seconds);
        double mib = static_cast<double>(kFileBytes) / (1 << 20);
        state.counters["browser_MiB_per_s"] = mib / seconds;
        state.counters["curl_MiB_per_s"] = mib / curlSeconds;
        // Times are inverted to compare speeds: 1.0 s for curl and 1.25 s for the browser give
        // 0.8, and above 1 the browser is faster.
        state.counters["ratio_to_curl"] = curlSeconds / seconds;
        // The final reading is included, since growth after the last sample would otherwise be
        // missed.
        state.counters["rss_growth_MiB"] = static_cast<double>(std::max(rssPeak, rssEnd) - rssStart) / 1024.0;
        state.counters["longest_main_stall_ms"] = longestGap * 1000.0;
    }
}
BENCHMARK(BM_DirectDownloadBesideCurl)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
