/*
 * Exercises the home page wallpaper manager and its daily picture feed with no real network, clock
 * or decoder. Two tests check the feed's parsing and date rules and one drives the download loop
 * by itself; the rest share a fixture that builds a manager over temporary folders, in-memory
 * preferences and fakes. Building one through the fixture also runs its launch work until it is
 * quiet, so answers and cache files that the launch is to see must be in place first. A restart is
 * played by destroying the manager and building another over the same storage and preferences.
 */
#include "core/startpage/HomeBackgroundManager.h"
#include "core/startpage/DailyWallpaperFeed.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/foundation/FileIO.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using fakes::FakeImageDecoder;

// The service and the archive differ in port, so a request count for one address shows which of
// the two was asked.
constexpr const char* kBase = "http://127.0.0.1:9";
constexpr const char* kArchive = "http://127.0.0.1:8";
// 2026-12-27 12:00 UTC = 20:00 in UTC+8.
constexpr double kNoon = 1798372800.0;

// Owns one fresh directory for its lifetime. Don't copy an instance: each copy's destructor would
// remove the same tree.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/ostrel-wallpaper-XXXXXX";
        path = fs::path(::mkdtemp(tmpl));
    }
    ~TempDir() {
        // The overload taking an error code reports a failed removal there instead of throwing,
        // which inside a destructor would end the process.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Builds one entry with relative addresses made from the date. serveDay registers its answers at
// the same paths under kBase, so the two must change together. Values are pasted in unescaped: a
// quote in a title would break the JSON.
std::string serverEntry(const std::string& date, const std::string& title = "t") {
    return R"({"date":")" + date + R"(","title":")" + title + R"(","imageUrl":"/img/)" + date +
           R"(.jpg","thumbnailUrl":"/thumb/)" + date + R"(.jpg"})";
}

