// Site icons over real HTTP: libsoup against a local server, gdk-pixbuf decoding, the disk cache
// in a temporary folder, all on the GLib main loop.
#include "core/foundation/FileIO.h"
#include "core/omnibox/SiteIconImage.h"
#include "core/omnibox/SiteIconPolicy.h"
#include "core/omnibox/SiteIconStore.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupHttpClient.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Drives the icon store, the HTTP client and the image decoder against servers inside the test
// process, and judges them by the bytes they return and the requests those servers recorded.
// Images are made in memory, so a fetched icon can be compared byte for byte with the one served.
// A test fills a server's routes, starts it, then issues requests whose callbacks arrive while
// runUntil turns the main loop. Server handlers run off that loop, so what they share with a test
// sits behind a mutex or in atomics.
std::string encodeImage(int width, int height, const char* type, guint32 rgba = 0x3366ccff) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The first null declines the error detail; the second ends the variadic list of save options
    // and must stay.
    gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(ok) << type;
    // EXPECT_TRUE records a failure but carries on, so a null buffer has to become an empty string
    // here: building a std::string from null is undefined.
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    return bytes;
}

// A JPEG whose EXIF block says "rotate 90° clockwise to show".
std::string rotatedJPEG(int width, int height) {
    std::string jpeg = encodeImage(width, height, "jpeg");
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'M',  'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Offset 2 is just past the two-byte start marker that opens a JPEG. The length is passed
    // explicitly because the table holds zero bytes, at which a plain C string would end.
    jpeg.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
    return jpeg;
}

// Routes answer from a table filled before start(); every request's target is recorded as it
// arrives, before the answer goes out.
class IconServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Takes no lock, so it belongs before start(), after which server threads read the table. A
    // second handler for the same path replaces the first.
    void route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
    void serve(const std::string& path, std::string body, const std::string& type) {
        // Body and type are captured by copy, since the handler runs after the arguments are gone.
        route(path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
    }
    void start() {
        // One request per connection, so stopping never waits out a client's idle keep-alive.
        server_.http().set_keep_alive_max_count(1);
        // One pattern takes every path, so a request without a route is recorded too before it
        // gets its 404. The tests rely on that to count failed guesses.
        server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers the bookkeeping alone. Held across the handler, a stalled or
                // streaming answer would block other requests and the counters the test reads.
                std::lock_guard lock(mutex_);
                // The target keeps the query while the path does not: "/site?token=1" would be
                // listed whole here but counted under "/site".
                targets_.push_back(req.target);
                ++hits_[req.path];
            }
            // A lookup with find leaves the table unchanged, which matters because requests may
            // reach it concurrently without the lock.
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                res.set_content("missing", "text/plain");
                return;
            }
            it->second(req, res);
        });
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    // Counts by path without the query; a path that was never requested gives 0.
    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    int totalHits() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(targets_.size());
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    std::map<std::string, Handler> routes_;
    // Guards targets_ and hits_, not routes_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::map<std::string, int> hits_;
    itest::TestServer server_;  // last: stopped before the routes it calls go away
};

// An endless body; counts what it managed to write before the client went away.
struct EndlessBody {
    std::atomic<size_t> written{0};
    std::atomic<bool> ended{false};
    void attach(IconServer& server, const std::string& path) {
        server.route(path, [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "image/x-icon",
                [this](size_t, httplib::DataSink& sink) {
                    static const std::string chunk(64 * 1024, '\x01');
                    // The cap stops the body if a client never hangs up: at 64 KiB a chunk, 64 MiB
                    // is reached after 1024 writes. A failed write means the connection has gone.
                    if (written >= 64u * 1024 * 1024 || !sink.write(chunk.data(), chunk.size())) {
                        ended = true;
                        return false;
                    }
                    // Added after the write succeeds, so this counts bytes handed to the
                    // connection, which can exceed what the client read.
                    written += chunk.size();
                    return true;
                },
                [this](bool) { ended = true; });
        });
    }
};

