/*
 * Drives an icon store through scripted HTTP answers, a fake image decoder, a real temporary
 * folder and a clock that moves only when told to. A test registers responses or writes cache
 * files, asks for a page's icon, lets queued work run, and then compares the returned bytes, the
 * requests made and the files left behind. The lookup order this pins down is memory, disk, the
 * declared and well-known addresses, and last the icons linked from the page itself. Nothing
 * finishes inside the asking call, so results may be read only after settling, and delayed answers
 * also need the clock advanced.
 */
#include "core/omnibox/SiteIconStore.h"

#include "core/foundation/FileIO.h"
#include "core/omnibox/SiteIconPolicy.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::fakes;
namespace fs = std::filesystem;

namespace {

// The two icons differ in size and therefore in bytes, so comparing an answer with one of them
// shows which source it came from.
const std::string kIcon = FakeImageDecoder::image(32, 32);
const std::string kOtherIcon = FakeImageDecoder::image(64, 64);
constexpr double kDay = 86'400.0;

// The flag separates a lookup answered with no icon from one whose callback has not run; both
// leave the bytes unset.
struct Result {
    bool done = false;
    std::optional<std::string> bytes;
};

class SiteIconStoreTest : public ::testing::Test {
protected:
    // The process id and test name keep test processes running side by side out of each other's
    // folders, and the removal clears what a crashed run with the same id may have left.
    SiteIconStoreTest() {
        cacheDir = fs::temp_directory_path() /
                   ("site-icon-store-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                   "site-icons-v1";
        fs::remove_all(cacheDir.parent_path());
        // Files the store writes get the file system's real time, while their age is set against
        // the manual clock. Starting that clock at the real time keeps the two comparable; from
        // zero, each written file would seem to lie decades in the future.
        clock.scheduler.setWallBase(static_cast<double>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count()));
        store = std::make_unique<SiteIconStore>(http, decoder, cacheDir, clock.scheduler);
    }
    // The store goes first, so it can neither write into the folder while it is being removed nor
    // call back into results that are about to be freed.
    ~SiteIconStoreTest() override {
        store.reset();
        fs::remove_all(cacheDir.parent_path());
    }

    // Runs the due main-thread tasks and the store's disk queue in turn, long enough for any lookup
    // chain of this file to reach its end; tasks set for later stay until the clock advances.
    void settle() {
        // Disk work and main-thread tasks feed each other, so one pass is not enough: a disk
        // answer posts a task, which may start the next step. The null check lets this run after a
        // test has destroyed the store.
        for (int round = 0; round < 200; ++round) {
            if (store) store->drainDiskQueue();
            clock.scheduler.runPending();
        }
    }

    // Starts a lookup without waiting for it, which lets a test have several under way at once.
    // The returned pointer stays valid until the fixture ends.
    Result* ask(const std::string& page, std::optional<std::string> declared = std::nullopt, bool isPrivate = false) {
        // Each result has its own allocation because the callback keeps its raw address; growing
        // the vector moves the owning pointers but not the results.
        results.push_back(std::make_unique<Result>());
        Result* r = results.back().get();
        store->iconData(page, declared, isPrivate, [r](std::optional<std::string> bytes) {
            r->done = true;
            r->bytes = std::move(bytes);
        });
        return r;
    }

    std::optional<std::string> lookUp(const std::string& page, std::optional<std::string> declared = std::nullopt,
                                      bool isPrivate = false) {
        Result* r = ask(page, declared, isPrivate);
        settle();
        // A lookup held up by response latency fails here, since settling does not advance the
        // clock. Such tests use ask and step the time themselves.
        EXPECT_TRUE(r->done);
        return r->bytes;
    }

    fs::path cacheFile(const std::string& host) { return cacheDir / SiteIconPolicy::cacheFileName(host); }

    // Ages are in seconds before the manual clock's present; a negative age dates the file in the
    // future.
    void writeCacheFile(const std::string& host, const std::string& bytes, double ageSeconds) {
        ASSERT_TRUE(fileio::writeFileAtomically(cacheFile(host), bytes));
        // The wall time is a floating-point count of seconds, so it is first cast to the system
        // clock's ticks and then converted to the file clock, whose epoch may differ.
        auto when = std::chrono::file_clock::from_sys(
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(clock.scheduler.wallNow() - ageSeconds))));
        fs::last_write_time(cacheFile(host), when);
    }

    // Members are built in this order and destroyed in reverse. The clock comes first because the
    // HTTP fake and the store hold on to its scheduler, and the store follows the fakes it is
    // built from.
    ScopedManualScheduler clock;
    FakeHttpClient http{clock.scheduler};
    FakeImageDecoder decoder;
    fs::path cacheDir;
    std::unique_ptr<SiteIconStore> store;
    std::vector<std::unique_ptr<Result>> results;
};

