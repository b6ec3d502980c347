#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/library/LibraryPolicy.h"
#include "core/startpage/FavoritesManager.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(OSTREL_TEST_FIXTURES) / "library" / "favorites";

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ostrel-favorites-XXXXXX";
        path = fs::path(::mkdtemp(tmpl));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A real PNG of the given size (signature, IHDR; the pixel data is not looked at).
std::string pngOfSize(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x06\0\0\0", 5);
    s += std::string(4, '\0');  // CRC, unchecked
    return s;
}

std::vector<std::string> ids(const std::vector<FavoriteItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

std::vector<std::string> childIDs(const FavoriteItem& item) {
    std::vector<std::string> out;
    for (const auto& c : item.children) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(DefaultFavorites, TableHasEveryRowOnce) {
    const auto& rows = FavoritesManager::defaultFavorites();
    ASSERT_EQ(rows.size(), 24u);
    std::set<std::string> seenIDs, seenKeys;
    size_t folders = 0, children = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.sortOrder, static_cast<int64_t>(i));
        EXPECT_TRUE(seenIDs.insert(row.id).second);
        EXPECT_FALSE(row.iconName.empty());
        if (row.isFolder) {
            ++folders;
            EXPECT_TRUE(row.url.empty());
            EXPECT_EQ(row.fullTitle, row.title);
            EXPECT_EQ(row.children.size(), 9u);
            for (const auto& c : row.children) {
                ++children;
                EXPECT_TRUE(seenIDs.insert(c.id).second) << c.id;
                EXPECT_EQ(c.colorHex.size(), 7u);
                // Addresses are the library's identity in sync: no two defaults may share one.
                EXPECT_TRUE(seenKeys.insert(LibraryPolicy::normalizeComparableURL(c.url)).second) << c.url;
            }
        } else {
            EXPECT_TRUE(row.children.empty());
            EXPECT_EQ(row.url.rfind("https://", 0), 0u);
            EXPECT_TRUE(seenKeys.insert(LibraryPolicy::normalizeComparableURL(row.url)).second) << row.url;
        }
    }
    EXPECT_EQ(folders, 6u);
    EXPECT_EQ(children, 54u);

    const std::vector<std::string> expectedOrder = {"folder-design",      "bm-root-google",       "folder-android-dev",
                                                    "folder-ios-dev",     "bm-root-gitmind",      "folder-tools",
                                                    "bm-root-unix-linux", "bm-root-leetcode",     "bm-root-macos-boot",
                                                    "bm-root-searchcode", "bm-root-uitableview",  "bm-root-mvvm",
                                                    "bm-root-swift-book", "bm-root-develop-apps", "bm-root-git-simple",
                                                    "bm-root-coolshell",  "folder-download-res",  "folder-work",
                                                    "bm-root-writing",    "bm-root-json-tool",    "bm-root-baidu",
                                                    "bm-root-dingtalk",   "bm-root-bt-movie",     "bm-root-instagram"};
    EXPECT_EQ(ids(rows), expectedOrder);
    EXPECT_EQ(rows[16].title, "下载&资源");
    EXPECT_EQ(rows[8].title, "Mac OS X: \n启动期间出...");
    EXPECT_EQ(rows[19].title, "JSON在线\n工具 - 在线...");
    EXPECT_EQ(rows[19].fullTitle, "JSON 在线工具 - 在线解析/格式化");
    EXPECT_EQ(rows[15].fullTitle, "酷壳 - coolshell.cn");
    EXPECT_EQ(rows[0].children[8].iconLetter, "\uF8FF");
    EXPECT_EQ(rows[3].children[0].iconLetter, "\uF8FF");
    EXPECT_EQ(rows[3].children[2].iconLetter, "UI");
    EXPECT_EQ(rows[17].children[8].iconLetter, "31");
    EXPECT_EQ(rows[16].children[7].iconLetter, "X");
    EXPECT_EQ(rows[2].children[6],
              FavoriteChild::make("bm-android-7", "WanAndroid 社区", "https://www.wanandroid.com/", "玩", "#009688"));
}

