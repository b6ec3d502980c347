#include "ui/startpage/StartPageView.h"

#include <cmath>

#include "core/browser/BrowserSession.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "core/startpage/StartPageSearchController.h"
#include "ui/startpage/FavoritesSection.h"
#include "ui/startpage/StartPageWidgets.h"

namespace ostrel::ui::startpage {

class StartPageView::EntryField : public StartSearchField {
public:
    EntryField(StartPageView& view, GtkWidget* entry) : view_(view), entry_(entry) {}
    std::string text() const override { return entryText(entry_); }
    void setText(const std::string& t) override {
        view_.suppressEdits_ = true;
        setEntryText(entry_, t);
        gtk_editable_set_position(GTK_EDITABLE(entry_), -1);
        view_.lastLength_ = static_cast<int>(t.size());
        view_.suppressEdits_ = false;
    }
    void selection(int& start, int& end) const override {
        int s = 0, e = 0;
        if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &s, &e)) s = e = gtk_editable_get_position(GTK_EDITABLE(entry_));
        const std::string t = text();
        start = static_cast<int>(g_utf8_offset_to_pointer(t.c_str(), s) - t.c_str());
        end = static_cast<int>(g_utf8_offset_to_pointer(t.c_str(), e) - t.c_str());
    }
    void setSelection(int start, int end) override {
        const std::string t = text();
        const auto chars = [&](int bytes) {
            return static_cast<int>(g_utf8_pointer_to_offset(t.c_str(), t.c_str() + std::min<size_t>(bytes, t.size())));
        };
        gtk_editable_select_region(GTK_EDITABLE(entry_), chars(start), chars(end));
    }
    void giveUpFocus() override {
        if (GtkRoot* root = gtk_widget_get_root(entry_)) gtk_root_set_focus(root, nullptr);
    }

private:
    StartPageView& view_;
    GtkWidget* entry_;
};

namespace {

void drawLogo(GtkDrawingArea* area, cairo_t* cr, int w, int h, gpointer) {
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &color);
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0 - 4;
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(cr, r * 0.28);
    cairo_arc(cr, cx, cy, r * 0.82, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, cx + r * 0.58, cy - r * 0.58, r * 0.2, 0, 2 * M_PI);
    cairo_fill(cr);
}

GtkWidget* flexibleSpacer(int minimum) {
    GtkWidget* s = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_vexpand(s, TRUE);
    gtk_widget_set_size_request(s, -1, minimum);
    return s;
}

}  // namespace

