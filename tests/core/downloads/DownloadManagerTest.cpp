// The download manager on fakes: naming against a real temporary folder, the list and its file,
// cancel, retry, remove, clear, open and reveal, private downloads and the termination flush.
#include "core/downloads/DownloadManager.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/foundation/FileIO.h"
#include "fakes/FakeDownloads.h"
#include "fakes/FakeWebView.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace ostrel;
using fakes::FakeWebDownload;
namespace fs = std::filesystem;

namespace {

// The marker makes a missing file differ from an empty one in the comparisons.
std::string read(const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Gives each test its own temporary folder and a manager wired to fakes. make() has to come first,
// since the helpers use the manager it builds; calling it again over the same storage file plays a
// restart of the browser.
class DownloadManagerTest : public ::testing::Test {
protected:
    DownloadManagerTest() {
        char tmpl[] = "/tmp/ostrel-downloads-XXXXXX";
        root = fs::path(::mkdtemp(tmpl));
        // Both paths are only named here, not created, so a test that needs a file in place before
        // the first download creates the folder itself.
        folder = root / "Downloads";
        storage = root / "app" / "downloads.json";
    }
    ~DownloadManagerTest() override {
        // The manager goes before its files are deleted, so it cannot be using them any more. The
        // error_code form keeps a failed cleanup from throwing out of the destructor.
        manager.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    DownloadManager& make(bool autoOpen = false) {
        // The old manager is destroyed before the new one is built, so two of them never work on
        // the same storage file.
        manager.reset();
        DownloadManagerOptions o;
        o.storageFileURL = storage;
        o.downloadsDirectoryProvider = [this] { return folder; };
        o.autoOpenPopoverOnNewDownload = autoOpen;
        // The manager gets plain pointers to fixture members, which therefore have to outlive it.
        o.directClient = &client;
        o.workspace = &workspace;
        o.scheduler = &scoped.scheduler;
        manager = std::make_unique<DownloadManager>(std::move(o));
        return *manager;
    }

    // Plays the engine handing over a download it has begun. The test keeps the returned fake to
    // drive the rest: the question for a destination, progress, the end.
    std::shared_ptr<FakeWebDownload> adopt(const std::string& url, bool isPrivate = false) {
        auto d = std::make_shared<FakeWebDownload>(url);
        manager->handleWebKitDownload(d, std::nullopt, isPrivate);
        return d;
    }

    nlohmann::json stored() {
        // Saving happens apart from the call that causes it, so pending writes are waited for
        // before the file is read. If nothing was ever saved, the marker from read() is not JSON
        // and parsing throws.
        manager->drain();
        return nlohmann::json::parse(read(storage));
    }

    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // A directory iterator has no defined order. Sorting by bytes puts "report (1).pdf" before
        // "report.pdf", because a space comes before a dot.
        std::sort(names.begin(), names.end());
        return names;
    }

    // New records go to the front, so this is the latest download. It refers into the published
    // list, so a value needed after the list changes has to be copied out first.
    const DownloadItem& first() { return manager->items.get().front(); }

    fs::path root, folder, storage;
    fakes::ScopedManualScheduler scoped;
    fakes::FakeDirectDownloadClient client;
    fakes::FakeWorkspace workspace;
    // Declared last so that it is destroyed first, while the client, workspace and scheduler it
    // points to still exist.
    std::unique_ptr<DownloadManager> manager;
};

}  // namespace

TEST_F(DownloadManagerTest, ThePopoverSaysWhetherANewDownloadOrThePersonOpenedIt) {
    auto& m = make(true);
    adopt("https://example.org/a.bin");
    EXPECT_TRUE(m.isShowingPopover.get());
    EXPECT_TRUE(m.popoverOpenedForNewDownload());
    // Closing also forgets why the popover was open; otherwise the next opening by hand would
    // still count as caused by a download.
    m.setShowingPopover(false);
    EXPECT_FALSE(m.popoverOpenedForNewDownload());
    // Opened by the person, it stays theirs when the next download starts.
    m.setShowingPopover(true);
    adopt("https://example.org/b.bin");
    EXPECT_TRUE(m.isShowingPopover.get());
    EXPECT_FALSE(m.popoverOpenedForNewDownload());
}

TEST_F(DownloadManagerTest, WebDownloadIsWrittenAsideAndMovedIntoPlaceUnderAFreeName) {
    auto& m = make(true);
    auto d = adopt("https://example.org/files/report.pdf?x=1");
    ASSERT_EQ(m.items.get().size(), 1u);
    EXPECT_EQ(first().filename, "report.pdf");
    EXPECT_EQ(first().state, DownloadState::downloading);
    EXPECT_EQ(first().sourceURL, "https://example.org/files/report.pdf?x=1");
    EXPECT_TRUE(m.isShowingPopover.get());
    EXPECT_EQ(d->setEventsCount, 1);

    fs::create_directories(folder);
    // The user's file is there before the engine asks for a destination, which is when the free
    // name is chosen.
    write(folder / "report.pdf", "the user's own");
    // The last argument is the expected length, and it becomes the total of the record.
    auto partial = d->askDestination("report.pdf", "https://example.org/files/report.pdf", 4);
    ASSERT_TRUE(partial);
    // The engine is given a hidden partial name while the record already shows the final one, so
    // an unfinished file never appears under the name the user sees.
    EXPECT_TRUE(DownloadManager::isPartialFileName(fs::path(*partial).filename().string())) << *partial;
    EXPECT_EQ(fs::path(*partial).parent_path(), folder);
    EXPECT_EQ(first().filename, "report (1).pdf");
    EXPECT_EQ(first().totalBytes, 4);

    d->finishWith("data");
    EXPECT_EQ(first().state, DownloadState::completed);
    EXPECT_EQ(first().destinationPath, (folder / "report (1).pdf").string());
    EXPECT_EQ(first().receivedBytes, 4);
    EXPECT_TRUE(first().completedAt);
    EXPECT_EQ(read(folder / "report (1).pdf"), "data");
    EXPECT_EQ(read(folder / "report.pdf"), "the user's own");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
    EXPECT_EQ(stored()[0]["state"], "completed");
}

TEST_F(DownloadManagerTest, AnEngineDownloadIsAdoptedOnce) {
    auto& m = make();
    auto d = adopt("https://example.org/once.bin");
    // The same download object arrives a second time. It is recognised by the object and not by
    // its address, since two downloads of one address are two records, as the next test shows.
    m.handleWebKitDownload(d, std::string("https://example.org/once.bin"));
    EXPECT_EQ(m.items.get().size(), 1u);
    EXPECT_EQ(d->setEventsCount, 1);
}

TEST_F(DownloadManagerTest, TwoRunningDownloadsOfTheSameNameGetTwoNames) {
    make();
    auto a = adopt("https://example.org/a.pdf");
    auto b = adopt("https://example.org/a.pdf");
    a->askDestination("a.pdf");
    b->askDestination("a.pdf");
    // Neither has written anything yet; the running one's name still counts as taken.
    b->finishWith("second");
    a->finishWith("first");
    EXPECT_EQ(read(folder / "a.pdf"), "first");
    EXPECT_EQ(read(folder / "a (1).pdf"), "second");
}

TEST_F(DownloadManagerTest, NameTakenWhileDownloadingGoesToTheNextFreeOneWithoutReplacing) {
    make();
    auto d = adopt("https://example.org/a.txt");
    d->askDestination("a.txt");
    // The name was free when it was chosen and is taken by the time of the move. The move must
    // fail instead of overwriting, and the record then follows the file to its new name.
    write(folder / "a.txt", "appeared meanwhile");
    d->finishWith("ours");
    EXPECT_EQ(read(folder / "a.txt"), "appeared meanwhile");
    EXPECT_EQ(read(folder / "a (1).txt"), "ours");
    EXPECT_EQ(first().filename, "a (1).txt");
}

TEST_F(DownloadManagerTest, SymbolicLinksCountAsTakenAndAreNeverWrittenThrough) {
    make();
    fs::create_directories(folder);
    fs::path outside = root / "outside.txt";
    // A check that follows links would report this name as free because the target does not exist.
    // Writing through it would then create a file outside the folder.
    fs::create_symlink(outside, folder / "x.txt");  // dangling: points outside the folder
    auto d = adopt("https://example.org/x.txt");
    d->askDestination("x.txt");
    d->finishWith("payload");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(folder / "x.txt"));
    EXPECT_EQ(read(folder / "x (1).txt"), "payload");
}

