// Protections the browser does not carry out are marked as such and promise nothing.
#include "ui/settings/SecurityPage.h"

#include "core/common/SettingsEnums.h"
#include "core/settings/BrowserSettings.h"
#include "core/system/SettingsTexts.h"
#include "ui/EscapeToClose.h"

#include <gio/gdesktopappinfo.h>

namespace ostrel::ui {

namespace {

using namespace settingswidgets;

// The badge is added only when the group has no effect, so a group that starts working needs just
// its flag changed to true.
GtkWidget* groupTitle(const char* title, bool inEffect) {
    GtkWidget* row = hbox(6);
    add(row, label(title, "settings-title"));
    if (!inEffect) add(row, badge(std::string(settings_texts::kNotInEffectBadge), "orange"));
    return row;
}
GtkWidget* notInEffectNote() {
    return label(std::string(settings_texts::kNotInEffectNote), "settings-secondary", true);
}
// A control followed by the badge saying nothing carries it out.
GtkWidget* notInEffect(GtkWidget* control) {
    GtkWidget* row = hbox(6);
    add(row, control);
    add(row, badge(std::string(settings_texts::kNotInEffectBadge), "orange"));
    return row;
}

// A row that opens something: title, subtitle, a trailing symbol.
GtkWidget* linkRow(const char* name, const char* title, const std::string& subtitle, const char* icon, bool inEffect,
                   GtkWidget** subtitleLabel = nullptr) {
    // The whole card is the button's child, so a click on the title, the subtitle or the symbol
    // all arrive as one "clicked" signal.
    GtkWidget* button = named(gtk_button_new(), name);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    GtkWidget* row = hbox(12);
    gtk_widget_add_css_class(row, "settings-card");
    GtkWidget* texts = vbox(2);
    GtkWidget* titleLine = hbox(6);
    add(titleLine, label(title, "settings-row"));
    if (!inEffect) add(titleLine, badge(std::string(settings_texts::kNotInEffectBadge), "orange"));
    add(texts, titleLine);
    GtkWidget* sub = label(subtitle, "settings-secondary", true);
    add(texts, sub);
    // The label still belongs to the row; the caller merely borrows it to change the text later.
    if (subtitleLabel) *subtitleLabel = sub;
    add(row, texts);
    add(row, spacer());
    add(row, gtk_image_new_from_icon_name(icon));
    gtk_button_set_child(GTK_BUTTON(button), row);
    return button;
}

// Tries the two desktop ids in turn and stops at the first that launches. An id that is not
// installed gives null and is passed over. If neither launches, nothing happens and the user sees
// no message.
void openPasswordsAndKeys() {
    for (const char* id : {"org.gnome.seahorse.Application.desktop", "seahorse.desktop"}) {
        if (GDesktopAppInfo* app = g_desktop_app_info_new(id)) {
            bool ok = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, nullptr);
            g_object_unref(app);
            if (ok) return;
        }
    }
}

GtkWidget* flatButton(GtkWidget* button, const char* name) {
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    return named(button, name);
}

}  // namespace

// One row of the safe-browsing choice. The name is the widget name of the radio and the stem of
// two more: "level-standard" also gives "level-standard-row" and "level-standard-description", so
// changing it renames all three.
struct SecurityPage::Level {
    SafeBrowsingLevel level;
    const char* name;
    const char* description;
};

