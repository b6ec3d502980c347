/*
 * Builds the modal preferences window and keeps its widgets in step with the browser's models.
 * Each section builder creates its widgets once and, where their content can change, registers a
 * closure in redraws_; model observers call refresh(), which runs those closures, so the main page
 * is updated in place and not rebuilt. User input goes the other way: handlers write to a setting
 * or call a model, and the resulting notification brings the change back to the widgets. Closing
 * passes through the session's flag, which SettingsPresenter observes to create and destroy the
 * sheet, so code that asks for a close must not use the sheet's members afterwards.
 */
#include "ui/settings/SettingsSheet.h"

#include "ui/StyleSheet.h"

#include "ui/EscapeToClose.h"
#include "ui/settings/SecurityPage.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/WallpaperSection.h"

#include "core/account/AccountManager.h"
#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "core/common/SearchEngine.h"
#include "core/common/SettingsEnums.h"
#include "core/settings/BrowserSettings.h"
#include "core/system/DefaultBrowserManager.h"
#include "core/system/SettingsTexts.h"
#include "ui/account/AccountSheet.h"
#include "ui/ThemeIcons.h"

#include <ctime>

namespace ostrel::ui {

namespace {

using namespace settingswidgets;

// The flag lasts for the life of the process, so the rules are added by the first sheet and later
// sheets reuse them. It has no lock and relies on sheets being built on the GTK thread.
void installStyle() {
    static bool done = false;
    if (done) return;
    done = true;
    addStyleSheet(
        ".settings-column { background: @theme_base_color; }"
        ".settings-bar { background: @theme_bg_color; }"
        // Padded inside the bar's colour, which reaches the sheet's edges.
        ".settings-header { padding: 14px 20px; }"
        ".settings-footer { padding: 10px 20px; }"
        ".settings-sheet { padding: 20px; }"
        ".settings-title { font-weight: bold; font-size: 13px; }"
        ".settings-row { font-size: 13px; }"
        ".settings-row-title { font-size: 13px; font-weight: 500; }"
        ".settings-secondary { font-size: 11px; opacity: 0.7; }"
        ".settings-card { padding: 10px; border-radius: 8px;"
        "  background: alpha(currentColor, 0.06); border: 1px solid alpha(currentColor, 0.15); }"
        ".settings-card.green { background: alpha(#2ea043, 0.06); border-color: alpha(#2ea043, 0.2); }"
        ".settings-banner { padding: 8px; border-radius: 6px; background: alpha(#2ea043, 0.08); font-size: 12px; }"
        ".settings-banner.orange { background: alpha(#e67e22, 0.10); }"
        ".settings-badge { font-size: 10px; font-weight: 600; padding: 2px 6px; border-radius: 4px; }"
        ".settings-badge.green { color: #2e8b3e; background: alpha(#2ea043, 0.12); }"
        ".settings-badge.accent { color: #1c71d8; background: alpha(#1c71d8, 0.12); }"
        ".settings-badge.orange { color: #c76a00; background: alpha(#e67e22, 0.12); }"
        ".settings-green { color: #2e8b3e; }"
        ".settings-red { color: #c01c28; font-size: 11px; }"
        ".wallpaper-picture { border-radius: 6px; border: 1px solid alpha(currentColor, 0.2); }"
        ".wallpaper-picture.selected { border: 2px solid #1c71d8; }"
        ".wallpaper-placeholder { background: alpha(currentColor, 0.15); font-size: 11px; font-weight: bold; }"
        ".wallpaper-shade { background: linear-gradient(to top, alpha(black, 0.65), transparent); }"
        ".wallpaper-badge { color: white; font-size: 9px; font-weight: 600; padding: 1px 4px; }"
        ".wallpaper-check { color: #1c71d8; background: white; border-radius: 9999px; }"
        ".wallpaper-caption { font-size: 10px; }"
        ".wallpaper-caption.selected { color: #1c71d8; font-weight: 600; }"
        ".wallpaper-header { font-size: 11px; font-weight: 500; }"
        ".wallpaper-credit { font-size: 10px; opacity: 0.7; }"
        ".wallpaper-step { min-width: 20px; min-height: 20px; padding: 0; }");
}

// Gives hours and minutes in the machine's time zone, without a date. The fraction of a second is
// cut off by the cast: 90.5 becomes 90, which in UTC reads "00:01". Five characters and the
// terminator fit well inside the buffer.
std::string shortTime(double secondsSince1970) {
    time_t t = static_cast<time_t>(secondsSince1970);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[16];
    strftime(buf, sizeof buf, "%H:%M", &local);
    return buf;
}

}  // namespace

// The order of the steps matters: the window comes first because the section builders use it, the
// observers are attached once the page exists, and the explicit refresh() then fills the labels
// and badges that were created empty.
SettingsSheet::SettingsSheet(GtkWindow* parent, SettingsSheetModels models, SettingsSheetEnvironment environment)
    : session_(models.session),
      settings_(models.settings),
      defaultBrowser_(models.defaultBrowser),
      account_(models.account),
      wallpaperManager_(models.wallpaper),
      environment_(std::move(environment)) {
    installStyle();
    window_ = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window_), "偏好设置");
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    // A height of -1 leaves the height to the content; the scrolled area in buildMainPage() asks
    // for a fixed one.
    gtk_window_set_default_size(GTK_WINDOW(window_), 560, -1);
    stack_ = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(stack_), 180);
    // A GtkStack shows the first child added to it, so the sheet opens on the main page without
    // naming it. Later changes of page go through showPage().
    gtk_stack_add_named(GTK_STACK(stack_), buildMainPage(), "main");
    gtk_widget_add_css_class(stack_, "settings-column");
    gtk_window_set_child(GTK_WINDOW(window_), stack_);
    // The window's own close button asks the session like every other way of closing.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                         static_cast<SettingsSheet*>(self)->requestClose();
                         // TRUE stops GTK's default handling, which would destroy the window here.
                         // The window is destroyed in the destructor instead, after the settings
                         // have been flushed. Nothing may use self after requestClose(), because
                         // the sheet can already be gone.
                         return TRUE;
                     }),
                     this);
    closeOnEscape(window_, [this] { requestClose(); });
    observeModels();
    refresh();
    // The general section reads the default-browser state afresh each time it comes on screen.
    defaultBrowser_.refreshStatus();
}