TEST_F(DownloadManagerTest, FinishedAfterFailedIsNoSuccessAndFailureKeepsItsMessage) {
    auto& m = make();
    auto d = adopt("https://example.org/missing.bin");
    d->askDestination("missing.bin");
    // The failure settles the state, and the finished signal that follows must neither turn it
    // into a success nor set a completion time.
    d->fail("Not Found");
    d->finishedSignal();  // WebKit sends it after the failure too
    EXPECT_EQ(first().state, DownloadState::failed);
    EXPECT_EQ(first().statusText(), "下载失败 — Not Found");
    EXPECT_FALSE(first().completedAt);
    // No partial file is left. Iterating a missing folder would throw, so this also relies on the
    // download having created the folder.
    EXPECT_EQ(folderNames(), std::vector<std::string>{});

    auto c = adopt("https://example.org/c.bin");
    // A cancel reported by the engine itself is not an error, so its message is dropped.
    c->fail("ignored", /*cancelled=*/true);
    EXPECT_EQ(first().state, DownloadState::cancelled);
    EXPECT_FALSE(first().errorMessage);
    EXPECT_EQ(m.items.get().size(), 2u);
}

TEST_F(DownloadManagerTest, CancelAppliesOnlyToRunningDownloads) {
    auto& m = make();
    auto d = adopt("https://example.org/big.iso");
    auto partial = d->askDestination("big.iso");
    // Puts bytes on disk so that the check below proves the partial file was deleted and not
    // merely never written.
    write(*partial, "half");  // the engine started writing
    m.cancelDownload(first().id);
    EXPECT_EQ(first().state, DownloadState::cancelled);
    EXPECT_EQ(d->cancels, 1);
    EXPECT_FALSE(fs::exists(*partial));
    d->fail("cancelled late");  // the engine's own report afterwards changes nothing
    EXPECT_EQ(first().state, DownloadState::cancelled);
    EXPECT_FALSE(first().errorMessage);

    auto done = adopt("https://example.org/done.txt");
    done->askDestination("done.txt");
    done->finishWith("x");
    std::string id = first().id;
    // A finished download is past cancelling: its state stays and the engine is not called.
    m.cancelDownload(id);
    EXPECT_EQ(first().state, DownloadState::completed);
    EXPECT_EQ(done->cancels, 0);
}

