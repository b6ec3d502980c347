// The settings sheet in a real window over a live session: every section and the security page are
// drawn (and saved as pictures for a person to look at), the hibernation switch changes the number
// of live pages at once, and the security page's sheets tell the truth about this platform.
#include "core/account/AccountManager.h"
#include "core/browser/BrowserSession.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/startpage/BingWallpaperItem.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "core/system/DefaultBrowserManager.h"
#include "core/system/SettingsTexts.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/ScratchFolders.h"
#include "integration/support/TestImages.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "ui/settings/SettingsSheet.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Answers the default-browser questions with fixed values and changes nothing on the desktop. The
// first test looks for its "Firefox ESR" in the sheet's description line.
class NobodyDefault : public DefaultApplications {
public:
    DefaultHandlerInfo defaultHandler(const std::string&) override {
        return {"firefox-esr.desktop", "Firefox ESR", std::nullopt};
    }
    bool setDefault(const std::string&, const std::string&, std::string&) override { return true; }
    bool openDefaultApplicationsSettings() override { return false; }
};

// The pictures go to the directory named in the environment, or to a fixed one under /tmp. The
// directory is created if needed.
fs::path shotDir() {
    const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
    fs::path p = dir ? dir : "/tmp/ostrel-settings-shots";
    fs::create_directories(p);
    return p;
}

// Draws a widget at its allocated size into a PNG; false until it has been drawn once.
bool saveWidget(GtkWidget* widget, const fs::path& file) {
    int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
    // Before layout the size is 0, so callers wrap this function in runUntil and try again until
    // it succeeds.
    if (w <= 0 || h <= 0) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    // This call consumes the snapshot, so it is not released separately. It gives null when the
    // widget drew nothing, and then ok stays false.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool ok = false;
    if (node) {
        // The renderer is borrowed from the window that holds the widget, so the widget must
        // already be inside a realized window; only the texture and the node are released here.
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
        graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        ok = gdk_texture_save_to_png(texture, file.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return ok;
}

// What a click on a button does, at once (activation runs the click after a short press animation).
void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

// A missing widget gives an empty string, so a comparison fails with a readable message instead of
// crashing on null.
std::string labelText(GtkWidget* w) { return w ? gtk_label_get_text(GTK_LABEL(w)) : ""; }

// Mapped alone is not enough: a widget can be mapped before it has been given a height.
bool drawn(GtkWidget* w) { return w && gtk_widget_get_mapped(w) && gtk_widget_get_height(w) > 0; }

// Every label text under root, in order.
void labelTexts(GtkWidget* root, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(root)) out.push_back(gtk_label_get_text(GTK_LABEL(root)));
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) labelTexts(c, out);
}

// Texts that say the user's data lives with a storage vendor; it lives with the account service.
std::vector<std::string> vendorTexts(GtkWidget* root) {
    std::vector<std::string> all, found;
    labelTexts(root, all);
    for (const auto& t : all) {
        const bool dnsProvider = t == "Cloudflare (1.1.1.1)";
        if ((t.find("Cloudflare") != std::string::npos && !dnsProvider) || t.find("D1") != std::string::npos ||
            t.find("R2") != std::string::npos)
            found.push_back(t);
    }
    return found;
}

// Each test gets its own server, with the plain page registered before the server starts. Tests
// that need more routes add them in their own bodies.
class SettingsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Page</title><p>page</p>", "text/html");
        });
        server.start();
    }
    TestServer server;
};

}  // namespace

