/*
 * Draws a list of suggestion rows in a popover hung on a widget inside the field, and keeps it in
 * step with two published values: the rows and the highlighted index. Observers mark the list
 * stale, and rebuild() then copies the rows, lays them out by section and records a button for
 * each, while showSelection() only moves a CSS class. Opening, placing and hiding happen in
 * update(), so the owner has to call it again when the field's frame changes. Choices and
 * dismissals leave through onSelect and onDismiss, and neither callback path hides the list by
 * itself.
 */
#include "ui/omnibox/OmniboxSuggestionPanel.h"

#include "core/browser/BrowserSession.h"
#include "core/startpage/FavoritesManager.h"
#include "ui/omnibox/OmniboxStyle.h"
#include "ui/omnibox/OmniboxSymbols.h"
#include "ui/omnibox/SiteIconThumbnail.h"
#include "ui/ThemeIcons.h"

#include <cmath>

namespace ostrel::ui {

namespace {

constexpr int kMinimumWidth = 320;
constexpr int kGap = 4;

// Builds one left-aligned line that is shortened with an ellipsis when space runs out. A null
// cssClass adds no class.
GtkWidget* label(const std::string& text, const char* cssClass, PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_END) {
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(l), text.c_str());  // user data: never markup, never a mnemonic
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(l), ellipsize);
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    return l;
}

GtkWidget* icon(const char* name, int pixelSize, const char* cssClass) {
    GtkWidget* i = themeIconImage(name, pixelSize);
    if (cssClass) gtk_widget_add_css_class(i, cssClass);
    return i;
}

// Centers the child in a box of at least 22 by 22, the same size leadingIcon() asks for a
// favorite's own picture, so the text beside it starts at the same place either way.
GtkWidget* tile(const char* cssClass, GtkWidget* child) {
    GtkWidget* t = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(t, "omnibox-tile");
    if (cssClass) gtk_widget_add_css_class(t, cssClass);
    gtk_widget_set_size_request(t, 22, 22);
    gtk_widget_set_valign(t, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(child, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(child, GTK_ALIGN_CENTER);
    // A vertical box gives spare height only to children that expand. Without this a small icon
    // would sit at the top of the tile, and its centered alignment would have no room to act in.
    gtk_widget_set_vexpand(child, TRUE);
    gtk_box_append(GTK_BOX(t), child);
    return t;
}

// Returns a new reference that the caller must release, or null when the favorite has no stored
// image, its data is empty or the bytes can't be decoded.
GdkTexture* favoriteTexture(const std::string& name) {
    auto image = FavoritesManager::shared().iconImage(name);
    if (!image || image->pngData.empty()) return nullptr;
    // g_bytes_new copies the data, so the texture doesn't depend on how long the image lives.
    GBytes* bytes = g_bytes_new(image->pngData.data(), image->pngData.size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    return texture;
}

// Tries the most specific picture first: the favorite's own icon, then the site's icon, then a
// symbol for the row's kind. Each failed step falls through to the next, so a favorite whose icon
// can't be loaded may still show its site's icon. Search rows skip the lookups altogether.
GtkWidget* leadingIcon(BrowserSession& session, const OmniboxSuggestion& row) {
    if (row.kind == OmniboxSuggestionKind::search) return tile("search", icon(symbols::magnifier, 11, "accent"));
    if (row.iconName && !row.iconName->empty()) {
        if (GdkTexture* texture = favoriteTexture(*row.iconName)) {
            GtkWidget* t = makeSiteIconThumbnail(GDK_PAINTABLE(texture), 22, 5);
            g_object_unref(texture);
            return t;
        }
    }
    if (auto image = session.siteIcon(row.url)) {
        if (GdkTexture* texture = siteIconTexture(*image)) {
            GtkWidget* t = tile("site", makeSiteIconThumbnail(GDK_PAINTABLE(texture), 15, 3));
            g_object_unref(texture);
            return t;
        }
    }
    switch (row.kind) {
        case OmniboxSuggestionKind::host: return tile("host", icon(symbols::globe, 12, "accent"));
        case OmniboxSuggestionKind::history: return tile("history", icon(symbols::history, 11, "dim-label"));
        default: return tile("bookmark", icon(symbols::starFill, 11, "orange"));
    }
}

// Host and search rows put both texts on one line; links stack the address under the title, which
// leaves each the full width.
GtkWidget* centerText(const OmniboxSuggestion& row) {
    switch (row.kind) {
        case OmniboxSuggestionKind::host: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_append(GTK_BOX(box), label(row.title, "omnibox-host-title"));
            // The dash is part of the subtitle's label, so an empty subtitle has to drop the whole
            // label or a lone dash would remain.
            if (!row.subtitle.empty())
                gtk_box_append(GTK_BOX(box), label("— " + row.subtitle, "omnibox-host-subtitle"));
            return box;
        }
        case OmniboxSuggestionKind::search: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_append(GTK_BOX(box), label(row.title, "omnibox-link-title"));
            gtk_box_append(GTK_BOX(box), label("— " + row.subtitle, "omnibox-search-subtitle"));
            return box;
        }
        default: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
            gtk_box_append(GTK_BOX(box), label(row.title, "omnibox-link-title"));
            // The address keeps its beginning and its end.
            gtk_box_append(GTK_BOX(box), label(row.subtitle, "omnibox-link-subtitle", PANGO_ELLIPSIZE_MIDDLE));
            return box;
        }
    }
}