// Every observer here captures this, so its connection is kept in connections_ for the destructor
// to drop. Most of them just redraw everything through refresh(); the last four act on the open
// tabs instead. The extensions section adds its own two connections to the same list.
void SettingsSheet::observeModels() {
    connections_.emplace_back(settings_.changed().connect([this] { refresh(); }));
    // Both members have the same type, so one loop over their addresses serves the two of them;
    // the string and optional values below need observers with their own parameter types.
    for (auto* published : {&defaultBrowser_.isDefaultBrowser, &defaultBrowser_.isRequestingDefault}) {
        connections_.emplace_back(published->observe([this](const bool&) { refresh(); }));
    }
    connections_.emplace_back(
        defaultBrowser_.currentDefaultBrowserName.observe([this](const std::string&) { refresh(); }));
    connections_.emplace_back(
        defaultBrowser_.statusMessage.observe([this](const std::optional<std::string>&) { refresh(); }));
    connections_.emplace_back(account_.isLoggedIn.observe([this](const bool&) { refresh(); }));
    connections_.emplace_back(account_.isSyncing.observe([this](const bool&) { refresh(); }));
    connections_.emplace_back(account_.lastSyncTime.observe([this](const std::optional<double>&) { refresh(); }));
    connections_.emplace_back(
        account_.syncErrorMessage.observe([this](const std::optional<std::string>&) { refresh(); }));
    // Keeps the entry count and the state of the clear button right when history grows or is
    // cleared while the sheet is open.
    connections_.emplace_back(session_.history.observe([this](const std::vector<HistoryEntry>&) { refresh(); }));
    // The live-page changes follow the values, also when a sync changes them while the sheet is open.
    connections_.emplace_back(
        settings_.tabHibernationEnabled.observe([this](const bool&) { session_.enforceMemoryBudget(); }));
    // The budget has its own observer, as a lower limit must take effect on tabs that are already
    // live even when hibernation itself was not switched.
    connections_.emplace_back(
        settings_.liveWebViewBudget.observe([this](const int&) { session_.enforceMemoryBudget(); }));
    connections_.emplace_back(settings_.adBlockEnabled.observe(
        [this](const bool&) { session_.applyContentProtectionSettingsToAllTabs(false); }));
    connections_.emplace_back(settings_.cosmeticCleanupEnabled.observe(
        [this](const bool&) { session_.applyContentProtectionSettingsToAllTabs(true); }));
}

// Clearing the flag comes first: the website data callback and its timer hold their own copy of
// the pointer, find false there and leave the dead sheet alone.
SettingsSheet::~SettingsSheet() {
    *alive_ = false;
    // Dropped before the flush and before the widgets go, so that no model change during the
    // teardown can call refresh() on a half-destroyed sheet.
    connections_.clear();
    // The account sheet was created over window_, so it goes while that window still exists.
    accountSheet_.reset();
    // However the sheet closes, the settings are on disk before it is gone.
    settings_.flushSynchronously();
    // The pages go after their widgets (and the security page's sheets, which go with the window).
    gtk_window_destroy(GTK_WINDOW(window_));
}

void SettingsSheet::present() { gtk_window_present(GTK_WINDOW(window_)); }

// Only lowers the session's flag. SettingsPresenter answers by resetting its sheet, so this object
// may be destroyed before the call returns. A caller that has more to do must first copy what it
// needs to locals, as openInNewTab() does.
void SettingsSheet::requestClose() { session_.setShowingSettings(false); }