// Puts the page together from top to bottom. While column() builds the controls, it also registers
// steps in redraws_ that copy the settings into them. refresh() therefore comes last, when those
// controls and steps exist.
SecurityPage::SecurityPage(BrowserSettings& settings, GtkWindow* window, Actions actions)
    : settings_(settings), window_(window), actions_(std::move(actions)) {
    page_ = named(vbox(0), "security-page");
    gtk_widget_set_size_request(page_, 560, -1);
    add(page_, header());
    add(page_, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* scroll = gtk_scrolled_window_new();
    // Only the column scrolls, and only up and down; the header and footer stay in place because
    // they are added to the page outside the scroller.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroll, 560, 520);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), column());
    add(page_, scroll);
    add(page_, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    add(page_, footer());
    refresh();
}

SecurityPage::~SecurityPage() {
    *alive_ = false;
    // Destroying a sheet runs the "destroy" handler from smallSheet, which erases the sheet from
    // sheets_. That would change the vector under this loop, so alive_ is set to false first and
    // the handler returns at once.
    for (GtkWidget* sheet : sheets_) gtk_window_destroy(GTK_WINDOW(sheet));
}

// Looks through the open sheets, oldest first, and returns the first match, or null if there is
// none. Widgets on the page itself are not searched.
GtkWidget* SecurityPage::sheetWidgetNamed(const char* name) const {
    for (GtkWidget* sheet : sheets_) {
        if (GtkWidget* w = findNamed(sheet, name)) return w;
    }
    return nullptr;
}

GtkWidget* SecurityPage::header() {
    GtkWidget* header = hbox(8);
    gtk_widget_add_css_class(header, "settings-bar");
    gtk_widget_add_css_class(header, "settings-header");
    GtkWidget* back = flatButton(gtk_button_new_from_icon_name("go-previous-symbolic"), "security-back");
    onSignal(back, "clicked", [this] { actions_.back(); });
    add(header, back);
    add(header, label("安全", "settings-title"));
    add(header, spacer());
    GtkWidget* help = flatButton(gtk_button_new_from_icon_name("help-about-symbolic"), "security-help");
    gtk_widget_set_tooltip_text(help, "查看关于安全浏览与安全设置的说明");
    onSignal(help, "clicked", [this] { showHelpSheet(); });
    add(header, help);
    return header;
}

GtkWidget* SecurityPage::column() {
    GtkWidget* column = vbox(16);
    for (auto* edge : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                       gtk_widget_set_margin_bottom})
        edge(column, 20);
    addSafeBrowsing(column);
    add(column, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    addSecureConnections(column);
    add(column, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    addAdvanced(column);
    addLinkRows(column);
    return column;
}

GtkWidget* SecurityPage::footer() {
    GtkWidget* footer = hbox(8);
    gtk_widget_add_css_class(footer, "settings-bar");
    gtk_widget_add_css_class(footer, "settings-footer");
    GtkWidget* backButton = named(gtk_button_new_with_label("返回"), "security-back-footer");
    onSignal(backButton, "clicked", [this] { actions_.back(); });
    add(footer, backButton);
    add(footer, spacer());
    GtkWidget* done = named(gtk_button_new_with_label("完成"), "security-done");
    gtk_widget_add_css_class(done, "suggested-action");
    // The handler has its own copy of the callback, because closing can destroy this page, and
    // actions_ with it, while the call is still running.
    onSignal(done, "clicked", [close = actions_.close] { close(); });
    add(footer, done);
    return footer;
}

void SecurityPage::addSafeBrowsing(GtkWidget* column) {
    // Nothing checks pages against a list of dangerous sites yet.
    add(column, groupTitle("安全浏览", false));
    add(column, notInEffectNote());
    static const Level levels[] = {
        {SafeBrowsingLevel::enhanced, "level-enhanced",
         "根据系统向安全云端发送的浏览数据，实时提供 AI 赋能的保护，防范危险的网站、下载内容和扩展程序"},
        {SafeBrowsingLevel::standard, "level-standard",
         "防范已知危险的网站、下载内容和扩展程序。当您访问某个网站时，浏览器会通过可能隐藏 IP 地址的隐私保护服务器"
         "将经过混淆处理的网址片段发送给云端。如果网站有可疑行为，系统也会发送完整网址和少量网页内容。"},
        {SafeBrowsingLevel::disabled, "level-disabled",
         "不会防范危险的网站、下载内容和扩展程序。您在其他安全产品中的设置不受影响。"}};
    // Null until the first row has been built. levelRow then stores that row's radio here, and the
    // two later rows join its group, so that choosing one level clears the others.
    GtkWidget* group = nullptr;
    for (const auto& l : levels) {
        GtkWidget* line = levelRow(l, group);
        // The enhanced row opens onto what the level would do.
        add(column, l.level == SafeBrowsingLevel::enhanced ? withEnhancedDetails(line) : line);
    }
}

// Builds one level's row and ties it to the setting in both directions: activating the radio
// writes the level, and a redraw step sets the radio from the stored level. The redraws_.running()
// check keeps the second from triggering the first.
GtkWidget* SecurityPage::levelRow(const Level& l, GtkWidget*& group) {
    // The indicator stays by the title; a click anywhere on the row chooses it.
    GtkWidget* radio = named(gtk_check_button_new(), l.name);
    gtk_widget_set_valign(radio, GTK_ALIGN_START);
    gtk_widget_set_margin_top(radio, 2);
    GtkWidget* texts = vbox(4);
    gtk_widget_set_hexpand(texts, TRUE);
    GtkWidget* title = label(SafeBrowsingLevels::title(l.level), "settings-row-title");
    GtkWidget* description =
        named(label(l.description, "settings-secondary", true), (std::string(l.name) + "-description").c_str());
    add(texts, title);
    add(texts, description);
    // The radio has no label of its own, so assistive technologies are pointed to the separate
    // title and description. Each list of widgets ends with nullptr and the whole call with -1;
    // without them GTK would read past the arguments.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(radio), GTK_ACCESSIBLE_RELATION_LABELLED_BY, title, nullptr,
                                   GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, description, nullptr, -1);
    GtkWidget* line = named(hbox(10), (std::string(l.name) + "-row").c_str());
    add(line, radio);
    add(line, texts);
    GtkGesture* pick = gtk_gesture_click_new();
    onSignal(pick, "released",
             [radio](int, double, double) { gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), TRUE); });
    // The gesture sits on the texts and not on the whole line. The radio handles its own clicks,
    // and the disclosure button added to the enhanced row can be pressed without choosing that
    // level.
    gtk_widget_add_controller(texts, GTK_EVENT_CONTROLLER(pick));
    if (group) gtk_check_button_set_group(GTK_CHECK_BUTTON(radio), GTK_CHECK_BUTTON(group));
    group = group ? group : radio;
    auto level = l.level;
    onNotify(radio, "active", [this, radio, level] {
        // A change of level notifies twice, once for the radio that goes off and once for the one
        // that comes on. Going from enhanced to standard, the enhanced radio is inactive here and
        // returns, and only standard is written. Changes made by a redraw are not the user's
        // choice and are skipped too.
        if (redraws_.running() || !gtk_check_button_get_active(GTK_CHECK_BUTTON(radio))) return;
        if (level != SafeBrowsingLevel::disabled) {
            settings_.safeBrowsingLevel = level;
            return;
        }
        // Protection is off already, so there is nothing to confirm.
        if (settings_.safeBrowsingLevel.get() == SafeBrowsingLevel::disabled) return;
        // Only turning protection off asks first; until then the old level stays selected.
        refresh();
        // By now refresh() has been called to put the selection back on the stored level. The
        // setting becomes disabled only in the callback passed here, so a dialog that is dismissed
        // leaves the setting as it was.
        confirm(
            window_, alive_, "确定要关闭安全浏览保护吗？",
            "关闭后，系统将不会主动拦截危险网站、钓鱼链接和恶意下载内容。此操作不推荐。", "关闭保护",
            [this] { settings_.safeBrowsingLevel = SafeBrowsingLevel::disabled; }, "保持开启");
    });
    // Activates the row whose level is stored and clears the others. This is also what undoes the
    // user's click on the disabled level while the question is open.
    redraws_.add([this, radio, level] {
        gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), settings_.safeBrowsingLevel.get() == level);
    });
    return line;
}