StartPageView::StartPageView(BrowserSession& session, FavoritesManager& favorites, HomeBackgroundManager& wallpaper)
    : session_(session), favorites_(favorites), wallpaper_(wallpaper) {
    installStyles();
    root_ = gtk_overlay_new();
    gtk_widget_add_css_class(root_, "sp-page");
    gtk_widget_set_name(root_, "start-page");

    // The wallpaper layer: the picture keeps its last image until a new one is ready, so a change
    // of day never passes through an empty background.
    GtkWidget* background = gtk_overlay_new();
    picture_ = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_COVER);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
    gtk_widget_set_name(picture_, "wallpaper");
    gtk_overlay_set_child(GTK_OVERLAY(background), picture_);
    dim_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(dim_, "sp-dim");
    gtk_widget_set_can_target(dim_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(background), dim_);
    gtk_overlay_set_child(GTK_OVERLAY(root_), background);

    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), TRUE);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
    gtk_widget_set_margin_start(content_, 24);
    gtk_widget_set_margin_end(content_, 24);
    gtk_box_append(GTK_BOX(content_), flexibleSpacer(24));
    gtk_box_append(GTK_BOX(content_), buildBrand());
    gtk_box_append(GTK_BOX(content_), buildSearchBox());
    favoritesSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(favoritesSlot_, 4);
    gtk_widget_set_halign(favoritesSlot_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(content_), favoritesSlot_);
    favoritesSection_ = std::make_unique<FavoritesSection>(session_, favorites_, root_);
    gtk_box_append(GTK_BOX(favoritesSlot_), favoritesSection_->widget());
    gtk_box_append(GTK_BOX(content_), flexibleSpacer(24));
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(status, "sp-status");
    gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(status, 16);
    gtk_box_append(GTK_BOX(status), gtk_image_new_from_icon_name("view-app-grid-symbolic"));
    gtk_box_append(GTK_BOX(status), gtk_label_new("标签全部常驻：切换即可瞬时恢复，不重新加载页面"));
    gtk_box_append(GTK_BOX(content_), status);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content_);
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), scroller);
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), buildCorner());

    // Clicks on the page itself take the focus away; a secondary click opens the page's menu.
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double x, double y, gpointer self) {
                         auto* v = static_cast<StartPageView*>(self);
                         GtkWidget* target = gtk_widget_pick(v->root_, x, y, GTK_PICK_DEFAULT);
                         for (GtkWidget* w = target; w && w != v->root_; w = gtk_widget_get_parent(w))
                             if (GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_TEXT(w) || GTK_IS_POPOVER(w)) return;
                         if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g)) == GDK_BUTTON_SECONDARY)
                             v->showContextMenu(x, y);
                         else
                             v->dismissFocus();
                     }),
                     this);
    gtk_widget_add_controller(root_, GTK_EVENT_CONTROLLER(click));

    onSignal(root_, "destroy", [this] { connections_.clear(); });
    auto wallpaperChanged = [this](const auto&) { applyWallpaper(); };
    connections_.emplace_back(wallpaper_.currentImage.observe(wallpaperChanged));
    connections_.emplace_back(wallpaper_.source.observe(wallpaperChanged));
    auto pickerChanged = [this](const auto&) {
        if (picker_ && gtk_widget_get_visible(picker_)) fillWallpaperPicker();
    };
    connections_.emplace_back(wallpaper_.bingHistory.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.bingThumbnails.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.presetThumbnails.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.isLoading.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.selectedBingDate.observe(pickerChanged));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) { search_->activeTabChanged(); }));
    auto& quick = session_.settings().quickSitesEnabled;
    connections_.emplace_back(quick.observe([this](bool on) { gtk_widget_set_visible(favoritesSlot_, on); }));
    gtk_widget_set_visible(favoritesSlot_, quick.get());
    applyWallpaper();
}

StartPageView::~StartPageView() {
    if (editIdle_) g_source_remove(editIdle_);
    connections_.clear();
    releasePopovers();
}

void StartPageView::releasePopovers() {
    // Popovers hang on widgets of the page; they go before the page does.
    for (GtkWidget** p : {&dropdown_, &picker_, &contextMenu_})
        if (*p) {
            if (gtk_widget_get_parent(*p)) gtk_widget_unparent(*p);
            *p = nullptr;
        }
    if (favoritesSection_) favoritesSection_->releasePopovers();
}

bool StartPageView::hasWallpaper() const {
    return wallpaper_.source.get() != WallpaperSource::none && wallpaper_.currentImage.get() != nullptr;
}

void StartPageView::applyWallpaper() {
    const bool shown = hasWallpaper();
    if (shown) {
        if (GdkTexture* t = texture(wallpaper_.currentImage.get())) {
            gtk_picture_set_paintable(GTK_PICTURE(picture_), GDK_PAINTABLE(t));
            g_object_unref(t);
        }
        gtk_widget_add_css_class(root_, "sp-wall");
    } else {
        gtk_widget_remove_css_class(root_, "sp-wall");
    }
    gtk_widget_set_visible(picture_, shown);
    gtk_widget_set_visible(dim_, shown);
    favoritesSection_->setHasWallpaper(shown);
}