TEST_F(DownloadManagerTest, ProgressIsPublishedAFewTimesASecondAndNeverForgetsAKnownTotal) {
    auto& m = make();
    auto d = adopt("https://example.org/p.bin");
    int publishes = 0;
    // Counts how often the list is published, which is what the throttling limits; the connection
    // ends with the test.
    ScopedConnection c = m.items.observe([&](const auto&) { ++publishes; });
    auto advance = [&](double s) { scoped.scheduler.advance(Scheduler::Duration(s)); };

    // The first value shows at once; what follows within the interval shows together at its end.
    d->events.progress(10, 5000);
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(first().receivedBytes, 10);
    // An unknown total of -1 arrives twice here and must not replace the 5000 already known.
    d->events.progress(20, -1);
    d->events.progress(30, -1);
    EXPECT_EQ(first().receivedBytes, 10);
    advance(DownloadManager::kProgressInterval);
    EXPECT_EQ(publishes, 2);
    EXPECT_EQ(first().receivedBytes, 30);
    EXPECT_EQ(first().totalBytes, 5000);

    // An unchanged count publishes nothing; a negative one counts as none.
    advance(1);
    d->events.progress(30, -1);
    EXPECT_EQ(publishes, 2);
    d->events.progress(-4, 5000);
    EXPECT_EQ(first().receivedBytes, 0);

    // A chunk every millisecond for ten seconds: about four values a second, the last one exact.
    publishes = 0;
    // 10000 steps of 0.001 s are ten seconds, so four values a second make about 40, and the
    // bounds leave five on either side. The last count is 10000 * 100 = 1000000.
    for (int i = 1; i <= 10000; ++i) {
        d->events.progress(i * 100, 5000000);
        advance(0.001);
    }
    // Lets the interval in progress run out, so that the last held value is published too.
    advance(DownloadManager::kProgressInterval);
    EXPECT_GE(publishes, 35);
    EXPECT_LE(publishes, 45);
    EXPECT_EQ(first().receivedBytes, 1000000);

    // What ends the download sees the last bytes at once; progress after the end changes nothing.
    d->events.progress(1000100, -1);
    d->fail("connection reset");
    EXPECT_EQ(first().receivedBytes, 1000100);
    EXPECT_EQ(first().state, DownloadState::failed);
    d->events.progress(2000000, -1);
    advance(1);
    EXPECT_EQ(first().receivedBytes, 1000100);

    auto done = adopt("https://example.org/q.bin");
    done->askDestination("q.bin");
    done->events.progress(1, 3);
    // This value is still held back when the download ends. The final size of 3 has to win over
    // it.
    done->events.progress(2, 3);
    done->finishWith("abc");
    EXPECT_EQ(first().receivedBytes, 3);
    EXPECT_EQ(first().state, DownloadState::completed);
}