// Takes a row from levelRow that has no parent yet, appends the disclosure button to it, and moves
// it into a new box above the hidden details. The caller must add the returned box, not the row,
// since the row has a parent from then on.
GtkWidget* SecurityPage::withEnhancedDetails(GtkWidget* row) {
    GtkWidget* enhanced = vbox(8);
    GtkWidget* disclosure = flatButton(gtk_button_new_from_icon_name("pan-down-symbolic"), "enhanced-disclosure");
    gtk_widget_set_valign(disclosure, GTK_ALIGN_START);
    gtk_widget_set_size_request(disclosure, 24, 24);
    gtk_widget_set_tooltip_text(disclosure, "展开功能详情");
    add(row, disclosure);
    add(enhanced, row);
    GtkWidget* details = named(gtk_revealer_new(), "enhanced-details");
    gtk_revealer_set_transition_type(GTK_REVEALER(details), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(details), 150);
    GtkWidget* bullets = vbox(6);
    gtk_widget_set_margin_start(bullets, 26);
    gtk_widget_set_margin_top(bullets, 2);
    for (const char* text : {"实时比对已知恶意网站并提供前置主动拦截", "针对新出现的未知网络钓鱼威胁由安全云端智能校验",
                             "在检测到可疑扩展程序或被篡改的文件下载时发出强提醒"}) {
        GtkWidget* line = hbox(6);
        GtkWidget* dot = label("•", "settings-secondary");
        gtk_widget_set_valign(dot, GTK_ALIGN_START);
        add(line, dot);
        add(line, label(text, "settings-secondary", true));
        add(bullets, line);
    }
    gtk_revealer_set_child(GTK_REVEALER(details), bullets);
    add(enhanced, details);
    onSignal(disclosure, "clicked", [disclosure, details] {
        // This reads the state the revealer is heading for, not whether the slide has finished. A
        // second click during the 150 ms animation therefore turns it round instead of repeating
        // the first.
        const bool open = !gtk_revealer_get_reveal_child(GTK_REVEALER(details));
        gtk_revealer_set_reveal_child(GTK_REVEALER(details), open);
        gtk_button_set_icon_name(GTK_BUTTON(disclosure), open ? "pan-up-symbolic" : "pan-down-symbolic");
        gtk_widget_set_tooltip_text(disclosure, open ? "收起功能详情" : "展开功能详情");
    });
    return enhanced;
}

