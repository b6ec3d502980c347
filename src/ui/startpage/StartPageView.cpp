/*
 * Builds the start page as three stacked layers: the wallpaper, a scrolling column with brand,
 * search box and favourites, and the corner buttons. Model values are observed, so a change in the
 * session or the wallpaper manager comes back as a redraw of the widgets that show it. Typed text
 * goes from the entry through an idle callback to the search controller, which works on the entry
 * through a small adapter and reports back by hooks that end in the suggestion dropdown. The
 * widgets must be built before the models are observed, because the observers use them without
 * checking. Popovers and idle sources are tied to the view and are released before it goes.
 */
#include "ui/startpage/StartPageView.h"

#include <cmath>

#include "core/browser/BrowserSession.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "core/startpage/StartPageSearchController.h"
#include "ui/omnibox/OmniboxSuggestionPanel.h"
#include "ui/startpage/FavoritesGridLayout.h"
#include "ui/startpage/FavoritesSection.h"
#include "ui/startpage/StartPageMenu.h"
#include "ui/startpage/StartPageWidgets.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui::startpage {

// Adapts the GTK entry to the field the search controller works on. The controller counts in UTF-8
// bytes while GTK counts in characters, so both selection methods convert. It is nested in the
// view to reach the edit bookkeeping there, and it owns neither the view nor the entry.
class StartPageView::EntryField : public StartSearchField {
public:
    EntryField(StartPageView& view, GtkWidget* entry) : view_(view), entry_(entry) {}
    std::string text() const override { return entryText(entry_); }
    void setText(const std::string& t) override {
        // Setting the text emits "changed" before the call returns. The flag makes that handler
        // stop early, so text written by the controller does not come back to it as a user's edit.
        view_.suppressEdits_ = true;
        setEntryText(entry_, t);
        gtk_editable_set_position(GTK_EDITABLE(entry_), -1);
        // The "changed" handler returned before it could record the length, so it is recorded
        // here. If the text went from 5 bytes to none and the length stayed at 5, the next typed
        // letter would look like a deletion (1 < 5).
        view_.lastLength_ = static_cast<int>(t.size());
        view_.suppressEdits_ = false;
    }
    void selection(int& start, int& end) const override {
        int s = 0, e = 0;
        // Without a selection both ends take the cursor's position, so the caller gets an empty
        // range at the caret.
        if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &s, &e))
            s = e = gtk_editable_get_position(GTK_EDITABLE(entry_));
        const std::string t = text();
        // Characters to bytes: in "né" the end of the text is character 2 but byte 3.
        start = static_cast<int>(g_utf8_offset_to_pointer(t.c_str(), s) - t.c_str());
        end = static_cast<int>(g_utf8_offset_to_pointer(t.c_str(), e) - t.c_str());
    }
    void setSelection(int start, int end) override {
        const std::string t = text();
        // Bytes to characters, the reverse of selection(): byte 3 of "né" gives 2. Offsets past
        // the end are cut to the text's length, so the pointer stays inside the string.
        const auto chars = [&](int bytes) {
            return static_cast<int>(g_utf8_pointer_to_offset(t.c_str(), t.c_str() + std::min<size_t>(bytes, t.size())));
        };
        gtk_editable_select_region(GTK_EDITABLE(entry_), chars(start), chars(end));
    }
    void giveUpFocus() override {
        // An entry that is not in a window has no root, and then there is no focus to clear.
        if (GtkRoot* root = gtk_widget_get_root(entry_)) gtk_root_set_focus(root, nullptr);
    }

private:
    StartPageView& view_;
    GtkWidget* entry_;
};

namespace {

// Draws a ring with a dot on it in the widget's CSS text colour, so the logo follows the theme and
// the wallpaper style without an image of its own.
void drawLogo(GtkDrawingArea* area, cairo_t* cr, int w, int h, gpointer) {
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &color);
    // At 58 × 58 this gives r = 25: a ring of radius 20.5 and width 7, which ends 24 from the
    // centre and so inside the area. The dot is offset by 0.58 r on both axes, a distance of about
    // 0.82 r, so it sits on the ring's middle line.
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0 - 4;
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(cr, r * 0.28);
    cairo_arc(cr, cx, cy, r * 0.82, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, cx + r * 0.58, cy - r * 0.58, r * 0.2, 0, 2 * M_PI);
    cairo_fill(cr);
}

// One of these above and one below the content share the spare height and centre it. On a low page
// they shrink to the minimum, and the column scrolls instead.
GtkWidget* flexibleSpacer(int minimum) {
    GtkWidget* s = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_vexpand(s, TRUE);
    gtk_widget_set_size_request(s, -1, minimum);
    return s;
}

}  // namespace

// The session, favourites and wallpaper manager are kept by reference and must outlive the view.
// The build calls come first because observeModels() and applyWallpaper() use the picture, the
// favourites section and the search controller without null checks. Overlays stack in the order
// they are added, so the corner buttons lie above the scrolling column.
StartPageView::StartPageView(BrowserSession& session, FavoritesManager& favorites, HomeBackgroundManager& wallpaper)
    : session_(session), favorites_(favorites), wallpaper_(wallpaper) {
    installStyles();
    root_ = gtk_overlay_new();
    gtk_widget_add_css_class(root_, "sp-page");
    gtk_widget_set_name(root_, "start-page");
    gtk_overlay_set_child(GTK_OVERLAY(root_), buildBackground());
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), buildContent());
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), buildCorner());
    addPageClicks();
    observeModels();
    applyWallpaper();
}