TEST_F(SettingsSheetTest, EverySectionAndTheSecurityPageAndHibernationTakesEffectAtOnce) {
    LiveSessionOptions options;
    // The budget of one is already set while hibernation is off, so the three live pages below
    // show that the switch, and not the budget alone, decides whether pages sleep.
    options.tabHibernationEnabled = false;
    options.liveWebViewBudget = 1;
    LiveSession run(options);
    for (int i = 0; i < 3; ++i) {
        run.session->createTab(server.url("/page"), false, true);
        // Waiting for the title lets each tab finish loading before the next one is opened.
        ASSERT_TRUE(run.waitForTitle("Page"));
    }
    // All pages stay live while hibernation is off.
    ASSERT_GE(run.session->activeLiveControllersCount.get(), 3);

    NobodyDefault apps;
    DefaultBrowserManager defaultBrowser(apps, {});
    // The daily source with nothing fetched yet shows the archive's loading line and its note.
    auto& wallpaper = HomeBackgroundManager::shared();
    // The wallpaper manager is shared by the whole program, so its source is remembered here and
    // put back at the end.
    const WallpaperSource source = wallpaper.source.get();
    wallpaper.setSource(WallpaperSource::daily);
    // A destructor does the restoring because a failed ASSERT returns from the test early. The
    // sheet is declared later and is therefore destroyed before the source changes back.
    struct RestoreSource {
        HomeBackgroundManager& manager;
        WallpaperSource source;
        ~RestoreSource() { manager.setSource(source); }
    } restore{wallpaper, source};
    ui::SettingsSheetEnvironment env;
    // A fixed keyring state makes the passkey sheet's text independent of the machine that runs
    // the test.
    env.keyringState = [] { return SecretStore::Availability::unlocked; };
    ui::SettingsSheet sheet(GTK_WINDOW(run.window),
                            {*run.session, run.session->settings(), defaultBrowser, AccountManager::shared(),
                             &wallpaper},
                            env);
    sheet.present();
    // Layout happens in later turns of the main loop, so nothing can be checked right after
    // present().
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("settings-done")); }));

    for (const char* section : {"section-general", "section-wallpaper", "section-protection", "section-extensions",
                                "section-memory", "section-account", "section-clear-data", "section-about"}) {
        EXPECT_TRUE(drawn(sheet.widgetNamed(section))) << section;
    }
    EXPECT_NE(labelText(sheet.widgetNamed("default-browser-description")).find("Firefox ESR"), std::string::npos);
    // Signed out, no daily images yet: the account and wallpaper lines say where the data lives.
    GtkWidget* mainPage = sheet.widgetNamed("settings-scroll");
    EXPECT_EQ(vendorTexts(mainPage), std::vector<std::string>{});
    std::vector<std::string> texts;
    labelTexts(mainPage, texts);
    // Each line must equal a whole label of the main page; a label that merely contains it does
    // not count.
    for (const char* line :
         {"账号与云端同步 (Ostrel浏览器账号服务)",
          "登录账号后可将书签与配置通过 Ostrel浏览器账号服务自动安全备份并跨端同步。",
          "正在从 Ostrel浏览器账号服务加载必应壁纸归档...",
          "每日壁纸已自动持久化保存在 Ostrel浏览器账号服务的云端归档，点击任意往期缩略图即可实时预览切换。"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    EXPECT_EQ(labelText(sheet.widgetNamed("memory-banner")), settings_texts::memoryModeBanner(false));
    EXPECT_TRUE(runUntil(
        [&] {
            // The picture is taken of the scrolled window's content rather than of the window
            // itself, so it also holds the sections that are scrolled out of sight.
            return saveWidget(gtk_viewport_get_child(GTK_VIEWPORT(gtk_scrolled_window_get_child(
                                  GTK_SCROLLED_WINDOW(sheet.widgetNamed("settings-scroll"))))),
                              shotDir() / "settings-main.png");
        },
        5));

    // The user switches hibernation on: pages beyond the budget go to sleep without anything else.
    GtkWidget* hibernation = sheet.widgetNamed("tab-hibernation");
    // No main loop turn runs between this activation and the checks below. The setting, the live
    // count falling from at least three to one, and the banner must therefore all change within
    // the call itself.
    gtk_widget_activate(hibernation);
    EXPECT_TRUE(run.session->settings().tabHibernationEnabled.get());
    EXPECT_EQ(run.session->activeLiveControllersCount.get(), 1);
    EXPECT_EQ(labelText(sheet.widgetNamed("memory-banner")), settings_texts::memoryModeBanner(true));
    EXPECT_TRUE(gtk_widget_get_sensitive(sheet.widgetNamed("live-budget")));

    // The security page, with protections that nothing carries out marked as such.
    click(sheet.widgetNamed("security-row"));
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("level-standard")); }));
    EXPECT_EQ(sheet.page(), ui::SettingsSheet::Page::security);
    // A custom DNS address is stored only as https.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(sheet.widgetNamed("secure-dns")), TRUE);
    ASSERT_TRUE(run.session->settings().secureDNSEnabled.get());
    auto& settings = run.session->settings();
    // The provider is set in the settings and not through the page's control, so the address field
    // appears only if the open page follows the settings.
    settings.secureDNSProvider = SecureDNSProvider::custom;
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("dns-custom-url")); }));
    // A refused address leaves the setting empty and shows the error; the https address further
    // down is stored and hides the error again.
    gtk_editable_set_text(GTK_EDITABLE(sheet.widgetNamed("dns-custom-url")), "http://dns.example/dns-query");
    EXPECT_EQ(settings.customSecureDNSURL.get(), "");
    EXPECT_TRUE(gtk_widget_get_visible(sheet.widgetNamed("dns-custom-error")));
    gtk_editable_set_text(GTK_EDITABLE(sheet.widgetNamed("dns-custom-url")), "https://dns.example/dns-query");
    EXPECT_EQ(settings.customSecureDNSURL.get(), "https://dns.example/dns-query");
    EXPECT_FALSE(gtk_widget_get_visible(sheet.widgetNamed("dns-custom-error")));
    // Turning protection off asks first and changes nothing until confirmed.
    gtk_widget_activate(sheet.widgetNamed("level-disabled"));
    // While the question is open, the stored level and the marked button both stay at standard,
    // although the "disabled" button was activated.
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(sheet.widgetNamed("level-standard"))));
    GtkWidget* confirmDialog = nullptr;
    ASSERT_TRUE(runUntil([&] {
        GListModel* tops = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            auto* w = GTK_WIDGET(g_list_model_get_item(tops, i));
            // The list hands out a new reference for each item. It can be dropped at once because
            // GTK itself keeps its toplevel windows alive, so the plain pointer stays usable while
            // the dialog is open.
            g_object_unref(w);
            if (g_strcmp0(gtk_widget_get_name(w), "settings-confirm") == 0 && gtk_widget_get_mapped(w))
                confirmDialog = w;
        }
        return confirmDialog != nullptr;
    }));
    gtk_dialog_response(GTK_DIALOG(confirmDialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);
    EXPECT_TRUE(
        runUntil([&] { return saveWidget(sheet.widgetNamed("security-page"), shotDir() / "settings-security.png"); },
                 5));

    // The passkey sheet: not available on this engine, and the keyring's real state.
    click(sheet.widgetNamed("passkey-row"));
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("keyring-state")); }));
    ASSERT_TRUE(runUntil([&] {
        // The label's presence does not mean its final text is there yet, so the test waits for
        // the text as well. The expected state is the one given through env.
        return labelText(sheet.widgetNamed("keyring-state")) ==
               settings_texts::keyringStorageLine(settings_texts::KeyringState::unlocked);
    }));
    EXPECT_EQ(labelText(sheet.widgetNamed("passkey-badge")), "未授权");
    EXPECT_TRUE(
        runUntil([&] { return saveWidget(sheet.widgetNamed("passkey-sheet"), shotDir() / "settings-passkeys.png"); },
                 5));
    click(sheet.widgetNamed("passkey-done"));
    // widgetNamed returns null once the sheet is gone, which is how its closing is noticed.
    ASSERT_TRUE(runUntil([&] { return sheet.widgetNamed("passkey-sheet") == nullptr; }));
    EXPECT_EQ(sheet.page(), ui::SettingsSheet::Page::security);

    // Back to the main page, and "完成" asks the session to close the sheet.
    click(sheet.widgetNamed("security-back-footer"));
    EXPECT_EQ(sheet.page(), ui::SettingsSheet::Page::main);
    // The flag is raised first so that the last check sees a real change from true to false.
    run.session->setShowingSettings(true);
    click(sheet.widgetNamed("settings-done"));
    EXPECT_FALSE(run.session->isShowingSettings.get());
}

