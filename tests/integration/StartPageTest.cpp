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
#include "integration/support/TestImages.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "ui/startpage/StartPageView.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
    if (!root) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* hit = findNamed(c, name)) return hit;
    return nullptr;
}

void collect(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred, std::vector<GtkWidget*>& out) {
    if (pred(root)) out.push_back(root);
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) collect(c, pred, out);
}

std::vector<GtkWidget*> tiles(GtkWidget* page) {
    std::vector<GtkWidget*> out;
    collect(page, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "sp-tile"); }, out);
    return out;
}

GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text) {
    std::vector<GtkWidget*> out;
    collect(root, [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && text == gtk_button_get_label(GTK_BUTTON(w));
    }, out);
    return out.empty() ? nullptr : out.front();
}

std::vector<GtkWidget*> entries(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    collect(root, [](GtkWidget* w) { return GTK_IS_ENTRY(w); }, out);
    return out;
}

struct Wallpaper {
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
    ~Wallpaper() {
        manager->drainBackgroundWork();
        manager.reset();
        prefs->synchronize();
    }
    std::shared_ptr<PreferencesDomain> prefs;
    std::unique_ptr<HomeBackgroundManager> manager;
};

GtkWidget* showPage(ui::startpage::StartPageView& view) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 860);
    gtk_window_set_child(GTK_WINDOW(window), view.widget());
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

int pictureWidth(GtkWidget* page) {
    GtkWidget* pic = findNamed(page, "wallpaper");
    if (!pic || !gtk_widget_get_visible(pic)) return 0;
    GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(pic));
    return p ? gdk_paintable_get_intrinsic_width(p) : 0;
}

}  // namespace

TEST(StartPage, TilesDailyImagePopoversAndWallpapersThatSurviveARestart) {
    gtk::PixbufImageDecoder decoder;
    if (!ImageDecoder::shared()) ImageDecoder::setShared(&decoder);
    const std::string today = bingfeed::beijingDate(Scheduler::main().wallNow());
    TestServer server;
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
            collect(tile, [](GtkWidget* w) { return GTK_IS_PICTURE(w); }, pictures);
            EXPECT_EQ(pictures.size(), 1u) << gtk_widget_get_tooltip_text(tile);
        }
        ASSERT_TRUE(runUntil([&] { return pictureWidth(page) == 1920; }));
        EXPECT_TRUE(fs::exists(wallpaper.manager->bingFullCacheFile(today)));
        EXPECT_TRUE(runUntil([] { return false; }, 0.5) || true);  // let the frame settle for the screenshot
        if (const char* shot = std::getenv("OSTREL_STARTPAGE_SCREENSHOT"))
            std::system(("import -window root " + std::string(shot)).c_str());

        // Adding a bookmark from the page's popover makes a tile.
        gtk_widget_activate(findNamed(page, "添加书签"));
        GtkWidget* add = nullptr;
        ASSERT_TRUE(runUntil([&] { return (add = findNamed(page, "add-bookmark-popover")) && gtk_widget_get_visible(add); }));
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
        ASSERT_TRUE(runUntil([&] { return (folderTile = findNamed(page, "tile-" + folder->id)) != nullptr; }));
        gtk_widget_activate(folderTile);
        GtkWidget* popover = nullptr;
        ASSERT_TRUE(runUntil([&] { return (popover = findNamed(page, "folder-popover")) && gtk_widget_get_visible(popover); }));
        std::vector<GtkWidget*> labels;
        collect(popover, [](GtkWidget* w) { return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "read.example"; },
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
        collect(page, [](GtkWidget* w) {
            return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).rfind("往期必应壁纸", 0) == 0;
        }, archive);
        ASSERT_EQ(archive.size(), 1u);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(archive[0])), "往期必应壁纸 (Ostrel浏览器账号服务云端归档)");
        gtk_widget_activate(preset);
        ASSERT_TRUE(runUntil([&] {
            return wallpaper.manager->source.get() == WallpaperSource::preset && pictureWidth(page) == 1920 &&
                   wallpaper.manager->currentImage.get() != nullptr;
        }));
        gtk_window_destroy(GTK_WINDOW(window));
    }
    {
        // After a restart the preset is still chosen; an imported image then replaces it.
        Wallpaper wallpaper(dir, origin, http, decoder);
        EXPECT_EQ(wallpaper.manager->source.get(), WallpaperSource::preset);
        EXPECT_EQ(wallpaper.manager->selectedPresetId.get(), "roof");
        ASSERT_TRUE(runUntil([&] { return wallpaper.manager->currentImage.get() != nullptr; }));
        const fs::path pick = dir / "pick.jpg";
        ASSERT_TRUE(fileio::writeFileAtomically(pick, jpeg(800, 600, 0xaa3333ff)));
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
