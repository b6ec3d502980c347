// The start page in a real window: the default tiles with their icons, the daily image from a feed
// on 127.0.0.1, adding a bookmark through the page's popover, a folder tile's popover, and a preset
// and an imported image that are still chosen after the wallpaper manager starts again.
#include "core/foundation/FileIO.h"
#include "core/settings/FilePreferencesDomain.h"
#include "core/startpage/BingWallpaperItem.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/WidgetQueries.h"
#include "integration/support/TestImages.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "ui/model/FavoritesGridLayout.h"
#include "ui/startpage/StartPageView.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Searches the widget tree afresh on each call, so a count polled in `runUntil` follows the page
// as it redraws. The pointers are good only until the page next rebuilds its tiles. The order of
// the result matters too: the grid test takes a tile's index as its place in the grid.
std::vector<GtkWidget*> tiles(GtkWidget* page) {
    std::vector<GtkWidget*> out;
    collect(
        page, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "sp-tile"); }, out);
    return out;
}

// One run of the wallpaper manager over a directory. Building a second one on the same directory
// plays the part of a restart, since the two share nothing but `preferences.json` and the files
// under `app`.
struct Wallpaper {
    // `env` takes the addresses of `http` and `decoder`, so both must outlive this object; the
    // tests declare them first. The account service and the archive get the same origin, which
    // sends both to the local server.
    Wallpaper(const fs::path& dir, const std::string& origin, gtk::SoupHttpClient& http, const ImageDecoder& decoder) {
        prefs = std::make_shared<FilePreferencesDomain>(dir / "preferences.json");
        HomeBackgroundManager::Environment env;
        env.storageDirectory = dir / "app";
        env.resourceDirectory = OSTREL_RESOURCE_DIR;
        env.scheduler = &Scheduler::main();
        env.http = &http;
        env.decoder = &decoder;
        env.preferences = prefs;
        env.accountServiceBase = origin;
        env.archiveOrigin = origin;
        manager = std::make_unique<HomeBackgroundManager>(std::move(env));
    }
    // The order counts: background work ends while the manager still exists, then the manager
    // goes, and the preferences are synchronized last so that nothing it set on its way out is
    // missed. The next `Wallpaper` on the directory depends on this being finished.
    ~Wallpaper() {
        manager->drainBackgroundWork();
        manager.reset();
        prefs->synchronize();
    }
    std::shared_ptr<PreferencesDomain> prefs;
    std::unique_ptr<HomeBackgroundManager> manager;
};

// GTK itself keeps a toplevel window alive, so the caller must end it with `gtk_window_destroy`.
// The tests do so while the view and its manager still exist.
GtkWidget* showPage(ui::startpage::StartPageView& view) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 860);
    gtk_window_set_child(GTK_WINDOW(window), view.widget());
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

// Gives the image's own width in pixels, not the width it is drawn at, so a test can tell from the
// number which image is showing. A missing picture, a hidden one and one without a paintable all
// give 0.
int pictureWidth(GtkWidget* page) {
    GtkWidget* pic = findNamed(page, "wallpaper");
    if (!pic || !gtk_widget_get_visible(pic)) return 0;
    GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(pic));
    return p ? gdk_paintable_get_intrinsic_width(p) : 0;
}

// Position and size of `w` in the coordinates of `root`. When GTK can't relate the two widgets the
// test is marked as failed and the zero rectangle comes back; a fatal assertion can't be used in a
// function that returns a value.
graphene_rect_t boundsIn(GtkWidget* w, GtkWidget* root) {
    graphene_rect_t r{};
    EXPECT_TRUE(gtk_widget_compute_bounds(w, root, &r));
    return r;
}

// The first match in the order `collect` visits the tree, or null when there is none.
GtkWidget* withClass(GtkWidget* root, const char* cssClass) {
    std::vector<GtkWidget*> out;
    collect(
        root, [&](GtkWidget* w) { return gtk_widget_has_css_class(w, cssClass); }, out);
    return out.empty() ? nullptr : out.front();
}

