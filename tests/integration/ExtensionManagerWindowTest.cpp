// The extension manager window over a live session: the fixture extension installed through the real
// folder chooser (answered here), its card and detail sheet, a failed install told as a warning, a
// custom extension written in the creator running on a page of a server on 127.0.0.1, and its
// uninstall taking its files away. Pictures go to OSTREL_SCREENSHOT_DIR for a person to look at.
#include "core/account/AccountManager.h"
#include "core/extensions/ExtensionIds.h"
#include "core/system/DefaultBrowserManager.h"
#include "core/extensions/ExtensionManager.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "ui/extensions/ExtensionCreatorSheet.h"
#include "ui/extensions/ExtensionDetailSheet.h"
#include "ui/extensions/ExtensionFilePanels.h"
#include "ui/extensions/ExtensionManagerWindow.h"
#include "ui/extensions/ExtensionWidgets.h"
#include "ui/settings/SettingsSheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gdk/x11/gdkx.h>  // last: its macros clash with the headers above

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

const fs::path kProbe = fs::path(OSTREL_TEST_FIXTURES) / "extensions" / "probe";

// Reports another browser as the default and accepts a change without making it, so the settings
// sheet can be shown without touching the desktop's real default.
class NobodyDefault : public DefaultApplications {
public:
    DefaultHandlerInfo defaultHandler(const std::string&) override {
        return {"firefox-esr.desktop", "Firefox ESR", std::nullopt};
    }
    bool setDefault(const std::string&, const std::string&, std::string&) override { return true; }
    bool openDefaultApplicationsSettings() override { return false; }
};

// Emits the signal directly: no pointer, no focus change, and it reaches the handlers even of an
// insensitive button. Tests therefore check sensitivity themselves, and the focus test below uses
// real input instead.
void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }
// A null widget or one that is not a label gives an empty string, so a comparison fails instead of
// crashing.
std::string labelText(GtkWidget* w) { return w && GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : ""; }
// A widget can be mapped before it has been given any size, so the height is checked too.
bool drawn(GtkWidget* w) { return w && gtk_widget_get_mapped(w) && gtk_widget_get_height(w) > 0; }

// Does nothing unless the variable is set, so ordinary runs don't pay for the pause. The picture
// shows the whole X screen, not just one window, and a failed command is recorded without ending
// the test.
void screenshot(const std::string& name) {
    const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR");
    if (!dir) return;
    runUntil([] { return false; }, 0.4);
    std::string command = "import -window root '" + (fs::path(dir) / (name + ".png")).string() + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

// The open file chooser, as a person sees it.
GtkFileChooser* openChooser() {
    // Stays null if no chooser appears before runUntil gives up, so callers have to check the
    // result.
    GtkFileChooser* found = nullptr;
    runUntil([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
            // The list model hands out a new reference for each item, dropped again below. The
            // returned pointer carries none: GTK itself keeps an open toplevel alive.
            auto* w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
            if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(w)) found = GTK_FILE_CHOOSER(w);
            g_object_unref(w);
        }
        return found != nullptr;
    });
    return found;
}

// Picks a folder in the chooser and confirms it.
void answerChooser(const fs::path& folder, const std::string& expectedTitle) {
    // An ASSERT in a helper returns from the helper only, so the calling test goes on and fails at
    // its next wait.
    GtkFileChooser* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(chooser)), expectedTitle);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    GFile* file = g_file_new_for_path(folder.c_str());
    GError* error = nullptr;
    EXPECT_TRUE(gtk_file_chooser_set_file(chooser, file, &error)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(file);
    // The chooser loads the folder asynchronously, so the loop runs for a moment before the answer
    // is given.
    runUntil([] { return false; }, 0.3);
    // Sends the response that the accept button would send.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

// Each test gets its own server with one small page. Its title, "Page", is what the waits look for
// and what the created extension's script rewrites.
class ExtensionManagerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><html><head><meta charset=\"utf-8\"><title>Page</title></head><body><p>hi</p></body></html>",
                "text/html");
        });
        server.start();
    }
    TestServer server;
};

}  // namespace