// The settings window is searched first and the security page's open sheets only when it has no
// match. Until the security page has been visited, security_ is null and a miss gives null.
GtkWidget* SettingsSheet::widgetNamed(const char* name) const {
    if (GtkWidget* w = findNamed(window_, name)) return w;
    return security_ ? security_->sheetWidgetNamed(name) : nullptr;
}

// Going back to the main page leaves the old SecurityPage alive behind it. It is dropped on the
// next visit or with the sheet, so the page's own back action never deletes the object it is
// running in.
void SettingsSheet::showPage(Page page) {
    page_ = page;
    if (page == Page::security) {
        // Built afresh on every visit: sheets closed, details collapsed.
        if (security_) gtk_stack_remove(GTK_STACK(stack_), security_->widget());
        // The old widget has to leave the stack before its owner is released: the pointer comes
        // from security_, and the name "security" must be free again for the new child added
        // below.
        security_.reset();
        SecurityPage::Actions actions;
        actions.back = [this] { showPage(Page::main); };
        actions.close = [this] { requestClose(); };
        actions.openInNewTab = [this](const std::string& url) { openInNewTab(url); };
        // Copied, not moved, because the next visit builds another page and needs the function
        // again.
        actions.keyringState = environment_.keyringState;
        security_ = std::make_unique<SecurityPage>(settings_, GTK_WINDOW(window_), std::move(actions));
        gtk_stack_add_named(GTK_STACK(stack_), security_->widget(), "security");
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "security");
    } else {
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "main");
        // Called on each return to the main page, not on the first showing, since the constructor
        // does not go through showPage().
        wallpaper_->cameOnScreen();
    }
    // A newly built security page gets its current values here, and the main page picks up
    // whatever was changed on the other one.
    refresh();
}

// The one entry point for redrawing, whichever model changed. While run() is working,
// redraws_.running() lets the drop-down handlers tell a programmatic selection from a user's
// choice. The null checks cover calls before the wallpaper section is built and before the first
// visit to the security page.
void SettingsSheet::refresh() {
    redraws_.run();
    if (wallpaper_) wallpaper_->refresh();
    if (security_) security_->refresh();
}

void SettingsSheet::openInNewTab(const std::string& url) {
    // Closing destroys this sheet; the session stays.
    BrowserSession& session = session_;
    // url may refer to a string owned by the security page, which is destroyed with the sheet. The
    // local copy and the session reference are all that may be used after requestClose().
    const std::string address = url;
    requestClose();
    session.createTab(address, false, true);
}

