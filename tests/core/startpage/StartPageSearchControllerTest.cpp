/*
 * Drives the start page's search box controller through a fake text field and scripted hooks.
 * Typed text goes from the field to the controller, which trims it, asks the suggestion hook for
 * rows and may write an inline completion back into the field. Keys then move the highlight,
 * accept or undo text, or submit, and a submission passes through the resolve hook before the
 * navigate hook records it. The tests check the controller's state and the field's text and
 * selection together, since both must agree after a key.
 */
#include "core/startpage/StartPageSearchController.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Stands in for the real text box and holds just text, selection and a count of focus releases. It
// does not call the controller by itself, so a test that uses setText alone changes the text
// without the controller being told.
class FakeField : public StartSearchField {
public:
    std::string text() const override { return text_; }
    void setText(const std::string& t) override {
        text_ = t;
        // Writing text puts the caret at the end with nothing selected, so a selection seen later
        // was set by the controller. Positions are byte offsets, which match characters for the
        // ASCII used here.
        start_ = end_ = static_cast<int>(t.size());
    }
    void selection(int& s, int& e) const override { s = start_, e = end_; }
    void setSelection(int s, int e) override { start_ = s, end_ = e; }
    void giveUpFocus() override { ++focusGivenUp; }
    // What the user does: the field changes, then reports it.
    void type(StartPageSearchController& c, const std::string& t, bool deletion = false) {
        setText(t);
        c.userEdited(deletion, false);
    }
    std::string text_;
    int start_ = 0, end_ = 0;
    int focusGivenUp = 0;
};

// Builds a controller whose hooks give predictable answers derived from the typed text. The field
// is declared before the controller, so it outlives it during teardown.
class SearchBox : public ::testing::Test {
protected:
    SearchBox() {
        StartPageSearchController::Hooks h;
        h.suggestions = [this](const std::string& t, int max) {
            lastQuery = t;
            std::vector<StartSuggestionRow> rows;
            // Text starting with "no" gives a query without results.
            if (t.starts_with("no")) return rows;
            // Up to twelve rows are on offer, more than the eight the controller shows, so the
            // count checked below comes from its limit and not from a shortage of rows.
            for (int i = 0; i < 12 && i < max; ++i)
                rows.push_back({"https://" + t + std::to_string(i) + ".example/", t + std::to_string(i) + ".example"});
            return rows;
        };
        h.resolveSubmission = [](const std::string& t, const std::vector<StartSuggestionRow>& rows, int sel) {
            // The row's address is used only while the field still holds that row's text. An index
            // of -1, or text edited since, falls through to the text itself.
            if (sel >= 0 && sel < static_cast<int>(rows.size()) && rows[sel].completionText == t) return rows[sel].url;
            return t;
        };
        h.inlineCompletion = [](const std::string& t) -> std::optional<std::string> {
            if (t == "git") return std::string("github.com");
            return std::nullopt;
        };
        h.navigate = [this](const std::string& a) { opened.push_back(a); };
        h.dismissToolbarSuggestions = [this] { ++toolbarDismissed; };
        controller = std::make_unique<StartPageSearchController>(field, h);
    }
    using Key = StartPageSearchController::Key;
    FakeField field;
    std::unique_ptr<StartPageSearchController> controller;
    std::vector<std::string> opened;
    std::string lastQuery;
    int toolbarDismissed = 0;
};

TEST_F(SearchBox, TypingOpensAtMostEightRowsAndArrowsWrap) {
    controller->setFocused(true);
    EXPECT_EQ(toolbarDismissed, 1);
    field.type(*controller, "  ab ");
    EXPECT_EQ(lastQuery, "ab");
    // Twelve rows could be made, eight are kept, and typing highlights none of them.
    ASSERT_EQ(controller->suggestions().size(), 8u);
    EXPECT_EQ(controller->selectedIndex(), -1);
    EXPECT_TRUE(controller->isDropdownVisible(true));
    // Open rows are not enough for the dropdown to show; the argument can still hide it.
    EXPECT_FALSE(controller->isDropdownVisible(false));

    EXPECT_TRUE(controller->handleKey(Key::up));  // nothing highlighted: the last row
    EXPECT_EQ(controller->selectedIndex(), 7);
    EXPECT_EQ(field.text(), "ab7.example");
    EXPECT_TRUE(controller->handleKey(Key::down));  // wraps to the first
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_TRUE(controller->handleKey(Key::up));
    EXPECT_EQ(controller->selectedIndex(), 7);
    // Highlighting wrote the text but did not recompute the list.
    EXPECT_EQ(lastQuery, "ab");

    // Return with the highlighted row's text opens its address.
    EXPECT_TRUE(controller->handleKey(Key::returnKey));
    // Row 7 is highlighted and the field holds "ab7.example", so the resolve hook returns the
    // row's full address instead of the text.
    EXPECT_EQ(opened, std::vector<std::string>{"https://ab7.example/"});
    EXPECT_FALSE(controller->isShowingSuggestions());
    EXPECT_FALSE(controller->isFocused());
    EXPECT_EQ(field.focusGivenUp, 1);
    EXPECT_EQ(field.text(), "ab7.example");  // the box keeps its text
}