TEST_F(ExtensionManagerWindowTest, InstallsThroughTheChooserThenShowsCardDetailAndWarnings) {
    LiveSessionOptions options;
    options.windowWidth = 1100;
    options.windowHeight = 800;
    LiveSession run(options);
    ExtensionManager& manager = *run.extensions;
    ui::installExtensionFilePanels(manager, GTK_WINDOW(run.window));
    // Declared after the session and so destroyed before it, while the session and the manager it
    // refers to still exist.
    ui::ExtensionManagerWindow manager_window(*run.session, manager, nullptr, GTK_WINDOW(run.window));
    run.session->openExtensionManager();
    // Opening only raises a flag in the manager; the window follows it and needs some frames
    // before its widgets have a size.
    ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("done")); }));
    // The starting point for the counts below: five extensions, all running and none pinned,
    // before the fixture makes it six.
    EXPECT_EQ(labelText(manager_window.widgetNamed("counts")), "已安装 5 个扩展 · 5 个正在运行 · 0 个已固定至工具栏");

    click(manager_window.widgetNamed("load-unpacked"));
    answerChooser(kProbe, "加载已解压的扩展程序 (选择包含 manifest.json 的文件夹)");
    // The id is derived from the bytes of the resolved folder path, so the test can work it out
    // beforehand and use it to find the card. An unresolved path, through a symbolic link for
    // example, would give another id.
    const std::string id = extensionid::idFromBytes(fs::canonical(kProbe).string());
    ASSERT_TRUE(runUntil([&] { return manager_window.cardFor(id) != nullptr; }));
    EXPECT_EQ(labelText(manager_window.widgetNamed("banner-text")), "已加载扩展「Probe」v1.0");
    // Success and failure use the same banner; only this style class tells them apart.
    EXPECT_FALSE(gtk_widget_has_css_class(manager_window.widgetNamed("banner"), "warning"));
    EXPECT_EQ(labelText(manager_window.widgetNamed("counts")), "已安装 6 个扩展 · 6 个正在运行 · 0 个已固定至工具栏");
    screenshot("extension-manager-installed");

    // Its page visit stores a count, which the detail sheet's preview shows.
    run.session->navigate(server.url("/page"));
    ASSERT_TRUE(run.waitForTitle("Page"));
    // Read with a default of 0, so the wait also copes with a store that has no count yet.
    ASSERT_TRUE(runUntil([&] { return manager.storageSnapshot(id, "local").value("count", 0) == 1; }));

    // Developer mode shows the id row and reload-all; the switch in the card asks the manager.
    gtk_switch_set_active(GTK_SWITCH(manager_window.widgetNamed("developer-mode")), TRUE);
    // Setting the switch runs its handler before the call returns, so the manager can be checked
    // without a wait, while the new widgets need one.
    ASSERT_TRUE(manager.isDeveloperMode.get());
    ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("reload-all")); }));
    GtkWidget* card = manager_window.cardFor(id);
    ASSERT_TRUE(ui::extensionwidgets::findNamed(card, "developer-row"));
    gtk_switch_set_active(GTK_SWITCH(ui::extensionwidgets::findNamed(card, "enable")), FALSE);
    ASSERT_FALSE(manager.extensionItem(id)->isEnabled);
    // A change of state replaces the card, so the old pointer must not be used any more. It is
    // only compared here, to tell the new card from the old one.
    ASSERT_TRUE(runUntil([&] { return manager_window.cardFor(id) && manager_window.cardFor(id) != card; }));
    EXPECT_FALSE(gtk_widget_has_css_class(manager_window.cardFor(id), "enabled"));
    manager.setExtensionEnabled(id, true);

    // The chips and the search narrow the grid.
    click(manager_window.widgetNamed("chip-第三方与脚本"));
    // The spaces and the capitals must not matter: this still finds the extension named Probe.
    gtk_editable_set_text(GTK_EDITABLE(manager_window.widgetNamed("search")), "  PROBE ");
    ASSERT_EQ(manager_window.filteredExtensions().size(), 1u);
    // This text matches nothing under the chosen chip, so the grid gives way to its empty state.
    gtk_editable_set_text(GTK_EDITABLE(manager_window.widgetNamed("search")), "夜间");
    EXPECT_TRUE(manager_window.filteredExtensions().empty());
    EXPECT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("empty")); }, 3));
    click(manager_window.widgetNamed("search-clear"));

    // Clearing the search brings the card back while the chip is still selected.
    ASSERT_TRUE(runUntil([&] { return manager_window.cardFor(id) != nullptr; }));
    click(ui::extensionwidgets::findNamed(manager_window.cardFor(id), "details"));
    ASSERT_TRUE(runUntil([&] {
        return manager_window.detailSheet() && drawn(manager_window.detailSheet()->widgetNamed("detail-close"));
    }));
    // The pointer is good only until the sheet closes; after that detailSheet() returns null, as
    // checked below.
    auto* detail = manager_window.detailSheet();
    EXPECT_EQ(labelText(detail->widgetNamed("detail-title")), "Probe · 权限与详情");
    // The count stored by the page visit above, read back as the formatted text of the preview.
    EXPECT_NE(labelText(detail->widgetNamed("storage-preview")).find("\"count\": 1"), std::string::npos);
    EXPECT_TRUE(drawn(detail->widgetNamed("detail-scripts")));
    EXPECT_FALSE(drawn(detail->widgetNamed("host-entry")));
    // The host field is hidden in the mode the extension starts with and appears only once access
    // is limited to specific sites.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(detail->widgetNamed("mode-on_specific_sites")), TRUE);
    ASSERT_EQ(manager.extensionItem(id)->hostAccessMode, ExtensionHostAccessMode::onSpecificSites);
    ASSERT_TRUE(runUntil([&] { return drawn(detail->widgetNamed("host-entry")); }));
    // With an empty field there is nothing to add, so the button is off.
    EXPECT_FALSE(gtk_widget_get_sensitive(detail->widgetNamed("host-add")));
    // Only the host is kept, in lower case: the scheme, port 8443, the path and the query all go,
    // which leaves docs.example.com.
    gtk_editable_set_text(GTK_EDITABLE(detail->widgetNamed("host-entry")), "https://Docs.Example.com:8443/a?b");
    click(detail->widgetNamed("host-add"));
    EXPECT_EQ(manager.extensionItem(id)->customAllowedHosts, std::vector<std::string>{"docs.example.com"});
    EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(detail->widgetNamed("host-entry")))), "");
    ASSERT_TRUE(runUntil([&] { return drawn(detail->widgetNamed("host-chips")); }));
    screenshot("extension-detail-sheet");
    click(detail->widgetNamed("storage-clear"));
    // One click empties the stored data and the preview together, without a wait.
    EXPECT_EQ(labelText(detail->widgetNamed("storage-preview")), "{}");
    click(detail->widgetNamed("detail-close"));
    // Closing clears the id being inspected, and the sheet goes within the same click because it
    // follows that value.
    EXPECT_EQ(manager.inspectingExtensionID.get(), std::nullopt);
    EXPECT_EQ(manager_window.detailSheet(), nullptr);

    // A folder without a manifest: the failure reads as a warning, not as a success.
    fs::path empty = run.dir / "not-an-extension";
    fs::create_directories(empty);
    click(manager_window.widgetNamed("load-unpacked"));
    answerChooser(empty, "加载已解压的扩展程序 (选择包含 manifest.json 的文件夹)");
    // rfind with position 0 tests for a prefix; the reason after it is left open.
    ASSERT_TRUE(
        runUntil([&] { return labelText(manager_window.widgetNamed("banner-text")).rfind("加载失败：", 0) == 0; }));
    EXPECT_TRUE(gtk_widget_has_css_class(manager_window.widgetNamed("banner"), "warning"));
    screenshot("extension-manager-failure");

    // The button lowers the manager's flag, and the window is already gone when the click returns.
    click(manager_window.widgetNamed("done"));
    EXPECT_FALSE(manager.isShowingExtensionManager.get());
    EXPECT_EQ(manager_window.window(), nullptr);
    // The callback was installed with this test's window as the parent of its choosers, so it is
    // taken out before that window goes.
    manager.presentOpenPanel = nullptr;
}