// Each test gets a fresh fixture, and with it an empty cache folder, so no icon cached by one test
// can satisfy another.
class SiteIconFetchTest : public ::testing::Test {
protected:
    SiteIconFetchTest() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/site-icon-fetch-XXXXXX";
        root = mkdtemp(pattern);
        // Only named here, not created; a test that caches nothing may end without this folder.
        cacheDir = root / "site-icons-v1";
    }
    ~SiteIconFetchTest() override { fs::remove_all(root); }

    // Every call builds a new store over the same folder, so a second store can show what survives
    // on disk without the first one's memory.
    std::unique_ptr<SiteIconStore> makeStore() {
        return std::make_unique<SiteIconStore>(http, decoder, cacheDir, Scheduler::main());
    }

    // Turns the asynchronous lookup into a blocking one by running the main loop until the
    // callback fires. A nullopt result means no icon was found, or that the wait failed, which is
    // also recorded as a test failure.
    std::optional<std::string> lookUp(SiteIconStore& store, const std::string& page,
                                      std::optional<std::string> declared = std::nullopt) {
        bool done = false;
        std::optional<std::string> result;
        store.iconData(page, declared, false, [&](std::optional<std::string> bytes) {
            done = true;
            result = std::move(bytes);
        });
        EXPECT_TRUE(itest::runUntil([&] { return done; }, 20));
        // Drained before returning because callers inspect the cache folder straight away.
        store.drainDiskQueue();
        return result;
    }

    // Blocking form of the client's get. The default timeout of 10 is shorter than the loop's wait
    // of 20, so a slow request reports its own error before the wait gives up.
    HttpResponse get(const std::string& url, size_t maximumBytes, double timeout = 10) {
        bool done = false;
        HttpResponse response;
        HttpRequest request;
        request.url = url;
        request.maximumBytes = maximumBytes;
        request.timeout = Scheduler::Duration(timeout);
        http.get(request, [&](HttpResponse r) {
            done = true;
            response = std::move(r);
        });
        EXPECT_TRUE(itest::runUntil([&] { return done; }, 20));
        return response;
    }

    fs::path root, cacheDir;
    gtk::SoupHttpClient http{gtk::SoupHttpClient::Options{SiteIconStore::requestTimeout}};
    gtk::PixbufImageDecoder decoder;
};

}  // namespace

TEST_F(SiteIconFetchTest, OneNetworkFetchPerHost) {
    const std::string ico = encodeImage(32, 32, "ico");
    IconServer server;
    server.serve("/favicon.ico", ico, "image/x-icon");
    server.start();
    auto store = makeStore();

    int done = 0;
    std::vector<std::optional<std::string>> results(3);
    // All three lookups are issued before the main loop turns, so they overlap. Each callback
    // captures its own k by value and fills its own slot, whatever order they finish in.
    for (int k = 0; k < 3; ++k) {
        store->iconData(server.url("/page" + std::to_string(k)), std::nullopt, false,
                        [&, k](std::optional<std::string> bytes) {
                            results[k] = std::move(bytes);
                            ++done;
                        });
    }
    ASSERT_TRUE(itest::runUntil([&] { return done == 3; }, 20));
    for (const auto& r : results) EXPECT_EQ(r, ico);
    EXPECT_EQ(server.hits("/favicon.ico"), 1);
    EXPECT_EQ(server.hits("/apple-touch-icon.png"), 1);
    // Three requests in all: the two apple-touch-icon guesses, which get 404, then the favicon.
    // Separate searches for the three pages would have made nine.
    EXPECT_EQ(server.totalHits(), 3);

    // A fourth page on the same host is answered without another request.
    EXPECT_EQ(lookUp(*store, server.url("/another")), ico);
    EXPECT_EQ(server.totalHits(), 3);

    auto image = SiteIconImage::decode(ico, 128, decoder);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 32);
    EXPECT_EQ(image->height(), 32);
}

TEST_F(SiteIconFetchTest, FreshStoreUsesTheDiskCache) {
    const std::string png = encodeImage(64, 64, "png");
    IconServer server;
    server.serve("/apple-touch-icon.png", png, "image/png");
    server.start();

    EXPECT_EQ(lookUp(*makeStore(), server.url("/")), png);
    EXPECT_EQ(server.totalHits(), 1);
    // The cache name is made from the host alone, without the port or page path, which is why
    // another page can reuse the file below.
    fs::path file = cacheDir / (SiteIconPolicy::cacheFileName("127.0.0.1"));
    EXPECT_EQ(fileio::readFile(file), png);
    // The mask keeps just the permission bits; exactly owner read and write must remain.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(lookUp(*makeStore(), server.url("/elsewhere")), png);
    EXPECT_EQ(server.totalHits(), 1);
}

