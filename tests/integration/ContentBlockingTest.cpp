// Ad-block rule lists in a real web view: lists converted from filter syntax and compiled into the
// engine's filter store block what they should and let the rest load; the committed lists compile
// and are taken from the store the next time.
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/contentblocking/AdblockFilterConverter.h"
#include "core/contentblocking/ContentBlocker.h"
#include "integration/support/MainLoop.h"
#include "integration/support/ScratchFolders.h"
#include "integration/support/TestServer.h"
#include "integration/support/WindowedPage.h"
#include "platform/gtk/WebKitContentRuleListStore.h"
#include "platform/gtk/WebKitWebViewFactory.h"

#include <gtest/gtest.h>

#include <thread>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// The folder is chosen once and shared by all tests in the program, so each test that keeps files
// of its own takes a subfolder with a distinct name.
fs::path scratchDirectory() {
    static fs::path dir = itest::programScratchDirectory("contentblocking");
    return dir;
}

// One factory serves every test, and with it one filter store and one set of loaded filters. State
// therefore carries over between tests, which is why they compile under different ids such as
// itest-ads and itest-digest.
gtk::WebKitWebViewFactory& factory() {
    static gtk::WebKitWebViewFactory instance(scratchDirectory() / "data", scratchDirectory() / "cache");
    return instance;
}

struct Delegate : WebViewDelegate {
    int finishes = 0;
    void webViewDidFinishNavigation() override { ++finishes; }
};

// One view in a window of its own.
struct Page : itest::WindowedPage<Delegate> {
    Page() : WindowedPage(factory()) {}
    // Turns the asynchronous call into a plain value by running the main loop until the callback
    // has come. A script error and a timeout both yield the text "<no result>", so a comparison
    // with the expected value fails instead of throwing.
    nlohmann::json evaluate(const std::string& script) {
        std::optional<JavaScriptResult> result;
        view->evaluateJavaScript(script, [&](const JavaScriptResult& r) { result = r; });
        itest::runUntil([&] { return result.has_value(); });
        return result && result->ok ? result->value : nlohmann::json("<no result>");
    }
};

// Counts what reaches the engine's store.
class CountingStore : public ContentRuleListStore {
public:
    explicit CountingStore(ContentRuleListStore& inner) : inner_(inner) {}
    void lookUp(const std::string& id, std::function<void(std::optional<StoredList>)> done) override {
        inner_.lookUp(id, std::move(done));
    }
    void compile(const std::string& id, std::string json, const std::string& digest,
                 std::function<void(std::optional<std::string>)> done) override {
        // The id is recorded before the call is passed on, so the list counts requests, including
        // those that fail or that the inner store meets without compiling.
        compiled.push_back(id);
        // The wrapper notes the error and hands it on unchanged. It captures this, so the counting
        // store has to live until the callback has run.
        inner_.compile(id, std::move(json), digest, [this, id, done](std::optional<std::string> error) {
            if (error) errors.push_back(id + ": " + *error);
            done(error);
        });
    }
    void remove(const std::string& id, std::function<void(bool)> done) override { inner_.remove(id, std::move(done)); }
    std::vector<std::string> compiled;
    std::vector<std::string> errors;

private:
    // Only a reference is held: the wrapped store has to outlive this object, and the tests
    // declare it first for that reason.
    ContentRuleListStore& inner_;
};

// A blocker over the committed rule files, prepared through a counting store.
struct PreparedBlocker {
    PreparedBlocker(ContentRuleListStore& engine, int timeoutSeconds)
        : counting(std::make_shared<CountingStore>(engine)), blocker(paths::resourceDirectory()) {
        // The store has to be in place before prepare(), which looks lists up and compiles them
        // through it.
        blocker.setRuleListStore(counting);
        // The flag is shared with the callback, so a completion that arrives after the timeout
        // still writes to live memory.
        auto done = std::make_shared<bool>(false);
        blocker.prepare([done] { *done = true; });
        prepared = itest::runUntil([&] { return *done; }, timeoutSeconds);
    }
    // Declared before the blocker, so it is constructed first and destroyed last, and the blocker
    // never outlives this holder's share of its store.
    std::shared_ptr<CountingStore> counting;
    ContentBlocker blocker;
    // Stays false when the wait runs out; the tests assert it before they look at the blocker.
    bool prepared = false;
};

class ContentBlockingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& http = server.http();
        // The connection closes after one request, so an idle one does not keep a server thread
        // busy.
        http.set_keep_alive_max_count(1);
        auto content = [](std::string body, std::string type) {
            return [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); };
        };
        // The page pairs each thing to be blocked with one to be kept: a script and a frame under
        // /ads/ against /app.js, and the ad-slot element against the story element.
        http.Get("/page",
                 content("<html><head><script src=\"/ads/banner.js\"></script><script src=\"/app.js\"></script>"
                         "</head><body><div class=\"ad-slot\">ad</div><div class=\"story\">text</div>"
                         "<iframe src=\"/ads/frame.html\"></iframe></body></html>",
                         "text/html"));
        http.Get("/ads/banner.js", content("window.bannerRan = true;", "text/javascript"));
        http.Get("/app.js", content("window.appRan = true;", "text/javascript"));
        http.Get("/ads/frame.html", content("<html><body>ad frame</body></html>", "text/html"));
        http.Get("/ads/landing.html",
                 content("<html><head><title>landing</title></head><body></body></html>", "text/html"));
        server.start();
    }

    // Waits for the asynchronous compile and returns its error, with nullopt for success. A
    // timeout also leaves nullopt, so it is reported by the separate check on the wait. The digest
    // is taken from the converted JSON, the same text that is compiled.
    std::optional<std::string> compile(ContentRuleListStore& store, const std::string& id, const std::string& json) {
        bool done = false;
        std::optional<std::string> error;
        store.compile(id, json, ContentBlocker::sourceDigest(json), [&](std::optional<std::string> e) {
            error = std::move(e);
            done = true;
        });
        EXPECT_TRUE(itest::runUntil([&] { return done; }, 120));
        return error;
    }

    // GoogleTest builds a new fixture for each test, so the hit counts start from zero every time.
    itest::TestServer server;
};

TEST_F(ContentBlockingTest, AConvertedListBlocksAdRequestsAndLetsTheRestLoad) {
    gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters());
    std::string json = AdblockFilterConverter::convertList("/ads/*\n##.ad-slot\n");
    ASSERT_EQ(compile(store, "itest-ads", json), std::nullopt);
    // A successful compile also puts the filter into the shared set under its id. The view is
    // later given nothing but that id.
    ASSERT_NE(factory().contentFilters().lookup("itest-ads"), nullptr);

    Page page;
    page.view->addContentRuleList("itest-ads");
    ASSERT_TRUE(page.load(server.url("/page")));
    EXPECT_EQ(server.hits("/ads/banner.js"), 0);
    EXPECT_EQ(server.hits("/ads/frame.html"), 0);  // frames count as ad loads too
    EXPECT_EQ(server.hits("/app.js"), 1);
    EXPECT_EQ(page.evaluate("window.appRan === true"), true);
    // When the script is blocked the variable is undefined, and comparing it with === true gives
    // false instead of an error.
    EXPECT_EQ(page.evaluate("window.bannerRan === true"), false);
    // Hiding is polled because the style may take effect a little after the load has finished.
    EXPECT_TRUE(itest::runUntil(
        [&] { return page.evaluate("getComputedStyle(document.querySelector('.ad-slot')).display") == "none"; }, 5));
    EXPECT_EQ(page.evaluate("getComputedStyle(document.querySelector('.story')).display"), "block");

    // A filter without types never blocks the page the user goes to.
    ASSERT_TRUE(page.load(server.url("/ads/landing.html")));
    EXPECT_EQ(server.hits("/ads/landing.html"), 1);
    EXPECT_EQ(page.view->title(), "landing");
}

TEST_F(ContentBlockingTest, ExceptionsCancelBlockingAndHiding) {
    gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters());
    std::string json =
        AdblockFilterConverter::convertList("/ads/*\n##.ad-slot\n@@/ads/banner.js\n@@||127.0.0.1^$elemhide\n");
    ASSERT_EQ(compile(store, "itest-exceptions", json), std::nullopt);

    Page page;
    page.view->addContentRuleList("itest-exceptions");
    ASSERT_TRUE(page.load(server.url("/page")));
    EXPECT_EQ(server.hits("/ads/banner.js"), 1);
    EXPECT_EQ(server.hits("/ads/frame.html"), 0);
    EXPECT_EQ(page.evaluate("getComputedStyle(document.querySelector('.ad-slot')).display"), "block");
}

