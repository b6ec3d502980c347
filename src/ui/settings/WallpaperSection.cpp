/*
 * Shows the home background choices: a source picker that stays in place and a body below it that
 * is thrown away and built again from the manager's published values. Clicks act on the manager;
 * what it then publishes reaches the observers, which queue a rebuild in the main loop's idle
 * time. Queued work checks a shared alive flag, as it can outlast the section. Without a manager
 * there is just the disabled picker. The builders read the manager afresh each time, and only the
 * history strip's scroll offset is carried from one body to the next.
 */
#include "ui/settings/WallpaperSection.h"

#include "core/startpage/HomeBackgroundManager.h"
#include "ui/SymbolIcons.h"
#include "ui/startpage/StartPageWidgets.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui {

using namespace settingswidgets;

namespace {

GtkWidget* symbol(const char* name, int pixels) { return themeIconImage(iconNameForSymbol(name), pixels); }

// A picture of the given size, clipped to its rounded frame, with the selection outline.
GtkWidget* pictureFrame(int width, int height, bool isSelected) {
    GtkWidget* frame = gtk_overlay_new();
    gtk_widget_set_size_request(frame, width, height);
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    gtk_widget_add_css_class(frame, "wallpaper-picture");
    if (isSelected) gtk_widget_add_css_class(frame, "selected");
    gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
    return frame;
}

// The thumbnail, or null when it has not arrived yet. The views never decode: only the manager's
// small published images are shown.
GtkWidget* thumbnail(const std::map<std::string, WallpaperImage>& thumbnails, const std::string& key) {
    auto found = thumbnails.find(key);
    if (found == thumbnails.end()) return nullptr;
    GdkTexture* texture = startpage::texture(found->second);
    if (!texture) return nullptr;
    GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
    // The picture holds its own reference to the texture, so the one held here is given up.
    g_object_unref(texture);
    // Cover fills the frame and crops the excess: a 160 by 90 image in a 78 by 48 frame is scaled
    // by 48/90 to about 85 by 48 and loses about 7 pixels of width. Shrinking must be allowed, or
    // the image's own size would become the widget's minimum.
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    return picture;
}

GtkWidget* oneLine(GtkWidget* l) {
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
    gtk_label_set_wrap(GTK_LABEL(l), FALSE);
    return l;
}

GtkWidget* horizontalStrip(GtkWidget* content, bool showIndicators) {
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroll), !showIndicators);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    if (!showIndicators) {
        GtkWidget* bar = gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scroll));
        if (bar) gtk_widget_set_visible(bar, FALSE);
    }
    gtk_widget_set_margin_top(content, 4);
    gtk_widget_set_margin_bottom(content, 4);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), content);
    return scroll;
}

}  // namespace

WallpaperSection::WallpaperSection(HomeBackgroundManager* manager, GtkWindow* window)
    : manager_(manager), window_(window) {
    section_ = named(vbox(12), "section-wallpaper");
    add(section_, sectionHeader("主页背景", "image-x-generic-symbolic"));
    GtkWidget* row = hbox(8);
    add(row, label("壁纸来源"));
    add(row, spacer());
    add(row, sourcePicker());
    add(section_, row);
    if (!manager_) return;
    body_ = named(vbox(0), "wallpaper-body");
    add(section_, body_);
    observeManager();
    // Built directly rather than queued, so the body is filled when the constructor returns. The
    // observers come first so that a change published during the build is not missed.
    rebuildBody();
    // The section comes on screen with the sheet.
    manager_->refreshBingHistoryIfNeeded();
}

// Idle work may still be queued when the section goes. The flag makes it return before it touches
// a member, and dropping the connections stops the observers, which hold a bare this.
WallpaperSection::~WallpaperSection() {
    *alive_ = false;
    connections_.clear();
}

void WallpaperSection::cameOnScreen() {
    if (manager_) manager_->refreshBingHistoryIfNeeded();
}