// The text must match exactly and the label must be mapped, so one inside a hidden parent counts
// as absent. That lets the tests use `!hasLabel` for texts that are merely hidden. A null root
// gives false.
bool hasLabel(GtkWidget* root, const std::string& text) {
    std::vector<GtkWidget*> out;
    if (root)
        collect(
            root,
            [&](GtkWidget* w) {
                return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && text == gtk_label_get_text(GTK_LABEL(w));
            },
            out);
    return !out.empty();
}

// The feed of two days, today and yesterday, with their images, on a local server.
struct TwoDayFeed {
    // The dates are worked out once and used by both the feed and the test, so the two agree even
    // if midnight passes during the run. The routes are registered before the server starts, and
    // the feed's handler reads the dates through `this`, so the object has to stay where it was
    // built.
    TwoDayFeed() {
        const auto now = Scheduler::main().wallNow();
        today = bingfeed::beijingDate(now);
        // 24 * 3600 is 86400 seconds, one whole day. Beijing time has no daylight saving, so this
        // lands on the previous date at any hour.
        yesterday = bingfeed::beijingDate(now - 24 * 3600);
        server.http().Get("/api/wallpapers/bing", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"wallpapers":[{"date":")" + today +
                                R"(","title":"今日","imageUrl":"/img/day.jpg","thumbnailUrl":"/img/thumb.jpg"},)"
                                R"({"date":")" +
                                yesterday +
                                R"(","title":"昨日","imageUrl":"/img/day.jpg","thumbnailUrl":"/img/thumb.jpg"}]})",
                            "application/json");
        });
        server.http().Get("/img/day.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(jpeg(1600, 900, 0x3366aaff), "image/jpeg");
        });
        server.http().Get("/img/thumb.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(jpeg(400, 240, 0x3366aaff), "image/jpeg");
        });
        server.start();
    }
    TestServer server;
    std::string today, yesterday;
};

// A click's effect at once: activating a button clicks it only after a moment, and the panel may
// have replaced it by then (a thumbnail arriving redraws it).
void clicked(GtkWidget* button) {
    // On null this fails the test but returns from this helper alone; the calling test carries on
    // with its next line.
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
}

