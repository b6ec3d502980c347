#pragma once
// The address field's text widget: a bare GtkText (the surrounding box draws the frame) adapted
// to the toolkit-free field logic. It reports edits, keys and focus changes through its hooks.
#include "core/omnibox/OmniboxTextField.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace ostrel::ui {

class GtkOmniboxTextField : public OmniboxTextField {
public:
    GtkOmniboxTextField();
    ~GtkOmniboxTextField() override;
    GtkOmniboxTextField(const GtkOmniboxTextField&) = delete;
    GtkOmniboxTextField& operator=(const GtkOmniboxTextField&) = delete;

    GtkWidget* widget() const { return text_; }

    // After each edit by the user, once the caret has settled.
    std::function<void()> onEdit;
    // A key the logic may take; true: taken.
    std::function<bool(OmniboxFieldCommand)> onCommand;
    std::function<void(bool)> onFocusChanged;
    // Where the keyboard goes when the field lets it go; by default nowhere in the window.
    std::function<void()> onGiveUpFocus;

    std::string text() const override;
    size_t selectionStart() const override;
    size_t selectionEnd() const override;
    void setText(const std::string& text, size_t selectionStart, size_t selectionEnd) override;
    bool isComposing() const override { return composing_; }
    bool hasFocus() const override { return focused_; }
    void takeFocus() override;
    void giveUpFocus() override;

private:
    void changed();
    void runEdit();
    bool keyPressed(guint keyval, GdkModifierType state);

    GtkWidget* text_;  // held: the field outlives its place in the box
    GtkEventController* controllers_[3] = {};
    bool composing_ = false;
    bool focused_ = false;
    bool writing_ = false;
    unsigned pendingEdit_ = 0;
    guint pendingTick_ = 0;
    unsigned selectAllIdle_ = 0;
    bool selectAllOnRelease_ = false;
    unsigned generation_ = 0;
    unsigned editGeneration_ = 0;
};

}  // namespace ostrel::ui
