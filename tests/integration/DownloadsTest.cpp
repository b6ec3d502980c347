// Downloads over a real network against a server on 127.0.0.1: the browser's own direct path (libsoup
// on its worker thread) and pages in real web views whose links download into a temporary Downloads
// folder, listed by the downloads popover.
#include "core/downloads/DownloadManager.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/GtkWorkspace.h"
#include "platform/gtk/SoupDirectDownloadClient.h"
#include "ui/downloads/DownloadsToolbarButton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Seven and 26 share no factor, so the letters run through a cycle of 26, and i / 1000 shifts that
// cycle by one letter every 1000 bytes: byte 1 is 'h', byte 4 is 'c' (28 % 26 = 2) and byte 1000
// is 'h' (7001 % 26 = 7), where the plain cycle would give 'g'. Bytes 64 KiB apart always differ,
// so a piece of the body that is lost, repeated or put in the wrong place shows up in a
// comparison.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return s;
}

// A file that can't be read gives the text "<missing>", so a comparison fails with something
// readable instead of throwing.
std::string read(const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); }

// A new directory for each instance, removed with all its contents when the instance goes out of
// scope.
struct Folder {
    Folder() {
        // mkdtemp writes the final name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/ostrel-dl-itest-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Sorted, because directory iteration has no defined order and the tests compare whole lists.
    // A directory that does not exist gives an empty list, so "nothing was written" holds whether
    // or not the folder was ever made.
    std::vector<std::string> names(const fs::path& dir) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root;
};

// The server and the body are made once for the suite, while each test gets its own folder and
// client. The handlers capture nothing and reach the body and the flags through static members.
class DirectDownloadsTest : public ::testing::Test {
protected:
    // The body must exist before the server starts, since the handlers read it through the static
    // pointer on the server's threads.
    static void SetUpTestSuite() {
        body = new std::string(pattern(2 << 20));
        server = new TestServer();
        auto& http = server->http();
        // 2 MiB in 64 KiB pieces with a pause between them, so progress shows mid-way.
        http.Get("/big.bin", [](const httplib::Request&, httplib::Response& res) {
            // 2 MiB in 64 KiB pieces makes 32 calls with 5 ms before each, so the transfer takes
            // at least 160 ms. The offset picks the slice of the body, so the client gets the
            // pattern in order.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         size_t n = std::min<size_t>(length, 64 << 10);
                                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                         return sink.write(body->data() + offset, n);
                                     });
        });
        http.Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) {
            // The flag is read for each request, so one URL can fail first and succeed on a retry.
            res.status = missingAnswers404 ? 404 : 200;
            res.set_content(missingAnswers404 ? "<html>Not Found</html>" : "found now", "text/html");
        });
        // Endless until the client hangs up.
        http.Get("/endless.bin", [](const httplib::Request&, httplib::Response& res) {
            // It announces 1 GiB but hands out at most 16 KiB every 20 ms. That is 65536 pieces,
            // or more than 20 minutes, so no test sees it complete.
            res.set_content_provider(1LL << 30, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         // Returning false ends the response from the server's
                                         // side, so a handler still running stops at its next
                                         // piece once the suite is torn down.
                                         if (stopEndless) return false;
                                         // The offset is ignored and the same first 16 KiB go out
                                         // again and again; no test compares these bytes.
                                         return sink.write(body->data(), std::min<size_t>(length, 16 << 10));
                                     });
        });
        http.Get("/same.bin", [](const httplib::Request& req, httplib::Response& res) {
            // The delay keeps the first request open while the second one is started, so both
            // downloads run together. The echoed n tells afterwards which response ended up in
            // which file.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            res.set_content("same-" + req.get_param_value("n"), "application/octet-stream");
        });
        server->start();
    }
    static void TearDownTestSuite() {
        // The order matters: the endless handler is told to stop, then the server goes, and only
        // then the body its handlers read from.
        stopEndless = true;
        delete server;
        delete body;
    }

    // Each call gives a manager of its own on the given storage file, so two calls can play the
    // run before and the run after a restart. The manager gets the address of the fixture's client
    // and a callback into the fixture; the tests keep it in a local variable, so it is gone before
    // either of them.
    std::unique_ptr<DownloadManager> make(const fs::path& storage) {
        DownloadManagerOptions o;
        o.storageFileURL = storage;
        o.downloadsDirectoryProvider = [this] { return downloads(); };
        o.directClient = &client;
        return std::make_unique<DownloadManager>(std::move(o));
    }
    fs::path downloads() const { return folder.root / "Downloads"; }
    // The newest download is at the front. The list must not be empty, so the tests call this only
    // after a download was started or loaded.
    static const DownloadItem& first(DownloadManager& m) { return m.items.get().front(); }
    // False while item i does not exist yet. Completed, failed and cancelled all count as ended,
    // so a test has to check which one it was after the wait.
    static bool ended(DownloadManager& m, size_t i = 0) {
        return m.items.get().size() > i && m.items.get()[i].state != DownloadState::downloading;
    }

    // Declared before the client and so destroyed after it: the directory is removed only once the
    // client is gone.
    Folder folder;
    gtk::SoupDirectDownloadClient client;
    static inline TestServer* server = nullptr;
    static inline std::string* body = nullptr;
    // Both flags are atomic because the test's thread sets them while the server's threads read
    // them.
    static inline std::atomic<bool> missingAnswers404{true};
    static inline std::atomic<bool> stopEndless{false};
};

}  // namespace