TEST_F(DownloadManagerTest, RemoveAndClearLeaveFilesAndCloseThePopoverWhenEmpty) {
    auto& m = make(true);
    auto done = adopt("https://example.org/keep.txt");
    done->askDestination("keep.txt");
    done->finishWith("kept");
    auto running = adopt("https://example.org/run.bin");
    running->askDestination("run.bin");
    EXPECT_TRUE(m.hasClearableItems());
    // Only the finished record goes. One record is left, so the popover stays open.
    m.clearCompletedDownloads();
    ASSERT_EQ(m.items.get().size(), 1u);
    EXPECT_EQ(first().filename, "run.bin");
    EXPECT_FALSE(m.hasClearableItems());
    EXPECT_TRUE(m.isShowingPopover.get());
    EXPECT_EQ(read(folder / "keep.txt"), "kept");

    m.removeDownload(first().id);  // running: cancelled first
    EXPECT_EQ(running->cancels, 1);
    EXPECT_TRUE(m.items.get().empty());
    EXPECT_FALSE(m.isShowingPopover.get());
    // With the list empty, the toolbar button has no reason to show either.
    EXPECT_TRUE(m.shouldShowToolbarButton() == false);
    // An empty list is written as an empty array, so the removed records do not come back at the
    // next start.
    EXPECT_EQ(stored(), nlohmann::json::array());
    EXPECT_EQ(read(folder / "keep.txt"), "kept");
}

TEST_F(DownloadManagerTest, OpenAndRevealGoThroughTheWorkspace) {
    auto& m = make();
    auto d = adopt("https://example.org/a.txt");
    d->askDestination("a.txt");
    d->finishWith("x");
    // A copy, so that it still names the path after the file is deleted below.
    DownloadItem item = first();
    m.openDownloadedFile(item);
    m.revealInFinder(item);
    EXPECT_EQ(workspace.openedFiles, std::vector<std::string>{item.destinationPath});
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{item.destinationPath});

    fs::remove(item.destinationPath);
    EXPECT_FALSE(item.fileExistsOnDisk());
    m.openDownloadedFile(item);  // gone: nothing
    m.revealInFinder(item);      // its folder opens instead
    // The second entry comes from the reveal, which fell back to the folder; the open call for the
    // missing file added nothing.
    EXPECT_EQ(workspace.openedFiles, (std::vector<std::string>{item.destinationPath, folder.string()}));
    // A record without a destination has neither a file nor a folder to show, so both counts stay
    // where they were.
    DownloadItem empty;
    m.revealInFinder(empty);
    EXPECT_EQ(workspace.revealed.size(), 1u);
    EXPECT_EQ(workspace.openedFiles.size(), 2u);
}