TEST_F(ContentBlockingTest, StoredListsKeepTheirSourceDigestAndCanBeRemoved) {
    auto digests = scratchDirectory() / "digests";
    std::string json = AdblockFilterConverter::convertList("||127.0.0.1^*/ads/\n");
    {
        gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters(), digests);
        ASSERT_EQ(compile(store, "itest-digest", json), std::nullopt);
    }
    // The first store left the filter in the shared set. Taking it out here means the lookup
    // further down can succeed only if the new store loads the filter itself.
    factory().contentFilters().remove("itest-digest");

    // As at the next launch: a new store object over the same folders.
    gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters(), digests);
    // The outer optional tells whether the callback has come, the inner one whether a list was
    // found. A single optional could not tell "no answer yet" from "no such list".
    std::optional<std::optional<ContentRuleListStore::StoredList>> found;
    store.lookUp("itest-digest", [&](auto list) { found = list; });
    ASSERT_TRUE(itest::runUntil([&] { return found.has_value(); }));
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->sourceDigest, ContentBlocker::sourceDigest(json));
    EXPECT_NE(factory().contentFilters().lookup("itest-digest"), nullptr);  // looked up = installable

    std::optional<bool> removed;
    store.remove("itest-digest", [&](bool r) { removed = r; });
    ASSERT_TRUE(itest::runUntil([&] { return removed.has_value(); }));
    EXPECT_TRUE(*removed);
    EXPECT_EQ(factory().contentFilters().lookup("itest-digest"), nullptr);
    // Without the reset the next wait would end at once on the earlier answer.
    found.reset();
    store.lookUp("itest-digest", [&](auto list) { found = list; });
    ASSERT_TRUE(itest::runUntil([&] { return found.has_value(); }));
    EXPECT_FALSE(found->has_value());

    // Not JSON: an error, reported as one.
    EXPECT_NE(compile(store, "itest-broken", "[{\"trigger\":"), std::nullopt);
}

// The digest file is read off the main thread: here it is a pipe that only this (main) thread
// writes into once the store is reading it, so a read on the main thread would never return.
TEST_F(ContentBlockingTest, DigestFilesAreReadOffTheMainThread) {
    auto digests = scratchDirectory() / "fifo-digests";
    std::string json = AdblockFilterConverter::convertList("||127.0.0.1^*/ads/\n");
    {
        gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters(), digests);
        // The compiled list has to exist first, so that the later lookup gets as far as reading
        // the digest.
        ASSERT_EQ(compile(store, "itest-fifo", json), std::nullopt);
    }
    const auto digestFile = digests / "itest-fifo.sha256";
    std::filesystem::remove(digestFile);
    // The pipe takes the digest file's exact name, so the store opens it as it would the ordinary
    // file.
    ASSERT_EQ(::mkfifo(digestFile.c_str(), 0600), 0);

    gtk::WebKitContentRuleListStore store(factory().contentFilterStore(), factory().contentFilters(), digests);
    // However this test ends, a reader still waiting on the pipe gets its end of file before the store
    // waits for its queue to finish.
    struct ReleaseReader {
        std::string path;
        ~ReleaseReader() {
            // Opening a pipe for writing blocks until there is a reader, so it is done on a
            // detached thread: with no reader left, only that thread waits. The path is copied
            // because the thread may outlive this object. Being declared after the store, the
            // object is destroyed before it.
            std::thread([path = path] {
                int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }).detach();
        }
    } release{digestFile.string()};
    std::optional<std::optional<ContentRuleListStore::StoredList>> found;
    store.lookUp("itest-fifo", [&](auto list) { found = list; });
    // Opening the writing end succeeds only once a reader has the pipe open.
    int writer = -1;
    // The wait may ask more than once after it is met: a second writer would never be closed and the
    // reader would wait for its end of file for ever.
    ASSERT_TRUE(itest::runUntil(
        [&] {
            // With O_NONBLOCK the open fails at once while nobody reads, and the main loop keeps
            // turning between attempts. A blocking open would stop the main thread here.
            if (writer < 0) writer = ::open(digestFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        },
        120));
    // The file holds the digest followed by a newline, while the lookup returns it without one, as
    // the comparison at the end shows.
    const std::string line = ContentBlocker::sourceDigest(json) + "\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(writer);
    // The lookup can finish only now: the reader has its line, and closing the only writer has
    // given it the end of file.
    ASSERT_TRUE(itest::runUntil([&] { return found.has_value(); }, 120));
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->sourceDigest, ContentBlocker::sourceDigest(json));
}