// A directory for one test. Declared before the `Wallpaper` that uses it, it is destroyed after
// it, when the manager has finished its work and the preferences are synchronized.
struct TempDir {
    TempDir() {
        // `mkdtemp` writes the generated name over the six X's, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ostrel-startpage-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code `remove_all` reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

}  // namespace

// The three blocks stand for three runs of the browser over one directory: the first chooses a
// preset, the second finds it and imports an image, the third finds the import. A block must end
// before the next begins, because the destructor of its `Wallpaper` settles what the next one
// reads. The session, server and HTTP client last through all three.
TEST(StartPage, TilesDailyImagePopoversAndWallpapersThatSurviveARestart) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    const std::string today = bingfeed::beijingDate(Scheduler::main().wallNow());
    TestServer server;
    // The widths serve as labels: 1920 for the day's image, 400 for its thumbnail and 800 for the
    // import later on. If the page showed the thumbnail in place of the full image, the wait for
    // 1920 would fail.
    const std::string dayImage = jpeg(1920, 1080, 0x3366aaff);
    server.http().Get("/api/wallpapers/bing", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"wallpapers":[{"date":")" + today +
                            R"(","title":"本地","imageUrl":"/img/day.jpg","thumbnailUrl":"/img/thumb.jpg"}]})",
                        "application/json");
    });
    server.http().Get("/img/day.jpg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(dayImage, "image/jpeg");
    });
    server.http().Get("/img/thumb.jpg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(jpeg(400, 240, 0x3366aaff), "image/jpeg");
    });
    server.start();
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});

    LiveSession live;
    char tmpl[] = "/tmp/ostrel-startpage-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::string origin = server.url("");
    {
        Wallpaper wallpaper(dir, origin, http, decoder);
        ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
        GtkWidget* window = showPage(view);
        GtkWidget* page = view.widget();

        // The 24 default tiles, each with its favourite image, and the daily image from the feed.
        ASSERT_TRUE(runUntil([&] { return tiles(page).size() == 24; }));
        for (GtkWidget* tile : tiles(page)) {
            std::vector<GtkWidget*> pictures;
            collect(
                tile,
                [](GtkWidget* w) {
                    // An image that is empty or set from an icon name has a different storage
                    // type, so a tile that fell back to one of those isn't counted.
                    return GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_PAINTABLE;
                },
                pictures);
            EXPECT_EQ(pictures.size(), 1u) << gtk_widget_get_tooltip_text(tile);
        }
        ASSERT_TRUE(runUntil([&] { return pictureWidth(page) == 1920; }));
        // There is no wait here: by the time the picture is on screen, the full image must already
        // be in the cache under today's date.
        EXPECT_TRUE(fs::exists(wallpaper.manager->bingFullCacheFile(today)));
        if (const char* shot = std::getenv("OSTREL_STARTPAGE_SCREENSHOT")) {
            runUntil([] { return false; }, 0.5);  // lets the frame settle for the screenshot
            std::system(("import -window root " + std::string(shot)).c_str());
        }

        // Adding a bookmark from the page's popover makes a tile.
        gtk_widget_activate(findNamed(page, "添加书签"));
        GtkWidget* add = nullptr;
        // The assignment inside the condition keeps the widget found by the last poll, so `add` is
        // set once the wait succeeds. Being present isn't enough; the popover must also be visible
        // before its fields are used.
        ASSERT_TRUE(
            runUntil([&] { return (add = findNamed(page, "add-bookmark-popover")) && gtk_widget_get_visible(add); }));
        auto fields = entries(add);
        ASSERT_EQ(fields.size(), 2u);
        gtk_editable_set_text(GTK_EDITABLE(fields[0]), "Example");
        gtk_editable_set_text(GTK_EDITABLE(fields[1]), "  example.org  ");
        gtk_widget_activate(buttonLabelled(add, "添加"));
        ASSERT_TRUE(runUntil([&] { return tiles(page).size() == 25; }));
        auto added = live.session->bookmarkForURL("https://example.org");
        ASSERT_TRUE(added);
        EXPECT_TRUE(added->isPinnedToStartPage);
        EXPECT_TRUE(findNamed(page, "tile-" + added->id));

        // A folder tile opens its popover, listing its bookmark.
        auto folder = live.session->createBookmarkFolder("阅读", "folder.fill");
        ASSERT_TRUE(folder);
        live.session->addBookmark("https://read.example/", "Read", folder->id, false, std::nullopt, std::nullopt,
                                  std::nullopt);
        GtkWidget* folderTile = nullptr;
        // The folder was created through the session, not the page, so its tile appears only if
        // the page follows changes to the bookmarks.
        ASSERT_TRUE(runUntil([&] { return (folderTile = findNamed(page, "tile-" + folder->id)) != nullptr; }));
        gtk_widget_activate(folderTile);
        GtkWidget* popover = nullptr;
        ASSERT_TRUE(
            runUntil([&] { return (popover = findNamed(page, "folder-popover")) && gtk_widget_get_visible(popover); }));
        std::vector<GtkWidget*> labels;
        collect(
            popover,
            [](GtkWidget* w) {
                return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "read.example";
            },
            labels);
        EXPECT_EQ(labels.size(), 1u);
        EXPECT_TRUE(buttonLabelled(popover, "全部在新标签页中打开"));
        gtk_popover_popdown(GTK_POPOVER(popover));

        // A preset chosen in the picker replaces the daily image.
        gtk_widget_activate(findNamed(page, "wallpaper-button"));
        GtkWidget* preset = nullptr;
        ASSERT_TRUE(runUntil([&] { return (preset = findNamed(page, "preset-roof")) != nullptr; }));
        // The archive is the account service's.
        std::vector<GtkWidget*> archive;
        // `rfind(text, 0) == 0` tests for a prefix. Finding the label by its beginning and then
        // comparing the whole text makes a wrong ending show up in the failure message.
        collect(
            page,
            [](GtkWidget* w) {
                return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).rfind("往期必应壁纸", 0) == 0;
            },
            archive);
        ASSERT_EQ(archive.size(), 1u);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(archive[0])), "往期必应壁纸 (Ostrel浏览器账号服务云端归档)");
        gtk_widget_activate(preset);
        // The width alone proves nothing here, as the daily image is also 1920 wide. The source
        // has to have changed as well, and the manager must hold a decoded image.
        ASSERT_TRUE(runUntil([&] {
            return wallpaper.manager->source.get() == WallpaperSource::preset && pictureWidth(page) == 1920 &&
                   wallpaper.manager->currentImage.get() != nullptr;
        }));
        gtk_window_destroy(GTK_WINDOW(window));
    }
    {
        // After a restart the preset is still chosen; an imported image then replaces it.
        Wallpaper wallpaper(dir, origin, http, decoder);
        // The choice is read before the main loop has run, so it must be restored while the
        // manager is being constructed. The image itself may come later and is waited for.
        EXPECT_EQ(wallpaper.manager->source.get(), WallpaperSource::preset);
        EXPECT_EQ(wallpaper.manager->selectedPresetId.get(), "roof");
        ASSERT_TRUE(runUntil([&] { return wallpaper.manager->currentImage.get() != nullptr; }));
        const fs::path pick = dir / "pick.jpg";
        ASSERT_TRUE(fileio::writeFileAtomically(pick, jpeg(800, 600, 0xaa3333ff)));
        // Stays false while the import runs and also when it reports failure, so a failed import
        // ends the wait below by timeout.
        bool imported = false;
        wallpaper.manager->importCustomImage(pick, [&](bool ok) { imported = ok; });
        ASSERT_TRUE(runUntil([&] { return imported; }));
        EXPECT_EQ(wallpaper.manager->currentImage.get()->width(), 800);
    }
    {
        Wallpaper wallpaper(dir, origin, http, decoder);
        EXPECT_EQ(wallpaper.manager->source.get(), WallpaperSource::custom);
        ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
        GtkWidget* window = showPage(view);
        EXPECT_TRUE(runUntil([&] { return pictureWidth(view.widget()) == 800; }));
        gtk_window_destroy(GTK_WINDOW(window));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Tiles keep a 60 × 60 icon over a title of at most two lines in a 74-wide frame, and the grid takes
// as many columns as its width holds: twelve on a wide page, fewer on the narrowest window, every
// tile, pill and the search box inside the page.
TEST(StartPage, TileSizesAndGridColumnsAtWideAndNarrowWidths) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    TestServer server;
    server.start();
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});
    LiveSession live;
    TempDir dir;
    Wallpaper wallpaper(dir.path, server.url(""), http, decoder);
    wallpaper.manager->setSource(WallpaperSource::none);
    // A bookmark without a favourite image gets the letter tile.
    live.session->addBookmark("https://letter.example/", "Letter", std::nullopt, true, std::nullopt, std::nullopt,
                              std::nullopt);

    // Each width gets a new view and window over the same session and manager. `SCOPED_TRACE` adds
    // the width to any failure inside the loop.
    for (int width : {1200, 700}) {
        SCOPED_TRACE(width);
        ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), width, 860);
        gtk_window_set_child(GTK_WINDOW(window), view.widget());
        gtk_window_present(GTK_WINDOW(window));
        GtkWidget* page = view.widget();
        // 24 default tiles and the "Letter" bookmark make 25. The width is waited for too, since a
        // window has no size until it has been laid out, and every measurement below depends on
        // it.
        ASSERT_TRUE(runUntil([&] { return tiles(page).size() == 25 && gtk_widget_get_width(page) == width; }));
        // The condition is never true, so this just keeps the main loop running for a while and
        // lets the layout settle. Its result is ignored on purpose.
        runUntil([] { return false; }, 0.3);

        GtkWidget* grid = findNamed(page, "favorites-grid");
        ASSERT_TRUE(grid);
        const auto section = boundsIn(gtk_widget_get_parent(grid), page);
        // The section keeps 48 free in all and stops growing at 940: a width of 1200 would leave
        // 1152, so 940 applies, while 700 leaves 652.
        const double sectionWidth = std::min(940.0, width - 48.0);
        EXPECT_NEAR(section.size.width, sectionWidth, 1);
        EXPECT_NEAR(section.origin.x + section.size.width / 2, width / 2.0, 1);
        // The positions below are checked against the layout model's own columns. The fixed counts
        // of 12 and 8 keep that from being circular, because a change in the model fails here.
        const auto columns = ui::favoritesGridColumns(sectionWidth);
        EXPECT_EQ(columns.count, width == 1200 ? 12 : 8);

        const auto all = tiles(page);
        std::set<int> firstRow;
        const double top = boundsIn(all.front(), page).origin.y;
        for (size_t i = 0; i < all.size(); ++i) {
            GtkWidget* tile = all[i];
            SCOPED_TRACE(gtk_widget_get_tooltip_text(tile));
            const auto b = boundsIn(tile, page);
            // Tiles whose top is within one pixel of the first tile's belong to the first row. The
            // 25 tiles should fall into rows of 12, 12 and 1, or 8, 8, 8 and 1, so the first row
            // is full in both cases and its size equals the column count.
            if (std::abs(b.origin.y - top) < 1) firstRow.insert(static_cast<int>(i));
            EXPECT_GE(b.origin.x, 0);
            EXPECT_LE(b.origin.x + b.size.width, width);
            GtkWidget* icon = withClass(tile, "sp-tile-icon");
            ASSERT_TRUE(icon);
            const auto ib = boundsIn(icon, page);
            EXPECT_EQ(ib.size.width, 60);
            EXPECT_EQ(ib.size.height, 60);
            // Each icon sits on its column, the columns starting at the section's leading edge.
            const int column = static_cast<int>(i % static_cast<size_t>(columns.count));
            // The index modulo the count gives the column: tile 13 is in column 1 of twelve, or
            // column 5 of eight. Half of what the icon leaves free is the offset within the
            // column, so a column 74 wide would put the icon 7 in.
            EXPECT_NEAR(ib.origin.x, section.origin.x + columns.x(column) + (columns.width - 60) / 2, 1);
            GtkWidget* title = withClass(tile, "sp-tile-title");
            ASSERT_TRUE(title);
            EXPECT_EQ(gtk_widget_get_width(title), 74);
            // 28 for two lines of Latin; the CJK fallback font's taller lines take up to 30.
            EXPECT_LE(gtk_widget_get_height(title), 30);
            // The label's layout is counted after wrapping and shortening, so this is the number
            // of lines really drawn.
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(title));
            EXPECT_LE(pango_layout_get_line_count(layout), 2);
        }
        EXPECT_EQ(firstRow.size(), static_cast<size_t>(columns.count));

        // A shortened title keeps its own line break, and no more than its two lines.
        GtkWidget* unix = findNamed(page, "tile-bm-root-unix-linux");
        ASSERT_TRUE(unix);
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(withClass(unix, "sp-tile-title")));
        // Fatal, because the line read next must exist.
        ASSERT_EQ(pango_layout_get_line_count(layout), 2);
        PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
        // `start_index` and `length` count bytes in the layout's UTF-8 text, which is why they can
        // cut a `std::string` even with a Chinese character in the line. The line belongs to the
        // layout and isn't freed here.
        EXPECT_EQ(
            std::string(pango_layout_get_text(layout) + first->start_index, first->length).rfind("28 个 Unix/", 0), 0u);
        EXPECT_EQ(gtk_widget_get_width(withClass(findNamed(page, "tile-folder-design"), "sp-tile-icon")), 60);

        // The header's pills end at the section's trailing edge; the search box is centred.
        const auto manage = boundsIn(findNamed(page, "管理书签"), page);
        EXPECT_NEAR(manage.origin.x + manage.size.width, section.origin.x + section.size.width, 1);
        const auto search = boundsIn(withClass(page, "sp-search"), page);
        // Both widths reach the limit of 480, as 1152 and 652 are larger. What differs between the
        // two passes is the centre, at 600 and at 350.
        EXPECT_NEAR(search.size.width, std::min(480.0, width - 48.0), 1);
        EXPECT_NEAR(search.origin.x + search.size.width / 2, width / 2.0, 1);
        // The width goes into the name, so the second picture doesn't overwrite the first.
        if (const char* shot = std::getenv("OSTREL_STARTPAGE_SCREENSHOT"))
            std::system(("import -window root " + std::string(shot) + "-" + std::to_string(width) + ".png").c_str());
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