const char* kTouch = "https://a.test/apple-touch-icon.png";
const char* kPrecomposed = "https://a.test/apple-touch-icon-precomposed.png";
const char* kFavicon = "https://a.test/favicon.ico";

}  // namespace

// Each candidate before the winner fails for its own reason: the declared icon is a good image
// with status 500, and the next has status 200 but is no image. The favicon would be accepted too,
// so its absence from the request list shows that the search stopped.
TEST_F(SiteIconStoreTest, FirstPassTriesCandidatesInOrderAndKeepsTheFirstAcceptedIcon) {
    http.respond("https://a.test/declared.png", 500, kOtherIcon);
    http.respond(kTouch, 200, "<html>error page</html>");
    http.respond(kPrecomposed, 200, kIcon);
    http.respond(kFavicon, 200, kOtherIcon);

    EXPECT_EQ(lookUp("https://a.test/page", "/declared.png"), kIcon);
    EXPECT_EQ(http.requestedURLs(), (std::vector<std::string>{"https://a.test/declared.png", kTouch, kPrecomposed}));
    // The first request is the declared icon's, its relative address resolved against the page.
    const HttpRequest& request = http.requests().front();
    EXPECT_EQ(request.maximumBytes, SiteIconPolicy::maximumIconBytes);
    EXPECT_EQ(request.timeout.count(), SiteIconStore::resourceTimeout);
    EXPECT_EQ(request.headers,
              (HttpHeaders{{"Accept", "image/*"}, {"User-Agent", std::string(SiteIconStore::userAgent)}}));
    EXPECT_EQ(fileio::readFile(cacheFile("a.test")), kIcon);

    // Found once, answered from memory for any page of the host.
    http.clearRequests();
    // With the disk copy gone and no request allowed, memory is the one source left. The capital
    // letter in the next address also checks that hosts are compared without regard to case.
    fs::remove(cacheFile("a.test"));
    EXPECT_EQ(lookUp("https://A.test/elsewhere"), kIcon);
    EXPECT_EQ(http.requestCount(), 0);
}

// Good image bytes accompany the 304 and 404 answers, so the status alone must reject them. The
// third body is one byte over the limit. The page is asked last, and since it answers 500, the
// icon linked in its body must not be requested.
TEST_F(SiteIconStoreTest, FailingAnswersMoveOnToTheNextCandidate) {
    http.respond("https://a.test/304.png", 304, kIcon);
    http.respond(kTouch, 404, kIcon);
    http.respond(kPrecomposed, 200, std::string(SiteIconPolicy::maximumIconBytes + 1, 'x'));
    http.respond(kFavicon, 200, "");
    http.respond("https://a.test/", 500, R"(<link rel="icon" href="/from-error-page.png">)");
    EXPECT_EQ(lookUp("https://a.test/", "/304.png"), std::nullopt);
    EXPECT_EQ(http.requestedURLs(),
              (std::vector<std::string>{"https://a.test/304.png", kTouch, kPrecomposed, kFavicon, "https://a.test/"}));
}

TEST_F(SiteIconStoreTest, BodyLimitIsInclusive) {
    // The store itself judges the delivered body against the limit it asked for.
    struct LimitClient : HttpClient {
        // Set before each fetch; the client returns this many bytes whatever limit the request
        // names, so no fake can enforce the limit in the store's place.
        std::size_t bodySize = 0;
        void get(HttpRequest request, Completion completion) override {
            HttpResponse r;
            r.statusCode = 200;
            r.body = std::string(bodySize, 'b');
            // Posting delivers the answer after get has returned, once the test runs the pending
            // tasks.
            Scheduler::main().post([completion, r] { completion(r); });
        }
    } client;
    SiteIconStore limited(client, decoder, std::nullopt, clock.scheduler);
    for (std::size_t size : {SiteIconPolicy::maximumIconBytes, SiteIconPolicy::maximumIconBytes + 1}) {
        client.bodySize = size;
        bool done = false;
        std::optional<std::string> got;
        // Calling fetch directly leaves image checking out: a body of repeated letters is
        // delivered at exactly the limit and refused one byte above it.
        limited.fetch(*Url::parse("https://a.test/i.png"), SiteIconPolicy::maximumIconBytes,
                      [&](std::optional<std::string> bytes) {
                          done = true;
                          got = std::move(bytes);
                      });
        clock.scheduler.runPending();
        ASSERT_TRUE(done);
        EXPECT_EQ(got.has_value(), size == SiteIconPolicy::maximumIconBytes) << size;
    }
}