TEST_F(DirectDownloadsTest, DownloadsWithProgressAndTheRightBytes) {
    auto m = make(folder.root / "downloads.json");
    std::vector<int64_t> seen;
    // The observer collects the byte count on list changes while the download runs. The connection
    // is declared after the vector and the manager, so it is dropped before either of them.
    ScopedConnection watch = m->items.observe([&](const auto& items) {
        if (!items.empty() && items[0].state == DownloadState::downloading) seen.push_back(items[0].receivedBytes);
    });
    m->startDirectDownload(server->url("/big.bin"), std::nullopt);
    // The record is in the list as soon as the call returns, before the main loop has run, and
    // takes its name from the end of the URL.
    EXPECT_EQ(first(*m).filename, "big.bin");
    ASSERT_TRUE(runUntil([&] { return ended(*m); }, 30));
    ASSERT_EQ(first(*m).state, DownloadState::completed) << first(*m).statusText();
    EXPECT_EQ(first(*m).totalBytes, static_cast<int64_t>(body->size()));
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 2 MiB.
    EXPECT_TRUE(read(downloads() / "big.bin") == *body);
    // Only counts strictly between 0 and 2097152 are progress; a client that reported just the
    // start and the end would fail here.
    bool midway = std::any_of(seen.begin(), seen.end(),
                              [&](int64_t r) { return r > 0 && r < static_cast<int64_t>(body->size()); });
    EXPECT_TRUE(midway) << "no progress between the first and the last byte";
    EXPECT_EQ(folder.names(downloads()), std::vector<std::string>{"big.bin"});  // nothing partial left
}

TEST_F(DirectDownloadsTest, ANotFoundFailsWritesNothingAndARetrySucceeds) {
    // The flag is shared by the whole suite, so the test sets it at the start and puts it back at
    // the end.
    missingAnswers404 = true;
    auto m = make(folder.root / "downloads.json");
    m->startDirectDownload(server->url("/missing.bin"), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return ended(*m); }));
    EXPECT_EQ(first(*m).state, DownloadState::failed);
    EXPECT_EQ(first(*m).statusText(), "下载失败 — 服务器返回 HTTP 404");
    // The error page that came with the 404 must not be saved under the requested name, nor leave
    // a partial file.
    EXPECT_TRUE(folder.names(downloads()).empty());

    missingAnswers404 = false;
    m->retryDownload(first(*m).id, nullptr);
    // The retry reuses the failed record instead of adding a second one. It must also have left
    // the failed state by now, or the wait below would end at once on the old result.
    ASSERT_EQ(m->items.get().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return ended(*m); }));
    EXPECT_EQ(first(*m).state, DownloadState::completed) << first(*m).statusText();
    EXPECT_EQ(read(downloads() / "missing.bin"), "found now");
    missingAnswers404 = true;
}

TEST_F(DirectDownloadsTest, CancelMidStreamStopsAndLeavesNoFile) {
    auto m = make(folder.root / "downloads.json");
    m->startDirectDownload(server->url("/endless.bin"), std::nullopt);
    // Waiting for the first bytes makes sure that the cancel meets a running stream and not a
    // request still being set up.
    ASSERT_TRUE(runUntil([&] { return first(*m).receivedBytes > 0; }));
    m->cancelDownload(first(*m).id);
    EXPECT_EQ(first(*m).state, DownloadState::cancelled);
    int64_t at = first(*m).receivedBytes;
    // A condition that is never true makes runUntil keep the main loop going for the given time.
    // In half a second the server could send about 25 more pieces, and none of them may move the
    // count or the state.
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(first(*m).receivedBytes, at);
    EXPECT_EQ(first(*m).state, DownloadState::cancelled);
    EXPECT_TRUE(folder.names(downloads()).empty());
}