// The picker redraws from the source and the chosen preset too: a past day locked, then a preset
// chosen, then no image: the daily row gives up its badge and mark, the choice moves along.
TEST(StartPage, WallpaperPickerFollowsTheSourceAndThePreset) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    TwoDayFeed feed;
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});
    LiveSession live;
    TempDir dir;
    Wallpaper wallpaper(dir.path, feed.server.url(""), http, decoder);
    ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
    GtkWidget* window = showPage(view);
    GtkWidget* page = view.widget();
    auto& m = *wallpaper.manager;
    // Both days must be in the history before yesterday's is selected below.
    ASSERT_TRUE(runUntil([&] { return m.bingHistory.get().size() == 2; }));

    gtk_widget_activate(findNamed(page, "wallpaper-button"));
    // Looked up again on each use, because a redraw may replace the widgets and leave an older
    // pointer dangling.
    auto picker = [&] { return findNamed(page, "wallpaper-picker"); };
    // A null widget counts as not chosen. `!chosen(...)` therefore also holds when the widget
    // isn't there at all, whereas the positive checks need it to exist.
    auto chosen = [&](GtkWidget* w) { return w && gtk_widget_has_css_class(w, "sp-chosen"); };
    ASSERT_TRUE(
        runUntil([&] { return picker() && gtk_widget_get_visible(picker()) && hasLabel(picker(), "自动更新"); }));

    // Chosen through the manager and not by a click, so the picker has to notice the change by
    // itself.
    m.selectBingWallpaper(feed.yesterday);
    ASSERT_TRUE(runUntil([&] { return hasLabel(picker(), "往期锁定") && hasLabel(picker(), "恢复今日自动"); }));

    const std::string second = HomeBackgroundManager::presets()[1].id;
    ASSERT_TRUE(findNamed(page, "preset-" + second));
    clicked(findNamed(page, "preset-" + second));
    // All the conditions are polled together since the redraw may come some turns of the loop
    // after the source has changed. They have to hold at the same moment: the new preset marked,
    // the daily row without its mark, its badge and its resume button.
    EXPECT_TRUE(runUntil([&] {
        return m.source.get() == WallpaperSource::preset && chosen(findNamed(page, "preset-" + second)) &&
               !chosen(findNamed(page, "wallpaper-daily")) && !hasLabel(picker(), "往期锁定") &&
               !hasLabel(picker(), "恢复今日自动") && hasLabel(picker(), "每日自动获取官方高清风光，支持切换往期壁纸");
    }));

    const std::string first = HomeBackgroundManager::presets()[0].id;
    // Moving from one preset to another leaves the source at `preset`, so only the preset's id
    // changes. A picker that listened to the source alone would keep its mark on the second
    // preset.
    m.selectPreset(first);
    EXPECT_TRUE(runUntil(
        [&] { return chosen(findNamed(page, "preset-" + first)) && !chosen(findNamed(page, "preset-" + second)); }));

    clicked(buttonLabelled(picker(), "无背景 (纯色)"));
    EXPECT_TRUE(runUntil([&] {
        return m.source.get() == WallpaperSource::none && chosen(buttonLabelled(picker(), "无背景 (纯色)")) &&
               !chosen(findNamed(page, "preset-" + first));
    }));
    // The locked day is remembered for later.
    EXPECT_EQ(m.selectedBingDate.get(), std::optional<std::string>(feed.yesterday));
    gtk_window_destroy(GTK_WINDOW(window));
}

