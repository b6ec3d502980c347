#include "ui/omnibox/GtkOmniboxTextField.h"

#include <climits>

namespace ostrel::ui {

GtkOmniboxTextField::GtkOmniboxTextField() : text_(GTK_WIDGET(g_object_ref_sink(gtk_text_new()))) {
    GtkWidget* w = text_;
    gtk_widget_set_hexpand(w, TRUE);
    gtk_widget_set_valign(w, GTK_ALIGN_CENTER);
    gtk_text_set_input_purpose(GTK_TEXT(w), GTK_INPUT_PURPOSE_URL);
    gtk_text_set_truncate_multiline(GTK_TEXT(w), TRUE);
    g_signal_connect_swapped(w, "changed", G_CALLBACK(+[](GtkOmniboxTextField* f) { f->changed(); }), this);
    g_signal_connect(w, "preedit-changed", G_CALLBACK(+[](GtkText*, const char* preedit, gpointer self) {
                         static_cast<GtkOmniboxTextField*>(self)->composing_ = preedit && *preedit;
                     }),
                     this);
    // The field itself, not a popover it carries: only is-focus counts.
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "notify::is-focus", G_CALLBACK(+[](GtkEventControllerFocus* c, GParamSpec*, gpointer self) {
                         auto* f = static_cast<GtkOmniboxTextField*>(self);
                         bool now = gtk_event_controller_focus_is_focus(c);
                         if (now == f->focused_) return;
                         f->focused_ = now;
                         if (!now) f->composing_ = false;
                         if (f->onFocusChanged) f->onFocusChanged(now);
                     }),
                     this);
    gtk_widget_add_controller(w, focus);
    controllers_[0] = focus;
    // The first click into an unfocused field holding text selects all of it; later clicks place the caret.
    // Watched, not claimed: the text's own click handling must still place the caret first.
    GtkEventController* clicks = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(clicks, GTK_PHASE_CAPTURE);
    g_signal_connect(clicks, "event",
                     G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                         auto* f = static_cast<GtkOmniboxTextField*>(self);
                         GdkEventType type = gdk_event_get_event_type(event);
                         if (type == GDK_BUTTON_PRESS) {
                             f->selectAllOnRelease_ = !f->focused_ && !f->text().empty();
                         } else if (type == GDK_BUTTON_RELEASE && f->selectAllOnRelease_) {
                             f->selectAllOnRelease_ = false;
                             if (f->selectAllIdle_) return FALSE;
                             f->selectAllIdle_ = g_idle_add_full(
                                 G_PRIORITY_HIGH_IDLE,
                                 [](gpointer data) -> gboolean {
                                     auto* field = static_cast<GtkOmniboxTextField*>(data);
                                     field->selectAllIdle_ = 0;
                                     gtk_editable_select_region(GTK_EDITABLE(field->text_), 0, -1);
                                     return G_SOURCE_REMOVE;
                                 },
                                 f, nullptr);
                         }
                         return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(w, clicks);
    controllers_[1] = clicks;
    // Ahead of the text's own handling, and of the input method's: a composition keeps its keys.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                    gpointer self) -> gboolean {
                         return static_cast<GtkOmniboxTextField*>(self)->keyPressed(keyval, state);
                     }),
                     this);
    gtk_widget_add_controller(w, keys);
    controllers_[2] = keys;
}

GtkOmniboxTextField::~GtkOmniboxTextField() {
    if (pendingEdit_) g_source_remove(pendingEdit_);
    if (pendingTick_) gtk_widget_remove_tick_callback(text_, pendingTick_);
    if (selectAllIdle_) g_source_remove(selectAllIdle_);
    for (GtkEventController* c : controllers_) g_signal_handlers_disconnect_by_data(c, this);
    g_signal_handlers_disconnect_by_data(text_, this);
    // The text goes with the field, out of the box it was placed in.
    if (gtk_widget_get_parent(text_)) gtk_widget_unparent(text_);
    g_object_unref(text_);
}

std::string GtkOmniboxTextField::text() const { return gtk_editable_get_text(GTK_EDITABLE(text_)); }