TEST(DefaultFavorites, SeedBuildsTheFirstLibrary) {
    auto seed = FavoritesManager::seedDefaultLibrary();
    EXPECT_EQ(seed.folders.size(), 6u);
    EXPECT_EQ(seed.bookmarks.size(), 54u + 18u);
    EXPECT_EQ(seed.folders[1], BookmarkFolder::make("folder-android-dev", "Android 开发", "fav_android_dev",
                                                    1730000000.0 - 120, std::nullopt, 2, true));

    auto find = [&](const std::string& id) {
        auto it = std::find_if(seed.bookmarks.begin(), seed.bookmarks.end(),
                               [&](const BookmarkEntry& b) { return b.id == id; });
        EXPECT_NE(it, seed.bookmarks.end()) << id;
        return *it;
    };
    auto google = find("bm-root-google");
    EXPECT_FALSE(google.shortTitle.has_value());
    EXPECT_EQ(google, BookmarkEntry::make("bm-root-google", "Google", std::nullopt, "https://www.google.com/",
                                          std::nullopt, 1730000000.0 - 60, std::nullopt, true, "fav_google", "G",
                                          LibraryPolicy::colorHex("Google"), 1));
    auto unix = find("bm-root-unix-linux");
    EXPECT_EQ(unix.shortTitle, "28 个 Unix/\nLinux 的命...");
    EXPECT_EQ(unix.title, "28 个 Unix/Linux 的命令行神器");
    auto child = find("bm-android-2");
    EXPECT_EQ(child.createdAt, 1730000000.0 - 120 - 2);
    EXPECT_EQ(child.updatedAt, child.createdAt);
    EXPECT_EQ(child.sortOrder, 1);
    EXPECT_EQ(child.folderID, "folder-android-dev");
    EXPECT_FALSE(child.isPinnedToStartPage);
    EXPECT_EQ(child.iconLetter, "K");
    EXPECT_EQ(child.colorHex, "#7F52FF");
    EXPECT_TRUE(child.iconName.empty());

    std::set<size_t> shortened;
    const auto& rows = FavoritesManager::defaultFavorites();
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].isFolder && find(rows[i].id).shortTitle) shortened.insert(i);
    EXPECT_EQ(shortened, (std::set<size_t>{6, 8, 9, 10, 12, 13, 14, 15, 19, 22}));

    // Table order, children where their folder stands.
    EXPECT_EQ(seed.bookmarks[0].id, "bm-design-1");
    EXPECT_EQ(seed.bookmarks[9].id, "bm-root-google");
    EXPECT_EQ(seed.bookmarks[10].id, "bm-android-1");

    // The tiles of a freshly seeded library are the built-in table itself.
    EXPECT_EQ(FavoritesManager::rebuildItems(seed.folders, seed.bookmarks), rows);
    EXPECT_EQ(FavoritesManager::seedDefaultLibrary().bookmarks, seed.bookmarks);
}

TEST(FavoritesManager, TilesFollowThePinAndOrderRules) {
    auto folders =
        decodeBookmarkFolderList(nlohmann::json::parse(fileio::readFile(kFixtures / "bookmark_folders.json").value()),
                                 0);
    auto bookmarks =
        decodeBookmarkEntryList(nlohmann::json::parse(fileio::readFile(kFixtures / "bookmarks.json").value()), 0);
    ASSERT_EQ(folders.skippedCount + bookmarks.skippedCount, 0u);
    auto tiles = FavoritesManager::rebuildItems(folders.items, bookmarks.items);

    // Unpinned folders, their bookmarks, bookmarks of missing folders and unpinned ones show nowhere;
    // equal sortOrder is broken by id.
    EXPECT_EQ(ids(tiles), (std::vector<std::string>{"r-a", "fo-empty", "fo-pinned", "r-b", "r-c"}));

    EXPECT_EQ(tiles[0], FavoriteItem::make("r-a", "Short\nTwo", "Full title", "https://a.example/", false, "", {}, 0));
    EXPECT_EQ(tiles[1], FavoriteItem::make("fo-empty", "Empty", std::nullopt, "", true, "folder.fill", {}, 2));
    EXPECT_EQ(tiles[4], FavoriteItem::make("r-c", "same.example", "same.example", "https://same.example/", false,
                                           "fav_google", {}, 5));

    const auto& pinned = tiles[2];
    EXPECT_TRUE(pinned.isFolder);
    EXPECT_EQ(pinned.title, "Pinned");
    EXPECT_EQ(pinned.fullTitle, "Pinned");
    EXPECT_EQ(pinned.iconName, "fav_tools");
    // sortOrder first, newer first on a tie, library order when both tie.
    EXPECT_EQ(childIDs(pinned), (std::vector<std::string>{"c-first", "c-tie-new", "c-late", "c-tie-old", "c-same-a",
                                                          "c-same-b", "c-noname"}));
    EXPECT_EQ(pinned.children[2], FavoriteChild::make("c-late", "Late", "https://late.example/", "Q", "#111111"));
    EXPECT_EQ(pinned.children[6].title, "nameless.example");
    EXPECT_EQ(pinned.children[6].iconLetter, "N");
}