// The wallpaper layer: the picture keeps its last image until a new one is ready, so a change of day
// never passes through an empty background.
GtkWidget* StartPageView::buildBackground() {
    GtkWidget* background = gtk_overlay_new();
    picture_ = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(picture_), GTK_CONTENT_FIT_COVER);
    // Without this the image's own size would be the picture's minimum, and a large wallpaper
    // would keep the window from getting smaller.
    gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
    gtk_widget_set_name(picture_, "wallpaper");
    gtk_overlay_set_child(GTK_OVERLAY(background), picture_);
    dim_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(dim_, "sp-dim");
    // The dimming layer covers the picture but takes no pointer events.
    gtk_widget_set_can_target(dim_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(background), dim_);
    return background;
}

namespace {

// The line at the foot of the page.
GtkWidget* statusLine() {
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(status, "sp-status");
    gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(status, 16);
    GtkWidget* stack = themeIconImage("view-app-grid-symbolic", 11);
    gtk_widget_add_css_class(stack, "sp-status-icon");
    gtk_box_append(GTK_BOX(status), stack);
    gtk_box_append(GTK_BOX(status), gtk_label_new("标签全部常驻：切换即可瞬时恢复，不重新加载页面"));
    return status;
}

}  // namespace

// The scrolling column: brand, search box, favourites and the status line.
GtkWidget* StartPageView::buildContent() {
    GtkWidget* scroller = gtk_scrolled_window_new();
    // With no horizontal scrolling the column has to fit the page's width; only the height may
    // overflow.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), TRUE);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
    gtk_widget_set_margin_start(content_, 24);
    gtk_widget_set_margin_end(content_, 24);
    gtk_box_append(GTK_BOX(content_), flexibleSpacer(24));
    gtk_box_append(GTK_BOX(content_), buildBrand());
    gtk_box_append(GTK_BOX(content_), buildSearchBox());
    // The section sits in a slot of its own, so the quick sites setting can show or hide the whole
    // area without touching the section's own state.
    favoritesSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(favoritesSlot_, 4);
    gtk_widget_set_halign(favoritesSlot_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(content_), favoritesSlot_);
    favoritesSection_ = std::make_unique<FavoritesSection>(session_, favorites_, root_);
    gtk_box_append(GTK_BOX(favoritesSlot_), favoritesSection_->widget());
    gtk_box_append(GTK_BOX(content_), flexibleSpacer(24));
    gtk_box_append(GTK_BOX(content_), statusLine());
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), content_);
    return scroller;
}

// Clicks on the page itself take the focus away; a secondary click opens the page's menu.
void StartPageView::addPageClicks() {
    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 means any button. The gesture would otherwise report only the primary one, and the
    // handler has to see the secondary one too.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double x, double y, gpointer self) {
                         auto* v = static_cast<StartPageView*>(self);
                         // The gesture covers the whole page, so it also sees presses on the
                         // controls. Walking up from the picked widget finds a control even when
                         // the press hit a label or an icon inside it; such presses are left
                         // alone. If nothing was picked, the press counts as one on the page.
                         GtkWidget* target = gtk_widget_pick(v->root_, x, y, GTK_PICK_DEFAULT);
                         for (GtkWidget* w = target; w && w != v->root_; w = gtk_widget_get_parent(w))
                             if (GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_TEXT(w) || GTK_IS_POPOVER(w)) return;
                         if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g)) == GDK_BUTTON_SECONDARY)
                             v->showContextMenu(x, y);
                         else v->dismissFocus();
                     }),
                     this);
    gtk_widget_add_controller(root_, GTK_EVENT_CONTROLLER(click));
}

void StartPageView::observeModels() {
    // The widgets can be destroyed before the view is. Dropping the connections here keeps a later
    // model change from reaching dead widgets.
    onSignal(root_, "destroy", [this] { connections_.clear(); });
    // hasWallpaper() depends on both the image and the source, so a change of either one has to be
    // applied.
    auto wallpaperChanged = [this](const auto&) { applyWallpaper(); };
    connections_.emplace_back(wallpaper_.currentImage.observe(wallpaperChanged));
    connections_.emplace_back(wallpaper_.source.observe(wallpaperChanged));
    // One redraw for a burst of changes, after the click that caused them: the picker's own buttons
    // are replaced by it.
    auto pickerChanged = [this](const auto&) {
        // A hidden picker needs no redraw, since showWallpaperPicker() fills it anew each time it
        // opens. A pending idle id means a redraw is already on its way and will read the newest
        // values.
        if (!picker_ || !gtk_widget_get_visible(picker_) || pickerIdle_) return;
        pickerIdle_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                auto* v = static_cast<StartPageView*>(self);
                // Cleared before filling, so a change made during the fill can queue another
                // redraw, and the destructor does not try to remove a source that has already
                // ended.
                v->pickerIdle_ = 0;
                // Checked again because the picker may have been closed or released between the
                // change and this callback.
                if (v->picker_ && gtk_widget_get_visible(v->picker_)) v->fillWallpaperPicker();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    };
    connections_.emplace_back(wallpaper_.bingHistory.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.bingThumbnails.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.presetThumbnails.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.isLoading.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.selectedBingDate.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.source.observe(pickerChanged));
    connections_.emplace_back(wallpaper_.selectedPresetId.observe(pickerChanged));
    // The controller exists by now: buildContent() made it along with the search box.
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) { search_->activeTabChanged(); }));
    auto& quick = session_.settings().quickSitesEnabled;
    connections_.emplace_back(quick.observe([this](bool on) { gtk_widget_set_visible(favoritesSlot_, on); }));
    // The observer follows later changes; this line sets the state the page starts with.
    gtk_widget_set_visible(favoritesSlot_, quick.get());
}