namespace {

// Searches root itself and then everything below it; a null root gives false. GTK uses the class
// name for a widget that was given no name, so searching for "GtkSpinner" finds unnamed spinners.
bool hasNamedChild(GtkWidget* root, const char* name) {
    if (!root) return false;
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return true;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (hasNamedChild(c, name)) return true;
    }
    return false;
}

}  // namespace

namespace {

// The shown confirmation of the settings sheet, if any.
GtkWidget* shownConfirmation() {
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
        auto* w = GTK_WIDGET(g_list_model_get_item(tops, i));
        // Only the list's extra reference is dropped. The returned pointer is borrowed, and
        // callers must not use it after the dialog has closed.
        g_object_unref(w);
        if (g_strcmp0(gtk_widget_get_name(w), "settings-confirm") == 0 && gtk_widget_get_visible(w)) return w;
    }
    return nullptr;
}

// Runs the click gesture on `w` or the nearest widget above it that has one, as a click there would.
bool releaseClick(GtkWidget* w) {
    for (; w; w = gtk_widget_get_parent(w)) {
        // The returned list is a new object that must be released, like each item taken from it.
        // The search stops at the first click gesture, so one call runs one handler chain and does
        // not go on to the parents.
        GListModel* controllers = gtk_widget_observe_controllers(w);
        bool done = false;
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !done; ++i) {
            auto* c = G_OBJECT(g_list_model_get_item(controllers, i));
            if (GTK_IS_GESTURE_CLICK(c)) {
                // The signal is emitted directly with one press at a point near the corner, so no
                // pointer events or window focus are needed.
                g_signal_emit_by_name(c, "released", 1, 4.0, 4.0);
                done = true;
            }
            g_object_unref(c);
        }
        g_object_unref(controllers);
        if (done) return true;
    }
    return false;
}