TEST_F(DirectDownloadsTest, TwoDownloadsOfTheSameNameAtOnceGiveTwoFiles) {
    auto m = make(folder.root / "downloads.json");
    m->startDirectDownload(server->url("/same.bin?n=1"), std::string("same.bin"));
    m->startDirectDownload(server->url("/same.bin?n=2"), std::string("same.bin"));
    // Both were started before the loop ran, so neither could see the other's finished file when
    // it was named.
    ASSERT_TRUE(runUntil([&] { return ended(*m, 0) && ended(*m, 1); }));
    // The numbered name comes first because a space sorts before a dot.
    EXPECT_EQ(folder.names(downloads()), (std::vector<std::string>{"same (1).bin", "same.bin"}));
    // The download started first keeps the plain name and the second gets the number, each with
    // its own content.
    EXPECT_EQ(read(downloads() / "same.bin"), "same-1");
    EXPECT_EQ(read(downloads() / "same (1).bin"), "same-2");
}

TEST_F(DirectDownloadsTest, ARestartKeepsTheListAndTheInterruptedDownloadCanBeRetried) {
    fs::path storage = folder.root / "downloads.json";
    // The copy gets a name of its own, so nothing the first manager still writes while it is
    // destroyed can change what the second one loads.
    fs::path atKill = folder.root / "at-kill.json";
    {
        auto m = make(storage);
        m->startDirectDownload(server->url("/same.bin?n=1"), std::string("first.bin"));
        ASSERT_TRUE(runUntil([&] { return ended(*m); }));
        m->startDirectDownload(server->url("/endless.bin"), std::nullopt);
        ASSERT_TRUE(runUntil([&] { return first(*m).receivedBytes > 0; }));
        // The copy is taken after drain(), as it has to hold the running download as well as the
        // finished one.
        m->drain();
        // What the disk holds when the process is killed now.
        fs::copy_file(storage, atKill);
    }
    auto m = make(atKill);
    ASSERT_EQ(m->items.get().size(), 2u);
    // The order survives the file: the older download is still behind the newer one.
    EXPECT_EQ(m->items.get()[1].filename, "first.bin");
    EXPECT_EQ(m->items.get()[1].state, DownloadState::completed);
    // This refers to an entry in the list; after the retry the test asks first(*m) again instead
    // of reading through it.
    const DownloadItem& interrupted = first(*m);
    EXPECT_EQ(interrupted.filename, "endless.bin");
    EXPECT_EQ(interrupted.state, DownloadState::failed);
    EXPECT_EQ(interrupted.statusText(), std::string("下载失败 — ") + DownloadManager::kInterruptedMessage);

    m->retryDownload(interrupted.id, nullptr);
    ASSERT_EQ(m->items.get().size(), 2u);
    EXPECT_EQ(first(*m).state, DownloadState::downloading);
    // The source URL came from the stored file, and the retry depends on it.
    EXPECT_EQ(first(*m).sourceURL, server->url("/endless.bin"));
    ASSERT_TRUE(runUntil([&] { return first(*m).receivedBytes > 0; }));
    // The endless response would not finish by itself, so the test ends it.
    m->cancelDownload(first(*m).id);
}

// --- real pages ---

namespace {

// These tests go through the process-wide shared manager, because that is where downloads from web
// views arrive. The server, client, workspace and folder are new for each test.
class PageDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder and the shared manager are set up before any page can load, and again for
        // each test, since the client and the workspace passed here are members of this test's
        // fixture.
        paths::setDownloadsDirectory(folder.root / "Downloads");
        DownloadManager::configureShared(&client, &workspace);
        auto& http = server.http();
        http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>downloads</title></head><body>"
                "<a id='attachment' href='/report'>report</a> "
                "<a id='named' href='/notes.txt' download='saved notes.txt'>notes</a>"
                "</body></html>",
                "text/html");
        });
        // Served as text/html, which a view would normally display, so only the
        // Content-Disposition header makes it a download.
        http.Get("/report", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"quarterly report.txt\"");
            res.set_content("attached body", "text/html");
        });
        http.Get("/notes.txt",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("plain notes", "text/plain"); });
        server.start();
    }
    // The shared manager outlives the test, and completed records left in it would be counted by
    // the next test's completed().
    void TearDown() override { DownloadManager::shared().clearCompletedDownloads(); }

    static size_t completed() {
        const auto& items = DownloadManager::shared().items.get();
        return std::count_if(items.begin(), items.end(),
                             [](const DownloadItem& d) { return d.state == DownloadState::completed; });
    }

    Folder folder;
    TestServer server;
    gtk::SoupDirectDownloadClient client;
    gtk::GtkWorkspace workspace;
};

}  // namespace