TEST_F(ContentBlockingTest, TheCommittedRuleListsCompileAndAreReusedAtTheNextLaunch) {
    auto digests = scratchDirectory() / "app-digests";
    {
        gtk::WebKitContentRuleListStore engine(factory().contentFilterStore(), factory().contentFilters(), digests);
        // The first run really compiles the committed lists and gets 300 seconds; the second run
        // below only has to find them and gets 60.
        PreparedBlocker prepared(engine, 300);
        ASSERT_TRUE(prepared.prepared);
        auto& counting = prepared.counting;
        auto& blocker = prepared.blocker;
        // The streamed front() is evaluated only if the check fails, which is exactly when the
        // vector has an element.
        EXPECT_TRUE(counting->errors.empty()) << counting->errors.front();
        EXPECT_EQ(counting->compiled.size(), 2u);
        auto ids = blocker.preparedIdentifiers();
        // Sorted because the order in which the lists become ready is not part of what is tested.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"easylistchina", "supplement"}));
    }
    gtk::WebKitContentRuleListStore engine(factory().contentFilterStore(), factory().contentFilters(), digests);
    PreparedBlocker prepared(engine, 60);
    ASSERT_TRUE(prepared.prepared);
    auto& counting = prepared.counting;
    auto& blocker = prepared.blocker;
    // An empty list of requests is the proof of reuse: both digests matched, so the blocker did
    // not ask for a compile.
    EXPECT_TRUE(counting->compiled.empty());
    EXPECT_EQ(blocker.preparedIdentifiers().size(), 2u);

    // The page's own scripts still run under both lists.
    Page page;
    // The lists are installed before the load, so they apply from the page's first request.
    blocker.install(*page.view);
    ASSERT_TRUE(page.load(server.url("/page")));
    EXPECT_EQ(page.evaluate("window.appRan === true"), true);
}

}  // namespace

TEST_F(ContentBlockingTest, AFreshStoreSeededWithTheBuildsListsCompilesNothing) {
    // A store of its own, empty, as a new profile's is.
    auto folder = scratchDirectory() / "seeded";
    // The constructor function returns a reference that the caller owns; adopt() takes it over
    // without adding another.
    auto filters = gtk::GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new((folder / "ContentFilters").c_str()));
    // Only the store and the digest folder are new. The set of loaded filters is still the shared
    // one, so finding an id there would prove nothing, and the test looks at compile requests and
    // files instead.
    gtk::WebKitContentRuleListStore engine(filters.get(), factory().contentFilters(), folder / "ContentFilterDigests",
                                           OSTREL_COMPILED_RULES_DIR);
    PreparedBlocker prepared(engine, 60);
    ASSERT_TRUE(prepared.prepared);
    auto& counting = prepared.counting;
    auto& blocker = prepared.blocker;
    EXPECT_TRUE(counting->compiled.empty()) << "the seeded lists were compiled again";
    auto ids = blocker.preparedIdentifiers();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"easylistchina", "supplement"}));
    // Seeding has to bring the digest along with the list, since the digest is what later lookups
    // compare with the rule file.
    EXPECT_TRUE(fs::exists(folder / "ContentFilterDigests" / "easylistchina.sha256"));
}