// The search box's dropdown is the address field's list: section headers, icon tiles and source
// badges over the page's own rows, at most eight, in the window's colours even over a wallpaper.
TEST(StartPage, SearchDropdownIsTheOmniboxList) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    TestServer server;
    server.start();
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});
    LiveSession live;
    TempDir dir;
    Wallpaper wallpaper(dir.path, server.url(""), http, decoder);
    wallpaper.manager->selectPreset("roof");
    ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
    GtkWidget* window = showPage(view);
    GtkWidget* page = view.widget();
    // The colour check further down means something only once the page has its wallpaper look, so
    // that comes first.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_has_css_class(page, "sp-wall"); }));

    GtkWidget* entry = findNamed(page, "start-search");
    ASSERT_TRUE(entry);
    gtk_widget_grab_focus(entry);
    gtk_editable_set_text(GTK_EDITABLE(entry), "g");
    GtkWidget* panel = nullptr;
    // The label shows that the results are in, and a width above 0 that the list has been laid
    // out; the comparison of widths below needs both. The order of the conditions keeps the inner
    // lookup from running on a null or hidden panel.
    ASSERT_TRUE(runUntil([&] {
        panel = withClass(page, "omnibox-panel");
        return panel && gtk_widget_get_visible(panel) && hasLabel(panel, "常访与收藏域名 (Host)") &&
               gtk_widget_get_width(withClass(panel, "omnibox-dropdown")) > 0;
    }));
    EXPECT_TRUE(hasLabel(panel, "历史记录与收藏夹完整链接"));
    std::vector<GtkWidget*> rows, separators, badges, tilesShown;
    collect(
        panel, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "omnibox-row"); }, rows);
    collect(
        panel, [](GtkWidget* w) { return GTK_IS_SEPARATOR(w); }, separators);
    collect(
        panel, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "omnibox-badge"); }, badges);
    collect(
        panel, [](GtkWidget* w) { return gtk_widget_has_css_class(w, "omnibox-tile") || GTK_IS_IMAGE(w); }, tilesShown);
    EXPECT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 8u);
    EXPECT_EQ(separators.size(), 1u);  // between the sites and the full links; never a search row
    EXPECT_EQ(badges.size(), rows.size());
    // A row may hold an icon tile and an image at once, and both are counted, so this is a lower
    // bound and not an equality.
    EXPECT_GE(tilesShown.size(), rows.size());
    std::vector<GtkWidget*> hostBadges;
    collect(
        panel,
        [](GtkWidget* w) {
            // Only the beginning of the badge is compared; what follows the dot is left open.
            return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).rfind("域名 · ", 0) == 0;
        },
        hostBadges);
    EXPECT_FALSE(hostBadges.empty());
    // As wide as the box at least; its texts keep the window's colours, not the wallpaper's white.
    EXPECT_GE(gtk_widget_get_width(withClass(panel, "omnibox-dropdown")),
              gtk_widget_get_width(withClass(page, "sp-search")));
    GtkWidget* title = withClass(panel, "omnibox-link-title");
    ASSERT_TRUE(title);
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(title), &color);
    // The three channels add up to between 0 for black and 3 for white. Below 1.5 the text is on
    // the dark side, which the wallpaper's white text would fail.
    EXPECT_LT(color.red + color.green + color.blue, 1.5);

    // A click on a row opens it in the current tab.
    const std::string before = live.active().url;
    clicked(rows.back());
    EXPECT_TRUE(runUntil([&] { return live.active().url != before; }));
    // The same pointer is read after the click, so the panel is expected to be hidden and kept,
    // not destroyed.
    EXPECT_FALSE(gtk_widget_get_visible(panel));
    gtk_window_destroy(GTK_WINDOW(window));
}