void SecurityPage::addSecureConnections(GtkWidget* column) {
    // Carried out: the tab upgrades plain http.
    add(column, groupTitle("安全连接", true));
    add(column, checkRow("always-https", "一律使用安全连接", settings_.alwaysUseSecureConnections, &redraws_));
    add(column, label("在您访问不支持安全连接的网站前，系统会发出警告", "settings-secondary", true));
}

void SecurityPage::addAdvanced(GtkWidget* column) {
    add(column, label("高级", "settings-title"));
    add(column, notInEffect(checkRow("leaked-password", "发现密码遭遇数据泄露时向您发出警告",
                                     settings_.leakedPasswordDetectionEnabled, &redraws_)));
    add(column, notInEffect(checkRow("secure-dns", "使用安全 DNS", settings_.secureDNSEnabled, &redraws_)));
    add(column, label("WebKitGTK 使用系统的 DNS 解析，本浏览器目前无法改用加密 DNS；此处只保存您的选择。",
                      "settings-secondary", true));
    add(column, dnsProviderBox());
}

// Lets the user pick a provider and, for the custom one, type an address. The list and the entry
// write to the settings from their own signals; the redraw step at the end brings the settings
// back into the widgets and decides which parts are visible. Both signal handlers ignore changes
// made during a redraw.
GtkWidget* SecurityPage::dnsProviderBox() {
    GtkWidget* providerBox = named(vbox(8), "dns-provider-box");
    gtk_widget_add_css_class(providerBox, "settings-card");
    GtkWidget* providerRow = hbox(8);
    add(providerRow, label("选择 DNS 提供商"));
    add(providerRow, spacer());
    GtkStringList* providers = gtk_string_list_new(nullptr);
    // The list is filled in the order of allCases(), so a position in the drop-down is also an
    // index into that list. The selection handler and the redraw step both depend on this.
    for (auto p : SecureDNSProviders::allCases())
        gtk_string_list_append(providers, SecureDNSProviders::displayName(p).c_str());
    GtkWidget* provider = named(gtk_drop_down_new(G_LIST_MODEL(providers), nullptr), "dns-provider");
    onNotify(provider, "selected", [this, provider] {
        if (redraws_.running()) return;
        guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(provider));
        const auto& all = SecureDNSProviders::allCases();
        // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, the largest guint, so this
        // bound check rejects that case as well.
        if (i < all.size()) settings_.secureDNSProvider = all[i];
    });
    add(providerRow, provider);
    add(providerBox, providerRow);
    GtkWidget* customRow = hbox(8);
    add(customRow, label("DoH URL:"));
    GtkWidget* custom = named(gtk_entry_new(), "dns-custom-url");
    gtk_entry_set_placeholder_text(GTK_ENTRY(custom), "https://dns.example.com/dns-query");
    gtk_widget_set_hexpand(custom, TRUE);
    add(customRow, custom);
    add(providerBox, customRow);
    GtkWidget* customError =
        named(label("只接受以 https:// 开头的完整地址，尚未保存。", "settings-red", true), "dns-custom-error");
    add(providerBox, customError);
    // Runs on every edit, so an address being typed passes through unacceptable states. After "h"
    // the error shows and the setting keeps its last accepted value; once the text is acceptable
    // the error goes and the text is stored.
    onSignal(custom, "changed", [this, custom, customError] {
        if (redraws_.running()) return;
        std::string text = gtk_editable_get_text(GTK_EDITABLE(custom));
        // Only an https address (or clearing the field) is stored.
        bool acceptable = text.empty() || settings_texts::isAcceptableDoHURL(text);
        gtk_widget_set_visible(customError, !acceptable);
        if (acceptable) settings_.customSecureDNSURL = text;
    });
    redraws_.add([this, providerBox, provider, customRow, custom, customError] {
        // Turning secure DNS off hides the whole box but leaves the chosen provider and address
        // stored, so they are there again when it is turned on.
        gtk_widget_set_visible(providerBox, settings_.secureDNSEnabled.get());
        const auto& all = SecureDNSProviders::allCases();
        for (guint i = 0; i < all.size(); ++i) {
            // If no entry equals the stored provider, the selection is left as it was.
            if (all[i] == settings_.secureDNSProvider.get()) gtk_drop_down_set_selected(GTK_DROP_DOWN(provider), i);
        }
        bool isCustom = settings_.secureDNSProvider.get() == SecureDNSProvider::custom;
        gtk_widget_set_visible(customRow, isCustom);
        // Leaving the custom provider drops the rejected text too. With the error hidden, the next
        // condition holds and the entry goes back to the stored address: "abc" typed over an empty
        // setting becomes empty again.
        if (!isCustom) gtk_widget_set_visible(customError, FALSE);
        // A visible error means that the entry holds text not yet stored, which a redraw must not
        // overwrite. The comparison also avoids replacing equal text, since that would move the
        // cursor while the user types.
        if (!gtk_widget_get_visible(customError) &&
            settings_.customSecureDNSURL.get() != gtk_editable_get_text(GTK_EDITABLE(custom))) {
            gtk_editable_set_text(GTK_EDITABLE(custom), settings_.customSecureDNSURL.get().c_str());
        }
    });
    return providerBox;
}