std::string serverList(const std::vector<std::string>& entries) {
    std::string s = R"({"wallpapers":[)";
    for (size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
    return s + "]}";
}

// The environment takes the scheduler, client and decoder by pointer, so they have to outlive the
// manager; they do, because each test holds the manager as a local while these are fixture
// members. The scheduler is declared before the client because the client is constructed from it.
class WallpaperTest : public ::testing::Test {
protected:
    // Pins the wall clock, which makes 20261227 today for every test on this fixture.
    WallpaperTest() : http(scheduler) { scheduler.setWallBase(kNoon); }

    // Each call builds a new manager over the same folders and the same preferences object, so a
    // second call within a test sees what the first manager left behind. It returns after settle,
    // with launch loads and downloads already played out.
    std::unique_ptr<HomeBackgroundManager> make(bool persistent = true) {
        HomeBackgroundManager::Environment env;
        env.storageDirectory = storage.path;
        env.resourceDirectory = resources.path;
        env.scheduler = &scheduler;
        env.http = &http;
        env.decoder = &decoder;
        env.preferences = prefs;
        env.isPersistenceEnabled = persistent;
        env.accountServiceBase = kBase;
        env.archiveOrigin = kArchive;
        auto m = std::make_unique<HomeBackgroundManager>(std::move(env));
        settle(*m);
        return m;
    }

    // Runs the workers and the main loop until both are quiet.
    void settle(HomeBackgroundManager& m) {
        // Time moves by 0.01 a round, 0.5 at most over 50 rounds. An answer delayed for longer is
        // still pending when the loop gives up, so tests with latency advance the clock
        // themselves.
        for (int i = 0; i < 50; ++i) {
            m.drainBackgroundWork();
            scheduler.advance(Scheduler::Duration(0.01));
            // Callbacks run by the advance may hand new work to the workers. Without this second
            // drain the pending count could read zero while a worker still had a result to post.
            m.drainBackgroundWork();
            if (scheduler.pendingCount() == 0) return;
        }
    }

    // Registers the full image and a fixed 400 by 240 preview for a day. Only the full image
    // varies, so tests can recognise a day by its size.
    void serveDay(const std::string& date, const std::string& image) {
        http.respond(std::string(kBase) + "/img/" + date + ".jpg", 200, image);
        http.respond(std::string(kBase) + "/thumb/" + date + ".jpg", 200, FakeImageDecoder::image(400, 240));
    }

    TempDir storage, resources;
    fakes::ManualScheduler scheduler;
    fakes::FakeHttpClient http;
    FakeImageDecoder decoder;
    std::shared_ptr<PreferencesDomain> prefs = std::make_shared<InMemoryPreferencesDomain>();
};

TEST(BingFeed, ServerAndArchiveShapes) {
    const std::string today = "20261227";
    // Ten entries go in and three come out. Dropped are the numeric date, the missing preview
    // address, the second 20261225, the seven-digit date, 31 February, the path and the day two
    // ahead. The entry without a preview does not use up its day: the later one for 20261226 is
    // still taken.
    auto server = bingfeed::parseServerWallpapersJSON(
        R"({"wallpapers":[
          {"date":"20261225","title":"  Old  ","imageUrl":"/a.jpg","thumbnailUrl":"/a_t.jpg","copyrightLink":"x"},
          {"date":20261226,"imageUrl":"/n","thumbnailUrl":"/n"},
          {"date":"20261226","imageUrl":"/no-thumb"},
          {"date":"20261226","title":" \n ","imageUrl":"","thumbnailUrl":"/b_t.jpg"},
          {"date":"20261225","imageUrl":"/dup","thumbnailUrl":"/dup"},
          {"date":"2026122","imageUrl":"/s","thumbnailUrl":"/s"},
          {"date":"20260231","imageUrl":"/feb31","thumbnailUrl":"/x"},
          {"date":"../../..","imageUrl":"/p","thumbnailUrl":"/p"},
          {"date":"20261229","imageUrl":"/ahead","thumbnailUrl":"/x"},
          {"date":"20261228","imageUrl":"/tomorrow","thumbnailUrl":"/x"}]})",
        today);
    ASSERT_EQ(server.size(), 3u);
    // The input lists the 25th, 26th and 28th in that order, so these positions also check that
    // the result is sorted newest first.
    EXPECT_EQ(server[0].date, "20261228");  // a day ahead is allowed, two are not
    EXPECT_EQ(server[1].date, "20261226");
    // A title of nothing but whitespace counts as missing and gets the default, while an imageUrl
    // that is present but empty is accepted as it is.
    EXPECT_EQ(server[1].title, "必应每日壁纸");
    EXPECT_EQ(server[1].imageUrl, "");
    EXPECT_EQ(server[2].title, "Old");
    EXPECT_EQ(server[2].copyright, "");
    EXPECT_EQ(server[2].copyrightLink, "x");
    EXPECT_EQ(server[2].resolvedImageURL("http://h"), "http://h/a.jpg");
    EXPECT_EQ(server[2].formattedShortDate(), "12-25");
    EXPECT_EQ(server[2].formattedFullDate(), "2026-12-25");
    auto back = BingWallpaperItem::fromJSON(server[2].toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, server[2]);
    // An entry from the service has no archive address, and the key is left out of the JSON
    // altogether.
    EXPECT_FALSE(server[2].toJSON().contains("bingImageUrl"));

    // Six entries give four. The day is the enddate, and the picture's base comes from urlbase or,
    // where that has the wrong form as with "/other", from url with its size suffix cut off.
    // "/nothing.jpg" yields no base and is dropped, which leaves 20261224 free for the next entry.
    // The second 20261227 loses to the first.
    auto archive = bingfeed::parseBingArchiveJSON(
        R"({"images":[
          {"enddate":"20261227","urlbase":"/th?id=OHR.A","title":"A","copyrightlink":"l","startdate":"20261226"},
          {"enddate":"20261226","urlbase":"/other","url":"/th?id=OHR.B_1920x1080.jpg&rf=x"},
          {"enddate":"20261225","url":"/th?id=OHR.C_UHD.jpg"},
          {"enddate":"20261224","url":"/nothing.jpg"},
          {"enddate":"20261224","url":"/th?id=OHR.D_1920x1080.jpg"},
          {"enddate":"20261227","urlbase":"/th?id=OHR.Dup"}]})",
        "https://arch", today);
    ASSERT_EQ(archive.size(), 4u);
    // The size suffix is added by the parser: one base gives both the 1920x1080 picture and the
    // 400x240 preview.
    EXPECT_EQ(archive[0].imageUrl, "https://arch/th?id=OHR.A_1920x1080.jpg");
    EXPECT_EQ(archive[0].thumbnailUrl, "https://arch/th?id=OHR.A_400x240.jpg");
    EXPECT_EQ(archive[0].bingImageUrl, archive[0].imageUrl);
    EXPECT_EQ(archive[0].copyrightLink, "l");
    EXPECT_EQ(archive[0].startDate, "20261226");
    EXPECT_EQ(archive[1].imageUrl, "https://arch/th?id=OHR.B_1920x1080.jpg");
    EXPECT_EQ(archive[2].imageUrl, "https://arch/th?id=OHR.C_1920x1080.jpg");
    EXPECT_EQ(archive[3].imageUrl, "https://arch/th?id=OHR.D_1920x1080.jpg");

    // A list element that is not an object empties the whole result, even after a good entry,
    // whereas an object with bad fields costs only itself. None of these inputs has an images key,
    // so for the archive parser they cover broken or foreign documents.
    for (const char* bad : {"", "not json", "[]", "{}", R"({"wallpapers":{}})", R"({"wallpapers":[1]})",
                            R"({"wallpapers":[{"date":"20261226","imageUrl":"/a","thumbnailUrl":"/a"},2]})"}) {
        EXPECT_TRUE(bingfeed::parseServerWallpapersJSON(bad, today).empty()) << bad;
        EXPECT_TRUE(bingfeed::parseBingArchiveJSON(bad, "https://arch", today).empty()) << bad;
    }
}