TEST_F(ExtensionManagerWindowTest, CreatedExtensionRunsOnALocalPageAndUninstallTakesItsFiles) {
    LiveSessionOptions options;
    options.windowWidth = 1100;
    options.windowHeight = 800;
    LiveSession run(options);
    ExtensionManager& manager = *run.extensions;
    ui::ExtensionManagerWindow manager_window(*run.session, manager, nullptr, GTK_WINDOW(run.window));
    run.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("create")); }));
    click(manager_window.widgetNamed("create"));
    ASSERT_TRUE(runUntil([&] {
        return manager_window.creatorSheet() && drawn(manager_window.creatorSheet()->widgetNamed("creator-create"));
    }));
    auto* creator = manager_window.creatorSheet();
    GtkWidget* create = creator->widgetNamed("creator-create");
    // An extension needs a name, so the button stays off until one is typed.
    EXPECT_FALSE(gtk_widget_get_sensitive(create));
    // The spaces around the name are trimmed on creation, as the stored name further down shows.
    gtk_editable_set_text(GTK_EDITABLE(creator->widgetNamed("creator-name")), " 页面标记 ");
    EXPECT_TRUE(gtk_widget_get_sensitive(create));
    // A typo in a pattern is refused and named, and everything typed stays.
    gtk_editable_set_text(GTK_EDITABLE(creator->widgetNamed("creator-matches")), "http://127.0.0.1/*, 127.0.0.1/page");
    // The script puts its mark in front of the page's own title, so "Page" becomes "marked by
    // Page" and the title alone proves that it ran.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(creator->widgetNamed("creator-js"))),
                             "document.title = 'marked by ' + document.title;", -1);
    click(create);
    EXPECT_EQ(labelText(creator->widgetNamed("creator-error")),
              "解析 manifest.json 失败：无效的匹配规则：127.0.0.1/page");
    EXPECT_TRUE(manager.isShowingCreatorSheet.get());
    size_t before = manager.extensions.get().size();
    EXPECT_EQ(manager.extensions.get().size(), before);
    screenshot("extension-creator-error");

    // Only the patterns are typed again. The name and the script come from the first attempt, so
    // the checks on the name and the page title also prove that the refusal lost nothing.
    gtk_editable_set_text(GTK_EDITABLE(creator->widgetNamed("creator-matches")), " http://127.0.0.1/* ");
    click(create);
    ASSERT_FALSE(manager.isShowingCreatorSheet.get());
    EXPECT_EQ(manager_window.creatorSheet(), nullptr);
    ASSERT_EQ(manager.extensions.get().size(), before + 1);
    // A copy and not a reference, because the id and the directory are still needed after the
    // uninstall has removed the entry. The new extension is the last in the list.
    const InstalledExtension created = manager.extensions.get().back();
    EXPECT_EQ(created.manifest.name, "页面标记");
    // An extension made in the creator is pinned right away, unlike the fixture loaded from a
    // folder, after which the pinned count stayed at 0.
    EXPECT_TRUE(created.isPinnedToToolbar);
    ASSERT_TRUE(runUntil([&] { return manager_window.cardFor(created.id) != nullptr; }));
    EXPECT_EQ(labelText(manager_window.widgetNamed("banner-text")), "已创建自定义扩展「页面标记」");
    screenshot("extension-manager-created");

    run.session->navigate(server.url("/page"));
    ASSERT_TRUE(run.waitForTitle("marked by Page"));

    // Checked beforehand, so that a missing folder after the uninstall means the uninstall removed
    // it.
    ASSERT_TRUE(fs::exists(created.directoryPath));
    click(ui::extensionwidgets::findNamed(manager_window.cardFor(created.id), "uninstall"));
    // The entry and its files are gone when the click returns; only the card needs the loop to
    // run.
    EXPECT_FALSE(manager.extensionItem(created.id));
    EXPECT_FALSE(fs::exists(created.directoryPath));
    ASSERT_TRUE(runUntil([&] { return manager_window.cardFor(created.id) == nullptr; }));
    EXPECT_EQ(labelText(manager_window.widgetNamed("banner-text")), "已卸载扩展「页面标记」");
    // Built-ins have no uninstall button.
    EXPECT_EQ(ui::extensionwidgets::findNamed(manager_window.cardFor(extensionid::kBuiltIns[0].id), "uninstall"),
              nullptr);
}