GtkWidget* StartPageView::buildBrand() {
    GtkWidget* brand = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_halign(brand, GTK_ALIGN_CENTER);
    logo_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(logo_, 58, 58);
    gtk_widget_set_halign(logo_, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(logo_, "sp-logo");
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(logo_), drawLogo, nullptr, nullptr);
    gtk_box_append(GTK_BOX(brand), logo_);
    gtk_box_append(GTK_BOX(brand), label("Ostrel浏览器", "sp-name"));
    gtk_box_append(GTK_BOX(brand), label("极简 · 极速 · 极致节省内存", "sp-tagline"));
    return brand;
}

GtkWidget* StartPageView::buildSearchBox() {
    searchBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(searchBox_, "sp-search");
    gtk_widget_set_halign(searchBox_, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(searchBox_, 480, -1);
    gtk_box_append(GTK_BOX(searchBox_), gtk_image_new_from_icon_name("system-search-symbolic"));
    entry_ = gtk_entry_new();
    gtk_widget_set_name(entry_, "start-search");
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "输入网址或搜索内容...");
    gtk_widget_set_hexpand(entry_, TRUE);
    gtk_box_append(GTK_BOX(searchBox_), entry_);
    clearButton_ = iconButton("edit-clear-symbolic", nullptr);
    gtk_widget_set_visible(clearButton_, FALSE);
    gtk_box_append(GTK_BOX(searchBox_), clearButton_);
    GtkWidget* go = button("前往", "sp-go");
    gtk_widget_add_css_class(go, "flat");
    gtk_box_append(GTK_BOX(searchBox_), go);

    field_ = std::make_unique<EntryField>(*this, entry_);
    StartPageSearchController::Hooks hooks;
    hooks.suggestions = [this](const std::string& text, int max) {
        rows_ = session_.suggestions(text, false, max);
        std::vector<StartSuggestionRow> out;
        for (const auto& r : rows_) out.push_back({r.url, r.completionText});
        return out;
    };
    hooks.resolveSubmission = [this](const std::string& text, const std::vector<StartSuggestionRow>& rows, int sel) {
        return OmniboxSuggestionPolicy::resolveSubmissionTarget(text, rows.empty() ? std::vector<OmniboxSuggestion>{} : rows_,
                                                                sel);
    };
    hooks.inlineCompletion = [this](const std::string& text) { return session_.inlineCompletion(text); };
    hooks.navigate = [this](const std::string& address) { session_.navigate(address); };
    hooks.dismissToolbarSuggestions = [this] { session_.dismissOmniboxSuggestions(); };
    hooks.changed = [this] { refreshDropdown(); };
    search_ = std::make_unique<StartPageSearchController>(*field_, std::move(hooks));

    onSignal(entry_, "changed", [this] {
        const std::string t = entryText(entry_);
        gtk_widget_set_visible(clearButton_, !t.empty());
        if (suppressEdits_) return;
        pendingDeletion_ = static_cast<int>(t.size()) < lastLength_;
        lastLength_ = static_cast<int>(t.size());
        // The entry is still inside its own edit here: a completion written now would be undone.
        if (editIdle_) return;
        editIdle_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                auto* v = static_cast<StartPageView*>(self);
                v->editIdle_ = 0;
                v->search_->userEdited(v->pendingDeletion_, false);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
    onSignal(entry_, "activate", [this] { search_->handleKey(StartPageSearchController::Key::returnKey); });
    onSignal(go, "clicked", [this] { search_->performSearch(); });
    onSignal(clearButton_, "clicked", [this] { search_->clear(); });

    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType,
                                                         gpointer self) -> gboolean {
                         auto* v = static_cast<StartPageView*>(self);
                         using Key = StartPageSearchController::Key;
                         std::optional<Key> k;
                         switch (key) {
                             case GDK_KEY_Down: k = Key::down; break;
                             case GDK_KEY_Up: k = Key::up; break;
                             case GDK_KEY_Tab: k = Key::tab; break;
                             case GDK_KEY_Right: k = Key::right; break;
                             case GDK_KEY_Escape: k = Key::escape; break;
                             case GDK_KEY_Return:
                             case GDK_KEY_KP_Enter: k = Key::returnKey; break;
                             default: return FALSE;
                         }
                         return v->search_->handleKey(*k);
                     }),
                     this);
    gtk_widget_add_controller(entry_, keys);
    GtkEventController* focus = gtk_event_controller_focus_new();
    onSignal(focus, "enter", [this] {
        gtk_widget_add_css_class(searchBox_, "focused");
        search_->setFocused(true);
    });
    onSignal(focus, "leave", [this] {
        gtk_widget_remove_css_class(searchBox_, "focused");
        // A click into the dropdown is not a focus loss of the box.
        if (dropdown_ && gtk_widget_get_visible(dropdown_)) return;
        search_->setFocused(false);
    });
    gtk_widget_add_controller(entry_, focus);

    dropdown_ = gtk_popover_new();
    gtk_widget_set_name(dropdown_, "start-suggestions");
    gtk_popover_set_has_arrow(GTK_POPOVER(dropdown_), FALSE);
    gtk_popover_set_autohide(GTK_POPOVER(dropdown_), FALSE);
    attachPopover(dropdown_, searchBox_, [this] { dropdown_ = nullptr; });
    gtk_popover_set_position(GTK_POPOVER(dropdown_), GTK_POS_BOTTOM);
    gtk_popover_set_offset(GTK_POPOVER(dropdown_), 0, 4);
    dropdownList_ = gtk_list_box_new();
    gtk_widget_set_size_request(dropdownList_, 480, -1);
    gtk_popover_set_child(GTK_POPOVER(dropdown_), dropdownList_);
    return searchBox_;
}