TEST(BingFeed, TodayIsTheDateInUTCPlus8) {
    // 23:30 UTC on 27 December is 07:30 on the 28th in UTC+8.
    EXPECT_EQ(bingfeed::beijingDate(1798414200.0), "20261228");
    EXPECT_EQ(bingfeed::beijingDate(kNoon), "20261227");
    // Eight characters are not enough, the day must exist: 29 February passes in 2024, a leap
    // year, and fails in 2023. A letter in the last place fails too.
    EXPECT_TRUE(bingfeed::isAcceptableDate("20240229", ""));
    EXPECT_FALSE(bingfeed::isAcceptableDate("20230229", ""));
    EXPECT_FALSE(bingfeed::isAcceptableDate("2026121a", ""));
    // The day after the last of the year is in the next year.
    EXPECT_TRUE(bingfeed::isAcceptableDate("20270101", "20261231"));
    // The limit is counted in calendar days, not by subtracting the digits: 20270101 minus
    // 20261231 is 8870, yet it is one day ahead and passes, while this date is two days ahead.
    EXPECT_FALSE(bingfeed::isAcceptableDate("20270102", "20261231"));
}

// A day's image is asked of one address after another: a failed answer or a refused body moves on,
// the first body taken ends the search, and a feed that is gone hears nothing more.
TEST(DailyWallpaperFeed, DownloadTriesEachAddressUntilOneIsTaken) {
    fakes::ManualScheduler scheduler;
    fakes::FakeHttpClient http(scheduler);
    // Held by pointer so that the last part of the test can destroy the feed while a request is
    // under way.
    auto feed = std::make_unique<DailyWallpaperFeed>(&http, kBase, kArchive, [] { return std::string("20261227"); });
    http.respond("http://a/failed", 500, "");
    http.respond("http://a/refused", 200, "refused");
    http.respond("http://a/good", 200, "good");
    http.respond("http://a/unasked", 200, "unasked");
    std::vector<std::string> seen;
    int exhausted = 0;
    // Records each body offered and accepts only "good". The verdict drives the search: true ends
    // it, false moves on to the next address.
    auto download = [&](std::vector<std::string> urls) {
        feed->download(
            std::move(urls), {15.0, 64},
            [&](std::string body, DailyWallpaperFeed::Verdict verdict) {
                seen.push_back(body);
                verdict(body == "good");
            },
            [&] { ++exhausted; });
        // One answer can lead to the next request, whose own answer is then queued for a later
        // pass, so a single pass would not be enough for a list of addresses.
        for (int i = 0; i < 10; ++i) scheduler.runPending();
    };

    download({"http://a/failed", "http://a/refused", "http://a/good", "http://a/unasked"});
    // The 500 answer is absent: a failed request is skipped before the body callback, so that
    // callback judges only successful answers.
    EXPECT_EQ(seen, (std::vector<std::string>{"refused", "good"}));
    EXPECT_EQ(exhausted, 0);
    EXPECT_EQ(http.requestCount("http://a/unasked"), 0);
    // The last request sent is the accepted one, and it carries the 64 given in the download
    // limits.
    EXPECT_EQ(http.requests().back().maximumBytes, 64u);

    seen.clear();
    download({"http://a/failed", "http://a/refused"});
    EXPECT_EQ(seen, std::vector<std::string>{"refused"});
    EXPECT_EQ(exhausted, 1);

    seen.clear();
    // The verdict is ignored here because the body must never arrive: the feed is destroyed before
    // the scheduler runs, so the answer finds nobody to report to.
    feed->download(
        {"http://a/good"}, {15.0, 64}, [&](std::string body, DailyWallpaperFeed::Verdict) { seen.push_back(body); },
        [&] { ++exhausted; });
    feed.reset();
    for (int i = 0; i < 10; ++i) scheduler.runPending();
    EXPECT_TRUE(seen.empty());
    // Still the one call from the list before; a destroyed feed does not report exhaustion either.
    EXPECT_EQ(exhausted, 1);
}