TEST_F(PageDownloadsTest, AttachmentAndDownloadAttributeLinksLandInTheDownloadsFolderAndThePopoverListsThem) {
    LiveSession live;
    DownloadManager& manager = DownloadManager::shared();
    live.session->navigate(server.url("/page"));
    ASSERT_TRUE(live.waitForTitle("downloads"));

    live.runScript("document.getElementById('attachment').click()");
    // The first download must finish before the second click, which fixes the list order checked
    // below: notes at 0, report at 1.
    ASSERT_TRUE(runUntil([&] { return completed() == 1; }, 20));
    live.runScript("document.getElementById('named').click()");
    ASSERT_TRUE(runUntil([&] { return completed() == 2; }, 20)) << manager.items.get().front().statusText();

    fs::path dir = folder.root / "Downloads";
    EXPECT_EQ(read(dir / "quarterly report.txt"), "attached body");
    // The name in the link's download attribute wins over the notes.txt of the URL.
    EXPECT_EQ(read(dir / "saved notes.txt"), "plain notes");
    EXPECT_EQ(folder.names(dir), (std::vector<std::string>{"quarterly report.txt", "saved notes.txt"}));
    const auto& items = manager.items.get();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].sourceURL, server.url("/notes.txt"));
    EXPECT_EQ(items[1].sourceURL, server.url("/report"));
    // The page that turned into a download did not go anywhere.
    EXPECT_EQ(live.active().title, "downloads");
    // Nothing in the test raised this flag; the downloads did.
    EXPECT_TRUE(manager.isShowingPopover.get());

    // The toolbar button in a window: the manager's raised flag opens its popover, which lists both.
    ui::DownloadsToolbarButton button(manager, live.session.get());
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), button.widget());
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(gtk_widget_get_visible(button.widget()));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(button.popover()); }, 5));
    EXPECT_EQ(button.view().shownFilenames(), (std::vector<std::string>{"saved notes.txt", "quarterly report.txt"}));
    // Dismissed by the person: the flag goes down; raised by a call: it opens again.
    gtk_popover_popdown(GTK_POPOVER(button.popover()));
    // No wait in between: the popover's closing is passed on to the manager at once.
    EXPECT_FALSE(manager.isShowingPopover.get());
    manager.setShowingPopover(true);
    EXPECT_TRUE(gtk_widget_get_visible(button.popover()));
    manager.clearCompletedDownloads();  // the last records go: the popover closes, the button hides
    EXPECT_FALSE(manager.isShowingPopover.get());
    EXPECT_FALSE(gtk_widget_get_visible(button.popover()));
    EXPECT_FALSE(gtk_widget_get_visible(button.widget()));
    // GTK keeps its own reference to a toplevel, so the window stays open until it is destroyed
    // explicitly.
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(PageDownloadsTest, PrivateTabDownloadsAreNamedInNoFileOfTheBrowser) {
    LiveSessionOptions options;
    options.persistent = true;
    LiveSession live(options);
    live.session->createTab(server.url("/page"), /*isPrivate=*/true, true);
    ASSERT_TRUE(live.waitForTitle("downloads"));
    live.runScript("document.getElementById('attachment').click()");
    ASSERT_TRUE(runUntil([&] { return completed() == 1; }, 20));
    EXPECT_TRUE(DownloadManager::shared().items.get().front().isPrivate);
    // The file itself belongs in the Downloads folder; only the browser's own records must not
    // name it.
    EXPECT_EQ(read(folder.root / "Downloads" / "quarterly report.txt"), "attached body");
    // Flushing and ending the session come before the scan, so that whatever is written on the way
    // out is on disk when the files are read.
    DownloadManager::shared().flushForTermination();
    live.endSession();

    // Nothing the browser keeps (its data, caches, settings, and the folder of this session) names it.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const char* base = std::getenv(var);
        // A path can't be built from a null pointer, so an unset variable stops the test here.
        ASSERT_TRUE(base);
        for (fs::path root : {fs::path(base), live.dir}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (!it->is_regular_file()) continue;
                auto text = fileio::readFile(it->path()).value_or("");
                // The raw bytes are searched, so the name is also found in the middle of a binary
                // file. The next check looks for the same name as it is spelled inside a URL, with
                // the space as %20.
                EXPECT_EQ(text.find("quarterly report"), std::string::npos) << it->path();
                EXPECT_EQ(text.find("quarterly%20report"), std::string::npos) << it->path();
            }
        }
    }
}