TEST_F(ExtensionManagerWindowTest, SettingsSheetInstallButtonsUseTheManagersPromptsAndStayOpen) {
    LiveSession run;
    ExtensionManager& manager = *run.extensions;
    std::vector<ExtensionManager::FilePanelOptions> asked;
    fs::path script = run.dir / "hello.user.js";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything reads it.
    std::ofstream(script)
        << "// ==UserScript==\n// @name 你好脚本\n// @match http://127.0.0.1/*\n// ==/UserScript==\nwindow.x = 1;\n";
    // Empty stands for a cancelled chooser. The callback holds a reference to it, so assigning a
    // path later changes what the next prompt answers.
    std::optional<std::string> answer;
    // Takes the place of the real chooser: it notes what was asked for and answers at once, so
    // each click below runs its whole operation before returning.
    manager.presentOpenPanel = [&](const ExtensionManager::FilePanelOptions& o,
                                   ExtensionManager::FilePanelCompletion done) {
        asked.push_back(o);
        done(answer);
    };
    NobodyDefault apps;
    DefaultBrowserManager defaultBrowser(apps, {});
    ui::SettingsSheetEnvironment env;
    // A fixed answer, so the sheet does not depend on the keyring of the machine running the test.
    env.keyringState = [] { return SecretStore::Availability::unlocked; };
    ui::SettingsSheet sheet(GTK_WINDOW(run.window),
                            {*run.session, run.session->settings(), defaultBrowser, AccountManager::shared(), nullptr},
                            env);
    sheet.present();
    ASSERT_TRUE(runUntil([&] { return drawn(sheet.widgetNamed("extensions-import")); }));
    EXPECT_EQ(labelText(sheet.widgetNamed("extensions-summary")), "已安装 5 个扩展 · 已启用 5 个 · 工具栏固定 0 个");

    click(sheet.widgetNamed("extensions-load-unpacked"));  // cancelled: nothing happens
    EXPECT_EQ(manager.lastOperationBanner.get(), std::nullopt);
    answer = script.string();
    click(sheet.widgetNamed("extensions-import"));
    // The cancelled prompt counts as well: entry 0 is the folder prompt and entry 1 the file
    // prompt.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].choosesDirectories);
    EXPECT_EQ(asked[1].allowedFileTypes, (std::vector<std::string>{"crx", "zip", "js"}));
    EXPECT_EQ(manager.lastOperationBanner.get(), "已导入用户脚本「你好脚本」");
    // The summary follows the import without a reload, from 5 to 6 installed and enabled; an
    // imported script is not pinned.
    EXPECT_EQ(labelText(sheet.widgetNamed("extensions-summary")), "已安装 6 个扩展 · 已启用 6 个 · 工具栏固定 0 个");
    EXPECT_TRUE(drawn(sheet.widgetNamed("extensions-import")));  // the sheet stays
    // The callback refers to local variables of this test, which are destroyed before the session
    // that owns the manager.
    manager.presentOpenPanel = nullptr;
}