// The idle callbacks hold a bare pointer to the view, so they are removed first. The connections
// follow, so that no observer runs while the popovers are being taken down.
StartPageView::~StartPageView() {
    if (editIdle_) g_source_remove(editIdle_);
    if (pickerIdle_) g_source_remove(pickerIdle_);
    connections_.clear();
    releasePopovers();
}

// A second call finds the view's own pointers null and skips them. The view's owner can therefore
// call this ahead of the destructor, which calls it again.
void StartPageView::releasePopovers() {
    // Popovers hang on widgets of the page; they go before the page does.
    panel_.reset();
    // The loop takes the addresses of the members so that it can null them as well. A popover may
    // already have lost its parent, and unparenting is done only if it still has one.
    for (GtkWidget** p : {&picker_, &contextMenu_})
        if (*p) {
            if (gtk_widget_get_parent(*p)) gtk_widget_unparent(*p);
            *p = nullptr;
        }
    if (favoritesSection_) favoritesSection_->releasePopovers();
}

// A source whose image has not arrived counts as no wallpaper, and so does an image left over
// while the source is none.
bool StartPageView::hasWallpaper() const {
    return wallpaper_.source.get() != WallpaperSource::none && wallpaper_.currentImage.get() != nullptr;
}

// Rereads the whole state each time instead of taking the changed value, so both observers and the
// constructor can share it and repeated calls give the same result.
void StartPageView::applyWallpaper() {
    const bool shown = hasWallpaper();
    if (shown) {
        // texture() hands over a reference. The picture takes its own, so this one is dropped
        // afterwards. If no texture can be had, the picture keeps what it showed before.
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

// Returns the clamp that limits the width, while searchBox_ stays the styled box that the dropdown
// hangs on. The controller is made before the signals that call it are connected. The panel comes
// last, and until then refreshDropdown() does nothing.
GtkWidget* StartPageView::buildSearchBox() {
    searchBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(searchBox_, "sp-search");
    // 480 wide, narrower on a narrow page.
    GtkWidget* clamp = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(clamp, newMaxWidthLayout(480));
    gtk_box_append(GTK_BOX(clamp), searchBox_);
    gtk_box_append(GTK_BOX(searchBox_), gtk_image_new_from_icon_name("system-search-symbolic"));
    entry_ = gtk_entry_new();
    gtk_widget_set_name(entry_, "start-search");
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "输入网址或搜索内容...");
    gtk_widget_set_hexpand(entry_, TRUE);
    gtk_box_append(GTK_BOX(searchBox_), entry_);
    clearButton_ = iconButton("edit-clear-symbolic", nullptr);
    // Starts hidden to match the empty entry; the "changed" handler shows it as soon as there is
    // text.
    gtk_widget_set_visible(clearButton_, FALSE);
    gtk_box_append(GTK_BOX(searchBox_), clearButton_);
    GtkWidget* go = button("前往", "sp-go");
    gtk_widget_add_css_class(go, "flat");
    gtk_box_append(GTK_BOX(searchBox_), go);
    startSearchController();
    connectSearchEntry(go);
    addSearchKeys();
    addSearchFocus();
    attachSuggestionPanel();
    return clamp;
}

void StartPageView::startSearchController() {
    // The controller is built on *field_, so the adapter has to exist first.
    field_ = std::make_unique<EntryField>(*this, entry_);
    StartPageSearchController::Hooks hooks;
    // The full suggestions stay in rows_ and the controller gets a reduced copy in the same order.
    // An index the controller selects is therefore valid in rows_ too, which the dropdown and the
    // submission rely on.
    hooks.suggestions = [this](const std::string& text, int max) {
        rows_ = session_.suggestions(text, false, max);
        std::vector<StartSuggestionRow> out;
        for (const auto& r : rows_) out.push_back({r.url, r.completionText});
        return out;
    };
    // Of the controller's rows only their emptiness matters. When it passes none, the policy gets
    // none either, even if rows_ still holds the results of an earlier query. Otherwise the full
    // rows go in, with the same index.
    hooks.resolveSubmission = [this](const std::string& text, const std::vector<StartSuggestionRow>& rows, int sel) {
        return OmniboxSuggestionPolicy::resolveSubmissionTarget(text,
                                                                rows.empty() ? std::vector<OmniboxSuggestion>{} : rows_,
                                                                sel);
    };
    hooks.inlineCompletion = [this](const std::string& text) { return session_.inlineCompletion(text); };
    hooks.navigate = [this](const std::string& address) { session_.navigate(address); };
    hooks.dismissToolbarSuggestions = [this] { session_.dismissOmniboxSuggestions(); };
    hooks.changed = [this] { refreshDropdown(); };
    search_ = std::make_unique<StartPageSearchController>(*field_, std::move(hooks));
}

void StartPageView::connectSearchEntry(GtkWidget* go) {
    onSignal(entry_, "changed", [this] {
        const std::string t = entryText(entry_);
        // Comes before the suppress check, so the button also follows text that the controller
        // writes or clears.
        gtk_widget_set_visible(clearButton_, !t.empty());
        if (suppressEdits_) return;
        // An edit that leaves fewer bytes counts as a deletion: "abc" to "ab" is 2 < 3. This
        // covers replacing a selection with shorter text as well. If several edits happen before
        // the idle callback runs, the last one decides.
        pendingDeletion_ = static_cast<int>(t.size()) < lastLength_;
        lastLength_ = static_cast<int>(t.size());
        // The entry is still inside its own edit here: a completion written now would be undone.
        if (editIdle_) return;
        // This priority runs ahead of GTK's redraw, so a completion can be in place before the
        // typed letter is drawn. Edits made while the callback is pending share it, because it
        // reads the text only when it runs.
        editIdle_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                auto* v = static_cast<StartPageView*>(self);
                // Cleared first, so an edit made from inside userEdited() can schedule a new
                // callback.
                v->editIdle_ = 0;
                v->search_->userEdited(v->pendingDeletion_, false);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
    // A Return that the key controller has answered does not get this far. Other activations of
    // the entry are led to the same handling here.
    onSignal(entry_, "activate", [this] { search_->handleKey(StartPageSearchController::Key::returnKey); });
    onSignal(go, "clicked", [this] { search_->performSearch(); });
    onSignal(clearButton_, "clicked", [this] { search_->clear(); });
}

// The keys the search controller answers, before the entry sees them.
void StartPageView::addSearchKeys() {
    GtkEventController* keys = gtk_event_controller_key_new();
    // The focus is really in the text widget inside the entry, which has its own bindings for
    // arrows and Return. In the capture phase this controller is asked before them.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(
                         +[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer self) -> gboolean {
                             auto* v = static_cast<StartPageView*>(self);
                             using Key = StartPageSearchController::Key;
                             // Set on each path that leaves the switch normally, since other keys
                             // return at once and go on to the entry. Shift+Tab arrives as a key
                             // value of its own, so it is not taken for Tab.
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
                             // The result tells GTK whether the key was used. If the controller
                             // declines it, the entry handles it as usual, so Right can still move
                             // the cursor.
                             return v->search_->handleKey(*k);
                         }),
                     this);
    gtk_widget_add_controller(entry_, keys);
}

void StartPageView::addSearchFocus() {
    GtkEventController* focus = gtk_event_controller_focus_new();
    onSignal(focus, "enter", [this] {
        gtk_widget_add_css_class(searchBox_, "focused");
        search_->setFocused(true);
    });
    // The highlight goes with the keyboard focus, but the controller may stay focused while the
    // dropdown is open. In that case the panel's onDismiss or dismissFocus() tells it later.
    onSignal(focus, "leave", [this] {
        gtk_widget_remove_css_class(searchBox_, "focused");
        // A click into the dropdown is not a focus loss of the box.
        if (panel_ && panel_->isVisible()) return;
        search_->setFocused(false);
    });
    gtk_widget_add_controller(entry_, focus);
}

void StartPageView::attachSuggestionPanel() {
    // The panel gets shownRows_ and shownSelection_, which refreshDropdown() fills. They are
    // separate from rows_ so that closing the dropdown can empty them while rows_ keeps the last
    // results.
    panel_ = std::make_unique<OmniboxSuggestionPanel>(session_, shownRows_, shownSelection_, searchBox_, searchBox_);
    panel_->onSelect = [this](const OmniboxSuggestion& chosen) {
        search_->commit(StartSuggestionRow{chosen.url, chosen.completionText});
    };
    // The controller is told outright that the focus is gone, because the "leave" handler skips
    // that step while the panel is still visible. The entry gives up the keyboard focus last.
    panel_->onDismiss = [this] {
        search_->dismissSuggestions();
        search_->setFocused(false);
        field_->giveUpFocus();
    };
    // The box takes the panel's popover off itself before it announces that it goes away: the
    // popover is held until the panel has let go of it.
    GtkWidget* held = GTK_WIDGET(g_object_ref(panel_->popover()));
    onSignal(searchBox_, "destroy", [this, held] {
        panel_.reset();
        g_object_unref(held);
    });
}

// The controller's changed hook ends here. It can fire while the search box is still being built
// or after the panel has been released, and both cases find no panel.
void StartPageView::refreshDropdown() {
    if (!panel_) return;
    const auto tab = session_.activeTab();
    // Having no active tab counts as being on the home page, so the dropdown is not held back
    // then.
    const bool visible = search_->isDropdownVisible(!tab || tab->isHome());
    // The rows and the selection are stored before update(), so the panel is shown or hidden with
    // values that match. A hidden dropdown has no rows and selection -1, meaning none.
    shownRows_.setIfChanged(visible ? rows_ : std::vector<OmniboxSuggestion>{});
    shownSelection_.setIfChanged(visible ? search_->selectedIndex() : -1);
    panel_->update(visible);
}

// The controller is told directly, as the "leave" handler returns early while the dropdown is
// open. Clearing the root's focus then takes the cursor out of the entry.
void StartPageView::dismissFocus() {
    search_->dismissSuggestions();
    search_->setFocused(false);
    if (GtkRoot* root = gtk_widget_get_root(root_)) gtk_root_set_focus(root, nullptr);
}

GtkWidget* StartPageView::buildCorner() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    // Aligned to the corner, the row is only as large as its buttons, so the rest of the page
    // below this layer still gets its clicks.
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_widget_set_valign(row, GTK_ALIGN_START);
    gtk_widget_set_margin_top(row, 14);
    gtk_widget_set_margin_end(row, 18);
    wallpaperButton_ = gtk_button_new();
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_append(GTK_BOX(content), themeIconImage("image-x-generic-symbolic", 12));
    gtk_box_append(GTK_BOX(content), gtk_label_new("背景"));
    gtk_button_set_child(GTK_BUTTON(wallpaperButton_), content);
    gtk_widget_add_css_class(wallpaperButton_, "sp-corner");
    gtk_widget_set_tooltip_text(wallpaperButton_, "更换主页背景壁纸");
    gtk_widget_set_name(wallpaperButton_, "wallpaper-button");
    // The same button closes the picker if it is open. Closing only hides it, and the popover is
    // kept for the next time.
    onSignal(wallpaperButton_, "clicked", [this] {
        if (picker_ && gtk_widget_get_visible(picker_)) gtk_popover_popdown(GTK_POPOVER(picker_));
        else showWallpaperPicker();
    });
    GtkWidget* settings = themeIconButton("preferences-system-symbolic", 14);
    gtk_widget_add_css_class(settings, "sp-corner");
    gtk_widget_add_css_class(settings, "round");
    gtk_widget_set_valign(settings, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(settings, "偏好设置 (Ctrl+,)");
    onSignal(settings, "clicked", [this] { session_.setShowingSettings(true); });
    gtk_box_append(GTK_BOX(row), wallpaperButton_);
    gtk_box_append(GTK_BOX(row), settings);
    return row;
}

void StartPageView::showWallpaperPicker() {
    // Created on first use and then reused. The callback given to attachPopover() forgets the
    // pointer, so a later call makes a new popover instead of using a dead one.
    if (!picker_) {
        picker_ = gtk_popover_new();
        gtk_widget_set_name(picker_, "wallpaper-picker");
        gtk_widget_add_css_class(picker_, "sp-picker-popover");
        attachPopover(picker_, wallpaperButton_, [this] { picker_ = nullptr; });
        gtk_popover_set_position(GTK_POPOVER(picker_), GTK_POS_BOTTOM);
    }
    // Asked for before the fill, so the header can already show the loading state. Results that
    // come in once the picker is open reach it through the observers set up in observeModels().
    wallpaper_.refreshBingHistoryIfNeeded();
    fillWallpaperPicker();
    gtk_popover_popup(GTK_POPOVER(picker_));
}

namespace {

// A button that draws only its content.
GtkWidget* plainButton(GtkWidget* content) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_add_css_class(b, "sp-plain");
    gtk_button_set_child(GTK_BUTTON(b), content);
    return b;
}

// Ellipsizing lets the label become narrower than its text, so a long wallpaper title is cut off
// instead of widening the picker.
GtkWidget* leadingLabel(const std::string& text, const char* cssClass) {
    GtkWidget* l = label(text, cssClass);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    return l;
}

// A thumbnail of exactly width × height, cropped to fill, on a grey ground while it has none; the
// frame (its border) lies over it.
GtkWidget* thumbnail(const std::shared_ptr<const DecodedImage>& image, int width, int height, GtkWidget** overlayOut) {
    // The overlay is handed out through overlayOut so that callers can lay a date, a shade or
    // initials over the picture. They call frameOver() after that.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_layout_manager(box, newFixedSizeLayout(width, height));
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(box, "sp-thumb");
    // Cuts the picture off at the box's edge, including any rounded corners the style gives it.
    gtk_widget_set_overflow(box, GTK_OVERFLOW_HIDDEN);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* pic = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(pic), GTK_CONTENT_FIT_COVER);
    gtk_picture_set_can_shrink(GTK_PICTURE(pic), TRUE);
    // A missing image is a normal state: the thumbnail gets the "empty" style, and the picker is
    // rebuilt when the thumbnails change. The reference from texture() is dropped once the picture
    // has its own.
    if (GdkTexture* t = texture(image)) {
        gtk_picture_set_paintable(GTK_PICTURE(pic), GDK_PAINTABLE(t));
        g_object_unref(t);
    } else {
        gtk_widget_add_css_class(box, "empty");
    }
    gtk_overlay_set_child(GTK_OVERLAY(overlay), pic);
    gtk_box_append(GTK_BOX(box), overlay);
    if (overlayOut) *overlayOut = overlay;
    return box;
}