// The three pages differ but share a host, and the third asks privately, so neither the path nor
// privacy may start a second lookup.
TEST_F(SiteIconStoreTest, ConcurrentCallsForOneHostShareOneLookup) {
    http.setLatency(Scheduler::Duration(0.5));
    http.respond(kFavicon, 200, kIcon);
    Result* first = ask("https://a.test/one");
    Result* second = ask("https://a.test/two");
    Result* third = ask("https://a.test/three", std::nullopt, true);
    // Each request takes 0.5 seconds and they run one after another, so the favicon's answer needs
    // at least three steps. The cap of 20 turns a hang into a failure.
    for (int step = 0; step < 20 && !(first->done && second->done && third->done); ++step) {
        settle();
        clock.scheduler.advance(Scheduler::Duration(0.5));
    }
    EXPECT_EQ(first->bytes, kIcon);
    EXPECT_EQ(second->bytes, kIcon);
    EXPECT_EQ(third->bytes, kIcon);
    EXPECT_EQ(http.requestCount(kFavicon), 1);
    EXPECT_EQ(http.requestCount(), 3);  // two misses and the favicon, once
}

TEST_F(SiteIconStoreTest, UnavailableHostIsAskedAgainOnlyWithADeclaredIcon) {
    // No response is registered, so all four addresses fail and the host is marked unavailable for
    // the calls that follow.
    EXPECT_EQ(lookUp("https://a.test/"), std::nullopt);
    EXPECT_EQ(http.requestedURLs(), (std::vector<std::string>{kTouch, kPrecomposed, kFavicon, "https://a.test/"}));

    http.clearRequests();
    EXPECT_EQ(lookUp("https://a.test/other"), std::nullopt);
    EXPECT_EQ(lookUp("https://a.test/other", ""), std::nullopt);
    EXPECT_EQ(http.requestCount(), 0);

    // With a declared icon the mark is cleared: the disk cache first, then the network.
    writeCacheFile("a.test", kOtherIcon, 60);
    // The disk file is a minute old and therefore fresh, so it answers before the declared address
    // is requested.
    EXPECT_EQ(lookUp("https://a.test/other", "/declared.png"), kOtherIcon);
    EXPECT_EQ(http.requestCount(), 0);
}

// The running lookup was started without the declared icon, so its failure says nothing about that
// address. The plain caller gets the failure, while the joined caller goes on to a lookup of its
// own that requests the declared icon once.
TEST_F(SiteIconStoreTest, JoinedCallerWithADeclaredIconRetriesWhenTheRunningLookupFails) {
    http.setLatency(Scheduler::Duration(0.1));
    http.respond("https://a.test/declared.png", 200, kIcon);
    Result* plain = ask("https://a.test/");
    Result* declared = ask("https://a.test/", "/declared.png");
    for (int step = 0; step < 50 && !(plain->done && declared->done); ++step) {
        settle();
        clock.scheduler.advance(Scheduler::Duration(0.1));
    }
    EXPECT_EQ(plain->bytes, std::nullopt);
    EXPECT_EQ(declared->bytes, kIcon);
    EXPECT_EQ(http.requestCount("https://a.test/declared.png"), 1);
}

TEST_F(SiteIconStoreTest, FreshDiskFileIsUsedWithoutNetworkAndEntersMemory) {
    // One hour short of the age limit: 1,206,000 seconds against 14 days, which is 1,209,600.
    writeCacheFile("a.test", kIcon, 13 * kDay + 23 * 3600);
    EXPECT_EQ(lookUp("https://a.test/page"), kIcon);
    EXPECT_EQ(http.requestCount(), 0);
    // Deleting the file makes the next answer prove that the disk read also filled memory.
    fs::remove(cacheFile("a.test"));
    EXPECT_EQ(lookUp("https://a.test/again"), kIcon);

    // clearMemoryCache forgets it; the disk is read again.
    writeCacheFile("a.test", kOtherIcon, 0);
    store->clearMemoryCache();
    EXPECT_EQ(lookUp("https://a.test/again"), kOtherIcon);
    EXPECT_EQ(http.requestCount(), 0);
}

