#pragma once
// The single-line text field the address-field logic drives. The toolkit's entry implements it in
// the views, tests use a fake. Positions count characters (Unicode scalars) of the UTF-8 text.
#include <cstddef>
#include <string>

namespace ostrel {

// The keys the address-field logic may take from the field.
enum class OmniboxFieldCommand {
    deleteBackward,  // every deleting key: Backspace, Delete, with or without a word modifier
    moveUp,
    moveDown,
    moveRight,
    insertTab,
    insertNewline,
    cancel,  // Escape
};

class OmniboxTextField {
public:
    virtual ~OmniboxTextField() = default;

    // The committed text, without an input method's preedit.
    virtual std::string text() const = 0;
    // Start and end of the selection; equal for a plain caret.
    virtual size_t selectionStart() const = 0;
    virtual size_t selectionEnd() const = 0;
    // Replaces the text and selection; never reported back as an edit by the user.
    virtual void setText(const std::string& text, size_t selectionStart, size_t selectionEnd) = 0;
    // An input method is composing (preedit text on display).
    virtual bool isComposing() const = 0;
    virtual bool hasFocus() const = 0;
    virtual void takeFocus() = 0;
    virtual void giveUpFocus() = 0;
};

}  // namespace ostrel