TEST_F(WallpaperTest, RestoresChoicesAndFallsBackQuietly) {
    // Three unusable values: the source name is matched with its case, the preset is unknown and
    // the date has seven digits. Each falls back by itself, to daily, "arch" and no date.
    prefs->set(HomeBackgroundManager::kSourceKey, "PRESET");
    prefs->set(HomeBackgroundManager::kPresetIdKey, "nope");
    prefs->set(HomeBackgroundManager::kBingDateKey, "2026122");
    auto m = make();
    EXPECT_EQ(m->source.get(), WallpaperSource::daily);
    EXPECT_EQ(m->selectedPresetId.get(), "arch");
    EXPECT_FALSE(m->selectedBingDate.get());
    // Falling back changes only the state in memory. The stored value stays until the user makes a
    // choice, as setSource does below.
    EXPECT_EQ(prefs->value(HomeBackgroundManager::kSourceKey)->get<std::string>(), "PRESET");

    m->selectPreset("nope");
    EXPECT_EQ(m->source.get(), WallpaperSource::daily);
    m->setSource(WallpaperSource::none);
    EXPECT_EQ(prefs->value(HomeBackgroundManager::kSourceKey)->get<std::string>(), "none");
    EXPECT_EQ(m->currentImage.get(), nullptr);
}

TEST_F(WallpaperTest, PresetLoadDroppedWhenTheUserMovedOn) {
    fs::create_directories(resources.path / "wallpapers");
    fileio::writeFileAtomically(resources.path / "wallpapers" / "roof.jpg", FakeImageDecoder::image(6000, 4000));
    auto m = make();
    // Previews of the presets are made during launch, before any preset is selected.
    ASSERT_TRUE(m->presetThumbnails.get().contains("roof"));
    EXPECT_EQ(m->presetThumbnails.get().at("roof")->width(), 240);
    // No settle between these two calls: the decode must still be outstanding when the source
    // changes, or there would be no late result to drop.
    m->selectPreset("roof");
    m->setSource(WallpaperSource::none);  // before the decode came back
    settle(*m);
    EXPECT_EQ(m->currentImage.get(), nullptr);
    EXPECT_EQ(m->selectedPresetId.get(), "roof");
    // There is no settle before the check, so the image has to be set within the call. The dropped
    // result was therefore kept in memory, just not shown.
    m->selectPreset("roof");  // from memory now, at once
    ASSERT_NE(m->currentImage.get(), nullptr);
    // Large pictures are scaled down with their proportions kept: 6000 by 4000 at a width of 2880
    // gives 4000 * 2880 / 6000 = 1920.
    EXPECT_EQ(m->currentImage.get()->width(), 2880);
    EXPECT_EQ(m->currentImage.get()->height(), 1920);
    // A preset whose file is missing blanks the wallpaper.
    m->selectPreset("wood");
    settle(*m);
    EXPECT_EQ(m->currentImage.get(), nullptr);
}