// Header and footer stay outside the scrolled area, so the close and done buttons remain in view
// however far the sections are scrolled.
GtkWidget* SettingsSheet::buildMainPage() {
    GtkWidget* page = vbox(0);
    gtk_widget_set_size_request(page, 560, -1);
    add(page, mainHeader());
    add(page, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* column = vbox(20);
    gtk_widget_set_margin_start(column, 20);
    gtk_widget_set_margin_end(column, 20);
    gtk_widget_set_margin_top(column, 20);
    gtk_widget_set_margin_bottom(column, 20);
    GtkWidget* general = generalSection();
    // Has to be created before the array below asks it for its widget.
    wallpaper_ = std::make_unique<WallpaperSection>(wallpaperManager_, GTK_WINDOW(window_));
    // A braced list is evaluated from left to right, so the builders run, and register their
    // redraw closures, in the order the sections appear on the page.
    GtkWidget* sections[] = {general,         wallpaper_->widget(), protectionSection(), extensionsSection(),
                             memorySection(), accountSection(),     clearDataSection(),  aboutSection()};
    // Separators go between sections only: the first section gets none before it, so eight
    // sections get seven lines.
    bool first = true;
    for (GtkWidget* section : sections) {
        if (!first) add(column, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        first = false;
        add(column, section);
    }
    GtkWidget* scroll = named(gtk_scrolled_window_new(), "settings-scroll");
    // With horizontal scrolling off, the column must fit the width it is given, which is why long
    // texts are made as wrapping labels. The vertical bar is kept permanently, so the content
    // width does not shift.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    // The window cannot be resized and sets no height of its own, so this request is what gives
    // the scrolling part its height.
    gtk_widget_set_size_request(scroll, 560, 520);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), column);
    add(page, scroll);
    add(page, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    add(page, mainFooter());
    return page;
}

GtkWidget* SettingsSheet::mainHeader() {
    GtkWidget* header = hbox(8);
    gtk_widget_add_css_class(header, "settings-bar");
    gtk_widget_add_css_class(header, "settings-header");
    add(header, gtk_image_new_from_icon_name("emblem-system-symbolic"));
    GtkWidget* title = label("偏好设置", "settings-title");
    add(header, title);
    add(header, spacer());
    GtkWidget* close = named(gtk_button_new_from_icon_name("window-close-symbolic"), "settings-close");
    gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
    onSignal(close, "clicked", [this] { requestClose(); });
    add(header, close);
    return header;
}

GtkWidget* SettingsSheet::mainFooter() {
    GtkWidget* footer = hbox(0);
    gtk_widget_add_css_class(footer, "settings-bar");
    add(footer, spacer());
    GtkWidget* done = named(gtk_button_new_with_label("完成"), "settings-done");
    gtk_widget_add_css_class(done, "suggested-action");
    gtk_widget_set_margin_start(done, 16);
    gtk_widget_set_margin_end(done, 16);
    gtk_widget_set_margin_top(done, 10);
    gtk_widget_set_margin_bottom(done, 10);
    onSignal(done, "clicked", [this] { requestClose(); });
    add(footer, done);
    // Makes Enter press this button when the focused widget passes activation on to the window's
    // default. It needs window_, which the constructor creates before building the page.
    gtk_window_set_default_widget(GTK_WINDOW(window_), done);
    return footer;
}

GtkWidget* SettingsSheet::generalSection() {
    GtkWidget* section = named(vbox(12), "section-general");
    add(section, sectionHeader("常规与搜索", "system-search-symbolic"));
    // Created here and handed to the card: the label stands below the card in the section, but its
    // text and colour depend on the same state and are updated by the card's redraw closure.
    GtkWidget* status = named(label("", "settings-secondary", true), "default-browser-status");
    add(section, defaultBrowserCard(status));
    add(section, status);
    add(section, searchEngineRow());
    add(section, checkRow("quick-sites", "在主页显示快捷访问站点卡片", settings_.quickSitesEnabled, &redraws_));
    return section;
}

GtkWidget* SettingsSheet::defaultBrowserCard(GtkWidget* status) {
    GtkWidget* card = named(hbox(12), "default-browser-card");
    gtk_widget_add_css_class(card, "settings-card");
    GtkWidget* texts = vbox(3);
    gtk_widget_set_hexpand(texts, TRUE);
    GtkWidget* titleLine = hbox(6);
    add(titleLine, label("默认网页浏览器", "settings-row"));
    GtkWidget* isDefaultBadge = badge("✓ 已设为默认", "green");
    add(titleLine, isDefaultBadge);
    add(texts, titleLine);
    GtkWidget* description = named(label("", "settings-secondary", true), "default-browser-description");
    add(texts, description);
    add(card, texts);
    GtkWidget* setDefault = named(gtk_button_new_with_label("设为默认浏览器"), "set-default-browser");
    gtk_widget_add_css_class(setDefault, "suggested-action");
    gtk_widget_set_valign(setDefault, GTK_ALIGN_CENTER);
    onSignal(setDefault, "clicked", [this] { defaultBrowser_.setAsDefaultBrowser(); });
    add(card, setDefault);
    GtkWidget* systemSettings = gtk_button_new_with_label("系统设置...");
    gtk_widget_set_valign(systemSettings, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(systemSettings, "打开系统设置中的「默认应用程序」");
    onSignal(systemSettings, "clicked", [this] { defaultBrowser_.openSystemDefaultBrowserSettings(); });
    add(card, systemSettings);
    // The closure keeps bare widget pointers. They stay valid because the main page is never taken
    // out of the stack, and the destructor drops the model connections before it destroys the
    // window. The redraw closures of the other sections rely on the same rule.
    redraws_.add([this, card, isDefaultBadge, description, setDefault, status] {
        redrawDefaultBrowser(card, isDefaultBadge, description, setDefault, status);
    });
    return card;
}

// Redraws the card from the published state alone, so it can run any number of times in any order.
// Each style class that is added in one branch is removed in the other; otherwise the green look
// would remain after another browser becomes the default.
void SettingsSheet::redrawDefaultBrowser(GtkWidget* card, GtkWidget* isDefaultBadge, GtkWidget* description,
                                         GtkWidget* setDefault, GtkWidget* status) {
    bool isDefault = defaultBrowser_.isDefaultBrowser.get();
    gtk_widget_set_visible(isDefaultBadge, isDefault);
    if (isDefault) {
        gtk_widget_add_css_class(card, "green");
    } else {
        gtk_widget_remove_css_class(card, "green");
    }
    // The joined string is a temporary that lives until the end of the whole call, and the label
    // copies the text, so passing c_str() from inside the conditional is valid.
    gtk_label_set_text(GTK_LABEL(description),
                       isDefault ? "Ostrel浏览器 当前是您的系统默认网页浏览器"
                                 : ("当前系统默认：" + defaultBrowser_.currentDefaultBrowserName.get() +
                                    " · 设为默认后可直接打开所有网页链接与 HTML 文件")
                                       .c_str());
    gtk_widget_set_visible(setDefault, !isDefault);
    bool requesting = defaultBrowser_.isRequestingDefault.get();
    gtk_button_set_label(GTK_BUTTON(setDefault), requesting ? "正在请求..." : "设为默认浏览器");
    // While a request is pending the button is disabled, so a second one cannot be started from
    // here.
    gtk_widget_set_sensitive(setDefault, !requesting);
    const auto& message = defaultBrowser_.statusMessage.get();
    // A missing message and an empty one both hide the line, so no blank gap is left under the
    // card.
    gtk_widget_set_visible(status, message && !message->empty());
    gtk_label_set_text(GTK_LABEL(status), message.value_or("").c_str());
    if (isDefault) {
        gtk_widget_add_css_class(status, "settings-green");
    } else {
        gtk_widget_remove_css_class(status, "settings-green");
    }
}

// The row index in the picker is the index in allCases(). The list is filled in that order and
// both closures depend on it, so sorting or filtering the labels would select the wrong engine.
GtkWidget* SettingsSheet::searchEngineRow() {
    GtkWidget* engineRow = hbox(8);
    add(engineRow, label("默认搜索引擎"));
    add(engineRow, spacer());
    GtkStringList* engines = gtk_string_list_new(nullptr);
    for (auto engine : SearchEngines::allCases())
        gtk_string_list_append(engines, SearchEngines::rawValue(engine).c_str());
    // The drop-down takes over the reference to the list, so it is not released here. The same
    // holds for the list of budgets in memorySection().
    GtkWidget* picker = named(gtk_drop_down_new(G_LIST_MODEL(engines), nullptr), "search-engine");
    gtk_widget_set_size_request(picker, 160, -1);
    onNotify(picker, "selected", [this, picker] {
        // The redraw below also changes the selection and so raises this notification. Without the
        // check, showing a value would count as the user choosing it and be written back to the
        // settings.
        if (redraws_.running()) return;
        guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(picker));
        const auto& all = SearchEngines::allCases();
        // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, a very large number, which
        // this test rejects before it is used as an index.
        if (i < all.size()) settings_.searchEngine = all[i];
    });
    add(engineRow, picker);
    redraws_.add([this, picker] {
        const auto& all = SearchEngines::allCases();
        for (guint i = 0; i < all.size(); ++i) {
            if (all[i] == settings_.searchEngine.get()) gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), i);
        }
    });
    return engineRow;
}