TEST_F(SiteIconFetchTest, DeclaredIconIsPreferredOverTheUsualPaths) {
    const std::string declared = encodeImage(48, 48, "png", 0xff0000ff);
    IconServer server;
    server.serve("/brand/declared.png", declared, "image/png");
    server.serve("/favicon.ico", encodeImage(16, 16, "ico"), "image/x-icon");
    server.start();

    EXPECT_EQ(lookUp(*makeStore(), server.url("/page"), "/brand/declared.png"), declared);
    // The favicon route would also have answered, so a single recorded target proves the usual
    // paths were not tried at all.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/brand/declared.png"}));
}

TEST_F(SiteIconFetchTest, PageLinkIconIsFoundWithoutReplayingThePageQuery) {
    const std::string linked = encodeImage(40, 40, "png", 0x00ff00ff);
    IconServer server;
    // The upper-case tag, two-word rel and single-quoted href make the page parser cope with
    // loosely written markup.
    server.serve("/site", R"(<html><head><LINK rel="shortcut icon" href='/static/linked.png'></head></html>)",
                 "text/html");
    server.serve("/static/linked.png", linked, "image/png");
    server.start();

    EXPECT_EQ(lookUp(*makeStore(), server.url("/site?token=one-time#part")), linked);
    // Gives the search order: the three usual paths, then the page, then its link. The recorded
    // "/site" shows that neither token nor fragment was sent.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/apple-touch-icon.png", "/apple-touch-icon-precomposed.png",
                                                          "/favicon.ico", "/site", "/static/linked.png"}));
}

TEST_F(SiteIconFetchTest, PageWithoutAnyIconGivesNoneAndIsNotAskedAgain) {
    IconServer server;
    server.serve("/", "<html><head><title>plain</title></head></html>", "text/html");
    // Answers 200 with HTML, so a successful status alone must not make it an icon.
    server.serve("/favicon.ico", "<html>soft 404</html>", "text/html");
    server.start();
    auto store = makeStore();

    EXPECT_EQ(lookUp(*store, server.url("/")), std::nullopt);
    // Four requests: two touch icon guesses, the favicon and the page. The count staying at 4
    // below shows that the store remembers the miss for the whole host.
    EXPECT_EQ(server.totalHits(), 4);
    EXPECT_EQ(lookUp(*store, server.url("/other")), std::nullopt);
    EXPECT_EQ(server.totalHits(), 4);
    EXPECT_TRUE(!fs::exists(cacheDir) || fs::is_empty(cacheDir));
}