TEST(FavoritesManager, TileTitlesAreTrimmedWhileTheRecordKeepsWhatIsStored) {
    auto b = BookmarkEntry::make("b-1", "Full", std::string("  邮箱 \n"), "https://mail.example/", std::nullopt, 1, 1,
                                 true, "", "M", "#123456", 0);
    auto tiles = FavoritesManager::rebuildItems({}, {b});
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].title, "邮箱");
    EXPECT_EQ(b.shortTitle.value(), "  邮箱 \n");
}

TEST(FavoritesManager, ChildLetterRulesAndRecordDefaults) {
    BookmarkFolder folder = BookmarkFolder::make("F", "F", "folder.fill", 1, std::nullopt, 0, true);
    BookmarkEntry noTitle;  // fields set directly: no initialiser fills the letter
    noTitle.id = "n";
    noTitle.url = "https://host.example/x";
    noTitle.folderID = "F";
    BookmarkEntry nothing = noTitle;
    nothing.id = "z";
    nothing.url = "";
    auto tiles = FavoritesManager::rebuildItems({folder}, {noTitle, nothing});
    ASSERT_EQ(tiles.size(), 1u);
    ASSERT_EQ(tiles[0].children.size(), 2u);
    EXPECT_EQ(tiles[0].children[0].title, "host.example");
    EXPECT_EQ(tiles[0].children[0].iconLetter, "H");
    EXPECT_EQ(tiles[0].children[1].title, "");
    EXPECT_EQ(tiles[0].children[1].iconLetter, "");

    EXPECT_EQ(FavoriteChild::make("a", "ébc", "u", "", "#000000").iconLetter, "é");  // not upper-cased
    EXPECT_EQ(FavoriteItem::make("a", "T", std::nullopt, "", false, "", {}, 0).fullTitle, "T");
    EXPECT_TRUE(FavoritesManager::rebuildItems({}, {}).empty());
}

TEST(FavoritesManager, SyncPublishesOnceAndResetRestoresTheDefaults) {
    fakes::ScopedManualScheduler main;
    FavoritesManager manager("", main.scheduler, false);
    EXPECT_EQ(manager.items.get(), FavoritesManager::defaultFavorites());
    int changes = 0;
    ScopedConnection c = manager.items.observe([&](const std::vector<FavoriteItem>&) { ++changes; });
    BookmarkEntry b = BookmarkEntry::make("b", "Bee", std::nullopt, "https://bee.example/", std::nullopt, 1,
                                          std::nullopt, true, "", "", "", 0);
    manager.sync({}, {b});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ids(manager.items.get()), std::vector<std::string>{"b"});
    manager.resetToDefaults();
    EXPECT_EQ(manager.items.get(), FavoritesManager::defaultFavorites());
}