TEST_F(DownloadManagerTest, DirectDownloadFailsOnAnErrorStatusAndRetryReplacesTheRecord) {
    auto& m = make();
    // No engine asks for a destination here, so the name is taken from the address and settled at
    // once.
    m.startDirectDownload("https://example.org/report.pdf", std::nullopt);
    ASSERT_EQ(client.transfers.size(), 1u);
    EXPECT_EQ(first().filename, "report.pdf");  // the final name from the start
    EXPECT_EQ(first().destinationPath, (folder / "report.pdf").string());
    EXPECT_TRUE(DownloadManager::isPartialFileName(fs::path(client.transfers[0]->request.destinationPath).filename()));
    // The transfer itself succeeds and brings a body, but the status makes it a failure. The error
    // page must not end up in the folder as report.pdf.
    client.complete(0, "<html>not found</html>", 404);
    EXPECT_EQ(first().state, DownloadState::failed);
    EXPECT_EQ(first().errorMessage, "服务器返回 HTTP 404");
    EXPECT_EQ(folderNames(), std::vector<std::string>{});

    // Meanwhile the name was taken by the user: the retry gets the next one and a new record.
    write(folder / "report.pdf", "mine");
    std::string oldID = first().id;
    // Without a web view the retry goes to the direct client, where it becomes transfer 1.
    m.retryDownload(oldID, nullptr);
    ASSERT_EQ(m.items.get().size(), 1u);
    EXPECT_NE(first().id, oldID);
    EXPECT_EQ(first().filename, "report (1).pdf");
    client.complete(1, "PDF!");
    EXPECT_EQ(first().state, DownloadState::completed);
    // No total was given, so it is taken from the finished file: four bytes.
    EXPECT_EQ(first().totalBytes, 4);
    EXPECT_EQ(read(folder / "report (1).pdf"), "PDF!");
    EXPECT_EQ(read(folder / "report.pdf"), "mine");

    // A record without a usable source stays as it is.
    DownloadItem sourceless = first();
    m.cancelDownload(sourceless.id);
    // Transfer 0 belonged to the record that the retry replaced. Its late report finds no record
    // and must not bring one back.
    client.failTransfer(0, "late");
    EXPECT_EQ(m.items.get().size(), 1u);
}