// Has to be the last overlay added, since later ones are drawn on top and would cover the border.
// It takes no pointer events.
void frameOver(GtkWidget* overlay) {
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(frame, "sp-thumb-frame");
    gtk_widget_set_can_target(frame, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), frame);
}

GtkWidget* stripScroller(GtkWidget* row) {
    GtkWidget* strip = gtk_scrolled_window_new();
    // Scrolls sideways, without a bar.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(strip), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    // Makes the strip as tall as its row. The width is not passed on, so a long row scrolls and
    // does not stretch the picker.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(strip), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(strip), row);
    return strip;
}

}  // namespace

namespace {

GtkWidget* pickerHeader(const HomeBackgroundManager& m) {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* heading = leadingLabel("主页背景", "sp-picker-title");
    gtk_widget_set_hexpand(heading, TRUE);
    gtk_box_append(GTK_BOX(header), heading);
    // Read once, while the header is built. The spinner comes and goes because a change of
    // isLoading rebuilds the open picker.
    if (m.isLoading.get()) {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_box_append(GTK_BOX(header), spinner);
    }
    return header;
}

// The daily row: the sun, the wallpaper of the day (or what the choice does), and its badge.
GtkWidget* dailyButton(HomeBackgroundManager& m, bool daily) {
    GtkWidget* dailyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(dailyRow, "sp-daily-row");
    GtkWidget* sun = themeIconImage("weather-clear-symbolic", 14);
    GtkWidget* sunTile = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(sunTile, "sp-sun");
    gtk_widget_set_layout_manager(sunTile, newFixedSizeLayout(24, 24));
    gtk_widget_set_valign(sunTile, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(sunTile), sun);
    gtk_box_append(GTK_BOX(dailyRow), sunTile);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(texts), leadingLabel("必应每日壁纸", "sp-daily-title"));
    // The date and title appear only when the daily source is in use and its wallpaper is known.
    // In all other cases the caption explains what the choice does.
    const auto active = m.activeBingWallpaper();
    gtk_box_append(GTK_BOX(texts), leadingLabel(active && daily ? active->formattedFullDate() + " · " + active->title
                                                                : "每日自动获取官方高清风光，支持切换往期壁纸",
                                                "sp-picker-caption"));
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(dailyRow), texts);
    if (daily) {
        // A stored date means that one particular day was picked; without one the badge shows the
        // automatic state. The badge is left out when another source is in use.
        const bool locked = m.selectedBingDate.get().has_value();
        GtkWidget* badge = label(locked ? "往期锁定" : "自动更新", "sp-badge");
        gtk_widget_add_css_class(badge, locked ? "locked" : "auto");
        gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(dailyRow), badge);
    }
    GtkWidget* button = plainButton(dailyRow);
    gtk_widget_set_name(button, "wallpaper-daily");
    if (daily) gtk_widget_add_css_class(button, "sp-chosen");
    // Passing no date gives up any day picked earlier. The manager is captured by reference and
    // has to outlive the button.
    onSignal(button, "clicked", [&m] { m.selectBingWallpaper(std::nullopt); });
    return button;
}