GtkWidget* trailingBadge(const OmniboxSuggestion& row) {
    GtkWidget* badge = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    gtk_widget_add_css_class(badge, "omnibox-badge");
    gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
    switch (row.kind) {
        case OmniboxSuggestionKind::host:
            gtk_widget_add_css_class(badge, "host");
            gtk_box_append(GTK_BOX(badge), label("域名 · " + std::string(badgeLabel(row.source)), nullptr));
            break;
        case OmniboxSuggestionKind::search: gtk_box_append(GTK_BOX(badge), label("搜索 ↵", nullptr)); break;
        default: {
            // The symbol follows the row's source, not its kind, so that it agrees with the badge
            // text, which also comes from the source.
            bool history = row.source == OmniboxSuggestionSource::history;
            gtk_box_append(GTK_BOX(badge),
                           icon(history ? symbols::history : symbols::starFill, 9, history ? nullptr : "orange"));
            gtk_box_append(GTK_BOX(badge), label(std::string(badgeLabel(row.source)), nullptr));
            break;
        }
    }
    return badge;
}

GtkWidget* sectionHeader(const char* title, const char* iconName) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_add_css_class(box, "omnibox-section-header");
    gtk_box_append(GTK_BOX(box), icon(iconName, 10, nullptr));
    gtk_box_append(GTK_BOX(box), label(title, nullptr));
    return box;
}

GtkWidget* divider() {
    GtkWidget* s = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_start(s, 8);
    gtk_widget_set_margin_end(s, 8);
    gtk_widget_set_margin_top(s, 3);
    gtk_widget_set_margin_bottom(s, 3);
    return s;
}

}  // namespace

// Draws the session's own omnibox rows and highlight by handing them to the general constructor.
OmniboxSuggestionPanel::OmniboxSuggestionPanel(BrowserSession& session, GtkWidget* anchor, GtkWidget* host)
    : OmniboxSuggestionPanel(session, session.omniboxSuggestions, session.selectedOmniboxSuggestionIndex, anchor,
                             host) {}

// The session and both published values are kept by reference, and anchor and host as plain
// pointers without a reference taken, so the panel must not be used after any of them is gone.
// Both widgets are built before the observers are connected, because the callbacks work on them.
OmniboxSuggestionPanel::OmniboxSuggestionPanel(BrowserSession& session,
                                               const PublishedValue<std::vector<OmniboxSuggestion>>& rows,
                                               const PublishedValue<int>& selectedIndex, GtkWidget* anchor,
                                               GtkWidget* host)
    : session_(session), rows_(rows), selectedIndex_(selectedIndex), anchor_(anchor), host_(host) {
    installOmniboxStyles();
    popover_ = gtk_popover_new();
    gtk_widget_add_css_class(popover_, "omnibox-panel");
    // Without a compositor a translucent surface can't blend with what lies behind it, so the
    // panel gets a class of its own for that case.
    if (!gdk_display_is_composited(gtk_widget_get_display(anchor))) gtk_widget_add_css_class(popover_, "solid");
    gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
    gtk_popover_set_autohide(GTK_POPOVER(popover_), FALSE);  // the field keeps the keyboard
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    gtk_popover_set_offset(GTK_POPOVER(popover_), 0, kGap);
    gtk_widget_set_can_focus(popover_, FALSE);
    gtk_widget_set_parent(popover_, host_);
    list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_add_css_class(list_, "omnibox-dropdown");
    gtk_popover_set_child(GTK_POPOVER(popover_), list_);
    // While the panel isn't presented a change only sets the stale mark, and the next update(true)
    // that can show the list does the building. The comparison counts only while the list is not
    // stale, since a stale list may also be missing a newer site icon.
    connections_.emplace_back(rows_.observe([this](const auto& rows) {
        // The same rows again (a keystroke that changes nothing shown) keep their widgets.
        if (!stale_ && rows == shownRows_) return;
        stale_ = true;
        if (presented_) rebuild();
    }));
    connections_.emplace_back(selectedIndex_.observe([this](const int&) { showSelection(); }));
    // A site icon that arrives replaces the kind's symbol.
    connections_.emplace_back(session_.siteIcons.observe([this](const auto&) {
        stale_ = true;
        if (presented_ && isVisible()) rebuild();
    }));
}

