// The settings sheet in a real window over a live session: every section and the security page are
// drawn (and saved as pictures for a person to look at), the hibernation switch changes the number
// of live pages at once, and the security page's sheets tell the truth about this platform.
#include "core/account/AccountManager.h"
#include "core/browser/BrowserSession.h"
#include "core/system/DefaultBrowserManager.h"
#include "core/system/SettingsTexts.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "ui/settings/SettingsSheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

class NobodyDefault : public DefaultApplications {
public:
    DefaultHandlerInfo defaultHandler(const std::string&) override {
        return {"firefox-esr.desktop", "Firefox ESR", std::nullopt};
    }
    bool setDefault(const std::string&, const std::string&, std::string&) override { return true; }
    bool openDefaultApplicationsSettings() override { return false; }
};

fs::path shotDir() {
    const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
    fs::path p = dir ? dir : "/tmp/ostrel-settings-shots";
    fs::create_directories(p);
    return p;
}

// Draws a widget at its allocated size into a PNG; false until it has been drawn once.
bool saveWidget(GtkWidget* widget, const fs::path& file) {
    int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
    if (w <= 0 || h <= 0) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool ok = false;
    if (node) {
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

std::string labelText(GtkWidget* w) { return w ? gtk_label_get_text(GTK_LABEL(w)) : ""; }

bool drawn(GtkWidget* w) { return w && gtk_widget_get_mapped(w) && gtk_widget_get_height(w) > 0; }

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
    options.tabHibernationEnabled = false;
    options.liveWebViewBudget = 1;
    LiveSession run(options);
    for (int i = 0; i < 3; ++i) {
        run.session->createTab(server.url("/page"), false, true);
        ASSERT_TRUE(run.waitForTitle("Page"));
    }
    // All pages stay live while hibernation is off.
    ASSERT_GE(run.session->activeLiveControllersCount.get(), 3);

    NobodyDefault apps;
    DefaultBrowserManager defaultBrowser(apps, {});
    ui::SettingsSheetEnvironment env;
    env.keyringState = [] { return SecretStore::Availability::unlocked; };
    ui::SettingsSheet sheet(GTK_WINDOW(run.window), *run.session, run.session->settings(), defaultBrowser,
                            AccountManager::shared(), env);
    sheet.present();
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("settings-done")); }));

    for (const char* section : {"section-general", "section-wallpaper", "section-protection", "section-extensions",
                                "section-memory", "section-account", "section-clear-data", "section-about"}) {
        EXPECT_TRUE(drawn(sheet.widgetNamed(section))) << section;
    }
    EXPECT_NE(labelText(sheet.widgetNamed("default-browser-description")).find("Firefox ESR"), std::string::npos);
    EXPECT_EQ(labelText(sheet.widgetNamed("memory-banner")), settings_texts::memoryModeBanner(false));
    EXPECT_TRUE(runUntil([&] { return saveWidget(gtk_viewport_get_child(GTK_VIEWPORT(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(sheet.widgetNamed("settings-scroll"))))),
                           shotDir() / "settings-main.png"); }, 5));

    // The user switches hibernation on: pages beyond the budget go to sleep without anything else.
    GtkWidget* hibernation = sheet.widgetNamed("tab-hibernation");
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
    settings.secureDNSProvider = SecureDNSProvider::custom;
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("dns-custom-url")); }));
    gtk_editable_set_text(GTK_EDITABLE(sheet.widgetNamed("dns-custom-url")), "http://dns.example/dns-query");
    EXPECT_EQ(settings.customSecureDNSURL.get(), "");
    EXPECT_TRUE(gtk_widget_get_visible(sheet.widgetNamed("dns-custom-error")));
    gtk_editable_set_text(GTK_EDITABLE(sheet.widgetNamed("dns-custom-url")), "https://dns.example/dns-query");
    EXPECT_EQ(settings.customSecureDNSURL.get(), "https://dns.example/dns-query");
    EXPECT_FALSE(gtk_widget_get_visible(sheet.widgetNamed("dns-custom-error")));
    // Turning protection off asks first and changes nothing until confirmed.
    gtk_widget_activate(sheet.widgetNamed("level-disabled"));
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(sheet.widgetNamed("level-standard"))));
    GtkWidget* confirmDialog = nullptr;
    ASSERT_TRUE(runUntil([&] {
        GListModel* tops = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            auto* w = GTK_WIDGET(g_list_model_get_item(tops, i));
            g_object_unref(w);
            if (g_strcmp0(gtk_widget_get_name(w), "settings-confirm") == 0 && gtk_widget_get_mapped(w)) confirmDialog = w;
        }
        return confirmDialog != nullptr;
    }));
    gtk_dialog_response(GTK_DIALOG(confirmDialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);
    EXPECT_TRUE(runUntil([&] { return saveWidget(sheet.widgetNamed("security-page"), shotDir() / "settings-security.png"); }, 5));

    // The passkey sheet: not available on this engine, and the keyring's real state.
    click(sheet.widgetNamed("passkey-row"));
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("keyring-state")); }));
    ASSERT_TRUE(runUntil([&] {
        return labelText(sheet.widgetNamed("keyring-state")) ==
               settings_texts::keyringStorageLine(settings_texts::KeyringState::unlocked);
    }));
    EXPECT_EQ(labelText(sheet.widgetNamed("passkey-badge")), "不可用");
    EXPECT_TRUE(runUntil([&] { return saveWidget(sheet.widgetNamed("passkey-sheet"), shotDir() / "settings-passkeys.png"); }, 5));
    click(sheet.widgetNamed("passkey-done"));
    ASSERT_TRUE(runUntil([&] { return sheet.widgetNamed("passkey-sheet") == nullptr; }));
    EXPECT_EQ(sheet.page(), ui::SettingsSheet::Page::security);

    // Back to the main page, and "完成" asks the session to close the sheet.
    click(sheet.widgetNamed("security-back-footer"));
    EXPECT_EQ(sheet.page(), ui::SettingsSheet::Page::main);
    run.session->setShowingSettings(true);
    click(sheet.widgetNamed("settings-done"));
    EXPECT_FALSE(run.session->isShowingSettings.get());
}