TEST_F(WallpaperTest, ImportChecksTheImageBeforeTheOldOneIsReplaced) {
    auto m = make();
    const fs::path good = storage.path / "pick.png", bad = storage.path / "pick.txt";
    fileio::writeFileAtomically(good, FakeImageDecoder::image(1000, 800));
    fileio::writeFileAtomically(bad, "not an image");
    bool ok = false;
    m->importCustomImage(good, [&](bool r) { ok = r; });
    settle(*m);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m->source.get(), WallpaperSource::custom);
    EXPECT_EQ(m->currentImage.get()->width(), 1000);
    // The stored file is byte for byte the picked one, not a re-encoded copy.
    EXPECT_EQ(*fileio::readFile(m->customImageFile()), FakeImageDecoder::image(1000, 800));

    // Moves away from custom first, so that a refused import which still switched the source would
    // be noticed.
    m->setSource(WallpaperSource::none);
    m->importCustomImage(bad, [&](bool r) { ok = r; });
    settle(*m);
    // The flag was true from the first import, so this also proves that the callback runs on
    // failure.
    EXPECT_FALSE(ok);
    EXPECT_EQ(m->source.get(), WallpaperSource::none);
    EXPECT_EQ(*fileio::readFile(m->customImageFile()), FakeImageDecoder::image(1000, 800));
    // A header that gives no size is never decoded.
    fileio::writeFileAtomically(bad, FakeImageDecoder::unsizedImage(10, 10));
    m->importCustomImage(bad, [&](bool r) { ok = r; });
    settle(*m);
    EXPECT_FALSE(ok);

    // The next run shows the imported file.
    m.reset();
    // The source comes back as none because that was the last choice saved. The imported file
    // outlives that choice and loads once custom is selected again.
    auto again = make();
    EXPECT_EQ(again->source.get(), WallpaperSource::none);
    again->setSource(WallpaperSource::custom);
    settle(*again);
    ASSERT_NE(again->currentImage.get(), nullptr);
    EXPECT_EQ(again->currentImage.get()->width(), 1000);
}