TEST_F(SiteIconStoreTest, UnusableDiskFilesAreIgnoredAndReplacedFromTheNetwork) {
    // Each row spoils one property of a cache file. The unwanted files hold other bytes than the
    // network's icon, so using one by mistake shows in the answer. Exactly 14 days is already too
    // old, and a file dated five seconds ahead is not taken as new.
    struct Case {
        const char* label;
        std::string bytes;
        double age;
    } cases[] = {
        {"exactly 14 days", kOtherIcon, 14 * kDay},
        {"in the future", kOtherIcon, -5},
        {"empty", "", 60},
        {"over the byte limit", kOtherIcon + std::string(SiteIconPolicy::maximumIconBytes, ' '), 60},
        {"not an image", "<html>", 60},
        {"too small an image", FakeImageDecoder::image(11, 64), 60},
    };
    http.respond(kTouch, 200, kIcon);
    for (const auto& c : cases) {
        // The previous row left the network's icon in memory, which would answer before the
        // spoiled file was ever read.
        store->clearMemoryCache();
        http.clearRequests();
        writeCacheFile("a.test", c.bytes, c.age);
        EXPECT_EQ(lookUp("https://a.test/"), kIcon) << c.label;
        // The first well-known address succeeds, so a single request per row shows that the file
        // was refused and the search then ended at once.
        EXPECT_EQ(http.requestCount(), 1) << c.label;
        EXPECT_EQ(fileio::readFile(cacheFile("a.test")), kIcon) << c.label;
    }
}