GtkWidget* SettingsSheet::protectionSection() {
    GtkWidget* section = named(vbox(12), "section-protection");
    add(section, sectionHeader("安全设置与去噪拦截", "security-medium-symbolic"));
    add(section, securityRow());
    // This row and the next only deal with the stored value; the observers set up in
    // observeModels() carry a change over to the open tabs.
    add(section, checkRow("ad-block", "启用原生广告与跟踪拦截 (基于 WebKit 原生字节码规则评估)",
                          settings_.adBlockEnabled, &redraws_));
    add(section, checkRow("cosmetic-cleanup", "启用页面元素去噪净化 (Cosmetic Cleanup 屏蔽冗余干扰项)",
                          settings_.cosmeticCleanupEnabled, &redraws_));
    return section;
}

// The whole card is the child of one frameless button, so a click anywhere on it opens the
// security page. Its badges repeat settings that are edited there, and refresh() keeps them in
// step.
GtkWidget* SettingsSheet::securityRow() {
    GtkWidget* row = named(gtk_button_new(), "security-row");
    gtk_button_set_has_frame(GTK_BUTTON(row), FALSE);
    GtkWidget* content = hbox(12);
    gtk_widget_add_css_class(content, "settings-card");
    GtkWidget* lock = themeIconImage("channel-secure-symbolic", 20);
    add(content, lock);
    GtkWidget* texts = vbox(3);
    GtkWidget* titleLine = hbox(6);
    add(titleLine, label("安全设置中心", "settings-title"));
    GtkWidget* level = badge("", "accent");
    add(titleLine, level);
    GtkWidget* https = badge("HTTPS 优先", "green");
    add(titleLine, https);
    add(texts, titleLine);
    add(texts, label("安全浏览、安全连接、安全 DNS、密码泄露预警及密钥证书管理", "settings-secondary"));
    add(content, texts);
    add(content, spacer());
    add(content, gtk_image_new_from_icon_name("go-next-symbolic"));
    gtk_button_set_child(GTK_BUTTON(row), content);
    onSignal(row, "clicked", [this] { showPage(Page::security); });
    redraws_.add([this, level, https] {
        gtk_label_set_text(GTK_LABEL(level), SafeBrowsingLevels::title(settings_.safeBrowsingLevel.get()).c_str());
        gtk_widget_set_visible(https, settings_.alwaysUseSecureConnections.get());
    });
    return row;
}