void StartPageView::refreshDropdown() {
    if (!dropdown_) return;
    const auto tab = session_.activeTab();
    const bool visible = search_->isDropdownVisible(!tab || tab->isHome());
    if (!visible) {
        gtk_popover_popdown(GTK_POPOVER(dropdown_));
        return;
    }
    clearChildren(dropdownList_);
    const auto& rows = search_->suggestions();
    for (size_t i = 0; i < rows.size(); ++i) {
        const OmniboxSuggestion* s = i < rows_.size() ? &rows_[i] : nullptr;
        GtkWidget* b = gtk_button_new();
        gtk_widget_add_css_class(b, "flat");
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        GtkWidget* t = label(s ? s->title : rows[i].completionText);
        gtk_widget_set_halign(t, GTK_ALIGN_START);
        gtk_label_set_ellipsize(GTK_LABEL(t), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(line), t);
        GtkWidget* u = label(rows[i].url, "sp-small");
        gtk_widget_set_halign(u, GTK_ALIGN_START);
        gtk_label_set_ellipsize(GTK_LABEL(u), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(line), u);
        gtk_button_set_child(GTK_BUTTON(b), line);
        if (static_cast<int>(i) == search_->selectedIndex()) gtk_widget_add_css_class(b, "sp-chosen");
        const StartSuggestionRow row = rows[i];
        onSignal(b, "clicked", [this, row] {
            gtk_popover_popdown(GTK_POPOVER(dropdown_));
            search_->commit(row);
        });
        gtk_list_box_append(GTK_LIST_BOX(dropdownList_), b);
    }
    gtk_popover_popup(GTK_POPOVER(dropdown_));
}

void StartPageView::dismissFocus() {
    search_->dismissSuggestions();
    search_->setFocused(false);
    if (GtkRoot* root = gtk_widget_get_root(root_)) gtk_root_set_focus(root, nullptr);
}