TEST_F(SiteIconStoreTest, ImageAcceptanceBounds) {
    // Both sides must lie within 12 to 2048 pixels: 11 by 64 fails on its width alone and 64 by
    // 3000 on its height alone.
    struct Case {
        std::string bytes;
        bool accepted;
    } cases[] = {
        {FakeImageDecoder::image(12, 12), true},
        {FakeImageDecoder::image(2048, 2048), true},
        {FakeImageDecoder::image(11, 64), false},
        {FakeImageDecoder::image(64, 3000), false},
        // No size in the header: a bounded decode decides, with no upper bound on the source.
        {FakeImageDecoder::unsizedImage(5000, 5000), true},
        {FakeImageDecoder::unsizedImage(11, 20), false},
        {"\x89PNG garbage", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(store->isSupportedImage(c.bytes), c.accepted) << c.bytes;
    // Repeated after the loop so that the decoder's last recorded limit comes from an image
    // without a size in its header, the kind that needs the bounded decode.
    store->isSupportedImage(FakeImageDecoder::unsizedImage(5000, 5000));
    EXPECT_EQ(decoder.lastMaximumPixelSize(), SiteIconStore::maximumIconPixels);
}

// The three well-known addresses miss, then the page is fetched with its query and fragment
// removed. Its first link points at the favicon already tried and is skipped. The second is
// resolved against the page's folder, so brand.png?v=2 becomes /docs/brand.png?v=2 and keeps its
// own query.
TEST_F(SiteIconStoreTest, SecondPassReadsThePageWithoutItsQueryAndSkipsTriedAddresses) {
    http.respond("https://a.test/docs/page", 200,
                 R"(<link rel="icon" href="/favicon.ico"><link rel="icon" href="brand.png?v=2">)");
    http.respond("https://a.test/docs/brand.png?v=2", 200, kIcon);

    EXPECT_EQ(lookUp("https://a.test/docs/page?session=secret#top"), kIcon);
    EXPECT_EQ(http.requestedURLs(),
              (std::vector<std::string>{kTouch, kPrecomposed, kFavicon, "https://a.test/docs/page",
                                        "https://a.test/docs/brand.png?v=2"}));
    // Index 3 is the page, after the three icon requests; it has its own byte limit and Accept
    // header, unlike the icons.
    const HttpRequest& pageRequest = http.requests()[3];
    EXPECT_EQ(pageRequest.maximumBytes, SiteIconPolicy::maximumPageBytes);
    EXPECT_EQ(pageRequest.headers.front(),
              (std::pair<std::string, std::string>{"Accept", "text/html,application/xhtml+xml"}));
}

TEST_F(SiteIconStoreTest, PageHTMLIsDecodedReplacingInvalidBytes) {
    // The two bytes of the accented letter are valid UTF-8 and survive; the lone FF byte becomes
    // the replacement character, EF BF BD. The answer is registered without the query, so it is
    // found only if the query was dropped.
    http.respond("https://a.test/p", 200, "caf\xC3\xA9 \xFF end");
    std::optional<std::string> html;
    store->pageHTML("https://a.test/p?x=1", [&](std::optional<std::string> text) { html = std::move(text); });
    settle();
    EXPECT_EQ(html, "caf\xC3\xA9 \xEF\xBF\xBD end");
}

TEST_F(SiteIconStoreTest, FailedPageFetchMarksTheHostUnavailable) {
    // A transport error has no status at all, yet must end the lookup like a bad status does, or
    // the second page would send requests again.
    http.fail("https://a.test/", HttpError::timedOut);
    EXPECT_EQ(lookUp("https://a.test/"), std::nullopt);
    http.clearRequests();
    EXPECT_EQ(lookUp("https://a.test/x"), std::nullopt);
    EXPECT_EQ(http.requestCount(), 0);
}

TEST_F(SiteIconStoreTest, AddressesWithoutAHostOrWebSchemeMakeNoRequests) {
    for (const char* page : {"ostrel://home", "about:blank", "", "file:///tmp/x.html"}) {
        EXPECT_EQ(lookUp(page), std::nullopt) << page;
    }
    // A host reached by another scheme still gets its fresh disk icon...
    writeCacheFile("files.test", kIcon, 60);
    EXPECT_EQ(lookUp("ftp://files.test/pub"), kIcon);
    // ...and otherwise has nothing to fetch and is marked unavailable.
    EXPECT_EQ(lookUp("ftp://other.test/pub"), std::nullopt);
    EXPECT_EQ(http.requestCount(), 0);
}

TEST_F(SiteIconStoreTest, PrivatePagesNeverReachTheDiskCache) {
    http.respond(kFavicon, 200, kIcon);
    EXPECT_EQ(lookUp("https://a.test/", std::nullopt, true), kIcon);
    EXPECT_FALSE(fs::exists(cacheFile("a.test")));
    // Looks at the whole folder, so a private icon stored under some other name or left in a
    // temporary file is caught as well.
    EXPECT_TRUE(!fs::exists(cacheDir) || fs::is_empty(cacheDir));

    // A fresh store has nothing on disk for the host and must fetch again.
    store = std::make_unique<SiteIconStore>(http, decoder, cacheDir, clock.scheduler);
    http.clearRequests();
    EXPECT_EQ(lookUp("https://a.test/"), kIcon);
    EXPECT_EQ(http.requestCount(kFavicon), 1);
    EXPECT_EQ(fileio::readFile(cacheFile("a.test")), kIcon);
}

TEST_F(SiteIconStoreTest, StoreWithoutCacheFolderStillFindsIcons) {
    SiteIconStore memoryOnly(http, decoder, std::nullopt, clock.scheduler);
    EXPECT_FALSE(memoryOnly.cacheURL("a.test"));
    http.respond(kFavicon, 200, kIcon);
    std::optional<std::string> got;
    memoryOnly.iconData("https://a.test/", std::nullopt, false, [&](std::optional<std::string> b) { got = b; });
    // The fixture's settle drains its own store's queue, so this separate store is pumped here
    // until it answers or 100 rounds have passed.
    for (int k = 0; k < 100 && !got; ++k) {
        memoryOnly.drainDiskQueue();
        clock.scheduler.runPending();
    }
    EXPECT_EQ(got, kIcon);
}

TEST_F(SiteIconStoreTest, DestroyingTheStoreDropsPendingWork) {
    http.setLatency(Scheduler::Duration(1.0));
    http.respond(kFavicon, 200, kIcon);
    Result* r = ask("https://a.test/");
    // This starts the first request but leaves its answer waiting, as the clock has not moved.
    settle();
    store.reset();
    // Far enough for the delayed answer to come due after the store is gone; it must neither touch
    // the store nor reach the caller. The result outlives the store, so a stray callback would
    // show.
    clock.scheduler.advance(Scheduler::Duration(5.0));
    EXPECT_FALSE(r->done);
}