void SecurityPage::addLinkRows(GtkWidget* column) {
    // This subtitle depends on a setting, so the row starts with an empty one and hands its label
    // back. The redraw step below writes the text, first when the constructor calls refresh().
    GtkWidget* jitSubtitle = nullptr;
    GtkWidget* jit = linkRow("jit-row", "管理 JavaScript 优化和安全性", "", "go-next-symbolic", false, &jitSubtitle);
    onSignal(jit, "clicked", [this] { showJITSheet(); });
    redraws_.add([this, jitSubtitle] {
        gtk_label_set_text(GTK_LABEL(jitSubtitle),
                           settings_.javascriptJITOptimizationEnabled.get()
                               ? "已选择：开启 JIT 优化。WebKitGTK 不支持按设置切换，此项不会产生效果。"
                               : "已选择：关闭 JIT 优化。WebKitGTK 不支持按设置切换，此项不会产生效果。");
    });
    add(column, jit);
    GtkWidget* passkeys = linkRow("passkey-row", "密码存储与通行密钥",
                                  "查看已保存密码的存放位置，以及网页能否使用通行密钥", "go-next-symbolic", true);
    onSignal(passkeys, "clicked", [this] { showPasskeySheet(); });
    add(column, passkeys);
    GtkWidget* certificates =
        linkRow("certificates-row", "管理证书", "在“密码和密钥”中查看证书与密钥环", "send-to-symbolic", true);
    onSignal(certificates, "clicked", [] { openPasswordsAndKeys(); });
    add(column, certificates);
    GtkWidget* advanced = linkRow("advanced-protection-row", "Google 高级保护计划",
                                  "为面临定向攻击风险的用户提供 Google 最强大的账号安全服务", "send-to-symbolic", true);
    // A copy: closing the settings takes this page with it.
    onSignal(advanced, "clicked",
             [open = actions_.openInNewTab] { open("https://landing.google.com/advanced-protection/"); });
    add(column, advanced);
}