GtkWidget* StartPageView::buildCorner() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_widget_set_valign(row, GTK_ALIGN_START);
    gtk_widget_set_margin_top(row, 14);
    gtk_widget_set_margin_end(row, 18);
    wallpaperButton_ = gtk_button_new();
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_append(GTK_BOX(content), gtk_image_new_from_icon_name("image-x-generic-symbolic"));
    gtk_box_append(GTK_BOX(content), gtk_label_new("背景"));
    gtk_button_set_child(GTK_BUTTON(wallpaperButton_), content);
    gtk_widget_add_css_class(wallpaperButton_, "sp-corner");
    gtk_widget_set_tooltip_text(wallpaperButton_, "更换主页背景壁纸");
    gtk_widget_set_name(wallpaperButton_, "wallpaper-button");
    onSignal(wallpaperButton_, "clicked", [this] {
        if (picker_ && gtk_widget_get_visible(picker_)) gtk_popover_popdown(GTK_POPOVER(picker_));
        else showWallpaperPicker();
    });
    GtkWidget* settings = gtk_button_new_from_icon_name("preferences-system-symbolic");
    gtk_widget_add_css_class(settings, "sp-corner");
    gtk_widget_set_tooltip_text(settings, "偏好设置 (Ctrl+,)");
    onSignal(settings, "clicked", [this] { session_.setShowingSettings(true); });
    gtk_box_append(GTK_BOX(row), wallpaperButton_);
    gtk_box_append(GTK_BOX(row), settings);
    return row;
}

void StartPageView::showWallpaperPicker() {
    if (!picker_) {
        picker_ = gtk_popover_new();
        gtk_widget_set_name(picker_, "wallpaper-picker");
        attachPopover(picker_, wallpaperButton_, [this] { picker_ = nullptr; });
        gtk_popover_set_position(GTK_POPOVER(picker_), GTK_POS_BOTTOM);
    }
    wallpaper_.refreshBingHistoryIfNeeded();
    fillWallpaperPicker();
    gtk_popover_popup(GTK_POPOVER(picker_));
}