// The observers go first so that no published change can reach widgets that are being taken down.
// If the window has already been destroyed, the weak pointer has reset watchedWindow_ to null and
// there is nothing left to disconnect from it.
OmniboxSuggestionPanel::~OmniboxSuggestionPanel() {
    connections_.clear();
    if (watchedWindow_) {
        if (activeHandler_) g_signal_handler_disconnect(watchedWindow_, activeHandler_);
        if (outsideClicks_) gtk_widget_remove_controller(watchedWindow_, outsideClicks_);
        g_object_remove_weak_pointer(G_OBJECT(watchedWindow_), reinterpret_cast<gpointer*>(&watchedWindow_));
    }
    gtk_widget_unparent(popover_);
}

bool OmniboxSuggestionPanel::isVisible() const { return gtk_widget_get_visible(popover_); }

// Hides the list not only when it isn't presented but also when there are no rows or the field has
// no usable frame, as before its first layout. Otherwise it rebuilds if needed, then sizes and
// places the popover before opening it, so it opens with the current rows in the right spot.
void OmniboxSuggestionPanel::update(bool presented) {
    presented_ = presented;
    const auto& rows = rows_.get();
    // The field's frame, border included, in the coordinates of the widget carrying the popover.
    graphene_rect_t frame;
    // The bounds are filled in only when both tests succeed; in the other case width becomes 0 and
    // the early return below keeps the frame from being read.
    bool placed = gtk_widget_get_root(anchor_) && gtk_widget_compute_bounds(anchor_, host_, &frame);
    int width = placed ? static_cast<int>(std::lround(frame.size.width)) : 0;
    if (!presented || rows.empty() || width <= 0) {
        if (isVisible()) gtk_popover_popdown(GTK_POPOVER(popover_));
        return;
    }
    if (stale_) rebuild();
    // As wide as the field, never narrower than 320; as tall as its rows.
    gtk_widget_set_size_request(list_, std::max(kMinimumWidth, width), -1);
    // The popover points at a rectangle in the coordinates of its parent, host_. As the field
    // surrounds that widget, the origin can be negative: a host inset by 8 and 5 gives -8 and -5.
    GdkRectangle below{static_cast<int>(std::lround(frame.origin.x)), static_cast<int>(std::lround(frame.origin.y)),
                       width, static_cast<int>(std::lround(frame.size.height))};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &below);
    watchWindow();
    if (!isVisible()) gtk_popover_popup(GTK_POPOVER(popover_));
}

// Connects the two ways of dismissing the list by way of the window. It runs on each update() that
// shows the list, so it returns at once for the window already watched; otherwise the handlers
// would pile up.
void OmniboxSuggestionPanel::watchWindow() {
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(anchor_));
    if (!GTK_IS_WINDOW(window) || window == watchedWindow_) return;
    watchedWindow_ = window;
    // Resets watchedWindow_ to null when the window is finalized, which the click handler and the
    // destructor both check.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&watchedWindow_));
    // A press anywhere but the field closes the list; the press still reaches its target.
    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 means any button, so a right or middle press dismisses too.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    // The capture phase runs from the window down to the target, so the press is seen here even
    // when the widget under the pointer handles it.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer self) {
                         auto* p = static_cast<OmniboxSuggestionPanel*>(self);
                         if (!p->isVisible() || !p->watchedWindow_) return;
                         GtkWidget* hit = gtk_widget_pick(p->watchedWindow_, x, y, GTK_PICK_DEFAULT);
                         // The pick returns the deepest widget, usually something inside the
                         // field, so the ancestors have to be checked as well as the anchor
                         // itself.
                         if (hit && (hit == p->anchor_ || gtk_widget_is_ancestor(hit, p->anchor_))) return;
                         if (p->onDismiss) p->onDismiss();
                     }),
                     this);
    outsideClicks_ = GTK_EVENT_CONTROLLER(click);
    gtk_widget_add_controller(window, outsideClicks_);
    activeHandler_ =
        g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer self) {
                             auto* p = static_cast<OmniboxSuggestionPanel*>(self);
                             if (!gtk_window_is_active(w) && p->isVisible() && p->onDismiss) p->onDismiss();
                         }),
                         this);
}