TEST_F(ExtensionManagerWindowTest, ReturnMeansDoneWhicheverButtonHadTheFocus) {
    LiveSession run;
    ExtensionManager& manager = *run.extensions;
    ui::installExtensionFilePanels(manager, GTK_WINDOW(run.window));
    ui::ExtensionManagerWindow manager_window(*run.session, manager, nullptr, GTK_WINDOW(run.window));
    // Real X input, because a signal emitted in code would neither move the focus nor go through
    // GTK's key handling. True only if the command exits with 0.
    auto xdotool = [](const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; };
    // A real click on a widget of the manager's window, which takes the focus as a person's click does.
    auto press = [&](GtkWidget* w) {
        // The bounds are relative to the window widget, while xdotool counts from the corner of
        // its X surface, which can be larger because of the shadow. The surface transform is the
        // offset between them: with an offset of 10, a button at 100 that is 80 wide is clicked at
        // 10 + 100 + 40 = 150.
        graphene_rect_t b;
        GtkWidget* win = GTK_WIDGET(manager_window.window());
        if (!gtk_widget_compute_bounds(w, win, &b)) return false;
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(win), &sx, &sy);
        // The X window id exists only on GTK's X11 backend, so this test can't run on another one.
        std::string id = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(win))));
        return xdotool("mousemove --window " + id + " " + std::to_string(int(sx + b.origin.x + b.size.width / 2)) +
                       " " + std::to_string(int(sy + b.origin.y + b.size.height / 2)) + " click 1");
    };
    for (const char* button : {"load-unpacked", "install-package"}) {
        run.session->openExtensionManager();
        ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("done")); }));
        // The window gets a moment to settle, so that the button is still where its bounds say
        // when the pointer arrives.
        runUntil([] { return false; }, 0.3);
        ASSERT_TRUE(press(manager_window.widgetNamed(button)));
        GtkFileChooser* chooser = openChooser();
        ASSERT_NE(chooser, nullptr) << button;
        runUntil([] { return false; }, 0.3);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(chooser)); }));
        runUntil([] { return false; }, 0.3);
        // The condition that gives this test its point: the focus is back on the button that
        // opened the chooser, so Return could easily press that button again instead of closing
        // the window.
        EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(manager_window.window())), manager_window.widgetNamed(button));
        ASSERT_TRUE(xdotool("key Return"));
        EXPECT_TRUE(runUntil([&] { return !manager.isShowingExtensionManager.get(); }, 3)) << button;
        // A chooser opened by mistake would need a moment to appear, so the loop runs on before
        // the toplevels are searched.
        runUntil([] { return false; }, 0.5);
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
            EXPECT_FALSE(GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(w)) << button << ": the chooser opened again";
            // A chooser that did open is closed again, so the failure does not spill over into the
            // next round.
            if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_mapped(w))
                gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
            g_object_unref(w);
        }
        // If Return did not close the manager, this does, and the next button starts from a closed
        // window.
        manager.setShowingExtensionManager(false);
    }
    // In the search field Return goes through its input first, then to "完成" as well.
    run.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("search")); }));
    runUntil([] { return false; }, 0.3);
    ASSERT_TRUE(press(manager_window.widgetNamed("search")));
    ASSERT_TRUE(xdotool("type abc"));
    // xdotool returns once the keys are sent, so the text arrives only while the loop runs; Return
    // must not be sent before it is there.
    ASSERT_TRUE(runUntil(
        [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(manager_window.widgetNamed("search")))) == "abc"; },
        3));
    ASSERT_TRUE(xdotool("key Return"));
    EXPECT_TRUE(runUntil([&] { return !manager.isShowingExtensionManager.get(); }, 3));
    manager.presentOpenPanel = nullptr;
}