TEST_F(SearchBox, DownOnAClosedListOpensItWithoutHighlight) {
    controller->setFocused(true);
    field.setText("   ");
    // Blank text has nothing to query, and "no match" below yields no rows. In both cases the key
    // is reported as unhandled, leaving it to the field.
    EXPECT_FALSE(controller->handleKey(Key::down));
    field.setText("no match");
    EXPECT_FALSE(controller->handleKey(Key::down));
    field.setText("cd");
    // The first Down only opens the list, using the text put in the field without an edit report.
    // It takes a second Down to reach row 0.
    EXPECT_TRUE(controller->handleKey(Key::down));
    EXPECT_TRUE(controller->isShowingSuggestions());
    EXPECT_EQ(controller->selectedIndex(), -1);
    EXPECT_TRUE(controller->handleKey(Key::down));
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_EQ(field.text(), "cd0.example");
}

TEST_F(SearchBox, TabTakesAHighlightedRowOrLeavesTheKeyAlone) {
    controller->setFocused(true);
    field.type(*controller, "ef");
    // With rows open but none highlighted, Tab is not consumed and can move the focus as usual.
    EXPECT_FALSE(controller->handleKey(Key::tab));
    controller->handleKey(Key::down);
    controller->handleKey(Key::down);
    EXPECT_TRUE(controller->handleKey(Key::tab));
    EXPECT_EQ(field.text(), "ef1.example");
    // Two Downs reached row 1. Unlike highlighting, accepting with Tab queries again, so the
    // highlight is reset for the new rows.
    EXPECT_EQ(lastQuery, "ef1.example");  // a fresh list for the row's text
    EXPECT_EQ(controller->selectedIndex(), -1);
    EXPECT_TRUE(controller->isShowingSuggestions());
}

TEST_F(SearchBox, InlineCompletionAndEscape) {
    controller->setFocused(true);
    field.type(*controller, "git");
    EXPECT_EQ(field.text(), "github.com");
    int s = 0, e = 0;
    field.selection(s, e);
    // The added part is selected: "git" ends at 3 and "github.com" at 10, so the next typed
    // character would replace the completion.
    EXPECT_EQ(s, 3);
    EXPECT_EQ(e, 10);
    // A deletion never completes.
    field.type(*controller, "git", true);
    EXPECT_EQ(field.text(), "git");
    field.type(*controller, "git");
    // Escape removes the completion first, then closes the list keeping the focus, then leaves.
    EXPECT_TRUE(controller->handleKey(Key::escape));
    EXPECT_EQ(field.text(), "git");
    EXPECT_TRUE(controller->isShowingSuggestions());
    EXPECT_TRUE(controller->handleKey(Key::escape));
    EXPECT_FALSE(controller->isShowingSuggestions());
    EXPECT_TRUE(controller->isFocused());
    EXPECT_EQ(field.focusGivenUp, 0);
    EXPECT_TRUE(controller->handleKey(Key::escape));
    EXPECT_FALSE(controller->isFocused());
    EXPECT_EQ(field.focusGivenUp, 1);

    // Right takes a completion over; without one it is the caret's.
    controller->setFocused(true);
    field.type(*controller, "git");
    EXPECT_TRUE(controller->handleKey(Key::right));
    field.selection(s, e);
    // The selection start moved from 3 to 10, past the accepted text. With no completion pending,
    // the next Right is left unhandled.
    EXPECT_EQ(s, 10);
    EXPECT_FALSE(controller->handleKey(Key::right));
}

TEST_F(SearchBox, BlankSubmitOpensNothingClickOpensTheRowAndTabChangeResets) {
    controller->setFocused(true);
    field.type(*controller, "   ");
    EXPECT_FALSE(controller->isShowingSuggestions());
    // A blank submission reaches no navigation, yet it still ends the editing and drops the focus.
    controller->performSearch();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(controller->isFocused());

    controller->setFocused(true);
    field.type(*controller, "gh");
    controller->handleKey(Key::down);
    // Row 0 is highlighted and its text is in the field, but the row passed in wins: row 3 opens.
    controller->commit(controller->suggestions()[3]);
    EXPECT_EQ(opened.back(), "https://gh3.example/");
    EXPECT_FALSE(controller->isShowingSuggestions());

    // A typed text with no highlighted row goes to the session as it is.
    controller->setFocused(true);
    field.type(*controller, "weather today");
    controller->performSearch();
    // Rows exist for this text too, but none is highlighted, so the resolve hook returns the typed
    // words.
    EXPECT_EQ(opened.back(), "weather today");

    controller->setFocused(true);
    field.type(*controller, "ij");
    controller->clear();
    EXPECT_EQ(field.text(), "");
    EXPECT_FALSE(controller->isShowingSuggestions());
    EXPECT_TRUE(controller->isFocused());  // the clear button leaves the focus alone
    field.type(*controller, "kl");
    // Switching tabs also empties the box and closes the list, but unlike clear it gives up the
    // focus.
    controller->activeTabChanged();
    EXPECT_EQ(field.text(), "");
    EXPECT_FALSE(controller->isShowingSuggestions());
    EXPECT_FALSE(controller->isFocused());
}

}  // namespace
}  // namespace ostrel