GtkWidget* WallpaperSection::sourcePicker() {
    // The two arrays are matched by position, so an entry must be added or moved in both, and the
    // count of 4 below kept in step. The null only ends the title list for GTK.
    const char* titles[] = {"必应每日壁纸", "精选壁纸", "本地自定义图片", "无背景 (纯色)", nullptr};
    static constexpr WallpaperSource sources[] = {WallpaperSource::daily, WallpaperSource::preset,
                                                  WallpaperSource::custom, WallpaperSource::none};
    GtkWidget* picker = named(gtk_drop_down_new_from_strings(titles), "wallpaper-source");
    gtk_widget_set_size_request(picker, 160, -1);
    if (!manager_) {
        gtk_widget_set_sensitive(picker, FALSE);
        return picker;
    }
    onNotify(picker, "selected", [this, picker] {
        // A redraw sets the selection too and would land here; without this check it would be
        // taken for a person's choice.
        if (redraws_.running()) return;
        guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(picker));
        // The bound also rejects GTK's value for no selection, which is the largest guint. A
        // source that is already set is not set again.
        if (i < 4 && sources[i] != manager_->source.get()) manager_->setSource(sources[i]);
    });
    redraws_.add([this, picker] {
        for (guint i = 0; i < 4; ++i) {
            if (sources[i] == manager_->source.get()) gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), i);
        }
    });
    return picker;
}

void WallpaperSection::observeManager() {
    auto& manager = *manager_;
    auto rebuild = [this] { queueRebuild(); };
    // The picker is outside the body, so a rebuild alone would not move it; the source is the one
    // value it shows.
    connections_.emplace_back(manager.source.observe([this](const WallpaperSource&) {
        refresh();
        queueRebuild();
    }));
    connections_.emplace_back(manager.selectedPresetId.observe([rebuild](const std::string&) { rebuild(); }));
    connections_.emplace_back(
        manager.selectedBingDate.observe([rebuild](const std::optional<std::string>&) { rebuild(); }));
    connections_.emplace_back(
        manager.bingHistory.observe([rebuild](const std::vector<BingWallpaperItem>&) { rebuild(); }));
    using Thumbs = std::map<std::string, WallpaperImage>;
    connections_.emplace_back(manager.bingThumbnails.observe([rebuild](const Thumbs&) { rebuild(); }));
    connections_.emplace_back(manager.presetThumbnails.observe([rebuild](const Thumbs&) { rebuild(); }));
    connections_.emplace_back(manager.isLoading.observe([rebuild](const bool&) { rebuild(); }));
    connections_.emplace_back(manager.isLoadingHistory.observe([rebuild](const bool&) { rebuild(); }));
}

// Queuing also keeps a click from destroying its own tile: the click changes the manager, the
// publish arrives here, and the old widgets are removed only after the signal has returned.
void WallpaperSection::queueRebuild() {
    // Thumbnails arrive one by one: one redraw per loop turn is enough.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // A weak reference, so queued work does not keep the flag alive. A failed lock and a false
    // flag both mean that the section is gone and this must not be used.
    std::weak_ptr<bool> weak = alive_;
    auto* work = new Callback([this, weak] {
        auto alive = weak.lock();
        if (!alive || !*alive) return;
        rebuildQueued_ = false;
        rebuildBody();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            (*static_cast<Callback*>(data))();
            return G_SOURCE_REMOVE;
        },
        work, +[](gpointer data) { delete static_cast<Callback*>(data); });
}

void WallpaperSection::rebuildBody() {
    if (!body_) return;
    // Cleared before the values are read, so a change published during the build queues another
    // pass. A direct call does not cancel idle work already queued; that just rebuilds once more.
    rebuildQueued_ = false;
    // The history strip keeps its place across redraws.
    if (GtkWidget* strip = findNamed(body_, "wallpaper-history")) {
        // Read before the children are removed. A body without a strip leaves the old offset as it
        // is, so it is used again when the daily source returns.
        stripScroll_ = gtk_adjustment_get_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(strip)));
    }
    while (GtkWidget* child = gtk_widget_get_first_child(body_)) gtk_box_remove(GTK_BOX(body_), child);
    switch (manager_->source.get()) {
        case WallpaperSource::preset: add(body_, presetBlock()); break;
        case WallpaperSource::custom: add(body_, customImageRow()); break;
        case WallpaperSource::daily: add(body_, dailyBlock()); break;
        case WallpaperSource::none: break;
    }
    // With no background the body is empty; hiding it also removes the 12 pixel gap that the
    // section box puts between visible children.
    gtk_widget_set_visible(body_, gtk_widget_get_first_child(body_) != nullptr);
}