TEST_F(DownloadManagerTest, RetryWithAWebViewStartsThereAndFailedDirectKeepsItsCount) {
    auto& m = make();
    m.startDirectDownload("https://example.org/x.bin", std::string("x.bin"));
    // The count reached before the failure stays on the record, so the user sees how far it got.
    client.transfers[0]->progress(300, -1);
    client.failTransfer(0, "The connection was lost");
    EXPECT_EQ(first().state, DownloadState::failed);
    EXPECT_EQ(first().receivedBytes, 300);

    fakes::FakeWebView view{WebViewConfiguration{}};
    m.retryDownload(first().id, &view);
    ASSERT_EQ(view.downloadRequests.size(), 1u);
    EXPECT_EQ(view.downloadRequests[0].first, "https://example.org/x.bin");
    EXPECT_TRUE(m.items.get().empty());  // saved together with the new record
    auto d = std::make_shared<FakeWebDownload>("https://example.org/x.bin");
    // Plays the view handing over the download it started. Only now does the new record exist,
    // adopted like any other engine download.
    view.downloadRequests[0].second(d);
    ASSERT_EQ(m.items.get().size(), 1u);
    EXPECT_EQ(first().state, DownloadState::downloading);
    EXPECT_EQ(d->setEventsCount, 1);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(DownloadManagerTest, PrivateDownloadsAreNeverStoredAndRetryPrivately) {
    auto& m = make();
    auto open = adopt("https://example.org/public.txt");
    auto hidden = adopt("https://secret.example/private-name.txt", /*isPrivate=*/true);
    hidden->askDestination("private-name.txt");
    hidden->finishWith("p");
    open->askDestination("public.txt");
    open->finishWith("o");
    // The comma operator waits for the writes before the file is read. The public download
    // finished last, so the file was saved while the private record was already in the list.
    auto text = (m.drain(), read(storage));
    EXPECT_EQ(text.find("private-name"), std::string::npos);
    EXPECT_EQ(text.find("secret.example"), std::string::npos);
    EXPECT_NE(text.find("public.txt"), std::string::npos);

    fakes::FakeWebView view{WebViewConfiguration{}};
    // The private download was adopted last and is therefore in front.
    std::string id = first().id;
    ASSERT_TRUE(first().isPrivate);
    // A view is offered but not used: the retry goes to the direct client, and the new record is
    // private again.
    m.retryDownload(id, &view);  // never through a normal tab's view
    EXPECT_TRUE(view.downloadRequests.empty());
    ASSERT_EQ(client.transfers.size(), 1u);
    EXPECT_TRUE(first().isPrivate);
    client.complete(0, "again");
    m.drain();
    EXPECT_EQ(read(storage).find("private-name"), std::string::npos);
}

TEST_F(DownloadManagerTest, RestartKeepsTheListAndShowsAnInterruptedDownloadAsFailed) {
    {
        // The inner scope ends this reference before make() below destroys the manager it refers
        // to.
        auto& m = make();
        auto d = adopt("https://example.org/done.zip");
        d->askDestination("done.zip");
        d->finishWith("z");
        auto r = adopt("https://example.org/running.iso");
        r->askDestination("running.iso");
        r->events.progress(1234, 9999);
        m.startDirectDownload("https://example.org/direct.bin", std::nullopt);  // saved with its record
        m.drain();
        // The process is killed here: no termination flush, the file still says "downloading".
        auto file = nlohmann::json::parse(read(storage));
        ASSERT_EQ(file.size(), 3u);
        EXPECT_EQ(file[1]["state"], "downloading");
    }
    auto& m = make();
    ASSERT_EQ(m.items.get().size(), 3u);
    // Newest first: 0 is the direct download, 1 the running one and 2 the finished one.
    EXPECT_EQ(m.items.get()[2].state, DownloadState::completed);
    const DownloadItem& interrupted = m.items.get()[1];
    EXPECT_EQ(interrupted.state, DownloadState::failed);
    // No transfer survives a restart, so a record stored as downloading would never end. It is
    // loaded as failed with this message, which also makes it possible to retry.
    EXPECT_EQ(interrupted.errorMessage, DownloadManager::kInterruptedMessage);
    EXPECT_EQ(interrupted.filename, "running.iso");
    m.retryDownload(interrupted.id, nullptr);
    ASSERT_EQ(client.transfers.size(), 2u);  // the direct one from before, and the retry
    EXPECT_EQ(client.transfers.back()->request.url, "https://example.org/running.iso");
}

TEST_F(DownloadManagerTest, PartialFilesLeftByAKilledBrowserGoAtStartAndNothingElseDoes) {
    fs::create_directories(folder);
    const std::string stale = ".ostrel-0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b.part";
    write(folder / stale, "");
    write(folder / (stale + ".wkdownload"), "half");
    // Near misses of the partial name: no identifier, capitals in it, no prefix, and a further
    // extension. The cleanup must match the whole name exactly, since these may be the user's own
    // files.
    for (const char* mine : {".ostrel-notes.part", ".ostrel-0F8E2A4C-1B2D-4E5F-8A9B-0C1D2E3F4A5B.part", "a.part",
                             ".ostrel-0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b.part.txt"})
        write(folder / mine, "the user's");
    auto past = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    // The files are made five seconds old, so that they count as left from before this start.
    for (auto& e : fs::directory_iterator(folder)) fs::last_write_time(e.path(), past);
    const std::string fresh = ".ostrel-11111111-2222-4333-8444-555555555555.part";  // a download begun just now
    write(folder / fresh, "");
    // Dated ahead of the start, so it cannot count as a leftover. Its name matches the pattern, so
    // its age alone protects it.
    fs::last_write_time(folder / fresh, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    make();
    // The cleanup runs apart from construction and has to be waited for before looking at the
    // folder.
    manager->drain();
    EXPECT_EQ(folderNames(), (std::vector<std::string>{".ostrel-0F8E2A4C-1B2D-4E5F-8A9B-0C1D2E3F4A5B.part",
                                                       ".ostrel-0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b.part.txt", fresh,
                                                       ".ostrel-notes.part", "a.part"}));
}

TEST_F(DownloadManagerTest, TerminationCancelsRunningDownloadsAndWritesBeforeReturning) {
    auto& m = make();
    auto r = adopt("https://example.org/r.bin");
    auto partial = r->askDestination("r.bin");
    // The engine leaves two files: the empty reservation and, beside it, the one it really writes
    // to. Both have to go.
    write(*partial, "");
    write(*partial + ".wkdownload", "what the engine wrote so far");
    m.flushForTermination();
    auto file = nlohmann::json::parse(read(storage));  // no drain: already on disk
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["state"], "cancelled");
    EXPECT_EQ(r->cancels, 1);
    EXPECT_EQ(folderNames(), std::vector<std::string>{});  // no partial file is left behind
}

TEST_F(DownloadManagerTest, OneBadRecordIsSkippedAndTheFileKeptAside) {
    fs::create_directories(storage.parent_path());
    // Record 2 lacks required fields and record 3 has an unknown state, so only record 1 can be
    // loaded.
    std::string original =
        R"([{"id":"1","sourceURL":"","filename":"good.txt","destinationPath":"","receivedBytes":1,"totalBytes":1,)"
        R"("state":"completed","createdAt":1},{"id":"2","filename":"bad"},)"
        R"({"id":"3","sourceURL":"","filename":"also.txt","destinationPath":"","receivedBytes":0,"totalBytes":-1,)"
        R"("state":"paused","createdAt":2}])";
    write(storage, original);
    auto& m = make();
    ASSERT_EQ(m.items.get().size(), 1u);
    EXPECT_EQ(first().filename, "good.txt");
    // The copy holds the bytes exactly as they were, taken on loading and before a save could
    // overwrite them.
    EXPECT_EQ(read(storage.string() + ".corrupt"), original);
    adopt("https://example.org/next.txt");  // the next save drops the bad records; the copy keeps them
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(read(storage.string() + ".corrupt"), original);

    // Not JSON at all: empty list, bytes kept aside, and the next save writes a fresh file.
    write(storage, "{nope");
    auto& again = make();
    EXPECT_TRUE(again.items.get().empty());
    EXPECT_EQ(read(storage.string() + ".corrupt-2"), "{nope");  // the earlier copy is never replaced
    EXPECT_EQ(read(storage.string() + ".corrupt"), original);
    adopt("https://example.org/n.txt");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(DownloadManagerTest, CapKeepsRunningDownloads) {
    fs::create_directories(storage.parent_path());
    nlohmann::json many = nlohmann::json::array();
    // The file is in list order, newest first, so id 0 is at the front and id 199 is the oldest.
    for (int i = 0; i < 200; ++i) {
        many.push_back({{"id", std::to_string(i)},
                        {"sourceURL", ""},
                        {"filename", "f"},
                        {"destinationPath", ""},
                        {"receivedBytes", 0},
                        {"totalBytes", -1},
                        {"state", "completed"},
                        {"createdAt", i}});
    }
    write(storage, many.dump());
    auto& m = make();
    ASSERT_EQ(m.items.get().size(), 200u);
    auto r = adopt("https://example.org/running.bin");
    EXPECT_EQ(m.items.get().size(), 200u);
    // The new record makes 201, and the last one, 199, is dropped to return to 200.
    EXPECT_EQ(m.items.get().back().id, "198");
    m.startDirectDownload("https://example.org/second", std::nullopt);
    m.startDirectDownload("https://example.org/third", std::nullopt);
    ASSERT_EQ(m.items.get().size(), 200u);
    // Two more downloads push out 198 and 197 in the same way.
    EXPECT_EQ(m.items.get().back().id, "196");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(m.items.get()[i].state, DownloadState::downloading);
    EXPECT_EQ(stored().size(), 200u);
}

TEST_F(DownloadManagerTest, SharedManagerUnderTheHarnessKeepsNoFileAndOpensNoPopover) {
    EXPECT_FALSE(DownloadManager::defaultStorageFileURL());
    // The shared manager is process-wide, so what this test adds is cleared again at its end.
    auto& shared = DownloadManager::shared();
    auto d = std::make_shared<FakeWebDownload>("https://example.org/t.txt");
    shared.handleWebKitDownload(d, std::nullopt);
    EXPECT_FALSE(shared.isShowingPopover.get());
    // Cancelled first because clearing leaves running downloads in the list.
    shared.cancelDownload(shared.items.get().front().id);
    shared.clearCompletedDownloads();
}
