#include "ui/library/LibraryWidgets.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

namespace ostrel::ui::library {

namespace {

template <typename F>
void connectOwned(gpointer instance, const char* signal, F f, GCallback trampoline) {
    auto* heap = new F(std::move(f));
    g_signal_connect_data(instance, signal, trampoline, heap,
                          +[](gpointer data, GClosure*) { delete static_cast<F*>(data); }, G_CONNECT_DEFAULT);
}

using Action = std::function<void()>;

}  // namespace

GtkWidget* hbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }
GtkWidget* vbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }
GtkWidget* spacer() {
    GtkWidget* s = hbox(0);
    gtk_widget_set_hexpand(s, TRUE);
    return s;
}

GtkWidget* label(const std::string& text, const char* cssClass) {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    return l;
}

void setOnClick(GtkWidget* b, Action onClick) {
    connectOwned(b, "clicked", std::move(onClick),
                 G_CALLBACK(+[](GtkButton*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

GtkWidget* button(const char* icon, const std::string& text, Action onClick, const char* tooltip) {
    GtkWidget* b = gtk_button_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    if (icon) gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icon));
    if (!text.empty()) gtk_box_append(GTK_BOX(box), gtk_label_new(text.c_str()));
    gtk_button_set_child(GTK_BUTTON(b), box);
    if (tooltip) gtk_widget_set_tooltip_text(b, tooltip);
    if (onClick) setOnClick(b, std::move(onClick));
    return b;
}

void onActivate(GtkWidget* entry, Action f) {
    connectOwned(entry, "activate", std::move(f),
                 G_CALLBACK(+[](GtkWidget*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

void onChanged(GtkWidget* editable, Action f) {
    connectOwned(editable, "changed", std::move(f),
                 G_CALLBACK(+[](GtkWidget*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

void onPrimaryClick(GtkWidget* w, Action f) {
    GtkGesture* g = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), GDK_BUTTON_PRIMARY);
    connectOwned(g, "released", std::move(f),
                 G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer d) { (*static_cast<Action*>(d))(); }));
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
}

namespace {

GtkWidget* menuList(GtkWidget* popover, const std::vector<MenuItem>& items) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (const auto& item : items) {
        if (item.label.empty()) {
            gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
            continue;
        }
        GtkWidget* b = gtk_button_new_with_label(item.label.c_str());
        gtk_widget_add_css_class(b, "flat");
        gtk_label_set_xalign(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(b))), 0);
        gtk_widget_set_sensitive(b, item.enabled);
        auto action = item.action;
        setOnClick(b, [popover, action] {
            gtk_popover_popdown(GTK_POPOVER(popover));
            if (action) action();
        });
        gtk_box_append(GTK_BOX(box), b);
    }
    return box;
}

struct ContextMenu {
    GtkWidget* owner;
    std::function<std::vector<MenuItem>()> items;
};

}  // namespace

namespace {

void onContextPressed(GtkGestureClick*, int, double x, double y, gpointer d) {
    auto* m = static_cast<ContextMenu*>(d);
    GtkWidget* popover = gtk_popover_new();
    gtk_widget_set_parent(popover, m->owner);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), false);
    GdkRectangle r{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
    gtk_popover_set_child(GTK_POPOVER(popover), menuList(popover, m->items()));
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkWidget* p) {
                         g_idle_add_once([](gpointer p) { gtk_widget_unparent(GTK_WIDGET(p)); }, p);
                     }), nullptr);
    gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace

void attachContextMenu(GtkWidget* w, std::function<std::vector<MenuItem>()> items) {
    GtkGesture* g = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), GDK_BUTTON_SECONDARY);
    auto* menu = new ContextMenu{w, std::move(items)};
    g_signal_connect_data(g, "pressed", G_CALLBACK(onContextPressed), menu,
                          +[](gpointer d, GClosure*) { delete static_cast<ContextMenu*>(d); }, G_CONNECT_DEFAULT);
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
}

GtkWidget* menuButton(const char* icon, const std::string& text, std::function<std::vector<MenuItem>()> items) {
    GtkWidget* mb = gtk_menu_button_new();
    if (icon) gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(mb), icon);
    if (!text.empty()) gtk_menu_button_set_label(GTK_MENU_BUTTON(mb), text.c_str());
    GtkWidget* popover = gtk_popover_new();
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(mb), popover);
    // Built when shown, so it lists what is there now.
    auto* f = new std::function<std::vector<MenuItem>()>(std::move(items));
    g_signal_connect_data(popover, "show", G_CALLBACK(+[](GtkWidget* p, gpointer d) {
                              auto* fn = static_cast<std::function<std::vector<MenuItem>()>*>(d);
                              gtk_popover_set_child(GTK_POPOVER(p), menuList(p, (*fn)()));
                          }),
                          f, +[](gpointer d, GClosure*) { delete static_cast<std::function<std::vector<MenuItem>()>*>(d); },
                          G_CONNECT_DEFAULT);
    return mb;
}