GtkWidget* WallpaperSection::presetBlock() {
    auto& manager = *manager_;
    GtkWidget* block = named(vbox(6), "wallpaper-presets");
    add(block, label("选择精选预设壁纸：", "settings-secondary"));
    GtkWidget* tiles = hbox(10);
    for (const auto& preset : HomeBackgroundManager::presets()) {
        bool selected = manager.selectedPresetId.get() == preset.id;
        GtkWidget* tile = named(gtk_button_new(), ("preset-" + preset.id).c_str());
        gtk_button_set_has_frame(GTK_BUTTON(tile), FALSE);
        GtkWidget* column = vbox(4);
        GtkWidget* frame = pictureFrame(78, 48, selected);
        if (selected) gtk_widget_set_name(frame, "preset-selected");
        GtkWidget* picture = thumbnail(manager.presetThumbnails.get(), preset.id);
        if (!picture) {
            // The first two characters of the name stand in until the picture is ready.
            const char* end = g_utf8_offset_to_pointer(preset.name.c_str(),
                                                       std::min<glong>(2, g_utf8_strlen(preset.name.c_str(), -1)));
            // The end is found in characters but the cut is made in bytes: two Chinese characters
            // of three bytes each put it 6 bytes in. The minimum above stops a name of one
            // character or none from being read past its end.
            picture = gtk_label_new(preset.name.substr(0, static_cast<size_t>(end - preset.name.c_str())).c_str());
            gtk_widget_add_css_class(picture, "wallpaper-placeholder");
        }
        gtk_widget_set_size_request(picture, 78, 48);
        gtk_overlay_set_child(GTK_OVERLAY(frame), picture);
        add(column, frame);
        add(column, oneLine(label(preset.name, "wallpaper-caption")));
        gtk_button_set_child(GTK_BUTTON(tile), column);
        std::string id = preset.id;
        onSignal(tile, "clicked", [&manager, id] { manager.selectPreset(id); });
        add(tiles, tile);
    }
    add(block, horizontalStrip(tiles, false));
    return block;
}

GtkWidget* WallpaperSection::customImageRow() {
    GtkWidget* row = named(hbox(8), "wallpaper-custom");
    GtkWidget* text = label("自定义壁纸文件", "settings-secondary");
    add(row, text);
    add(row, spacer());
    GtkWidget* choose = named(gtk_button_new_with_label("从本地文件选择..."), "wallpaper-choose-file");
    onSignal(choose, "clicked", [this] { startpage::chooseCustomWallpaper(window_, *manager_); });
    add(row, choose);
    return row;
}

GtkWidget* WallpaperSection::dailyBlock() {
    auto active = manager_->activeBingWallpaper();
    GtkWidget* block = named(vbox(8), "wallpaper-daily");
    add(block, dailyHeader(active));
    // dailyHistoryStrip() takes the first item without a check, so an empty history must stop
    // here.
    if (!manager_->bingHistory.get().empty()) add(block, dailyHistoryStrip());
    if (active && !active->copyright.empty()) {
        add(block, named(oneLine(label(active->copyright, "wallpaper-credit")), "wallpaper-footer"));
    } else {
        add(block,
            named(
                label("每日壁纸已自动持久化保存在 Ostrel浏览器账号服务的云端归档，点击任意往期缩略图即可实时预览切换。",
                      "settings-secondary", true),
                "wallpaper-footer"));
    }
    return block;
}