TEST_F(ContentBlockingTest, AListCompiledFromAnotherSourceIsKeptAndTheBuildsIsLinkedBackInWhenItsSourceReturns) {
    auto folder = scratchDirectory() / "diverged";
    auto filters = gtk::GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new((folder / "ContentFilters").c_str()));
    const fs::path seed = OSTREL_COMPILED_RULES_DIR;
    const std::string other = AdblockFilterConverter::convertList("||127.0.0.1^*/ads/\n");
    auto storedDigest = [&](gtk::WebKitContentRuleListStore& store) {
        std::optional<std::optional<ContentRuleListStore::StoredList>> found;
        store.lookUp("supplement", [&](auto list) { found = list; });
        EXPECT_TRUE(itest::runUntil([&] { return found.has_value(); }, 60));
        return found && *found ? (*found)->sourceDigest : std::string("<none>");
    };
    {
        // A rule file that is not the build's, compiled once.
        gtk::WebKitContentRuleListStore store(filters.get(), factory().contentFilters(),
                                              folder / "ContentFilterDigests", seed);
        // The seed holds a list under this same id but from another source, so the store has to
        // compile this one instead of taking the seed's.
        ASSERT_EQ(compile(store, "supplement", other), std::nullopt);
    }
    {
        // The next launch takes it as it is, instead of the build's list (and then compiling it again).
        gtk::WebKitContentRuleListStore store(filters.get(), factory().contentFilters(),
                                              folder / "ContentFilterDigests", seed);
        EXPECT_EQ(storedDigest(store), ContentBlocker::sourceDigest(other));
    }
    // With the build's rule file back, the build's compiled list is linked in rather than compiled.
    gtk::WebKitContentRuleListStore engine(filters.get(), factory().contentFilters(), folder / "ContentFilterDigests",
                                           seed);
    // The blocker's own rule file now disagrees with the stored digest, so it asks for a compile.
    // Requests are counted before the engine's store decides how to meet them, which is why only
    // errors are checked here.
    PreparedBlocker prepared(engine, 60);
    ASSERT_TRUE(prepared.prepared);
    auto& counting = prepared.counting;
    auto& blocker = prepared.blocker;
    EXPECT_TRUE(counting->errors.empty());
    EXPECT_EQ(blocker.preparedIdentifiers().size(), 2u);
    // equivalent() is true only if both paths lead to the same file. A recompiled list or a copy
    // with the same bytes would fail, so this is what proves the link.
    EXPECT_TRUE(fs::equivalent(folder / "ContentFilters" / "ContentRuleList-supplement",
                               seed / "ContentFilters" / "ContentRuleList-supplement"));
    auto seedDigest = fileio::readFile(seed / "ContentFilterDigests" / "supplement.sha256");
    ASSERT_TRUE(seedDigest);
    EXPECT_EQ(storedDigest(engine) + "\n", *seedDigest);
}

TEST_F(ContentBlockingTest, ASeedTheEngineCannotReadIsCompiledAfterAll) {
    auto folder = scratchDirectory() / "bad-seed";
    const std::string json = AdblockFilterConverter::convertList("||127.0.0.1^*/ads/\n");
    ASSERT_TRUE(fileio::ensureDirectory(folder / "seed" / "ContentFilters", fileio::kPrivateDirectoryMode));
    ASSERT_TRUE(fileio::ensureDirectory(folder / "seed" / "ContentFilterDigests", fileio::kPrivateDirectoryMode));
    // The digest written next matches the JSON, so the seed looks like the right list by its
    // digest. Only its content, 4096 letters, is no compiled list, and that shows when the engine
    // tries to load it.
    ASSERT_TRUE(fileio::writeFileAtomically(folder / "seed" / "ContentFilters" / "ContentRuleList-itest-bad-seed",
                                            std::string(4096, 'x'), 0600));
    ASSERT_TRUE(fileio::writeFileAtomically(folder / "seed" / "ContentFilterDigests" / "itest-bad-seed.sha256",
                                            ContentBlocker::sourceDigest(json) + "\n", 0600));
    auto filters = gtk::GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new((folder / "ContentFilters").c_str()));
    gtk::WebKitContentRuleListStore store(filters.get(), factory().contentFilters(), folder / "ContentFilterDigests",
                                          folder / "seed");
    // Success here means the store got past the unreadable seed and compiled the JSON it was
    // given.
    ASSERT_EQ(compile(store, "itest-bad-seed", json), std::nullopt);
    EXPECT_NE(factory().contentFilters().lookup("itest-bad-seed"), nullptr);

    Page page;
    page.view->addContentRuleList("itest-bad-seed");
    ASSERT_TRUE(page.load(server.url("/page")));
    // The request count shows that the filter in use really blocks, not merely that something is
    // registered under the id.
    EXPECT_EQ(server.hits("/ads/banner.js"), 0);
}