GtkWidget* SettingsSheet::extensionsSection() {
    GtkWidget* section = named(vbox(10), "section-extensions");
    GtkWidget* header = hbox(8);
    add(header, sectionHeader("扩展程序与插件系统 (Chrome Manifest V3 / UserScript)", "application-x-addon-symbolic"));
    add(header, spacer());
    GtkWidget* manage = gtk_button_new_with_label("管理扩展程序...");
    onSignal(manage, "clicked", [this] {
        // The two sheets never show together.
        BrowserSession& session = session_;
        // Destroying the sheet also destroys this closure and its captured this, so the next line
        // goes through the local reference and not through session_.
        requestClose();
        session.openExtensionManager();
    });
    add(header, manage);
    add(section, header);
    // The closures below capture this reference. They refer to the manager itself and not to the
    // local name, so they stay valid after the function returns, provided the manager outlives the
    // sheet.
    auto& extensions = session_.extensionManager();  // the shared manager in the browser
    GtkWidget* summary = named(label("", "settings-secondary"), "extensions-summary");
    GtkWidget* summaryRow = hbox(12);
    add(summaryRow, summary);
    add(summaryRow, spacer());
    // Both leave the sheet open; the chooser, the install and its report are the manager's.
    GtkWidget* loadUnpacked = named(gtk_button_new_with_label("加载已解压扩展..."), "extensions-load-unpacked");
    onSignal(loadUnpacked, "clicked", [&extensions] { extensions.promptLoadUnpackedExtension(); });
    add(summaryRow, loadUnpacked);
    GtkWidget* importPackage = named(gtk_button_new_with_label("导入 CRX / 脚本..."), "extensions-import");
    onSignal(importPackage, "clicked", [&extensions] { extensions.promptInstallExtensionPackage(); });
    add(summaryRow, importPackage);
    add(section, summaryRow);
    // Uses a getter and a setter, unlike the rows bound directly to a setting, so that the switch
    // goes through setDeveloperMode() on the manager.
    add(section, checkRow(
                     "developer-mode", "开启扩展开发者模式 (支持直接加载本地解包目录与热重载调试)",
                     [&extensions] { return extensions.isDeveloperMode.get(); },
                     [&extensions](bool on) { extensions.setDeveloperMode(on); }, &redraws_));
    // Added while the page is still being built, ahead of those from observeModels(), and dropped
    // together with them in the destructor.
    connections_.emplace_back(
        extensions.extensions.observe([this](const std::vector<InstalledExtension>&) { refresh(); }));
    connections_.emplace_back(extensions.isDeveloperMode.observe([this](const bool&) { refresh(); }));
    // The three numbers are counted anew on each redraw. With five extensions installed, three
    // enabled and two pinned, the line reads "已安装 5 个扩展 · 已启用 3 个 · 工具栏固定 2 个".
    redraws_.add([summary, &extensions] {
        gtk_label_set_text(GTK_LABEL(summary),
                           ("已安装 " + std::to_string(extensions.extensions.get().size()) + " 个扩展 · 已启用 " +
                            std::to_string(extensions.enabledExtensions().size()) + " 个 · 工具栏固定 " +
                            std::to_string(extensions.pinnedToolbarExtensions().size()) + " 个")
                               .c_str());
    });
    return section;
}

GtkWidget* SettingsSheet::memorySection() {
    GtkWidget* section = named(vbox(8), "section-memory");
    add(section, sectionHeader("标签切换与内存", "weather-clear-symbolic"));
    GtkWidget* banner = named(label("", nullptr, true), "memory-banner");
    gtk_widget_add_css_class(banner, "settings-banner");
    add(section, banner);
    add(section, checkRow("tab-hibernation", "自动冻结后台标签以节省内存（会牺牲切换体验）",
                          settings_.tabHibernationEnabled, &redraws_));
    GtkWidget* budgetRow = hbox(8);
    GtkWidget* budgetTitle = label("常驻 WebKit 渲染进程上限");
    add(budgetRow, budgetTitle);
    add(budgetRow, spacer());
    GtkStringList* options = gtk_string_list_new(nullptr);
    // Row 0 stands for a budget of 1 and row 7 for 8. The handler adds one to the row and the
    // redraw takes it off again, so a change to the range here must keep both in step.
    for (int n = 1; n <= 8; ++n) gtk_string_list_append(options, settings_texts::budgetLabel(n).c_str());
    GtkWidget* budget = named(gtk_drop_down_new(G_LIST_MODEL(options), nullptr), "live-budget");
    gtk_widget_set_size_request(budget, 260, -1);
    onNotify(budget, "selected", [this, budget] {
        // Choosing row 3 stores a budget of 4. Selections made by the redraw are skipped, as in
        // the search engine picker.
        if (!redraws_.running())
            settings_.liveWebViewBudget = static_cast<int>(gtk_drop_down_get_selected(GTK_DROP_DOWN(budget))) + 1;
    });
    add(budgetRow, budget);
    add(section, budgetRow);
    add(section,
        label("关闭时（默认）：每个标签始终持有自己的 WebView 与渲染进程，切换即时、页面不重载；代价是每标签约 "
              "80–250MB 内存，标签越多占用越高。\n开启后：超出上限的后台标签会被冻结以释放内存，切回时需要重建页面"
              "（滚动位置尽量还原，但表单输入与页面内临时状态可能丢失）。",
              "settings-secondary", true));
    add(section, checkRow("restore-session", "启动时恢复上次的标签页", settings_.restoreSessionOnLaunch, &redraws_));
    redraws_.add([this, banner, budgetTitle, budget] {
        bool on = settings_.tabHibernationEnabled.get();
        gtk_label_set_text(GTK_LABEL(banner), settings_texts::memoryModeBanner(on).c_str());
        if (on) {
            gtk_widget_add_css_class(banner, "orange");
        } else {
            gtk_widget_remove_css_class(banner, "orange");
        }
        gtk_widget_set_opacity(budgetTitle, on ? 1.0 : 0.6);
        // A stored budget of 4 selects row 3. The value has to lie between 1 and 8 to have a row.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(budget), static_cast<guint>(settings_.liveWebViewBudget.get() - 1));
        // The limit only matters with hibernation on, so otherwise the picker is disabled and its
        // title dimmed. The stored number is kept and still shown, ready for when the option is
        // switched on again.
        gtk_widget_set_sensitive(budget, on);
    });
    return section;
}