void StartPageView::fillWallpaperPicker() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_size_request(box, 370, -1);
    for (auto side : {&gtk_widget_set_margin_start, &gtk_widget_set_margin_end, &gtk_widget_set_margin_top,
                      &gtk_widget_set_margin_bottom})
        side(box, 14);
    const auto& m = wallpaper_;
    const bool daily = m.source.get() == WallpaperSource::daily;

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* heading = label("主页背景", "sp-heading");
    gtk_widget_set_hexpand(heading, TRUE);
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(header), heading);
    if (m.isLoading.get()) {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_box_append(GTK_BOX(header), spinner);
    }
    gtk_box_append(GTK_BOX(box), header);

    // The daily row.
    GtkWidget* dailyButton = gtk_button_new();
    gtk_widget_set_name(dailyButton, "wallpaper-daily");
    GtkWidget* dailyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_append(GTK_BOX(dailyRow), gtk_image_new_from_icon_name("weather-clear-symbolic"));
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* dt = label("必应每日壁纸");
    gtk_widget_set_halign(dt, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(texts), dt);
    const auto active = m.activeBingWallpaper();
    GtkWidget* sub = label(active && daily ? active->formattedFullDate() + " · " + active->title
                                           : "每日自动获取官方高清风光，支持切换往期壁纸",
                           "sp-small");
    gtk_label_set_ellipsize(GTK_LABEL(sub), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(sub), 34);
    gtk_widget_set_halign(sub, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(texts), sub);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(dailyRow), texts);
    if (daily) gtk_box_append(GTK_BOX(dailyRow), label(m.selectedBingDate.get() ? "往期锁定" : "自动更新", "sp-small"));
    gtk_button_set_child(GTK_BUTTON(dailyButton), dailyRow);
    if (daily) gtk_widget_add_css_class(dailyButton, "sp-chosen");
    onSignal(dailyButton, "clicked", [this] { wallpaper_.selectBingWallpaper(std::nullopt); });
    gtk_box_append(GTK_BOX(box), dailyButton);

    const auto& history = m.bingHistory.get();
    if (!history.empty()) {
        GtkWidget* hrow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* ht = label("往期必应壁纸 (Ostrel浏览器账号服务云端归档)", "sp-small");
        gtk_widget_set_hexpand(ht, TRUE);
        gtk_widget_set_halign(ht, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(hrow), ht);
        if (daily && m.selectedBingDate.get()) {
            GtkWidget* back = button("恢复今日自动", "flat");
            onSignal(back, "clicked", [this] { wallpaper_.selectBingWallpaper(std::nullopt); });
            gtk_box_append(GTK_BOX(hrow), back);
        }
        gtk_box_append(GTK_BOX(box), hrow);
        GtkWidget* strip = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(strip), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(strip), 64);
        gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(strip), FALSE);
        gtk_widget_set_size_request(strip, 342, -1);
        GtkWidget* days = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        for (size_t i = 0; i < history.size(); ++i) {
            const auto& item = history[i];
            GtkWidget* b = gtk_button_new();
            gtk_widget_add_css_class(b, "flat");
            gtk_widget_set_tooltip_text(b, (item.formattedFullDate() + " · " + item.title).c_str());
            GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
            GtkWidget* pic = gtk_picture_new();
            gtk_picture_set_content_fit(GTK_PICTURE(pic), GTK_CONTENT_FIT_COVER);
            gtk_picture_set_can_shrink(GTK_PICTURE(pic), TRUE);
            gtk_widget_set_size_request(pic, 68, 42);
            if (auto t = m.bingThumbnails.get().find(item.date); t != m.bingThumbnails.get().end())
                if (GdkTexture* tx = texture(t->second)) {
                    gtk_picture_set_paintable(GTK_PICTURE(pic), GDK_PAINTABLE(tx));
                    g_object_unref(tx);
                }
            gtk_box_append(GTK_BOX(col), pic);
            gtk_box_append(GTK_BOX(col), label(item.formattedShortDate(), "sp-small"));
            gtk_button_set_child(GTK_BUTTON(b), col);
            const bool selected = daily && (m.selectedBingDate.get() ? *m.selectedBingDate.get() == item.date : i == 0);
            if (selected) gtk_widget_add_css_class(b, "sp-chosen");
            const std::string date = item.date;
            const bool newestUnlocked = i == 0 && !m.selectedBingDate.get();
            onSignal(b, "clicked", [this, date, newestUnlocked] {
                wallpaper_.selectBingWallpaper(newestUnlocked ? std::nullopt : std::optional(date));
            });
            gtk_box_append(GTK_BOX(days), b);
        }
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(strip), days);
        gtk_box_append(GTK_BOX(box), strip);
    }

    gtk_box_append(GTK_BOX(box), label("精选壁纸", "sp-small"));
    GtkWidget* presets = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(presets), GTK_SELECTION_NONE);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(presets), 3);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(presets), 3);
    for (const auto& p : HomeBackgroundManager::presets()) {
        GtkWidget* b = gtk_button_new();
        gtk_widget_add_css_class(b, "flat");
        gtk_widget_set_name(b, ("preset-" + p.id).c_str());
        GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
        GtkWidget* pic = nullptr;
        if (auto t = m.presetThumbnails.get().find(p.id); t != m.presetThumbnails.get().end())
            if (GdkTexture* tx = texture(t->second)) {
                pic = gtk_picture_new_for_paintable(GDK_PAINTABLE(tx));
                g_object_unref(tx);
                gtk_picture_set_content_fit(GTK_PICTURE(pic), GTK_CONTENT_FIT_COVER);
                gtk_picture_set_can_shrink(GTK_PICTURE(pic), TRUE);
            }
        if (!pic) {
            const char* end = g_utf8_offset_to_pointer(p.name.c_str(), 2);
            pic = label(p.name.substr(0, static_cast<size_t>(end - p.name.c_str())));
        }
        gtk_widget_set_size_request(pic, 100, 56);
        gtk_box_append(GTK_BOX(col), pic);
        gtk_box_append(GTK_BOX(col), label(p.name, "sp-small"));
        gtk_button_set_child(GTK_BUTTON(b), col);
        if (m.source.get() == WallpaperSource::preset && m.selectedPresetId.get() == p.id)
            gtk_widget_add_css_class(b, "sp-chosen");
        const std::string id = p.id;
        onSignal(b, "clicked", [this, id] { wallpaper_.selectPreset(id); });
        gtk_flow_box_append(GTK_FLOW_BOX(presets), b);
    }
    gtk_box_append(GTK_BOX(box), presets);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* local = button("本地图片...");
    gtk_widget_set_name(local, "wallpaper-local");
    if (m.source.get() == WallpaperSource::custom) gtk_widget_add_css_class(local, "sp-chosen");
    GtkWidget* none = button("无背景 (纯色)");
    if (m.source.get() == WallpaperSource::none) gtk_widget_add_css_class(none, "sp-chosen");
    gtk_widget_set_hexpand(local, TRUE);
    gtk_widget_set_hexpand(none, TRUE);
    onSignal(local, "clicked", [this] { chooseCustomImage(); });
    onSignal(none, "clicked", [this] { wallpaper_.setSource(WallpaperSource::none); });
    gtk_box_append(GTK_BOX(bottom), local);
    gtk_box_append(GTK_BOX(bottom), none);
    gtk_box_append(GTK_BOX(box), bottom);
    // The panel is 370 wide whatever the thumbnails' own sizes: pictures shrink into their cells.
    GtkWidget* frame = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(frame), 398);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(frame), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(frame), box);
    gtk_popover_set_child(GTK_POPOVER(picker_), frame);
}