// Makes a modal window and gives back, through content, the empty box the caller fills. The window
// is not shown yet; the caller presents it when the contents are in place. It is recorded in
// sheets_, so that sheetWidgetNamed can search it and the destructor can destroy it.
GtkWidget* SecurityPage::smallSheet(const char* title, int width, int height, GtkWidget*& content) {
    GtkWidget* sheet = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(sheet), title);
    gtk_window_set_modal(GTK_WINDOW(sheet), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(sheet), window_);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(sheet), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(sheet), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(sheet), width, height);
    // Escape asks the window to close, while the button in sheetHeader destroys it directly. Both
    // end in the "destroy" signal handled below, so sheets_ is kept right either way.
    closeOnEscape(sheet, [sheet] { gtk_window_close(GTK_WINDOW(sheet)); });
    content = vbox(14);
    gtk_widget_add_css_class(content, "settings-column");
    gtk_widget_add_css_class(content, "settings-sheet");  // padded inside its colour
    gtk_window_set_child(GTK_WINDOW(sheet), content);
    sheets_.push_back(sheet);
    // The handler needs its own share of the flag. Once the page is gone, alive_ cannot be read
    // through this, but the copy still can.
    auto alive = alive_;
    // A C signal handler gets a single data pointer, so the function object lives on the heap. The
    // last callback deletes it when GTK drops the handler.
    g_signal_connect_data(
        sheet, "destroy",
        G_CALLBACK(+[](GtkWidget* w, gpointer data) { (*static_cast<std::function<void(GtkWidget*)>*>(data))(w); }),
        new std::function<void(GtkWidget*)>([this, alive](GtkWidget* w) {
            if (!*alive) return;
            // Takes the window off the list as it goes, so the page's destructor does not destroy
            // it a second time.
            std::erase(sheets_, w);
        }),
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkWidget*)>*>(data); },
        GConnectFlags(0));
    return sheet;
}