// Index is the row's position in shownRows_, not its place on screen, which differs once rows are
// grouped by section.
GtkWidget* OmniboxSuggestionPanel::makeRow(const OmniboxSuggestion& row, int index) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_append(GTK_BOX(content), leadingIcon(session_, row));
    GtkWidget* text = centerText(row);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_widget_set_margin_end(text, 8);
    gtk_box_append(GTK_BOX(content), text);
    gtk_box_append(GTK_BOX(content), trailingBadge(row));
    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_add_css_class(button, "omnibox-row");
    // Neither the Tab key nor a click may move the focus to a row, or the field would lose the
    // keyboard while the user is typing.
    gtk_widget_set_focusable(button, FALSE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_button_set_child(GTK_BUTTON(button), content);
    g_object_set_data(G_OBJECT(button), "row-index", GINT_TO_POINTER(index));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         auto* p = static_cast<OmniboxSuggestionPanel*>(self);
                         auto index = static_cast<size_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "row-index")));
                         if (index >= p->shownRows_.size() || !p->onSelect) return;
                         // The copy matters: onSelect may publish new rows, and the rebuild that
                         // follows replaces shownRows_, which would leave a reference into it
                         // dangling.
                         OmniboxSuggestion chosen = p->shownRows_[index];
                         p->onSelect(chosen);
                     }),
                     this);
    return button;
}

// Replaces the widgets with ones for the current rows. Sites come first, then links, then search,
// whatever the order of the rows. With rows of search, host and history, the screen shows rows 1,
// 2 and 0, yet the search button stays in rowButtons_[0], so a selected index of 0 highlights the
// last line.
void OmniboxSuggestionPanel::rebuild() {
    stale_ = false;
    while (GtkWidget* child = gtk_widget_get_first_child(list_)) gtk_box_remove(GTK_BOX(list_), child);
    // These pointers hold no reference, and their buttons have just been removed from the list.
    rowButtons_.clear();
    shownRows_ = rows_.get();
    bool anyHost = false, anyLink = false, anySearch = false;
    for (const auto& r : shownRows_) {
        anyHost = anyHost || r.kind == OmniboxSuggestionKind::host;
        anySearch = anySearch || r.kind == OmniboxSuggestionKind::search;
        anyLink = anyLink || r.kind == OmniboxSuggestionKind::history || r.kind == OmniboxSuggestionKind::bookmark;
    }
    // Slots start as null and are filled by row index; a row whose kind belongs to no section
    // would keep its null, which showSelection() skips.
    rowButtons_.assign(shownRows_.size(), nullptr);
    auto section = [&](auto belongs) {
        for (size_t i = 0; i < shownRows_.size(); ++i) {
            if (!belongs(shownRows_[i].kind)) continue;
            rowButtons_[i] = makeRow(shownRows_[i], static_cast<int>(i));
            gtk_box_append(GTK_BOX(list_), rowButtons_[i]);
        }
    };
    if (anyHost) {
        gtk_box_append(GTK_BOX(list_), sectionHeader("常访与收藏域名 (Host)", symbols::globe));
        section([](OmniboxSuggestionKind k) { return k == OmniboxSuggestionKind::host; });
    }
    if (anyLink) {
        // A divider separates two sections, so it is added only if one was drawn above.
        if (anyHost) gtk_box_append(GTK_BOX(list_), divider());
        gtk_box_append(GTK_BOX(list_), sectionHeader("历史记录与收藏夹完整链接", symbols::link));
        section([](OmniboxSuggestionKind k) {
            return k == OmniboxSuggestionKind::history || k == OmniboxSuggestionKind::bookmark;
        });
    }
    if (anySearch) {
        if (anyHost || anyLink) gtk_box_append(GTK_BOX(list_), divider());
        section([](OmniboxSuggestionKind k) { return k == OmniboxSuggestionKind::search; });
    }
    // New buttons carry no highlight, so it has to be applied again.
    showSelection();
}

// Goes over all buttons, since the previously highlighted one isn't remembered. An index that
// matches no row, such as -1, clears the highlight.
void OmniboxSuggestionPanel::showSelection() {
    int selected = selectedIndex_.get();
    for (size_t i = 0; i < rowButtons_.size(); ++i) {
        if (!rowButtons_[i]) continue;
        if (static_cast<int>(i) == selected) {
            gtk_widget_add_css_class(rowButtons_[i], "selected");
        } else {
            gtk_widget_remove_css_class(rowButtons_[i], "selected");
        }
    }
}

}  // namespace ostrel::ui