TEST(FavoritesManager, IconImagesAreReadOnceAndMissesAreLookedUpAgain) {
    fakes::ScopedManualScheduler main;
    fakes::FakeImageDecoder decoder;
    TempDir res;
    FavoritesManager manager(res.path, main.scheduler, false, &decoder);
    EXPECT_EQ(manager.iconImage(""), nullptr);
    EXPECT_EQ(manager.iconImage("fav_new"), nullptr);

    ASSERT_TRUE(
        fileio::writeFileAtomically(res.path / "favorites" / "fav_new.png", fakes::FakeImageDecoder::image(64, 48)));
    auto image = manager.iconImage("fav_new");  // a miss was not cached
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    ASSERT_NE(image->image, nullptr);
    fileio::removeFile(res.path / "favorites" / "fav_new.png");
    EXPECT_EQ(manager.iconImage("fav_new"), image);  // cached for good

    // Top-level resources are the second place looked at. A file that only starts like a PNG, one
    // whose header gives no size, and a huge one are decoded (bounded) or refused, never trusted.
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / "fav_top.png", fakes::FakeImageDecoder::image(1, 2)));
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / "favorites" / "fav_text.png", pngOfSize(64, 64)));
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / "favorites" / "fav_nosize.png",
                                            fakes::FakeImageDecoder::unsizedImage(8, 8)));
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / "favorites" / "fav_big.png",
                                            fakes::FakeImageDecoder::image(30000, 20000)));
    EXPECT_NE(manager.iconImage("fav_top"), nullptr);
    EXPECT_EQ(manager.iconImage("fav_text"), nullptr);
    EXPECT_EQ(manager.iconImage("fav_nosize"), nullptr);
    ASSERT_NE(manager.iconImage("fav_big"), nullptr);
    EXPECT_EQ(manager.iconImage("fav_big")->width, FavoritesManager::kIconPixels);
}

TEST(FavoritesManager, IconNamesAreResourceNamesOnly) {
    fakes::ScopedManualScheduler main;
    fakes::FakeImageDecoder decoder;
    TempDir res;
    ASSERT_TRUE(
        fileio::writeFileAtomically(res.path / "favorites" / "ok-1.2_x.png", fakes::FakeImageDecoder::image(4, 4)));
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / ".hidden.png", fakes::FakeImageDecoder::image(4, 4)));
    ASSERT_TRUE(fileio::writeFileAtomically(res.path / "favorites" / "a b.png", fakes::FakeImageDecoder::image(4, 4)));
    FavoritesManager manager(res.path / "favorites" / "..", main.scheduler, false, &decoder);
    EXPECT_NE(manager.iconImage("ok-1.2_x"), nullptr);
    for (const char* bad :
         {"../favorites/ok-1.2_x", "favorites/ok-1.2_x", ".hidden", "a b", "..", "/etc/passwd", "ok\\x", "ok\n"})
        EXPECT_EQ(manager.iconImage(bad), nullptr) << bad;
}

TEST(FavoritesManager, PreloadHandsTheDefaultIconsToTheMainThread) {
    fakes::ScopedManualScheduler main;
    fakes::FakeImageDecoder decoder;
    TempDir res;
    ASSERT_TRUE(
        fileio::writeFileAtomically(res.path / "favorites" / "fav_google.png", fakes::FakeImageDecoder::image(8, 8)));
    ASSERT_TRUE(
        fileio::writeFileAtomically(res.path / "favorites" / "fav_work.png", fakes::FakeImageDecoder::image(9, 9)));
    FavoritesManager manager(res.path, main.scheduler, true, &decoder);
    manager.waitForIconPreload();
    fs::remove_all(res.path / "favorites");               // from here on only the cache can answer
    EXPECT_EQ(manager.iconImage("fav_google"), nullptr);  // not handed over until the main thread runs
    main.scheduler.runPending();
    ASSERT_NE(manager.iconImage("fav_google"), nullptr);
    EXPECT_EQ(manager.iconImage("fav_work")->width, 9);
    EXPECT_EQ(manager.iconImage("fav_baidu"), nullptr);
}

TEST(FavoritesManager, EveryDefaultIconShipsAsASmallPNG) {
    // Decoding them for real is the window's test; here: each default names a shipped PNG file.
    for (const auto& row : FavoritesManager::defaultFavorites()) {
        if (row.iconName.empty()) continue;
        EXPECT_TRUE(FavoritesManager::isResourceName(row.iconName)) << row.iconName;
        auto bytes = fileio::readFile(paths::resourceDirectory() / "favorites" / (row.iconName + ".png"));
        ASSERT_TRUE(bytes) << row.iconName;
        EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << row.iconName;
        EXPECT_EQ(pngOfSize(64, 64).substr(16, 8), bytes->substr(16, 8)) << row.iconName;
        EXPECT_LT(bytes->size(), 8192u) << row.iconName;
    }
}
