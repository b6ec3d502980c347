// Cloud sync against the reference account service on 127.0.0.1: one full cycle of a full library
// on the real client and main loop (with the longest stretch the main loop was kept busy), and
// 1,000 pulls by 100 users at once against the service over a SQLite file.
#include <benchmark/benchmark.h>

#include "AccountServer.h"
#include "core/account/AccountManager.h"
#include "core/settings/BrowserSettings.h"
#include "core/library/LibraryPolicy.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "platform/SecretStore.h"

#include <glib.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace ostrel;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Three benchmarks share one synthetic library, held in memory by a sync host that stands in for
// the browser. The first signs a client in to a local server and pumps the GLib main loop until
// each cycle reports back, so network replies and main-loop stalls are both felt. The second skips
// the network and times only the JSON parsing, merging and encoding. The third seeds accounts one
// after another, then lets a thread per user pull. Servers must be started before their address is
// read, and the objects handed over by pointer must outlive the manager.
class MemorySecrets : public SecretStore {
public:
    // Nothing is found and nothing is kept, so no earlier sign-in can be read back through this
    // store.
    std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes&) override {
        return {};
    }
    std::optional<std::string> lookup(const InternetPasswordAttributes&) override { return {}; }
    bool store(const InternetPasswordAttributes&, const std::string&, const std::string&) override { return false; }
};

class LibraryHost : public AccountSyncHost {
public:
    // The contents depend only on the time passed in, so two hosts built from different times hold
    // the same ids with shifted times.
    LibraryHost(double now) {
        for (int i = 0; i < 8; ++i)
            folders.push_back(BookmarkFolder::make("f" + std::to_string(i), "文件夹" + std::to_string(i), "folder.fill",
                                                   now - 5000, std::nullopt, i, true));
        for (int i = 0; i < 300; ++i)
            bookmarks.push_back(
                BookmarkEntry::make("b" + std::to_string(i), "书签 " + std::to_string(i), std::nullopt,
                                    "https://site" + std::to_string(i) + ".example/path",
                                    i % 3 ? std::optional<std::string>("f" + std::to_string(i % 8)) : std::nullopt,
                                    now - 4000 + i, std::nullopt, i % 5 == 0, "", "", "", i));
        for (int i = 0; i < 100; ++i)
            tombstones.push_back(
                {"gone" + std::to_string(i), "https://gone" + std::to_string(i) + ".example", false, now - 100});
    }
    std::vector<BookmarkFolder> syncBookmarkFolders() const override { return folders; }
    std::vector<BookmarkEntry> syncBookmarks() const override { return bookmarks; }
    std::vector<BookmarkTombstone> syncTombstones() const override { return tombstones; }
    // Replaces the three lists together, so the next cycle starts from the result of the last one.
    void applySyncResult(std::vector<BookmarkFolder> f, std::vector<BookmarkEntry> b,
                         std::vector<BookmarkTombstone> t) override {
        folders = std::move(f);
        bookmarks = std::move(b);
        tombstones = std::move(t);
    }
    // There are no tabs here, so the two callbacks below have nothing to act on.
    void applyContentProtectionSettingsToAllTabs() override {}
    void enforceMemoryBudget() override {}
    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;
    std::vector<BookmarkTombstone> tombstones;
};

