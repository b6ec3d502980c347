#pragma once
// A text field that edits like a single-line entry: typing replaces the selection, Backspace removes
// the selection or the character before the caret, an input method may hold a preedit. Every key
// first goes to the command hook (the address-field logic); when that declines, the default applies.
#include "core/omnibox/OmniboxTextField.h"

#include <functional>
#include <string>

namespace ostrel::fakes {

class FakeOmniboxTextField : public OmniboxTextField {
public:
    std::function<void()> onEdit;                        // after each edit by the user
    std::function<bool(OmniboxFieldCommand)> onCommand;  // true: handled, no default
    std::function<void(bool)> onFocusChanged;

    std::string text() const override { return text_; }
    size_t selectionStart() const override { return start_; }
    size_t selectionEnd() const override { return end_; }
    void setText(const std::string& text, size_t start, size_t end) override {
        text_ = text;
        start_ = start;
        end_ = end;
        ++programmaticWrites;
    }
    bool isComposing() const override { return !preedit_.empty(); }
    bool hasFocus() const override { return focused_; }
    void takeFocus() override {
        if (focused_) return;
        focused_ = true;
        if (onFocusChanged) onFocusChanged(true);
        selectAll();
    }
    void giveUpFocus() override {
        if (!focused_) return;
        focused_ = false;
        if (onFocusChanged) onFocusChanged(false);
    }

    // What a person does.
    void click() { takeFocus(); }
    void type(const std::string& characters) {
        for (size_t i = 0; i < characters.size();) {
            size_t n = 1;
            while (i + n < characters.size() && (static_cast<unsigned char>(characters[i + n]) & 0xC0) == 0x80) ++n;
            insert(characters.substr(i, n));
            i += n;
        }
    }
    void backspace() {
        if (command(OmniboxFieldCommand::deleteBackward)) return;
        if (start_ == end_) {
            if (start_ == 0) return;
            start_ -= 1;
        }
        erase(start_, end_);
        edited();
    }
    // true when the key was used by the logic or by the field's default handling.
    bool press(OmniboxFieldCommand key) {
        if (command(key)) return true;
        switch (key) {
            case OmniboxFieldCommand::moveRight:
                if (start_ != end_) start_ = end_;
                else if (end_ < length()) start_ = end_ = end_ + 1;
                return true;
            case OmniboxFieldCommand::moveUp: start_ = end_ = 0; return true;
            case OmniboxFieldCommand::moveDown: start_ = end_ = length(); return true;
            case OmniboxFieldCommand::insertTab: giveUpFocus(); return true;  // the next control
            default: return false;
        }
    }
    void setPreedit(const std::string& preedit) { preedit_ = preedit; }
    void commitPreedit(const std::string& committed) {
        preedit_.clear();
        insert(committed);
    }
    void selectAll() { start_ = 0, end_ = length(); }
    void placeCaret(size_t at) { start_ = end_ = at; }

    // The selected part of the text.
    std::string selectedText() const { return text_.substr(offset(start_), offset(end_) - offset(start_)); }
    int programmaticWrites = 0;

private:
    bool command(OmniboxFieldCommand key) { return onCommand && onCommand(key); }
    void insert(const std::string& character) {
        erase(start_, end_);
        text_.insert(offset(start_), character);
        start_ = end_ = start_ + 1;
        edited();
    }
    void edited() {
        if (onEdit) onEdit();
    }
    void erase(size_t from, size_t to) {
        text_.erase(offset(from), offset(to) - offset(from));
        start_ = end_ = from;
    }
    size_t length() const {
        size_t n = 0;
        for (char c : text_) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }
    // Byte offset of a character position (the end for positions past it).
    size_t offset(size_t position) const {
        size_t i = 0;
        while (position > 0 && i < text_.size()) {
            ++i;
            while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
            --position;
        }
        return i;
    }

    std::string text_;
    std::string preedit_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool focused_ = false;
};

}  // namespace ostrel::fakes