TEST_F(PageDownloadsTest, RetryInTheActivePageIsAdoptedOnceAndAnEngineNotFoundIsAFailure) {
    server.http().Get("/gone.bin", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>gone</html>", "text/html");
    });
    LiveSession live;
    DownloadManager& manager = DownloadManager::shared();
    live.session->navigate(server.url("/page"));
    ASSERT_TRUE(live.waitForTitle("downloads"));
    WebView* view = live.activeView();

    // A record whose file was retried from the popover while the page is live.
    manager.startDirectDownload(server.url("/notes.txt"), std::string("again.txt"));
    ASSERT_TRUE(runUntil([&] { return completed() == 1; }));
    // With a view given, the retry runs as a download of that page, and the manager has to match
    // what the engine reports to the record it already has.
    manager.retryDownload(manager.items.get().front().id, view);
    ASSERT_TRUE(
        runUntil([&] { return completed() == 1 && manager.items.get().front().state != DownloadState::downloading; },
                 20));
    runUntil([] { return false; }, 0.5);  // any second adoption would show up by now
    // One record means the engine's download was taken over by the retried one and not listed a
    // second time.
    ASSERT_EQ(manager.items.get().size(), 1u);
    // The engine names it after the response, as it does for any download of that page.
    EXPECT_EQ(manager.items.get().front().filename, "notes.txt");
    EXPECT_EQ(read(folder.root / "Downloads" / "notes.txt"), "plain notes");
    // The file of the first run stays, next to the one the retry saved under the new name.
    EXPECT_EQ(read(folder.root / "Downloads" / "again.txt"), "plain notes");

    // WebKit reports "failed" and then "finished" for this one: it stays a failure.
    manager.startDirectDownload(server.url("/gone.bin"), std::nullopt);
    // The first failure comes from the direct path, which gives a record to retry through the
    // view.
    ASSERT_TRUE(runUntil([&] { return manager.items.get().front().state != DownloadState::downloading; }));
    manager.retryDownload(manager.items.get().front().id, view);
    ASSERT_TRUE(runUntil([&] { return manager.items.get().front().state != DownloadState::downloading; }, 20));
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(manager.items.get().front().state, DownloadState::failed) << manager.items.get().front().statusText();
    // The finished notes download and this failed one; the retry added no third record.
    EXPECT_EQ(manager.items.get().size(), 2u);
    EXPECT_FALSE(fs::exists(folder.root / "Downloads" / "gone.bin"));
}

TEST_F(PageDownloadsTest, FramesThatDownloadByThemselvesAreLimited) {
    server.http().Get("/frames", [](const httplib::Request&, httplib::Response& res) {
        std::string html = "<html><head><title>frames</title></head><body>";
        for (int i = 0; i < 6; ++i) html += "<iframe src='/report?n=" + std::to_string(i) + "'></iframe>";
        res.set_content(html + "</body></html>", "text/html");
    });
    LiveSession live;
    live.session->navigate(server.url("/frames"));
    ASSERT_TRUE(live.waitForTitle("frames"));
    // All six requests reach the server, so the limit takes effect on the responses and not by
    // keeping frames from loading. The test needs a limit below six to show anything.
    ASSERT_TRUE(runUntil([&] { return server.hits("/report") == 6; }));
    ASSERT_TRUE(runUntil([&] { return completed() == DownloadPolicy::automaticDownloadLimit; }, 20));
    // One more second gives a download over the limit the time to appear.
    runUntil([] { return false; }, 1.0);
    EXPECT_EQ(DownloadManager::shared().items.get().size(), DownloadPolicy::automaticDownloadLimit);
    // All the frames offer the same file name, so the count is right only if each accepted
    // download was saved under a name of its own.
    EXPECT_EQ(folder.names(folder.root / "Downloads").size(), DownloadPolicy::automaticDownloadLimit);
}