TEST_F(WallpaperTest, RefreshFallsBackToTheArchiveAndMergesWithTheCache) {
    // The cached history holds an older copy of one day and a day the feeds no longer list.
    nlohmann::json cache = nlohmann::json::array();
    for (auto [d, t] : {std::pair{"20261226", "old title"}, {"20261201", "kept"}}) {
        BingWallpaperItem i;
        i.date = d, i.title = t, i.imageUrl = "/x", i.thumbnailUrl = "/x";
        cache.push_back(i.toJSON());
    }
    fileio::writeFileAtomically(storage.path / "bing_history_cache.json", cache.dump());
    // The service fails and so does the first archive batch, yet the second batch is still used:
    // one failed batch does not discard the other.
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 500, "");
    http.fail(std::string(kArchive) + bingfeed::kArchiveBatch0Path, HttpError::transport);
    http.respond(std::string(kArchive) + bingfeed::kArchiveBatch1Path, 200,
                 R"({"images":[{"enddate":"20261226","urlbase":"/th?id=B","title":"new title"},
                               {"enddate":"20261220","urlbase":"/th?id=C"}]})");
    auto m = make();
    m->refreshBingHistory(true);
    settle(*m);
    // The union of both sources by day: the 26th is in both and takes the fetched title, the 20th
    // comes from the archive and the 1st survives from the cache alone.
    ASSERT_EQ(m->bingHistory.get().size(), 3u);
    EXPECT_EQ(m->bingHistory.get()[0].title, "new title");
    EXPECT_EQ(m->bingHistory.get()[1].date, "20261220");
    EXPECT_EQ(m->bingHistory.get()[2].title, "kept");
    EXPECT_FALSE(m->isLoadingHistory.get());
    auto written = nlohmann::json::parse(*fileio::readFile(storage.path / "bing_history_cache.json"));
    EXPECT_EQ(written.size(), 3u);

    // A server answer wins and the archive is not asked again.
    http.clearRequests();
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList({serverEntry("20261227")}));
    m->refreshBingHistory(true);
    settle(*m);
    EXPECT_EQ(m->bingHistory.get().front().date, "20261227");
    EXPECT_EQ(http.requestCount(std::string(kArchive) + bingfeed::kArchiveBatch0Path), 0);

    // A service given no wallpaper folder lists none: the archive is asked instead.
    http.clearRequests();
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, R"({"wallpapers":[]})");
    m->refreshBingHistory(true);
    settle(*m);
    EXPECT_EQ(http.requestCount(std::string(kArchive) + bingfeed::kArchiveBatch0Path), 1);
    // The 27th came from the previous refresh. It stays at the front because a refresh adds to the
    // known history and does not replace it.
    EXPECT_EQ(m->bingHistory.get().front().date, "20261227");
}

TEST_F(WallpaperTest, ADayFarAheadInTheCacheCannotFreezeTheRefresh) {
    nlohmann::json cache = nlohmann::json::array();
    for (auto d : {"99991231", "20261220"}) {
        BingWallpaperItem i;
        i.date = d, i.title = "t", i.imageUrl = "/x", i.thumbnailUrl = "/x";
        cache.push_back(i.toJSON());
    }
    fileio::writeFileAtomically(storage.path / "bing_history_cache.json", cache.dump());
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList({serverEntry("20261227")}));
    serveDay("20261227", FakeImageDecoder::image(1920, 1080));
    // Nothing calls for a refresh by hand; launch alone has to start it. Had 99991231 been kept,
    // it would sort first and pass for the newest day, and the history would look up to date.
    auto m = make();
    // The stale newest day (the 20th) asks for a refresh, which brings today's image.
    ASSERT_FALSE(m->bingHistory.get().empty());
    EXPECT_EQ(m->bingHistory.get().front().date, "20261227");
    ASSERT_NE(m->currentImage.get(), nullptr);
    EXPECT_EQ(m->currentImage.get()->width(), 1920);
    EXPECT_TRUE(fs::exists(m->bingFullCacheFile("20261227")));
    // The newest day's picture is stored twice, under its date and in the file for the current
    // daily image, with the same bytes.
    EXPECT_EQ(*fileio::readFile(m->dailyImageFile()), FakeImageDecoder::image(1920, 1080));
}

// The history, the previews, the day's images and an imported picture are all the user's own: no one
// else may read them.
TEST_F(WallpaperTest, EveryFileItWritesIsTheUsersAlone) {
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200,
                 serverList({serverEntry("20261227"), serverEntry("20261226")}));
    serveDay("20261227", FakeImageDecoder::image(1920, 1080));
    serveDay("20261226", FakeImageDecoder::image(1920, 1080));
    const fs::path pick = resources.path / "pick.png";
    // The source is readable by all and lies outside the storage folder. The copy must therefore
    // get its own mode and not inherit 0644, and the walk below does not meet the original.
    fileio::writeFileAtomically(pick, FakeImageDecoder::image(800, 600), 0644);
    auto m = make();
    m->importCustomImage(pick);
    settle(*m);
    ASSERT_TRUE(fs::exists(storage.path / "bing_history_cache.json"));
    ASSERT_TRUE(fs::exists(m->bingThumbCacheFile("20261226")));
    ASSERT_TRUE(fs::exists(m->bingFullCacheFile("20261227")));
    ASSERT_TRUE(fs::exists(m->dailyImageFile()));
    ASSERT_TRUE(fs::exists(m->customImageFile()));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(storage.path)) {
        // Masking with all keeps just the nine read, write and execute bits, so set-id or sticky
        // bits don't disturb the comparison: 0700 for folders, 0600 for files.
        const auto perms = fs::status(e.path()).permissions() & fs::perms::all;
        if (e.is_directory()) {
            EXPECT_EQ(perms, fs::perms::owner_all) << e.path();
        } else {
            EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write) << e.path();
            ++files;
        }
    }
    // The five files asserted above are the minimum, so the loop cannot pass by visiting nothing.
    EXPECT_GE(files, 5);
}