// Builds the title line with the button that ends the sheet. doneName may be null, in which case
// the button gets no name of its own.
GtkWidget* SecurityPage::sheetHeader(GtkWidget* sheet, const char* title, const char* doneLabel, const char* doneName) {
    GtkWidget* header = hbox(8);
    add(header, label(title, "settings-title"));
    add(header, spacer());
    GtkWidget* done = gtk_button_new_with_label(doneLabel);
    if (doneName) gtk_widget_set_name(done, doneName);
    onSignal(done, "clicked", [sheet] { gtk_window_destroy(GTK_WINDOW(sheet)); });
    add(header, done);
    return header;
}

void SecurityPage::showHelpSheet() {
    GtkWidget* content = nullptr;
    // smallSheet sets content through its reference parameter, so it must run before anything is
    // added to content.
    GtkWidget* sheet = named(smallSheet("安全设置帮助与说明", 480, 320, content), "help-sheet");
    add(content, sheetHeader(sheet, "安全设置帮助与说明", "关闭", nullptr));
    for (const char* text :
         {"• 安全浏览：防范网络欺诈、恶意软件与不安全下载。本浏览器尚未实现此项检查，选择的级别只被保存。",
          "• 安全连接 (HTTPS)：自动升级公网连接至加密协议，在明文 HTTP 握手或遭遇证书风险时发出预警。",
          "• 安全 DNS：通过加密通道查找域名。本浏览器目前使用系统的 DNS 解析，此项只被保存。",
          "• 通行密钥与安全密钥：WebKitGTK 不提供平台通行密钥，详见“密码存储与通行密钥”。"}) {
        add(content, label(text, "settings-secondary", true));
    }
    gtk_window_present(GTK_WINDOW(sheet));
}

void SecurityPage::showJITSheet() {
    GtkWidget* content = nullptr;
    GtkWidget* sheet = named(smallSheet("管理 JavaScript 优化和安全性", 480, 300, content), "jit-sheet");
    add(content, sheetHeader(sheet, "管理 JavaScript 优化和安全性", "完成", nullptr));
    GtkWidget* box = vbox(10);
    gtk_widget_add_css_class(box, "settings-card");
    // No redraw list is passed here. The sheet can close while the page lives on, and a step left
    // in redraws_ would then reach for a check box that no longer exists.
    add(box, notInEffect(checkRow("jit-toggle", "启用 V8 / JavaScriptCore JIT 即时编译优化",
                                  settings_.javascriptJITOptimizationEnabled, nullptr)));
    add(box,
        label(
            "WebKitGTK 没有按网页或按设置关闭 JIT 的接口，本浏览器始终使用引擎的默认配置；此处只保存您的选择，不会改变"
            "脚本的执行方式，也不会提供额外的防护。",
            "settings-secondary", true));
    add(content, box);
    gtk_window_present(GTK_WINDOW(sheet));
}

void SecurityPage::showPasskeySheet() {
    GtkWidget* content = nullptr;
    GtkWidget* sheet = named(smallSheet("密码存储与通行密钥", 480, 360, content), "passkey-sheet");
    add(content, sheetHeader(sheet, "密码存储与通行密钥", "完成", "passkey-done"));

    GtkWidget* passwords = vbox(8);
    gtk_widget_add_css_class(passwords, "settings-card");
    GtkWidget* pwTitle = hbox(8);
    add(pwTitle, gtk_image_new_from_icon_name("dialog-password-symbolic"));
    add(pwTitle, label("已保存的网站密码", "settings-title"));
    add(passwords, pwTitle);
    add(passwords, label(std::string(settings_texts::kPasswordStorageText), "settings-secondary", true));
    GtkWidget* storage = hbox(8);
    add(storage, label("存储位置"));
    add(storage, spacer());
    GtkWidget* state = named(label("正在检查密钥环…", "settings-secondary"), "keyring-state");
    add(storage, state);
    add(passwords, storage);
    add(content, passwords);

    GtkWidget* passkeyCard = vbox(8);
    gtk_widget_add_css_class(passkeyCard, "settings-card");
    GtkWidget* pkTitle = hbox(8);
    add(pkTitle, gtk_image_new_from_icon_name("auth-fingerprint-symbolic"));
    add(pkTitle, label("通行密钥 (Passkey)", "settings-title"));
    add(pkTitle, spacer());
    // The badge is settled at once by a constant, unlike the keyring line above, which waits for
    // an answer.
    add(pkTitle, named(settings_texts::kPasskeysAvailable ? badge("已授权", "green") : badge("未授权", "orange"),
                       "passkey-badge"));
    add(passkeyCard, pkTitle);
    add(passkeyCard, label(std::string(settings_texts::kPasskeyStatusText), "settings-secondary", true));
    add(content, passkeyCard);
    GtkWidget* buttons = hbox(8);
    GtkWidget* open = gtk_button_new_with_label("打开“密码和密钥”…");
    onSignal(open, "clicked", [] { openPasswordsAndKeys(); });
    add(buttons, open);
    add(content, buttons);
    gtk_window_present(GTK_WINDOW(sheet));
    // Comes after the sheet is presented, so the "checking" text stands there until the answer
    // replaces it.
    probeKeyring(state);
}