TEST_F(SiteIconFetchTest, OversizedBodyIsAbandonedAsSoonAsItPassesTheLimit) {
    IconServer server;
    EndlessBody endless;
    endless.attach(server, "/endless.ico");
    // Unlike the chunked stream, this body has a length the client can learn from the headers.
    server.serve("/declared-length.png", std::string(4 * 1024 * 1024, 'x'), "image/png");
    server.start();

    auto started = std::chrono::steady_clock::now();
    HttpResponse streamed = get(server.url("/endless.ico"), SiteIconPolicy::maximumIconBytes);
    EXPECT_EQ(streamed.error, HttpError::tooLarge);
    EXPECT_TRUE(streamed.body.empty());
    EXPECT_EQ(streamed.statusCode, 200);
    // The server notices the client hung up; what it wrote is the limit plus socket buffers.
    ASSERT_TRUE(itest::runUntil([&] { return endless.ended.load(); }, 20));
    // 16 MiB lies well under the stream's own 64 MiB cap, so passing means the client hung up and
    // the body did not just run out.
    EXPECT_LT(endless.written.load(), 16u * 1024 * 1024);

    HttpResponse declared = get(server.url("/declared-length.png"), SiteIconPolicy::maximumIconBytes);
    EXPECT_EQ(declared.error, HttpError::tooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // Through the store: an oversized favicon is no icon, and the search goes on.
    IconServer site;
    EndlessBody endlessFavicon;
    endlessFavicon.attach(site, "/favicon.ico");
    site.start();
    EXPECT_EQ(lookUp(*makeStore(), site.url("/")), std::nullopt);
    // The page itself was requested, which happens only after the favicon has been rejected.
    EXPECT_EQ(site.hits("/"), 1);
}

TEST_F(SiteIconFetchTest, ClientReportsStatusHeadersFinalAddressAndTimeouts) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    IconServer server;  // after what its stalled handler waits on, so it stops first
    server.route("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    server.route("/new", [](const httplib::Request& req, httplib::Response& res) {
        // Echoes the header the client sent, so the test can see that Accept survives the redirect
        // from /old.
        res.set_header("X-Seen-Accept", req.get_header_value("Accept"));
        res.set_content("moved body", "text/plain");
    });
    server.route("/stall", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The predicate is checked under the lock, so a release set before the wait begins is not
        // missed; the 10 second limit frees the handler if the test stops early.
        released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        res.set_content("late", "text/plain");
    });
    server.start();

    HttpRequest request;
    request.url = server.url("/old");
    request.headers = {{"Accept", "image/*"}};
    request.maximumBytes = 1024;
    bool done = false;
    HttpResponse moved;
    http.get(request, [&](HttpResponse r) {
        moved = std::move(r);
        done = true;
    });
    ASSERT_TRUE(itest::runUntil([&] { return done; }, 20));
    EXPECT_EQ(moved.error, HttpError::none);
    EXPECT_EQ(moved.statusCode, 200);
    EXPECT_EQ(moved.body, "moved body");
    EXPECT_EQ(moved.finalURL, server.url("/new"));
    // Looked up in lower case although the server set it in mixed case: header names match
    // regardless of case.
    EXPECT_EQ(moved.header("x-seen-accept"), "image/*");

    EXPECT_EQ(get(server.url("/nowhere"), 1024).statusCode, 404);
    EXPECT_EQ(get("ftp://127.0.0.1/", 1024).error, HttpError::invalidRequest);

    HttpResponse stalled = get(server.url("/stall"), 1024, 0.3);
    EXPECT_EQ(stalled.error, HttpError::timedOut);
    {
        // Lets the stalled handler finish now, so stopping the server need not sit out the rest of
        // its 10 seconds.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST_F(SiteIconFetchTest, DecodingIsBoundedOnEveryRoad) {
    // Down-sampled to the bound on the longer side.
    auto wide = SiteIconImage::decode(encodeImage(512, 256, "png"), 128, decoder);
    ASSERT_TRUE(wide);
    // The longer side, 512, shrinks to 128, a factor of 4, so 256 becomes 64 and the proportions
    // hold.
    EXPECT_EQ(wide->width(), 128);
    EXPECT_EQ(wide->height(), 64);
    GdkTexture* texture = gtk::PixbufImageDecoder::newTexture(*wide);
    ASSERT_TRUE(texture);
    EXPECT_EQ(gdk_texture_get_width(texture), 128);
    // newTexture hands over a reference that the caller must release.
    g_object_unref(texture);

    // A format decoded at full size is refused before its pixels exist when it is over the budget;
    // its size can still be read.
    gtk::PixbufImageDecoder small(100 * 100);
    std::string big = encodeImage(200, 200, "png");
    EXPECT_FALSE(small.decode(big, 128));
    EXPECT_EQ(small.pixelSize(big), (ImagePixelSize{200, 200}));
    // A vector image renders straight at the bound, whatever size it declares.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="50000">)"
                      R"(<rect width="100000" height="50000" fill="#08f"/></svg>)";
    // The same small budget suffices because the output counts: 128 by 64 is 8,192 pixels, whereas
    // the declared size would be five billion.
    auto vector = small.decode(svg, 128);
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->width(), 128);
    EXPECT_EQ(vector->height(), 64);

    // Orientation is applied.
    auto upright = decoder.decode(rotatedJPEG(40, 20), 128);
    ASSERT_TRUE(upright);
    // The stored 40 by 20 comes out as 20 by 40; both sides are under the bound, so only the
    // rotation changes them.
    EXPECT_EQ(upright->width(), 20);
    EXPECT_EQ(upright->height(), 40);

    // Unreadable input yields an empty result from both calls.
    EXPECT_FALSE(decoder.decode("definitely not an image", 128));
    EXPECT_FALSE(decoder.pixelSize("definitely not an image"));
    EXPECT_EQ(decoder.pixelSize(encodeImage(32, 32, "ico")), (ImagePixelSize{32, 32}));
}