GtkWidget* historyHeader(HomeBackgroundManager& m, bool daily) {
    GtkWidget* hrow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* ht = leadingLabel("往期必应壁纸 (Ostrel浏览器账号服务云端归档)", "sp-picker-section");
    gtk_widget_set_hexpand(ht, TRUE);
    gtk_box_append(GTK_BOX(hrow), ht);
    // Offered only while a particular day is held, as there is nothing to go back from otherwise.
    if (daily && m.selectedBingDate.get()) {
        GtkWidget* back = button("恢复今日自动", "sp-link");
        gtk_widget_add_css_class(back, "sp-plain");
        onSignal(back, "clicked", [&m] { m.selectBingWallpaper(std::nullopt); });
        gtk_box_append(GTK_BOX(hrow), back);
    }
    return hrow;
}

// One past day: its thumbnail with the date over a shade, and its title below.
GtkWidget* historyDayButton(HomeBackgroundManager& m, size_t i, bool daily) {
    // The index must be within the history; dailySection() takes it from a loop over that same
    // list.
    const auto& item = m.bingHistory.get()[i];
    // With a stored date the matching day is marked. Without one it is the first entry, so no date
    // marks i = 0, while the date of the third entry marks only i = 2. If the source is not the
    // daily one, no day is marked.
    const bool selected = daily && (m.selectedBingDate.get() ? *m.selectedBingDate.get() == item.date : i == 0);
    GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    const auto t = m.bingThumbnails.get().find(item.date);
    GtkWidget* overlay = nullptr;
    // A day whose thumbnail has not arrived passes null and gets the empty ground.
    GtkWidget* thumb = thumbnail(t != m.bingThumbnails.get().end() ? t->second : nullptr, 68, 42, &overlay);
    GtkWidget* shade = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(shade, "sp-thumb-shade");
    gtk_widget_set_valign(shade, GTK_ALIGN_END);
    gtk_widget_set_size_request(shade, -1, 16);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), shade);
    GtkWidget* date = label(item.formattedShortDate(), "sp-thumb-date");
    gtk_widget_set_halign(date, GTK_ALIGN_START);
    gtk_widget_set_valign(date, GTK_ALIGN_END);
    gtk_widget_set_margin_start(date, 4);
    gtk_widget_set_margin_bottom(date, 2);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), date);
    frameOver(overlay);
    gtk_box_append(GTK_BOX(col), thumb);
    GtkWidget* title = label(item.title, "sp-thumb-title");
    gtk_label_set_single_line_mode(GTK_LABEL(title), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    // Together with the size request this fixes the title at the thumbnail's width: the text asks
    // for about one character, the request raises that to 68, and the rest is ellipsized.
    gtk_label_set_max_width_chars(GTK_LABEL(title), 1);
    gtk_widget_set_size_request(title, 68, -1);
    gtk_box_append(GTK_BOX(col), title);
    GtkWidget* b = plainButton(col);
    gtk_widget_add_css_class(b, "sp-day");
    gtk_widget_set_tooltip_text(b, (item.formattedFullDate() + " · " + item.title).c_str());
    if (selected) gtk_widget_add_css_class(b, "sp-chosen");
    // Copied for the click handler, because item points into a list that may be replaced while the
    // button still exists.
    const std::string day = item.date;
    // Clicking the first day while no date is stored passes no date, so the automatic state stays
    // on. If a date is stored, the same click passes this day's date and holds it. The value is
    // fixed when the button is built, and a change of the stored date rebuilds the open picker.
    const bool newestUnlocked = i == 0 && !m.selectedBingDate.get();
    onSignal(b, "clicked",
             [&m, day, newestUnlocked] { m.selectBingWallpaper(newestUnlocked ? std::nullopt : std::optional(day)); });
    return b;
}