void SecurityPage::probeKeyring(GtkWidget* state) {
    // The keyring is asked on a worker: the service may take its time, and it never asks to unlock.
    if (!actions_.keyringState) {
        // With no function to ask, the line is written immediately as unavailable and no task is
        // started.
        gtk_label_set_text(GTK_LABEL(state),
                           settings_texts::keyringStorageLine(settings_texts::KeyringState::unavailable).c_str());
        return;
    }
    // Holds copies of what the worker and the final callback need, so neither reads a member of
    // the page, which may be destroyed while the question is pending.
    struct Probe {
        std::function<SecretStore::Availability()> ask;
        std::shared_ptr<bool> alive;
        GtkWidget* label;
        // Stands until the worker stores its answer.
        SecretStore::Availability answer = SecretStore::Availability::unavailable;
    };
    auto* probe = new Probe{actions_.keyringState, alive_, state};
    // Closing the sheet destroys its widgets while the worker may still be running. This reference
    // keeps the label's memory valid for the callback and is given back when the probe is deleted.
    g_object_ref(state);
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            auto* p = static_cast<Probe*>(g_task_get_task_data(G_TASK(result)));
            // This callback runs in the main loop, where widgets may be touched. If the page has
            // gone, the answer is dropped and the label left alone.
            if (*p->alive) {
                using A = SecretStore::Availability;
                // Any answer other than unlocked or locked counts as unavailable. Only unlocked
                // turns the line green; locked and unavailable are both red.
                auto s = p->answer == A::unlocked ? settings_texts::KeyringState::unlocked
                         : p->answer == A::locked ? settings_texts::KeyringState::locked
                                                  : settings_texts::KeyringState::unavailable;
                gtk_label_set_text(GTK_LABEL(p->label), settings_texts::keyringStorageLine(s).c_str());
                gtk_widget_remove_css_class(p->label, "settings-secondary");
                gtk_widget_add_css_class(p->label, s == settings_texts::KeyringState::unlocked ? "settings-green"
                                                                                               : "settings-red");
            }
        },
        nullptr);
    // From here the task owns the probe and deletes it, together with the label reference, when
    // the task itself is freed.
    g_task_set_task_data(
        task, probe, +[](gpointer data) {
            auto* p = static_cast<Probe*>(data);
            g_object_unref(p->label);
            delete p;
        });
    // The worker may block, and it touches nothing but the probe, since GTK calls belong to the
    // main thread. It returns no task result: the answer travels in the probe, which the callback
    // reads after this function has ended, so no lock is needed.
    g_task_run_in_thread(
        task, +[](GTask*, gpointer, gpointer data, GCancellable*) {
            auto* p = static_cast<Probe*>(data);
            p->answer = p->ask();
        });
    // The running task keeps a reference to itself until its callback has run, so giving up ours
    // does not stop it.
    g_object_unref(task);
}

}  // namespace ostrel::ui