TEST_F(WallpaperTest, SelectingSteppingAndLocking) {
    std::vector<std::string> entries;
    for (auto d : {"20261227", "20261226", "20261225"}) {
        entries.push_back(serverEntry(d));
        // The width encodes the day: "20261227" from index 6 is "27", giving 127. The checks below
        // tell from the width which day's picture is showing.
        serveDay(d, FakeImageDecoder::image(100 + std::stoi(std::string(d).substr(6)), 50));
    }
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList(entries));
    auto m = make();
    ASSERT_EQ(m->bingHistory.get().size(), 3u);
    EXPECT_EQ(m->currentImage.get()->width(), 127);
    EXPECT_EQ(m->activeBingWallpaper()->date, "20261227");

    m->stepBingWallpaper(1);  // from automatic following: the second newest, locked
    settle(*m);
    EXPECT_EQ(m->selectedBingDate.get(), "20261226");
    EXPECT_EQ(prefs->value(HomeBackgroundManager::kBingDateKey)->get<std::string>(), "20261226");
    EXPECT_EQ(m->currentImage.get()->width(), 126);
    // A locked older day's image is cached by day only; the newest-day file keeps today's.
    EXPECT_TRUE(fs::exists(m->bingFullCacheFile("20261226")));
    EXPECT_EQ(*fileio::readFile(m->dailyImageFile()), FakeImageDecoder::image(127, 50));

    // Positive steps go to older days. A step past either end stops at that end: 100 lands on the
    // oldest day, the 25th, and -100 on the newest.
    m->stepBingWallpaper(100);
    settle(*m);
    EXPECT_EQ(m->selectedBingDate.get(), "20261225");
    m->stepBingWallpaper(-100);
    settle(*m);
    EXPECT_EQ(m->selectedBingDate.get(), "20261227");  // stepping always locks

    m->setSource(WallpaperSource::preset);
    // An empty date removes the lock and its stored key, and also switches the source back to
    // daily, so the newest day's picture returns.
    m->selectBingWallpaper(std::string());
    settle(*m);
    EXPECT_FALSE(m->selectedBingDate.get());
    EXPECT_FALSE(prefs->contains(HomeBackgroundManager::kBingDateKey));
    EXPECT_EQ(m->source.get(), WallpaperSource::daily);
    EXPECT_EQ(m->currentImage.get()->width(), 127);
    // Something that is no date is never taken (it would name a cache file).
    m->selectBingWallpaper(std::string("../../x"));
    EXPECT_FALSE(m->selectedBingDate.get());

    // A restart restores the lock.
    m->selectBingWallpaper(std::string("20261225"));
    settle(*m);
    // The first manager is gone before the next is built, so the lock can only come from the
    // preferences.
    m.reset();
    auto again = make();
    EXPECT_EQ(again->selectedBingDate.get(), "20261225");
    EXPECT_EQ(again->currentImage.get()->width(), 125);
}