// The daily choice, and below it the strip of past days when there are any.
GtkWidget* dailySection(HomeBackgroundManager& m, bool daily) {
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_append(GTK_BOX(section), dailyButton(m, daily));
    const auto& history = m.bingHistory.get();
    // With no history the section is just the daily button, without a heading over an empty strip.
    if (history.empty()) return section;
    gtk_box_append(GTK_BOX(section), historyHeader(m, daily));
    GtkWidget* days = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (size_t i = 0; i < history.size(); ++i) gtk_box_append(GTK_BOX(days), historyDayButton(m, i, daily));
    gtk_box_append(GTK_BOX(section), stripScroller(days));
    return section;
}

// One preset: its thumbnail (its initials while it has none) and its name.
GtkWidget* presetButton(HomeBackgroundManager& m, const PresetWallpaper& p) {
    GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    const auto t = m.presetThumbnails.get().find(p.id);
    GtkWidget* overlay = nullptr;
    GtkWidget* thumb = thumbnail(t != m.presetThumbnails.get().end() ? t->second : nullptr, 58, 38, &overlay);
    // Covers both a thumbnail that is not in the map and an entry that holds no image.
    if (t == m.presetThumbnails.get().end() || !t->second) {
        // Takes the first two characters, not bytes: with Chinese characters of 3 bytes each the
        // prefix is 6 bytes long. The name needs at least two characters, since the walk does not
        // look for the end of the string.
        const char* end = g_utf8_offset_to_pointer(p.name.c_str(), 2);
        GtkWidget* initials = label(p.name.substr(0, static_cast<size_t>(end - p.name.c_str())), "sp-thumb-initials");
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), initials);
    }
    frameOver(overlay);
    gtk_box_append(GTK_BOX(col), thumb);
    GtkWidget* name = label(p.name, "sp-preset-name");
    gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
    gtk_box_append(GTK_BOX(col), name);
    GtkWidget* b = plainButton(col);
    gtk_widget_add_css_class(b, "sp-preset");
    gtk_widget_set_name(b, ("preset-" + p.id).c_str());
    // The id alone is not enough to mark a preset; presets must also be the source in use.
    if (m.source.get() == WallpaperSource::preset && m.selectedPresetId.get() == p.id)
        gtk_widget_add_css_class(b, "sp-chosen");
    // The handler keeps its own copy of the id, so it does not depend on the preset object passed
    // in.
    const std::string id = p.id;
    onSignal(b, "clicked", [&m, id] { m.selectPreset(id); });
    return b;
}