GtkWidget* folderDropDown(const std::vector<BookmarkFolder>& folders, const std::string& noneTitle,
                          const std::optional<std::string>& selected) {
    std::vector<std::string> titles{noneTitle};
    for (const auto& f : folders) titles.push_back("📁 " + f.name);
    std::vector<const char*> c;
    for (const auto& t : titles) c.push_back(t.c_str());
    c.push_back(nullptr);
    GtkWidget* dd = gtk_drop_down_new_from_strings(c.data());
    guint index = 0;
    if (selected)
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].id == *selected) index = static_cast<guint>(i + 1);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(dd), index);
    return dd;
}

std::optional<std::string> dropDownFolder(GtkWidget* dd, const std::vector<BookmarkFolder>& folders) {
    guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(dd));
    if (i == 0 || i == GTK_INVALID_LIST_POSITION || i > folders.size()) return std::nullopt;
    return folders[i - 1].id;
}

GtkWidget* letterTile(const BookmarkEntry& b, int size) {
    GtkWidget* l = gtk_label_new(b.resolvedIconLetter().c_str());
    gtk_widget_set_size_request(l, size, size);
    gtk_widget_add_css_class(l, "library-tile");
    // The stored colour when it is one; else the theme's accent. The palette's colours get a class
    // each, other colours fall back to the accent: no style provider per row.
    std::string hex = b.colorHex;
    hex.erase(std::remove(hex.begin(), hex.end(), '#'), hex.end());
    std::string cls;
    for (char c : hex.substr(0, 6))
        if (std::isxdigit(static_cast<unsigned char>(c))) cls += static_cast<char>(std::tolower(c));
    if (cls.size() == 6) {
        // One shared provider learns each colour the first time it is drawn.
        static std::set<std::string> known;
        static GtkCssProvider* provider = nullptr;
        if (known.insert(cls).second) {
            if (!provider) {
                provider = gtk_css_provider_new();
                gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            }
            std::string css;
            for (const auto& c : known) css += "label.tile-" + c + " { background: #" + c + "; }\n";
            gtk_css_provider_load_from_data(provider, css.c_str(), -1);
        }
        gtk_widget_add_css_class(l, ("tile-" + cls).c_str());
    }
    return l;
}

void clearBox(GtkWidget* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

void ask(GtkWindow* parent, const std::string& title, const std::string& message,
         const std::vector<std::pair<std::string, bool>>& buttons, std::function<void(int)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!message.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    for (size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].first.c_str(), static_cast<int>(i));
        if (buttons[i].second) gtk_widget_add_css_class(b, "destructive-action");
    }
    auto* fn = new std::function<void(int)>(std::move(done));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                              auto* f = static_cast<std::function<void(int)>*>(data);
                              gtk_window_destroy(GTK_WINDOW(d));
                              (*f)(response >= 0 ? response : -1);
                          }),
                          fn, +[](gpointer d, GClosure*) { delete static_cast<std::function<void(int)>*>(d); },
                          G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(dialog));
}

void ChunkedFiller::fill(GtkWidget* box, std::vector<std::function<GtkWidget*()>> items) {
    cancel();
    box_ = box;
    items_ = std::move(items);
    next_ = 0;
    if (step()) {
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer self) -> gboolean {
            auto* f = static_cast<ChunkedFiller*>(self);
            if (f->step()) return G_SOURCE_CONTINUE;
            f->source_ = 0;
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }
}

void ChunkedFiller::cancel() {
    if (source_) g_source_remove(source_);
    source_ = 0;
    items_.clear();
    next_ = 0;
}

// Appends until the slice's time is used; true while items are left.
bool ChunkedFiller::step() {
    const gint64 start = g_get_monotonic_time();
    while (next_ < items_.size()) {
        gtk_box_append(GTK_BOX(box_), items_[next_++]());
        if (g_get_monotonic_time() - start > 6000) break;
    }
    if (next_ < items_.size()) return true;
    items_.clear();
    return false;
}

std::string entryText(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

void installLibraryCSS() {
    static bool done = false;
    if (done) return;
    done = true;
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
        ".library-tile { background: @accent_bg_color; color: white; border-radius: 5px; font-weight: bold; font-size: 11px; }"
        ".library-sidebar { background: @window_bg_color; }"
        ".library-banner { background: alpha(@success_color, 0.12); padding: 8px 16px; }"
        ".library-batchbar { background: alpha(@accent_bg_color, 0.08); padding: 8px 16px; }"
        ".library-card { background: alpha(@accent_bg_color, 0.06); padding: 12px 16px; }"
        ".library-row { padding: 9px 16px; }"
        ".library-row.selected { background: alpha(@accent_bg_color, 0.08); }"
        ".library-chip { border-radius: 999px; padding: 2px 9px; font-size: 11px; }"
        "button.library-chip.selected { background-image: none; background-color: @accent_bg_color; color: white; }"
        "button.library-sidebar-row.selected { background-image: none; background-color: @accent_bg_color; color: white; border-radius: 7px; }"
        "button.library-sidebar-row.selected label { color: white; }"
        ".library-secondary { opacity: 0.65; font-size: 11px; }"
        ".library-title { font-weight: bold; font-size: 15px; }"
        ".library-error { color: @error_color; font-size: 11px; }",
        -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace ostrel::ui::library