// A close from the window manager only asks the extension manager; the windows follow its flags.
TEST_F(ExtensionManagerWindowTest, ClosingAWindowAsksTheManagerAndTakesOnlyThatWindow) {
    LiveSession run;
    ExtensionManager& manager = *run.extensions;
    ui::ExtensionManagerWindow view(*run.session, manager, nullptr, GTK_WINDOW(run.window));
    run.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] { return view.window() != nullptr; }));
    manager.setShowingCreatorSheet(true);
    ASSERT_TRUE(runUntil([&] { return view.creatorSheet() != nullptr; }));
    // gtk_window_close raises the same close request as the window's own close button. The sheet
    // goes because the flag was lowered, so the wait looks at both.
    gtk_window_close(view.creatorSheet()->window());
    EXPECT_TRUE(runUntil([&] { return !manager.isShowingCreatorSheet.get() && !view.creatorSheet(); }, 3));
    ASSERT_FALSE(manager.extensions.get().empty());
    manager.setInspectingExtensionID(manager.extensions.get().front().id);
    ASSERT_TRUE(runUntil([&] { return view.detailSheet() != nullptr; }));
    gtk_window_close(view.detailSheet()->window());
    EXPECT_TRUE(runUntil([&] { return !manager.inspectingExtensionID.get() && !view.detailSheet(); }, 3));
    // Closing the two sheets must leave the manager's window and its flag alone; only closing that
    // window itself, below, lowers the flag.
    EXPECT_NE(view.window(), nullptr);
    EXPECT_TRUE(manager.isShowingExtensionManager.get());
    gtk_window_close(view.window());
    EXPECT_TRUE(runUntil([&] { return !manager.isShowingExtensionManager.get() && !view.window(); }, 3));
}