GtkWidget* presetSection(HomeBackgroundManager& m) {
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(section), leadingLabel("精选壁纸", "sp-picker-heading"));
    GtkWidget* presets = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (const auto& p : HomeBackgroundManager::presets()) gtk_box_append(GTK_BOX(presets), presetButton(m, p));
    gtk_box_append(GTK_BOX(section), stripScroller(presets));
    return section;
}

// "本地图片..." at the leading edge, "无背景 (纯色)" at the trailing one.
GtkWidget* pickerChoices(HomeBackgroundManager& m, std::function<void()> chooseLocal) {
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* localContent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* folder = themeIconImage("folder-symbolic", 11);
    gtk_box_append(GTK_BOX(localContent), folder);
    gtk_box_append(GTK_BOX(localContent), label("本地图片...", nullptr));
    GtkWidget* local = plainButton(localContent);
    gtk_widget_add_css_class(local, "sp-choice");
    gtk_widget_set_name(local, "wallpaper-local");
    if (m.source.get() == WallpaperSource::custom) gtk_widget_add_css_class(local, "sp-chosen");
    GtkWidget* none = button("无背景 (纯色)", "sp-choice");
    gtk_widget_add_css_class(none, "sp-plain");
    gtk_widget_add_css_class(none, "none");
    if (m.source.get() == WallpaperSource::none) gtk_widget_add_css_class(none, "sp-chosen");
    onSignal(local, "clicked", std::move(chooseLocal));
    onSignal(none, "clicked", [&m] { m.setSource(WallpaperSource::none); });
    gtk_box_append(GTK_BOX(bottom), local);
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The empty box takes up the spare width and pushes the two buttons to opposite edges.
    gtk_widget_set_hexpand(gap, TRUE);
    gtk_box_append(GTK_BOX(bottom), gap);
    gtk_box_append(GTK_BOX(bottom), none);
    return bottom;
}

}  // namespace