size_t GtkOmniboxTextField::selectionStart() const {
    int start = 0, end = 0;
    auto* editable = GTK_EDITABLE(text_);
    if (!gtk_editable_get_selection_bounds(editable, &start, &end)) start = gtk_editable_get_position(editable);
    return static_cast<size_t>(start);
}

size_t GtkOmniboxTextField::selectionEnd() const {
    int start = 0, end = 0;
    auto* editable = GTK_EDITABLE(text_);
    if (!gtk_editable_get_selection_bounds(editable, &start, &end)) end = gtk_editable_get_position(editable);
    return static_cast<size_t>(end);
}

void GtkOmniboxTextField::setText(const std::string& text, size_t selectionStart, size_t selectionEnd) {
    writing_ = true;
    ++generation_;
    auto* editable = GTK_EDITABLE(text_);
    if (text != gtk_editable_get_text(editable)) gtk_editable_set_text(editable, text.c_str());
    int start = static_cast<int>(std::min<size_t>(selectionStart, INT_MAX));
    int end = static_cast<int>(std::min<size_t>(selectionEnd, INT_MAX));
    if (start == end) {
        gtk_editable_set_position(editable, start);
    } else {
        gtk_editable_select_region(editable, start, end);
    }
    writing_ = false;
}

void GtkOmniboxTextField::takeFocus() {
    gtk_widget_grab_focus(text_);
    gtk_editable_select_region(GTK_EDITABLE(text_), 0, -1);
}

void GtkOmniboxTextField::giveUpFocus() {
    if (!focused_) return;
    if (onGiveUpFocus) {
        onGiveUpFocus();
    } else if (GtkRoot* root = gtk_widget_get_root(text_)) {
        gtk_root_set_focus(root, nullptr);
    }
}

void GtkOmniboxTextField::changed() {
    if (writing_) return;
    // The text moves its caret only after announcing the change; the logic reads it a moment later.
    editGeneration_ = generation_;
    if (pendingEdit_) return;
    pendingEdit_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* f = static_cast<GtkOmniboxTextField*>(self);
            f->pendingEdit_ = 0;
            f->runEdit();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // A key taken while a frame is under way would leave the idle for after that frame, and the list
    // would follow the text a frame late: the frame's own update runs the edit before anything is drawn.
    pendingTick_ = gtk_widget_add_tick_callback(
        text_,
        [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
            auto* f = static_cast<GtkOmniboxTextField*>(self);
            f->pendingTick_ = 0;
            if (f->pendingEdit_) {
                g_source_remove(f->pendingEdit_);
                f->pendingEdit_ = 0;
                f->runEdit();
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkOmniboxTextField::runEdit() {
    if (pendingTick_) {
        gtk_widget_remove_tick_callback(text_, pendingTick_);
        pendingTick_ = 0;
    }
    // A write by the logic since then replaced what the user had typed.
    if (generation_ == editGeneration_ && onEdit) onEdit();
}

bool GtkOmniboxTextField::keyPressed(guint keyval, GdkModifierType state) {
    if (composing_ || !onCommand) return false;
    bool plain = (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) == 0;
    // An edit waiting for the logic goes first, so keys act on what the user sees.
    if (pendingEdit_) {
        g_source_remove(pendingEdit_);
        pendingEdit_ = 0;
        runEdit();
    }
    switch (keyval) {
        case GDK_KEY_BackSpace:
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete: return onCommand(OmniboxFieldCommand::deleteBackward);
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: return plain && onCommand(OmniboxFieldCommand::moveUp);
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: return plain && onCommand(OmniboxFieldCommand::moveDown);
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: return plain && onCommand(OmniboxFieldCommand::moveRight);
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab: return plain && onCommand(OmniboxFieldCommand::insertTab);
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: return onCommand(OmniboxFieldCommand::insertNewline);
        case GDK_KEY_Escape: return onCommand(OmniboxFieldCommand::cancel);
        default: return false;
    }
}

}  // namespace ostrel::ui