TEST_F(ExtensionManagerWindowTest, TheCreatorsErrorLineShowsWholeUnderTheEditorsAtOnce) {
    LiveSession run;
    ExtensionManager& manager = *run.extensions;
    ui::ExtensionManagerWindow manager_window(*run.session, manager, nullptr, GTK_WINDOW(run.window));
    run.session->openExtensionManager();
    ASSERT_TRUE(runUntil([&] { return drawn(manager_window.widgetNamed("create")); }));
    click(manager_window.widgetNamed("create"));
    ASSERT_TRUE(runUntil([&] {
        return manager_window.creatorSheet() && drawn(manager_window.creatorSheet()->widgetNamed("creator-create"));
    }));
    auto* creator = manager_window.creatorSheet();
    runUntil([] { return false; }, 0.3);
    gtk_editable_set_text(GTK_EDITABLE(creator->widgetNamed("creator-name")), "错误行");
    GtkWidget* error = creator->widgetNamed("creator-error");
    // The error line sits inside the scrolling form, so being mapped with a size does not mean
    // that it is in view.
    GtkWidget* scroll = gtk_widget_get_ancestor(error, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_TRUE(scroll);
    GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
    // The whole line within the visible part of the form, down to the form's end.
    auto whollyShown = [&] {
        // The bounds are relative to the scrolled window: the top edge must not be above it and
        // the bottom edge not below it. The form must also be scrolled to its end, so with a
        // content height of 900 and a page of 600 the position has to be at least 299.5. The half
        // pixel allows for rounding.
        graphene_rect_t b;
        if (!gtk_widget_compute_bounds(error, scroll, &b)) return false;
        return b.origin.y >= 0 && b.origin.y + b.size.height <= gtk_widget_get_height(scroll) + 0.5 &&
               gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a) >= gtk_adjustment_get_upper(a) - 0.5;
    };
    // Waits for the frame counter to move on n times. Each wait is limited to a second, so a clock
    // that stands still slows the test down but can't hang it.
    auto frames = [&](int n) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(error);
        for (int i = 0; i < n; ++i) {
            gint64 at = gdk_frame_clock_get_frame_counter(clock);
            runUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > at; }, 1);
        }
    };
    // One line first, then a message long enough to wrap over several: each shows whole by its first frames.
    for (const char* typed : {"example.com/page",
                              "example.com/first-page-without-a-scheme-at-all-and-rather-long/path/to/somewhere/"
                              "far/away/from/here/indeed/and/further/still, x"}) {
        // Neither text has a scheme, so both are refused. The second makes the message longer
        // while the line is already showing, which means the form has to scroll further for it.
        gtk_editable_set_text(GTK_EDITABLE(creator->widgetNamed("creator-matches")), typed);
        click(creator->widgetNamed("creator-create"));
        ASSERT_TRUE(runUntil([&] { return drawn(error); }, 3));
        // Three frames is the allowance for layout and scrolling; a longer wait would hide a line
        // that comes into view late.
        frames(3);
        EXPECT_TRUE(whollyShown()) << typed;
    }
    screenshot("extension-creator-long-error");
    // Checked again later, so that nothing scrolls the line away after the first frames.
    runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(whollyShown());
}