TEST_F(WallpaperTest, AResultForADayNoLongerSelectedIsDropped) {
    std::vector<std::string> entries;
    for (auto d : {"20261227", "20261226", "20261225"}) entries.push_back(serverEntry(d));
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList(entries));
    serveDay("20261227", FakeImageDecoder::image(127, 50));
    auto m = make();
    // Registered after launch, so at start-up only the 27th has a picture to show.
    serveDay("20261226", FakeImageDecoder::image(126, 50));
    serveDay("20261225", FakeImageDecoder::image(125, 50));
    // The first choice's answer comes back last.
    http.setLatency(Scheduler::Duration(3.0));
    m->selectBingWallpaper(std::string("20261226"));
    // Brings the first choice far enough to send its request while the latency is still 3.0,
    // without moving the clock. The second choice is then made under 0.5, so its answer overtakes
    // the first.
    m->drainBackgroundWork();
    scheduler.runPending();
    m->drainBackgroundWork();
    scheduler.runPending();
    http.setLatency(Scheduler::Duration(0.5));
    m->selectBingWallpaper(std::string("20261225"));
    // Ten rounds of 0.5 come to at least 5.0, past the 3.0 at which the first answer arrives.
    for (int i = 0; i < 10; ++i) {
        scheduler.advance(Scheduler::Duration(0.5));
        settle(*m);
    }
    // Without proof that the 26th was really requested, the width check could pass with no late
    // result to drop.
    ASSERT_EQ(http.requestCount(std::string(kBase) + "/img/20261226.jpg"), 1);
    EXPECT_EQ(m->currentImage.get()->width(), 125);
}

TEST_F(WallpaperTest, CachesArePrunedToTheKnownDays) {
    fs::create_directories(storage.path / "bing_cache");
    // Planted before launch for a day that the served list does not contain. The content doesn't
    // matter, as pruning goes by the day in the name.
    fileio::writeFileAtomically(storage.path / "bing_cache" / "full_20200101.jpg", "x");
    fileio::writeFileAtomically(storage.path / "bing_cache" / "thumb_20200101.jpg", "x");
    std::vector<std::string> entries;
    for (int d = 1; d <= 70; ++d) {
        char date[9];
        // Treats months as 28 days long so that each date exists: d = 28 gives 20260128, d = 29
        // gives 20260201 and d = 70 gives 20260314. The buffer holds eight digits and the
        // terminator.
        std::snprintf(date, sizeof date, "2026%02d%02d", 1 + (d - 1) / 28, 1 + (d - 1) % 28);
        entries.push_back(serverEntry(date));
    }
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList(entries));
    auto m = make();
    // The 70 served days have to reach the limit for this to hold, so raising the constant above
    // 70 means serving more.
    EXPECT_EQ(m->bingHistory.get().size(), HomeBackgroundManager::kMaxHistoryDays);
    EXPECT_FALSE(fs::exists(storage.path / "bing_cache" / "full_20200101.jpg"));
    EXPECT_FALSE(fs::exists(storage.path / "bing_cache" / "thumb_20200101.jpg"));
}

TEST_F(WallpaperTest, WithPersistenceOffNothingIsWritten) {
    http.respond(std::string(kBase) + "/api/wallpapers/bing?limit=30", 200, serverList({serverEntry("20261227")}));
    serveDay("20261227", FakeImageDecoder::image(1920, 1080));
    // Kept in the resource folder, because the storage folder must be found empty at the end.
    const fs::path pick = resources.path / "pick.png";
    fileio::writeFileAtomically(pick, FakeImageDecoder::image(300, 200));
    auto m = make(false);
    // The downloaded picture is shown straight from memory, without any cache file.
    ASSERT_NE(m->currentImage.get(), nullptr);
    // Two more choices that would otherwise leave traces: a selected preset in the preferences and
    // an imported picture in storage.
    m->selectPreset("mountain");
    m->importCustomImage(pick);
    settle(*m);
    EXPECT_EQ(m->source.get(), WallpaperSource::custom);
    EXPECT_EQ(m->currentImage.get()->width(), 300);
    // This covers folders too: not even an empty cache directory may be created.
    EXPECT_TRUE(fs::is_empty(storage.path));
    EXPECT_TRUE(prefs->dictionaryRepresentation().empty());
}

}  // namespace
}  // namespace ostrel