std::string buttonLabel(GtkWidget* b) { return b ? gtk_button_get_label(GTK_BUTTON(b)) : ""; }

// The texts are joined depth first with no separator. A row's title therefore sits directly before
// its description, and bullets run straight into their lines; the expected strings below are
// written that way.
std::string allText(GtkWidget* w) {
    std::string out = GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : "";
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) out += allText(c);
    return out;
}

}  // namespace

// Each safe-browsing level says what it does, the enhanced one opens onto its details, and turning
// protection off asks with its own two answers.
TEST_F(SettingsSheetTest, TheSecurityPageDescribesEachLevelAndAsksBeforeTurningProtectionOff) {
    LiveSession run;
    NobodyDefault apps;
    DefaultBrowserManager defaultBrowser(apps, {});
    ui::SettingsSheetEnvironment env;
    // The wallpaper manager is null here: the sheet is built without one, and this test stays with
    // the security page.
    ui::SettingsSheet sheet(GTK_WINDOW(run.window),
                            {*run.session, run.session->settings(), defaultBrowser, AccountManager::shared(), nullptr},
                            env);
    sheet.present();
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("security-row")); }));
    click(sheet.widgetNamed("security-row"));
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("level-enhanced")); }));
    auto& settings = run.session->settings();
    // Several later checks expect the level to be back at standard, so the test stops if it does
    // not start there.
    ASSERT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);

    // The name is a stem: "level-enhanced" leads to the widgets "level-enhanced-description" and
    // "level-enhanced-row".
    struct Row {
        const char* name;
        const char* title;
        const char* description;
    } rows[] = {
        {"level-enhanced", "增强型保护",
         "根据系统向安全云端发送的浏览数据，实时提供 AI 赋能的保护，防范危险的网站、下载内容和扩展程序"},
        {"level-standard", "标准保护",
         "防范已知危险的网站、下载内容和扩展程序。当您访问某个网站时，浏览器会通过可能隐藏 IP 地址的隐私保护服务器将经过混淆"
         "处理的网址片段发送给云端。如果网站有可疑行为，系统也会发送完整网址和少量网页内容。"},
        {"level-disabled", "不保护（不建议）",
         "不会防范危险的网站、下载内容和扩展程序。您在其他安全产品中的设置不受影响。"},
    };
    for (const auto& r : rows) {
        GtkWidget* description = sheet.widgetNamed((std::string(r.name) + "-description").c_str());
        EXPECT_TRUE(drawn(description)) << r.name;
        EXPECT_EQ(labelText(description), r.description) << r.name;
        GtkWidget* row = sheet.widgetNamed((std::string(r.name) + "-row").c_str());
        // The description has to lie inside its row, because releaseClick starts at the
        // description and climbs until it meets a click gesture.
        EXPECT_TRUE(description && row && gtk_widget_is_ancestor(description, row)) << r.name;
        // rfind with position 0 can match only at the start, so this checks that the title is the
        // row's first text.
        EXPECT_EQ(allText(row).rfind(r.title, 0), 0u) << r.name;
    }
    // A click on a row's texts chooses its level.
    ASSERT_TRUE(releaseClick(sheet.widgetNamed("level-enhanced-description")));
    // The level goes to enhanced and then back to standard, so both clicks cause a visible change
    // and the following steps start from standard.
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::enhanced);
    ASSERT_TRUE(releaseClick(sheet.widgetNamed("level-standard-description")));
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);

    GtkWidget* disclosure = sheet.widgetNamed("enhanced-disclosure");
    auto* details = GTK_REVEALER(sheet.widgetNamed("enhanced-details"));
    ASSERT_TRUE(disclosure && details);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(disclosure), "展开功能详情");
    // reveal_child is the requested state and changes with the click. child_revealed changes only
    // when the animation has finished, which is why the checks on it further down wait.
    EXPECT_FALSE(gtk_revealer_get_reveal_child(details));
    click(disclosure);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(disclosure), "收起功能详情");
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(disclosure)), "pan-up-symbolic");
    EXPECT_TRUE(gtk_revealer_get_reveal_child(details));
    EXPECT_EQ(allText(GTK_WIDGET(details)),
              "•实时比对已知恶意网站并提供前置主动拦截•针对新出现的未知网络钓鱼威胁由安全云端智能校验"
              "•在检测到可疑扩展程序或被篡改的文件下载时发出强提醒");
    EXPECT_TRUE(runUntil([&] { return gtk_revealer_get_child_revealed(details); }));
    click(disclosure);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(disclosure), "展开功能详情");
    EXPECT_TRUE(runUntil([&] { return !gtk_revealer_get_child_revealed(details); }));
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard) << "the disclosure chooses nothing";

    // Turning off asks; "保持开启" keeps the level, "关闭保护" turns it off.
    for (const int answer : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
        // Cancel comes first because it leaves the level at standard, so the second round begins
        // from the same state. After an accept, the check for standard inside the loop could no
        // longer hold.
        gtk_widget_activate(sheet.widgetNamed("level-disabled"));
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = shownConfirmation()) != nullptr; }));
        gchar *title = nullptr, *message = nullptr;
        // g_object_get hands out copies of the two strings, which are freed after the comparison.
        g_object_get(dialog, "text", &title, "secondary-text", &message, nullptr);
        EXPECT_STREQ(title, "确定要关闭安全浏览保护吗？");
        EXPECT_STREQ(message, "关闭后，系统将不会主动拦截危险网站、钓鱼链接和恶意下载内容。此操作不推荐。");
        g_free(title);
        g_free(message);
        EXPECT_EQ(buttonLabel(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)), "保持开启");
        EXPECT_EQ(buttonLabel(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)), "关闭保护");
        EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);
        gtk_dialog_response(GTK_DIALOG(dialog), answer);
        // Waiting until the dialog is gone keeps the next round from finding the old one.
        ASSERT_TRUE(runUntil([&] { return shownConfirmation() == nullptr; }));
    }
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::disabled);
    EXPECT_TRUE(
        runUntil([&] { return gtk_check_button_get_active(GTK_CHECK_BUTTON(sheet.widgetNamed("level-disabled"))); }));
    // Choosing a level that protects asks nothing, also from "disabled".
    gtk_widget_activate(sheet.widgetNamed("level-enhanced"));
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::enhanced);
    // The absence of a dialog cannot be waited for, so the main loop runs for a fixed 0.2 seconds
    // to give one the time to appear.
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(shownConfirmation(), nullptr);
    EXPECT_TRUE(runUntil(
        [&] { return saveWidget(sheet.widgetNamed("security-page"), shotDir() / "settings-security-levels.png"); }, 5));

    // Each visit builds the page afresh, and a change of the settings then reaches only the page on screen.
    click(sheet.widgetNamed("security-back"));
    click(sheet.widgetNamed("security-row"));
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("level-standard")); }));
    EXPECT_FALSE(gtk_revealer_get_reveal_child(GTK_REVEALER(sheet.widgetNamed("enhanced-details"))));
    // Both values are changed in the settings and not by clicks. The level was enhanced before, so
    // the marked button has to move for the check to pass.
    settings.safeBrowsingLevel = SafeBrowsingLevel::standard;
    settings.secureDNSEnabled = true;
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(sheet.widgetNamed("level-standard"))));
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(sheet.widgetNamed("secure-dns"))));
    EXPECT_TRUE(gtk_widget_get_visible(sheet.widgetNamed("dns-provider-box")));
}