void BM_SyncFullLibrary(benchmark::State& state) {
    // The scheduler is registered by address as the main one, so it is static and outlives this
    // call.
    static gtk::GLibScheduler scheduler;
    Scheduler::setMain(&scheduler);
    accountserver::AccountServer server(accountserver::makeMemoryStorage());
    server.start();
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{15});
    MemorySecrets secrets;
    gtk::PixbufImageDecoder decoder;
    BrowserSettings settings(false);
    LibraryHost host(scheduler.wallNow());
    AccountManager::Environment env;
    env.http = &http;
    env.secrets = &secrets;
    env.imageDecoder = &decoder;
    env.settings = &settings;
    env.baseURL = server.baseURL();
    // Locals are destroyed in reverse order, so the manager goes first, before the client,
    // secrets, decoder, settings and host whose addresses it holds.
    AccountManager manager(env);
    manager.setSyncHost(&host);
    manager.registerAccount("bench@example.cn", "password1", "基准");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the manager is signed in and idle as well, so a sync set off by registering is
    // not counted in the first measured cycle.
    while (!(manager.isLoggedIn.get() && !manager.isSyncing.get() && !manager.isBusy.get()) &&
           std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    if (!manager.isLoggedIn.get()) {
        state.SkipWithError("could not sign in");
        return;
    }

    // A 1 ms tick on the main loop: the longest gap between ticks is the longest block.
    struct Watch {
        // Zero means there is no earlier tick to compare with; the first tick then only sets the
        // starting point.
        gint64 last = 0;
        // In microseconds, the unit of g_get_monotonic_time; divided by 1000 for the counter.
        gint64 longest = 0;
    } watch;
    guint tick = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1,
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            gint64 now = g_get_monotonic_time();
            // Ticks at 5,000 and 12,500 microseconds record a gap of 7,500, reported as 7.5 ms.
            // The timer's own 1 ms interval is part of the figure.
            if (w->last) w->longest = std::max(w->longest, now - w->last);
            w->last = now;
            return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);

    std::vector<double> times;
    for (auto _ : state) {
        bool done = false;
        auto start = std::chrono::steady_clock::now();
        // Forgets the last tick so that time spent between cycles is not taken for a block. The
        // longest gap is kept across cycles.
        watch.last = 0;
        // The callback writes to a local of this iteration, so the loop below must not be left
        // before it has run.
        manager.syncWithCloud(host, [&] { done = true; });
        // The loop blocks until a source is ready, so nothing here adds to the time.
        while (!done) g_main_context_iteration(nullptr, TRUE);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The sample is in milliseconds, while SetIterationTime takes seconds.
        state.SetIterationTime(times.back() / 1000.0);
        if (manager.syncErrorMessage.get()) state.SkipWithError(manager.syncErrorMessage.get()->c_str());
    }
    // The timer holds a pointer to a local, so it has to go before this function returns.
    g_source_remove(tick);
    std::sort(times.begin(), times.end());
    // With 30 samples this picks index 15 of the sorted list, the upper of the two middle values.
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["longest_main_loop_block_ms"] = static_cast<double>(watch.longest) / 1000.0;
    state.counters["bookmarks"] = static_cast<double>(host.bookmarks.size());
}
BENCHMARK(BM_SyncFullLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The main thread's own share of a cycle: reading the pull, the merge and writing the push.
void BM_SyncMainThreadWork(benchmark::State& state) {
    const double now = 1.8e9;
    // Both sides hold the same ids with times 10 seconds apart, so the merge has to match up the
    // whole library rather than join two separate ones.
    LibraryHost local(now), remote(now + 10);
    // Built once outside the loop, so the cost of producing the server's reply is not measured.
    std::string pulled = json{
        {"bookmarks", LibraryPolicy::encodeBookmarksPayload(remote.folders, remote.bookmarks, remote.tombstones, now)},
        {"settings", {{"updatedAt", 1}}},
        {"revision", 3}}.dump();
    for (auto _ : state) {
        json body = json::parse(pulled);
        auto parsed = LibraryPolicy::parseRemoteBookmarksPayload(body["bookmarks"], now);
        auto merged = LibraryPolicy::mergeSync(local.folders, local.bookmarks, local.tombstones, parsed.folders,
                                               parsed.bookmarks, parsed.tombstones, now);
        std::string push =
            json{{"bookmarks", LibraryPolicy::encodeBookmarksPayload(merged.mergedFolders, merged.mergedBookmarks,
                                                                     merged.mergedTombstones, now)},
                 {"baseRevision", 3}}
                .dump();
        // Keeps the result observable, so the compiler cannot drop the encoding that led to it.
        benchmark::DoNotOptimize(push);
    }
}
BENCHMARK(BM_SyncMainThreadWork)->Unit(benchmark::kMillisecond);

void BM_ConcurrentPulls(benchmark::State& state) {
    // The process id keeps two runs at the same time from sharing a database.
    const fs::path data = fs::temp_directory_path() / ("ostrel-bench-accounts-" + std::to_string(getpid()) + ".sqlite");
    fs::remove(data);
    // Registration is setup here, so the test-only hash cost keeps it short; pulls do not hash.
    accountserver::AccountServer server(accountserver::openSqliteStorage(data.string()),
                                        {"127.0.0.1", 0, false, accountserver::AccountServer::HashCost::testOnlyFast});
    server.start();
    constexpr int kUsers = 100, kPullsEach = 10;
    std::vector<std::string> tokens;
    {
        LibraryHost library(1.8e9);
        // One body serves all the users, since each account is new and starts from revision 0.
        json push = {{"bookmarks", LibraryPolicy::encodeBookmarksPayload(library.folders, library.bookmarks,
                                                                         library.tombstones, 1.8e9)},
                     {"settings", {{"updatedAt", 1}}},
                     {"baseRevision", 0}};
        httplib::Client c(server.baseURL());
        for (int i = 0; i < kUsers; ++i) {
            auto r = c.Post("/api/auth/register",
                            json{{"email", "u" + std::to_string(i) + "@example.cn"},
                                 {"password", "password1"},
                                 {"displayName", "u"}}
                                .dump(),
                            "application/json");
            // Tokens are stored in user order, so tokens[u] belongs to the thread numbered u
            // below.
            tokens.push_back(json::parse(r->body)["token"].get<std::string>());
            c.Post("/api/sync/push", {{"Authorization", "Bearer " + tokens.back()}}, push.dump(), "application/json");
        }
    }
    int64_t errors = 0, pulls = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Shared by all the user threads, hence atomic; they are read only after the joins.
        std::atomic<int64_t> failed{0}, done{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> users;
        for (int u = 0; u < kUsers; ++u)
            users.emplace_back([&, u] {
                // Each thread has its own client, so the pulls do not queue behind one shared
                // connection.
                httplib::Client c(server.baseURL());
                c.set_keep_alive(true);
                for (int i = 0; i < kPullsEach; ++i) {
                    auto r = c.Get("/api/sync/pull", {{"Authorization", "Bearer " + tokens[u]}});
                    // The null check comes first because a failed request has no response to read.
                    // The size check catches a reply that lacks the library, as 300 bookmarks take
                    // far more than 1,000 bytes.
                    if (!r || r->status != 200 || r->body.size() < 1000) ++failed;
                    ++done;
                }
            });
        // The clock stops once the slowest user has finished, so the time covers thread start-up
        // and the full batch of 1,000 pulls.
        for (auto& t : users) t.join();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        errors += failed;
        pulls += done;
    }
    state.counters["errors"] = static_cast<double>(errors);
    // Total pulls over total measured time: 5,000 pulls in 2 seconds give 2,500.
    state.counters["pulls_per_second"] = seconds > 0 ? pulls / seconds : 0;
    // The server is stopped before its database is deleted, along with the two side files SQLite
    // uses in write-ahead mode.
    server.stop();
    fs::remove(data);
    fs::remove(data.string() + "-wal");
    fs::remove(data.string() + "-shm");
}
BENCHMARK(BM_ConcurrentPulls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