GtkWidget* WallpaperSection::dailyHeader(const std::optional<BingWallpaperItem>& active) {
    // A set date means a picture was picked by hand; no date means the newest one is followed. The
    // icon, the wording and the follow button all hang on this.
    const auto& locked = manager_->selectedBingDate.get();
    GtkWidget* header = hbox(8);
    if (active) {
        GtkWidget* choice = hbox(4);
        GtkWidget* icon = symbol(locked ? "calendar" : "sparkles", 11);
        gtk_widget_add_css_class(icon, "accent");
        add(choice, icon);
        std::string text = std::string(locked ? "已选历史壁纸：" : "今日自动更新：") + active->title + " (" +
                           active->formattedFullDate() + ")";
        add(choice, named(oneLine(label(text, "wallpaper-header")), "wallpaper-current"));
        gtk_widget_set_hexpand(choice, TRUE);
        add(header, choice);
    } else {
        GtkWidget* loading =
            named(label("正在从 Ostrel浏览器账号服务加载必应壁纸归档...", "settings-secondary"), "wallpaper-current");
        gtk_widget_set_hexpand(loading, TRUE);
        add(header, loading);
    }
    if (manager_->isLoading.get() || manager_->isLoadingHistory.get()) {
        GtkWidget* spinner = named(gtk_spinner_new(), "wallpaper-loading");
        gtk_spinner_start(GTK_SPINNER(spinner));
        add(header, spinner);
    }
    // Does not depend on active, so the way back to today's picture is offered even while no
    // picture is known yet.
    if (locked) {
        GtkWidget* follow = named(gtk_button_new_with_label("跟随今日"), "wallpaper-follow-today");
        gtk_widget_add_css_class(follow, "settings-secondary");
        gtk_widget_set_tooltip_text(follow, "恢复每日自动跟随最新必应壁纸");
        onSignal(follow, "clicked", [manager = manager_] { manager->selectBingWallpaper(std::nullopt); });
        add(header, follow);
    }
    add(header, dailyStepButtons());
    return header;
}

// The history runs from newest to oldest. Take three days A, B and C in that order: with no date
// picked only the older button works, B enables both, A turns newer off and C turns older off. An
// empty history turns both off, and is tested first because front() and back() need an item. The
// states are fixed when the buttons are built; a later change shows through a rebuild.
GtkWidget* WallpaperSection::dailyStepButtons() {
    auto* manager = manager_;
    const auto& history = manager->bingHistory.get();
    const auto& locked = manager->selectedBingDate.get();
    GtkWidget* steps = hbox(2);
    struct Step {
        const char* symbol;
        const char* name;
        const char* tooltip;
        bool enabled;
        Callback action;
    } stepButtons[] = {
        {"chevron.left", "wallpaper-newer", "切换到更新一天的壁纸",
         !history.empty() && locked && *locked != history.front().date, [manager] { manager->stepBingWallpaper(-1); }},
        {"chevron.right", "wallpaper-older", "切换到更早一天的历史壁纸",
         !history.empty() && !(locked && *locked == history.back().date), [manager] { manager->stepBingWallpaper(1); }},
        {"arrow.clockwise", "wallpaper-refresh", "同步最新必应壁纸归档", true, [manager] { manager->refreshDaily(); }},
    };
    for (auto& step : stepButtons) {
        GtkWidget* button = named(gtk_button_new(), step.name);
        gtk_button_set_child(GTK_BUTTON(button), symbol(step.symbol, 10));
        gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
        gtk_widget_add_css_class(button, "wallpaper-step");
        gtk_widget_set_tooltip_text(button, step.tooltip);
        gtk_widget_set_sensitive(button, step.enabled);
        onSignal(button, "clicked", std::move(step.action));
        add(steps, button);
    }
    return steps;
}

GtkWidget* WallpaperSection::dailyHistoryStrip() {
    auto* manager = manager_;
    const auto& history = manager->bingHistory.get();
    const auto& locked = manager->selectedBingDate.get();
    GtkWidget* cards = hbox(10);
    // The newest item appears twice: here as the card that follows today, and again in the loop
    // under its own date, so three items give four cards. A date picked by hand marks the dated
    // card, even when it is the newest.
    add(cards, dailyCard(history.front(), "今日自动", "每日更新", !locked,
                         [manager] { manager->selectBingWallpaper(std::nullopt); }));
    for (const auto& item : history) {
        // Copied for the handler: a newly published history can replace the items while the old
        // cards are still on screen, waiting for the queued rebuild.
        std::string date = item.date;
        add(cards, dailyCard(item, item.formattedShortDate(), item.title, locked && *locked == item.date,
                             [manager, date] { manager->selectBingWallpaper(date); }));
    }
    GtkWidget* strip = named(horizontalStrip(cards, true), "wallpaper-history");
    // Back to where the strip was before this redraw, once it knows its width.
    if (stripScroll_ > 0) {
        GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(strip));
        // The target lives on the heap until the connection goes, because the signal fires after
        // this method has returned.
        double* wanted = new double(stripScroll_);
        g_signal_connect_data(
            adjustment, "changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer data) {
                double target = *static_cast<double*>(data);
                // The range is not known until layout, and a value set too early would be clamped.
                // With an upper bound of 1200 and a page of 500 the largest offset is 700, so a
                // target of 240 is set, while one of 800 waits.
                if (gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a) >= target)
                    gtk_adjustment_set_value(a, target);
            }),
            wanted, +[](gpointer data, GClosure*) { delete static_cast<double*>(data); }, GConnectFlags(0));
    }
    return strip;
}