// Until the wallpaper is on screen the page keeps the plain look, dark text on the window's own
// background; with the picture in place it turns to white text over the dimmed image.
TEST(StartPage, TextStaysReadableBeforeTheWallpaperArrives) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    const std::string today = bingfeed::beijingDate(Scheduler::main().wallNow());
    // The server's handler runs on another thread than the test, hence the atomics. `asked` tells
    // the test that the image has been requested, and `release` lets the handler answer. Declared
    // before the server, they outlive it.
    std::atomic<bool> asked{false}, release{false};
    TestServer server;
    server.http().Get("/api/wallpapers/bing", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"wallpapers":[{"date":")" + today +
                            R"(","title":"今日","imageUrl":"/img/day.jpg","thumbnailUrl":"/img/thumb.jpg"}]})",
                        "application/json");
    });
    server.http().Get("/img/thumb.jpg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(jpeg(400, 240, 0xf0f0f0ff), "image/jpeg");
    });
    // Holds the full image back, checking every 20 ms, while the feed and the thumbnail are
    // answered at once. That keeps the page in the state between knowing of a wallpaper and having
    // it for as long as the test needs.
    server.http().Get("/img/day.jpg", [&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content(jpeg(1600, 900, 0xf0f0f0ff), "image/jpeg");  // a light image
    });
    server.start();
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});
    LiveSession live;
    TempDir dir;
    Wallpaper wallpaper(dir.path, server.url(""), http, decoder);
    ui::startpage::StartPageView view(*live.session, FavoritesManager::shared(), *wallpaper.manager);
    GtkWidget* window = showPage(view);
    GtkWidget* page = view.widget();
    auto colorOf = [](GtkWidget* w) {
        GdkRGBA c;
        gtk_style_context_get_color(gtk_widget_get_style_context(w), &c);
        return c;
    };
    // Relative luminance as WCAG defines it: each channel is made linear first, then weighted,
    // giving 0 for black and 1 for white.
    auto luminance = [](const GdkRGBA& c) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
    };
    // The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours
    // give 1, and black on white gives 1.05 / 0.05 = 21.
    auto contrast = [&](const GdkRGBA& a, const GdkRGBA& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    GtkWidget* name = withClass(page, "sp-name");
    GtkWidget* tileTitle = withClass(page, "sp-tile-title");
    ASSERT_TRUE(name && tileTitle);

    // The daily image is on its way: the plain look, its texts dark on the window background.
    ASSERT_TRUE(runUntil([&] { return asked.load(); }));
    // The checks that follow are about something not happening and would pass trivially if made at
    // once. The extra time gives a page that switches too early the chance to show it.
    runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(gtk_widget_has_css_class(page, "sp-wall"));
    EXPECT_EQ(pictureWidth(page), 0);
    GdkRGBA background;
    // In the plain look the window's background is what lies behind the text, so its theme colour
    // is the one to compare with. The 4.5 below is WCAG's minimum contrast for text of normal
    // size.
    ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(page), "theme_bg_color", &background));
    EXPECT_GE(contrast(colorOf(name), background), 4.5);
    EXPECT_GE(contrast(colorOf(tileTitle), background), 4.5);

    // The image arrives: it is on screen, under white text.
    release = true;
    // 1600 is the width of the image held back until now, so it can't have been reached before
    // `release`. The look is checked right after, without another wait: it has to change together
    // with the picture.
    ASSERT_TRUE(runUntil([&] { return pictureWidth(page) == 1600; }));
    EXPECT_TRUE(gtk_widget_has_css_class(page, "sp-wall"));
    EXPECT_TRUE(gtk_widget_get_visible(withClass(page, "sp-dim")));
    EXPECT_GT(colorOf(name).red, 0.95);
    gtk_window_destroy(GTK_WINDOW(window));
}