TEST_F(SettingsSheetTest, TheWallpaperSectionShowsTheChosenSourceAndEveryControlReachesTheManager) {
    gtk::PixbufImageDecoder decoder;
    // A decoder that is already installed stays in place. Only one installed here is taken out
    // again at the end.
    bool ownDecoder = !ImageDecoder::shared();
    if (ownDecoder) ImageDecoder::setShared(&decoder);
    const double now = Scheduler::main().wallNow();
    std::vector<std::string> days;
    // Index 0 is today in Beijing time, and each step goes back 86400 seconds, so days[2] is the
    // oldest. The strings are eight digits, YYYYMMDD, as the cuts below rely on.
    for (int i = 0; i < 3; ++i) days.push_back(bingfeed::beijingDate(now - 86400.0 * i));
    server.http().Get("/api/wallpapers/bing", [&](const httplib::Request&, httplib::Response& res) {
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < days.size(); ++i) {
            list.push_back({{"date", days[i]},
                            {"title", "第" + std::to_string(i) + "天"},
                            {"copyright", "© 摄影 " + std::to_string(i)},
                            {"imageUrl", "/img/day.jpg"},
                            {"thumbnailUrl", "/img/thumb.jpg"}});
        }
        res.set_content(nlohmann::json{{"wallpapers", list}}.dump(), "application/json");
    });
    // One generated picture serves both the thumbnail and the full image, since the test checks
    // state and texts, not image content.
    const std::string thumb = jpeg(320, 192, 0x3366aaff);
    server.http().Get("/img/thumb.jpg",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_content(thumb, "image/jpeg"); });
    server.http().Get("/img/day.jpg",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_content(thumb, "image/jpeg"); });

    LiveSession run;
    const fs::path dir = itest::programScratchDirectory("settings-wallpaper");
    gtk::SoupHttpClient http(gtk::SoupHttpClient::Options{10.0});
    HomeBackgroundManager::Environment wallpaperEnv;
    wallpaperEnv.storageDirectory = dir;
    wallpaperEnv.resourceDirectory = OSTREL_RESOURCE_DIR;
    wallpaperEnv.scheduler = &Scheduler::main();
    wallpaperEnv.http = &http;
    wallpaperEnv.decoder = &decoder;
    // The manager gets its own preferences in memory, so it starts with no stored choice and
    // leaves none behind.
    wallpaperEnv.preferences = std::make_shared<InMemoryPreferencesDomain>();
    // The history and the pictures both come from the test's own server.
    wallpaperEnv.accountServiceBase = server.url("");
    wallpaperEnv.archiveOrigin = server.url("");
    HomeBackgroundManager::installShared(std::make_unique<HomeBackgroundManager>(std::move(wallpaperEnv)));
    // The reference is taken after the installation, so it names the new manager and not the one
    // it replaced.
    auto& manager = HomeBackgroundManager::shared();
    manager.setSource(WallpaperSource::daily);

    NobodyDefault apps;
    DefaultBrowserManager defaultBrowser(apps, {});
    ui::SettingsSheet sheet(GTK_WINDOW(run.window),
                            {*run.session, run.session->settings(), defaultBrowser, AccountManager::shared(), &manager},
                            {});
    sheet.present();
    // Widgets are looked up again for each check because the sheet replaces parts of the section
    // as the state changes; an old pointer could belong to a removed part. A missing widget gives
    // null here and false from sensitive.
    auto named = [&](const char* name) { return sheet.widgetNamed(name); };
    auto sensitive = [&](const char* name) { return named(name) && gtk_widget_get_sensitive(named(name)); };

    // Opening the sheet fetched the history: the automatic card, then one card per day, newest first.
    ASSERT_TRUE(
        runUntil([&] { return drawn(named("wallpaper-history")) && manager.bingThumbnails.get().size() == 3; }, 40));
    // The cards count as ready when no spinner is left in the history and the automatic card
    // exists.
    ASSERT_TRUE(
        runUntil([&] { return !hasNamedChild(named("wallpaper-history"), "GtkSpinner") && named("daily-今日自动"); }));
    // While the manager follows today, the mark belongs to the automatic card and not to today's
    // own card, although both stand for the same day.
    EXPECT_TRUE(hasNamedChild(named("daily-今日自动"), "daily-selected"));
    // From YYYYMMDD, substr(4, 2) is the month and substr(6) the day, so the card is called
    // "daily-MM-DD".
    EXPECT_FALSE(
        hasNamedChild(named(("daily-" + days[0].substr(4, 2) + "-" + days[0].substr(6)).c_str()), "daily-selected"));
    EXPECT_EQ(labelText(named("wallpaper-current")), "今日自动更新：第0天 (" + days[0].substr(0, 4) + "-" +
                                                         days[0].substr(4, 2) + "-" + days[0].substr(6) + ")");
    EXPECT_EQ(labelText(named("wallpaper-footer")), "© 摄影 0");
    // Today is the newest day, so only the step to an older one is open.
    EXPECT_FALSE(sensitive("wallpaper-newer"));
    EXPECT_TRUE(sensitive("wallpaper-older"));
    EXPECT_TRUE(sensitive("wallpaper-refresh"));
    // The button that returns to today exists only while a certain day is locked.
    EXPECT_EQ(named("wallpaper-follow-today"), nullptr);
    EXPECT_TRUE(
        runUntil([&] { return saveWidget(named("section-wallpaper"), shotDir() / "settings-wallpaper-daily.png"); },
                 5));

    // One day older locks that day; following today again unlocks.
    click(named("wallpaper-older"));
    // The manager changes within the click, but the widgets are rebuilt later, so only the check
    // for the new button waits.
    EXPECT_EQ(manager.selectedBingDate.get(), days[1]);
    ASSERT_TRUE(runUntil([&] { return named("wallpaper-follow-today") != nullptr; }));
    EXPECT_EQ(labelText(named("wallpaper-current")).rfind("已选历史壁纸：第1天", 0), 0u);
    // The middle one of three days has a neighbour on each side, so both steps are open.
    EXPECT_TRUE(sensitive("wallpaper-newer"));
    EXPECT_TRUE(sensitive("wallpaper-older"));
    EXPECT_FALSE(hasNamedChild(named("daily-今日自动"), "daily-selected"));
    click(named("wallpaper-follow-today"));
    EXPECT_EQ(manager.selectedBingDate.get(), std::nullopt);

    // The oldest day's card: nothing older to step to.
    const std::string oldest = "daily-" + days[2].substr(4, 2) + "-" + days[2].substr(6);
    // The vanished follow-today button shows that the section has caught up with the unlocking, so
    // the next click lands on a card of the current state.
    ASSERT_TRUE(
        runUntil([&] { return named(oldest.c_str()) != nullptr && named("wallpaper-follow-today") == nullptr; }));
    click(named(oldest.c_str()));
    EXPECT_EQ(manager.selectedBingDate.get(), days[2]);
    ASSERT_TRUE(runUntil([&] { return hasNamedChild(named(oldest.c_str()), "daily-selected"); }));
    EXPECT_FALSE(sensitive("wallpaper-older"));
    EXPECT_TRUE(sensitive("wallpaper-newer"));

    // The picker switches the block: presets, the custom-image row, nothing.
    GtkWidget* picker = named("wallpaper-source");
    // The picker's positions are 0 for daily, 1 for presets, 2 for a custom image and 3 for none.
    // The picker itself stays while the block below it is replaced, so its pointer is kept.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), 1);
    EXPECT_EQ(manager.source.get(), WallpaperSource::preset);
    ASSERT_TRUE(runUntil([&] { return drawn(named("wallpaper-presets")); }));
    // The block of the former source is removed, not just hidden.
    EXPECT_EQ(named("wallpaper-daily"), nullptr);
    for (const auto& preset : HomeBackgroundManager::presets()) {
        EXPECT_NE(named(("preset-" + preset.id).c_str()), nullptr) << preset.id;
    }
    // No preset has been chosen yet, so this is the one marked by default.
    EXPECT_TRUE(hasNamedChild(named("preset-arch"), "preset-selected"));
    click(named("preset-wood"));
    EXPECT_EQ(manager.selectedPresetId.get(), "wood");
    ASSERT_TRUE(runUntil([&] { return hasNamedChild(named("preset-wood"), "preset-selected"); }));
    EXPECT_FALSE(hasNamedChild(named("preset-arch"), "preset-selected"));
    // The thumbnails arrive later than the cards; waiting for one per preset lets the saved
    // picture show them.
    ASSERT_TRUE(
        runUntil([&] { return manager.presetThumbnails.get().size() == HomeBackgroundManager::presets().size(); }));
    EXPECT_TRUE(
        runUntil([&] { return saveWidget(named("section-wallpaper"), shotDir() / "settings-wallpaper-presets.png"); },
                 5));

    gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), 2);
    EXPECT_EQ(manager.source.get(), WallpaperSource::custom);
    ASSERT_TRUE(runUntil([&] { return drawn(named("wallpaper-choose-file")); }));
    EXPECT_EQ(named("wallpaper-presets"), nullptr);

    gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), 3);
    EXPECT_EQ(manager.source.get(), WallpaperSource::none);
    ASSERT_TRUE(runUntil([&] { return named("wallpaper-custom") == nullptr; }));
    // With no source the body still exists but is hidden, so here visibility is checked and not
    // absence.
    EXPECT_FALSE(gtk_widget_get_visible(named("wallpaper-body")));

    // A choice made elsewhere (the start page) shows here too.
    manager.selectBingWallpaper(days[1]);
    // The source was none, so choosing a day must also switch it back to daily: the daily block
    // returns and the picker moves to position 0 without being touched.
    ASSERT_TRUE(runUntil([&] { return drawn(named("wallpaper-daily")); }));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(picker)), 0u);
    // Waits for background work while the client, the decoder and the manager all still exist.
    manager.drainBackgroundWork();
    // The manager and the decoder use this test's client and decoder: neither outlives them.
    HomeBackgroundManager::installShared(nullptr);
    if (ownDecoder) ImageDecoder::setShared(nullptr);
}