GtkWidget* SettingsSheet::accountSection() {
    GtkWidget* section = named(vbox(10), "section-account");
    GtkWidget* header = hbox(8);
    add(header, sectionHeader("账号与云端同步 (Ostrel浏览器账号服务)", "network-server-symbolic"));
    add(header, spacer());
    GtkWidget* center = named(gtk_button_new_with_label("登录 / 注册"), "account-center");
    onSignal(center, "clicked", [this] {
        // The account sheet stands over this one; closing it leaves the settings open.
        if (!accountSheet_) {
            accountSheet_ = std::make_unique<account::AccountSheet>(account_, GTK_WINDOW(window_), [this] {
                gtk_widget_set_visible(GTK_WIDGET(accountSheet_->window()), FALSE);
            });
        }
        accountSheet_->present();
    });
    add(header, center);
    add(section, header);
    GtkWidget* status = hbox(8);
    GtkWidget* lines = vbox(2);
    GtkWidget* accountLine = label("", "settings-row");
    GtkWidget* syncLine = label("", "settings-secondary");
    add(lines, accountLine);
    add(lines, syncLine);
    add(status, lines);
    add(status, spacer());
    GtkWidget* sync = named(gtk_button_new_with_label("立即同步"), "sync-now");
    onSignal(sync, "clicked", [this] {
        // The environment may come without a sync function; calling an empty std::function would
        // throw.
        if (environment_.syncNow) environment_.syncNow();
    });
    add(status, sync);
    add(section, status);
    GtkWidget* error = label("", "settings-red", true);
    add(section, error);
    GtkWidget* loggedOut =
        label("登录账号后可将书签与配置通过 Ostrel浏览器账号服务自动安全备份并跨端同步。", "settings-secondary", true);
    add(section, loggedOut);
    redraws_.add([this, center, status, accountLine, syncLine, sync, error, loggedOut] {
        bool in = account_.isLoggedIn.get();
        gtk_button_set_label(GTK_BUTTON(center), in ? "账号中心" : "登录 / 注册");
        gtk_widget_set_visible(status, in);
        gtk_widget_set_visible(loggedOut, !in);
        const auto& user = account_.currentUser.get();
        // Without user data the line falls back to "当前账号：用户 ()". When logged out it is still
        // filled in, but the whole status row is hidden.
        gtk_label_set_text(GTK_LABEL(accountLine), ("当前账号：" + (user ? user->displayName : std::string("用户")) +
                                                    " (" + (user ? user->email : std::string()) + ")")
                                                       .c_str());
        const auto& last = account_.lastSyncTime.get();
        // Both branches give a C string; the temporary behind the first lasts until the label has
        // copied it.
        gtk_label_set_text(GTK_LABEL(syncLine), last ? ("上次同步成功：" + shortTime(*last)).c_str() : "尚未同步");
        bool syncing = account_.isSyncing.get();
        gtk_button_set_label(GTK_BUTTON(sync), syncing ? "正在同步" : "立即同步");
        gtk_widget_set_sensitive(sync, !syncing);
        const auto& message = account_.syncErrorMessage.get();
        // An error left over from an earlier session stays hidden once the user has logged out.
        gtk_widget_set_visible(error, in && message.has_value());
        gtk_label_set_text(GTK_LABEL(error), message.value_or("").c_str());
    });
    return section;
}

