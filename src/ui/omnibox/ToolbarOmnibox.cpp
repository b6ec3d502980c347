#include "ui/omnibox/ToolbarOmnibox.h"

#include "core/browser/BrowserSession.h"
#include "core/foundation/TextTrim.h"

#include <gtkmm/init.h>

namespace ostrel::ui {

GtkmmReady::GtkmmReady() {
    // The window is a plain GtkApplicationWindow; gtkmm's wrappers still need their tables once.
    static const bool ready = (Gtk::init_gtkmm_internals(), true);
    (void)ready;
}

ToolbarOmnibox::ToolbarOmnibox(BrowserSession& session) : session_(session) {
    box_.set_hexpand(true);
    entry_.set_hexpand(true);
    entry_.set_placeholder_text("搜索或输入网址");
    entry_.set_input_purpose(Gtk::InputPurpose::URL);
    box_.append(entry_);
    GtkWidget* field = entryWidget();
    g_signal_connect_swapped(field, "activate", G_CALLBACK(+[](ToolbarOmnibox* o) { o->submitAddress(); }), this);
    g_signal_connect_swapped(field, "changed", G_CALLBACK(+[](ToolbarOmnibox* o) { o->onChanged(); }), this);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect_swapped(focus, "enter", G_CALLBACK(+[](ToolbarOmnibox* o) {
                                 o->focused_ = true;
                                 o->session_.setOmniboxFocused(true);
                             }),
                             this);
    g_signal_connect_swapped(focus, "leave", G_CALLBACK(+[](ToolbarOmnibox* o) {
                                 o->focused_ = false;
                                 o->session_.setOmniboxFocused(false);
                                 o->session_.dismissOmniboxSuggestions();
                             }),
                             this);
    gtk_widget_add_controller(field, focus);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer self) -> gboolean {
                         return static_cast<ToolbarOmnibox*>(self)->onKey(keyval);
                     }),
                     this);
    gtk_widget_add_controller(field, keys);
    suggestions_ = std::make_unique<OmniboxSuggestionsPopover>(session_, field);
    connections_.emplace_back(session_.omniboxText.observe([this](const auto&) { syncAddressText(); }));
    syncAddressText();
}

ToolbarOmnibox::~ToolbarOmnibox() {
    connections_.clear();
    suggestions_.reset();
}

Gtk::Widget& ToolbarOmnibox::widget() { return box_; }

void ToolbarOmnibox::focusField() {
    entry_.grab_focus();
    entry_.select_region(0, -1);
}

bool ToolbarOmnibox::isEditing() const { return focused_; }

void ToolbarOmnibox::setProgress(double fraction) { entry_.set_progress_fraction(fraction); }

void ToolbarOmnibox::syncAddressText() {
    if (updatingAddress_) return;
    const std::string& text = session_.omniboxText.get();
    if (text == entry_.get_text().raw()) return;
    typedLength_ = text.size();
    updatingAddress_ = true;
    entry_.set_text(text);
    updatingAddress_ = false;
}

void ToolbarOmnibox::submitAddress() {
    std::string text(text::trimWhitespaceAndNewlines(entry_.get_text().raw()));
    // Leaving the field first lets the page's address show again once it loads.
    if (GtkRoot* root = gtk_widget_get_root(entryWidget())) gtk_root_set_focus(root, nullptr);
    session_.submitOmniboxInput(text);
}

void ToolbarOmnibox::completeInline(const std::string& typed) {
    auto completed = session_.inlineCompletion(typed);
    if (!completed || completed->size() <= typed.size() || completed->compare(0, typed.size(), typed) != 0) return;
    updatingAddress_ = true;
    entry_.set_text(*completed);
    // The completed part stays selected, so typing on replaces it.
    entry_.select_region(static_cast<int>(g_utf8_strlen(typed.c_str(), -1)), -1);
    updatingAddress_ = false;
}

void ToolbarOmnibox::moveSuggestionSelection(int delta) {
    const auto& rows = session_.omniboxSuggestions.get();
    if (!session_.isShowingOmniboxSuggestions.get() || rows.empty()) return;
    int n = static_cast<int>(rows.size());
    int index = session_.selectedOmniboxSuggestionIndex.get() + delta;
    if (index < -1) index = n - 1;
    if (index >= n) index = -1;
    session_.setSelectedOmniboxSuggestionIndex(index);
    if (index >= 0) {
        updatingAddress_ = true;
        entry_.set_text(rows[static_cast<size_t>(index)].completionText);
        entry_.set_position(-1);
        updatingAddress_ = false;
    }
}

bool ToolbarOmnibox::onKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Down: moveSuggestionSelection(1); return session_.isShowingOmniboxSuggestions.get();
        case GDK_KEY_Up: moveSuggestionSelection(-1); return session_.isShowingOmniboxSuggestions.get();
        case GDK_KEY_Escape:
            if (session_.isShowingOmniboxSuggestions.get()) {
                session_.dismissOmniboxSuggestions();
                return true;
            }
            return false;
        default: return false;
    }
}

void ToolbarOmnibox::onChanged() {
    if (updatingAddress_) return;
    std::string typed = entry_.get_text().raw();
    bool grew = typed.size() > typedLength_;
    typedLength_ = typed.size();
    updatingAddress_ = true;
    session_.setOmniboxText(typed);
    updatingAddress_ = false;
    session_.updateOmniboxSuggestions(typed);
    // Only typing forward completes: deleting must be able to remove the suggested part. The cursor
    // moves after "changed", so the completion waits for the next turn of the loop.
    if (grew) {
        struct Pending {
            ToolbarOmnibox* omnibox;
            std::string typed;
        };
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                auto& entry = p->omnibox->entry_;
                int length = static_cast<int>(g_utf8_strlen(p->typed.c_str(), -1));
                if (p->typed == entry.get_text().raw() && entry.get_position() == length) {
                    p->omnibox->completeInline(p->typed);
                }
                return G_SOURCE_REMOVE;
            },
            new Pending{this, typed}, [](gpointer data) { delete static_cast<Pending*>(data); });
    }
}

}  // namespace ostrel::ui