// Needs an existing picker_. It builds a complete new tree from the manager's current values, and
// setting it as the child drops the old one with its buttons and scroll positions. A button inside
// the picker therefore must not call it from its own click handler; the observers go through an
// idle callback.
void StartPageView::fillWallpaperPicker() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_add_css_class(box, "sp-picker");
    const bool daily = wallpaper_.source.get() == WallpaperSource::daily;
    gtk_box_append(GTK_BOX(box), pickerHeader(wallpaper_));
    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_append(GTK_BOX(box), body);
    gtk_box_append(GTK_BOX(body), dailySection(wallpaper_, daily));
    gtk_box_append(GTK_BOX(body), presetSection(wallpaper_));
    gtk_box_append(GTK_BOX(body), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(body), pickerChoices(wallpaper_, [this] { chooseCustomImage(); }));
    // 370 wide with its padding, whatever the strips hold: they scroll inside.
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_layout_manager(frame, newMaxWidthLayout(370 - 2 * 14));
    // The layout's maximum and this minimum are the same, 370 - 28 = 342, so the width stays fixed
    // whatever the content asks for.
    gtk_widget_set_size_request(box, 370 - 2 * 14, -1);
    gtk_box_append(GTK_BOX(frame), box);
    gtk_popover_set_child(GTK_POPOVER(picker_), frame);
}

// Shared by the picker and the context menu. The page has to be in a window, which is passed along
// with the manager.
void StartPageView::chooseCustomImage() { chooseCustomWallpaper(GTK_WINDOW(gtk_widget_get_root(root_)), wallpaper_); }

// x and y are in root_'s coordinates, as the click gesture reports them. The menu is built anew
// for each click, so the previous one is taken off the page first.
void StartPageView::showContextMenu(double x, double y) {
    if (contextMenu_) {
        gtk_widget_unparent(contextMenu_);
        contextMenu_ = nullptr;
    }
    std::vector<MenuEntry> presets;
    for (const auto& p : HomeBackgroundManager::presets()) {
        const std::string id = p.id;
        // The entries capture the view itself, which is why releasePopovers() takes the menu down
        // before the view goes.
        presets.push_back({p.name, [this, id] { wallpaper_.selectPreset(id); }});
    }
    contextMenu_ = newContextMenu({
        {"更换主页背景壁纸...", [this] { showWallpaperPicker(); }},
        divider(),
        {"必应每日壁纸", [this] { wallpaper_.setSource(WallpaperSource::daily); }},
        submenu("精选壁纸", std::move(presets)),
        {"选择本地图片...", [this] { chooseCustomImage(); }},
        {"无背景 (纯色)", [this] { wallpaper_.setSource(WallpaperSource::none); }},
        divider(),
        {"偏好设置...", [this] { session_.setShowingSettings(true); }},
    });
    gtk_widget_set_name(contextMenu_, "start-page-menu");
    // The callback of an old menu may run after a newer one has been stored. Comparing with the
    // menu it was made for keeps it from clearing the newer pointer.
    GtkWidget* created = contextMenu_;
    attachPopover(contextMenu_, root_, [this, created] {
        if (contextMenu_ == created) contextMenu_ = nullptr;
    });
    gtk_popover_set_has_arrow(GTK_POPOVER(contextMenu_), FALSE);
    // A rectangle of one pixel at the pointer, with fractions cut off. The menu is opened last,
    // once it has a parent and a place to point at.
    GdkRectangle r{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(contextMenu_), &r);
    gtk_popover_popup(GTK_POPOVER(contextMenu_));
}

}  // namespace ostrel::ui::startpage