GtkWidget* SettingsSheet::clearDataSection() {
    GtkWidget* section = named(vbox(10), "section-clear-data");
    add(section, sectionHeader("清除浏览数据", "user-trash-symbolic"));
    GtkWidget* historyRow = hbox(8);
    GtkWidget* count = named(label(""), "history-count");
    add(historyRow, count);
    add(historyRow, spacer());
    GtkWidget* clearHistory = named(gtk_button_new_with_label("清空所有历史记录..."), "clear-history");
    onSignal(clearHistory, "clicked", [this] {
        // The answer comes later and its closure captures this, so alive_ goes along to tell
        // whether the sheet still exists. Nothing is cleared by the click itself.
        confirm(GTK_WINDOW(window_), alive_, "确定清空所有历史记录？", "此操作将永久清空本机所有访问记录，无法撤销。",
                "清空", [this] { session_.clearHistory(); });
    });
    add(historyRow, clearHistory);
    add(section, historyRow);
    GtkWidget* dataRow = hbox(8);
    GtkWidget* texts = vbox(2);
    add(texts, label("网页缓存与 Cookie"));
    add(texts, label("释放本地网页缓存与离线存储数据", "settings-secondary"));
    add(dataRow, texts);
    add(dataRow, spacer());
    GtkWidget* clearData = named(gtk_button_new_with_label("清理缓存与 Cookie..."), "clear-website-data");
    onSignal(clearData, "clicked", [this] {
        confirm(GTK_WINDOW(window_), alive_, "确定清理网页缓存与 Cookie？",
                "将清除所有网站的本地缓存、Cookie 及离线存储。已登录的网页状态可能需要重新登录。", "清理",
                [this] { clearWebsiteData(); });
    });
    add(dataRow, clearData);
    add(section, dataRow);
    redraws_.add([this, count, clearHistory, clearData] {
        size_t n = session_.history.get().size();
        gtk_label_set_text(GTK_LABEL(count), ("历史记录 (" + std::to_string(n) + " 条)").c_str());
        // With no entries there is nothing to confirm, so the button is disabled at a count of 0.
        gtk_widget_set_sensitive(clearHistory, n > 0);
        gtk_button_set_label(GTK_BUTTON(clearData), didClearDataNotice_ ? "已清除" : "清理缓存与 Cookie...");
    });
    return section;
}

// Runs after the user has confirmed. The button reads "已清除" for two seconds once the data is gone,
// then returns to its usual label; didClearDataNotice_ carries that state to the section's redraw
// closure.
void SettingsSheet::clearWebsiteData() {
    auto alive = alive_;
    // "已清除" only once the engine reports the data gone.
    session_.clearWebsiteData(true, true, [this, alive] {
        // The sheet may have been closed while the engine was working. The captured copy keeps the
        // flag itself alive, so it can be read before any member is touched.
        if (!*alive) return;
        didClearDataNotice_ = true;
        refresh();
        g_timeout_add_once(
            2000,
            +[](gpointer data) {
                auto* pair = static_cast<std::pair<std::shared_ptr<bool>, SettingsSheet*>*>(data);
                // The sheet can also close during the two seconds, so the flag is checked a second
                // time before the pointer is used.
                if (*pair->first) {
                    pair->second->didClearDataNotice_ = false;
                    pair->second->refresh();
                }
                // The timer fires once and owns the pair, so it is freed here whether or not the
                // sheet still exists.
                delete pair;
            },
            new std::pair<std::shared_ptr<bool>, SettingsSheet*>(alive, this));
    });
}

// Holds fixed text only and therefore registers nothing in redraws_.
GtkWidget* SettingsSheet::aboutSection() {
    GtkWidget* section = named(vbox(6), "section-about");
    add(section, sectionHeader("关于 Ostrel浏览器", "help-about-symbolic"));
    GtkWidget* row = hbox(8);
    add(row, label("Ostrel浏览器 · Linux 原生轻量浏览器", "settings-row"));
    add(row, spacer());
    add(row, label("v1.0.0 (Build 2026.11)", "settings-secondary"));
    add(section, row);
    add(section,
        label(
            "秉持极致省内存、极简抗干扰的纯粹浏览哲学。采用 WebKitGTK 与动态内存配额策略，打造安静高效的桌面网络视窗。",
            "settings-secondary", true));
    return section;
}

// Keeps the models and the environment so that every opening gets a newly built sheet. The
// environment is copied into each sheet, not moved, because the next opening needs it again.
SettingsPresenter::SettingsPresenter(GtkWindow* parent, SettingsSheetModels models,
                                     SettingsSheetEnvironment environment)
    : parent_(parent), models_(models), environment_(std::move(environment)) {
    connection_ = models_.session.isShowingSettings.observe([this](const bool& shown) {
        // Acts only when the flag and the sheet disagree: a repeated true does not build a second
        // window, and a repeated false finds nothing to destroy.
        if (shown && !sheet_) {
            sheet_ = std::make_unique<SettingsSheet>(parent_, models_, environment_);
            sheet_->present();
        } else if (!shown && sheet_) {
            // Reached from requestClose(), often while one of the sheet's own handlers is still on
            // the stack; this is why those handlers use only locals after asking to close.
            sheet_.reset();
        }
    });
}

SettingsPresenter::~SettingsPresenter() = default;

}  // namespace ostrel::ui