void StartPageView::chooseCustomImage() {
    chooseCustomWallpaper(GTK_WINDOW(gtk_widget_get_root(root_)), wallpaper_);
}

void StartPageView::showContextMenu(double x, double y) {
    if (contextMenu_) {
        gtk_widget_unparent(contextMenu_);
        contextMenu_ = nullptr;
    }
    contextMenu_ = gtk_popover_new();
    GtkWidget* created = contextMenu_;
    attachPopover(contextMenu_, root_, [this, created] {
        if (contextMenu_ == created) contextMenu_ = nullptr;
    });
    gtk_popover_set_has_arrow(GTK_POPOVER(contextMenu_), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* menu = contextMenu_;
    auto item = [&](const std::string& text, std::function<void()> fn) {
        GtkWidget* b = button(text, "flat");
        gtk_widget_set_halign(gtk_button_get_child(GTK_BUTTON(b)), GTK_ALIGN_START);
        onSignal(b, "clicked", [menu, fn = std::move(fn)] {
            gtk_popover_popdown(GTK_POPOVER(menu));
            fn();
        });
        gtk_box_append(GTK_BOX(box), b);
    };
    item("更换主页背景壁纸...", [this] { showWallpaperPicker(); });
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    item("必应每日壁纸", [this] { wallpaper_.setSource(WallpaperSource::daily); });
    for (const auto& p : HomeBackgroundManager::presets()) {
        const std::string id = p.id;
        item("精选壁纸 · " + p.name, [this, id] { wallpaper_.selectPreset(id); });
    }
    item("选择本地图片...", [this] { chooseCustomImage(); });
    item("无背景 (纯色)", [this] { wallpaper_.setSource(WallpaperSource::none); });
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    item("偏好设置...", [this] { session_.setShowingSettings(true); });
    gtk_popover_set_child(GTK_POPOVER(contextMenu_), box);
    GdkRectangle r{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(contextMenu_), &r);
    gtk_popover_popup(GTK_POPOVER(contextMenu_));
}

}  // namespace ostrel::ui::startpage