GtkWidget* WallpaperSection::dailyCard(const BingWallpaperItem& item, const std::string& badgeText,
                                       const std::string& subtitleText, bool isSelected, std::function<void()> action) {
    auto& manager = *manager_;
    GtkWidget* card = gtk_button_new();
    gtk_widget_set_name(card, ("daily-" + badgeText).c_str());
    gtk_button_set_has_frame(GTK_BUTTON(card), FALSE);
    gtk_widget_set_tooltip_text(card, (item.formattedFullDate() + " · " + item.title + "\n" + item.copyright).c_str());
    GtkWidget* column = vbox(4);
    GtkWidget* frame = pictureFrame(86, 52, isSelected);
    GtkWidget* picture = thumbnail(manager.bingThumbnails.get(), item.date);
    // A missing thumbnail is normal: the rebuild after its arrival replaces the spinner. The box
    // around the spinner gives the placeholder style the full picture area while the spinner stays
    // centred in it.
    if (!picture) {
        picture = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(picture));
        GtkWidget* placeholder = vbox(0);
        gtk_widget_add_css_class(placeholder, "wallpaper-placeholder");
        gtk_widget_set_valign(picture, GTK_ALIGN_CENTER);
        gtk_widget_set_vexpand(picture, TRUE);
        add(placeholder, picture);
        picture = placeholder;
    }
    gtk_widget_set_size_request(picture, 86, 52);
    gtk_overlay_set_child(GTK_OVERLAY(frame), picture);
    // The shade lies over the lowest 22 of the 52 pixels and is added before the badge row, so
    // that the badge is drawn on top. Neither takes pointer events, which go to what lies beneath.
    GtkWidget* shade = vbox(0);
    gtk_widget_add_css_class(shade, "wallpaper-shade");
    gtk_widget_set_size_request(shade, 86, 22);
    gtk_widget_set_valign(shade, GTK_ALIGN_END);
    gtk_widget_set_can_target(shade, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(frame), shade);
    GtkWidget* badgeRow = hbox(4);
    gtk_widget_set_valign(badgeRow, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(badgeRow, 2);
    add(badgeRow, oneLine(label(badgeText, "wallpaper-badge")));
    add(badgeRow, spacer());
    if (isSelected) {
        GtkWidget* check = symbol("checkmark.circle.fill", 11);
        gtk_widget_add_css_class(check, "wallpaper-check");
        gtk_widget_set_margin_end(check, 4);
        gtk_widget_set_name(check, "daily-selected");
        add(badgeRow, check);
    }
    gtk_widget_set_can_target(badgeRow, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(frame), badgeRow);
    add(column, frame);
    GtkWidget* subtitle = oneLine(label(subtitleText, "wallpaper-caption"));
    gtk_widget_set_size_request(subtitle, 86, -1);
    // The tiny natural width keeps a long title from widening the card: the requested 86 pixels
    // then decide, and the ellipsis cuts the rest.
    gtk_label_set_max_width_chars(GTK_LABEL(subtitle), 1);
    gtk_label_set_xalign(GTK_LABEL(subtitle), 0.5f);
    if (isSelected) gtk_widget_add_css_class(subtitle, "selected");
    add(column, subtitle);
    gtk_button_set_child(GTK_BUTTON(card), column);
    onSignal(card, "clicked", std::move(action));
    return card;
}

}  // namespace ostrel::ui
