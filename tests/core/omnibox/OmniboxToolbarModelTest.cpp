// The address field's behaviour as a person meets it: a fake entry, the real ranking over a small
// history, and a host that records what the field asked for.
#include <gtest/gtest.h>

#include "OmniboxTestLibrary.h"
#include "core/omnibox/OmniboxToolbarModel.h"
#include "fakes/FakeOmniboxTextField.h"

using namespace ostrel;
using namespace ostrel::omniboxtest;
using ostrel::fakes::FakeOmniboxTextField;
using Key = OmniboxFieldCommand;

namespace {

// Stands in for the browser side and keeps its state in public members, so a test can both set
// what the model will read and check what it asked for. Ranking, completion and target resolution
// go through the real policy over history alone, with no bookmarks.
class RecordingHost : public OmniboxToolbarHost {
public:
    std::vector<HistoryEntry> history;
    std::optional<std::string> pageURL;
    std::vector<OmniboxSuggestion> rows;
    int selected = -1;
    bool showing = false;
    std::vector<std::string> opened;  // every navigation, in order
    std::vector<bool> focusWrites;

    std::optional<std::string> activePageURL() const override { return pageURL; }
    const std::vector<OmniboxSuggestion>& suggestions() const override { return rows; }
    int selectedSuggestionIndex() const override { return selected; }
    bool isShowingSuggestions() const override { return showing; }
    void updateSuggestions(const std::string& text) override {
        if (text.empty()) return dismissSuggestions();
        rows = rank(text, history);
        // New rows make an old index meaningless, so every ranking starts with nothing selected.
        selected = -1;
        showing = !rows.empty();
    }
    void selectSuggestion(int index) override { selected = index; }
    void dismissSuggestions() override {
        rows.clear();
        selected = -1;
        showing = false;
    }
    std::optional<std::string> inlineCompletion(const std::string& text) const override {
        return OmniboxSuggestionPolicy::inlineCompletion(text, history, {});
    }
    void submit(const std::string& text) override {
        // The target has to be worked out before dismissSuggestions clears rows and selected.
        // Hidden rows are passed as an empty list, so a row the person cannot see does not decide
        // where Enter leads.
        std::string target = OmniboxSuggestionPolicy::resolveSubmissionTarget(text, showing ? rows : std::vector<OmniboxSuggestion>{}, selected);
        dismissSuggestions();
        if (!target.empty()) opened.push_back(target);
    }
    void commit(const OmniboxSuggestion& row) override {
        dismissSuggestions();
        opened.push_back(row.url);
    }
    void setFocused(bool focused) override { focusWrites.push_back(focused); }
};

// host and field are declared before model, so they are destroyed after it and outlive the
// references handed to its constructor.
struct Omnibox : ::testing::Test {
    RecordingHost host;
    FakeOmniboxTextField field;
    std::unique_ptr<OmniboxToolbarModel> model;

    void SetUp() override {
        // Two sites are plain http, one of them with a port and a query, so a test can tell a kept
        // address from one rebuilt with https.
        host.history = {
            visit("h1", "https://gitforge.test/", "Gitforge", 1000, 5),
            visit("h2", "https://gitforge.test/team/app", "app - Gitforge", 900, 2),
            visit("h3", "http://plain.test/", "Plain", 800, 3),
            visit("h4", "http://127.0.0.1:8150/slow?s=5", "Slow", 700, 1),
        };
        start();
    }
    // The model fills the field when it is built, so a test that changes pageURL or history calls
    // this again to begin from that state. The callbacks go through the model member and so reach
    // the newest one.
    void start() {
        model = std::make_unique<OmniboxToolbarModel>(host, field);
        field.onEdit = [this] { model->field().fieldTextDidChange(); };
        field.onCommand = [this](Key k) { return model->field().performCommand(k); };
        field.onFocusChanged = [this](bool f) { model->focusChanged(f); };
    }
    void focus() { field.click(); }
};

// "gi" shows as "gi" plus the selected "tforge.test", while currentText stays "gi": the field and
// the query differ by exactly the selected tail.
TEST_F(Omnibox, TypingCompletesInlineAndKeepsTheQueryApart) {
    struct Case {
        const char* typed;
        const char* shown;     // the field's text
        const char* selected;  // the completed tail, selected
    };
    const Case cases[] = {
        {"gi", "gitforge.test", "tforge.test"},
        {"GI", "GItforge.test", "tforge.test"},  // the typed letters keep their case
        {"gitforge.test/t", "gitforge.test/team/app", "eam/app"},
        {"gitforge.test", "gitforge.test", ""},  // nothing longer: refused
        {"zz", "zz", ""},                        // nothing matches: refused
        {"g i", "g i", ""},                      // a space is never completed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        focus();
        field.type(c.typed);
        EXPECT_EQ(field.text(), c.shown);
        EXPECT_EQ(field.selectedText(), c.selected);
        EXPECT_EQ(model->currentText(), c.typed);  // the query never holds the tail
        EXPECT_TRUE(host.showing || std::string(c.typed) == "zz" || std::string(c.typed) == "g i");
        field.giveUpFocus();
    }
}

TEST_F(Omnibox, TypingInTheMiddleCompletesNothing) {
    focus();
    field.type("gitforge.tes");
    field.backspace();  // takes the completed "t" away
    field.placeCaret(3);
    field.type("x");
    EXPECT_EQ(field.text(), "gitxforge.tes");
    EXPECT_EQ(field.selectedText(), "");
}

TEST_F(Omnibox, BackspaceRemovesTheTailAndTheNextLetterCompletesAgain) {
    focus();
    field.type("gi");
    ASSERT_EQ(field.text(), "gitforge.test");
    field.backspace();
    EXPECT_EQ(field.text(), "gi");
    EXPECT_EQ(model->currentText(), "gi");
    // "g" still begins gitforge.test, so a tail would come back here if deletions were completed
    // the way typed letters are.
    field.backspace();
    EXPECT_EQ(field.text(), "g");  // deleting never completes
    field.type("i");
    EXPECT_EQ(field.text(), "gitforge.test");
    EXPECT_EQ(field.selectedText(), "tforge.test");
}

TEST_F(Omnibox, RightArrowAndTabAcceptTheCompletion) {
    for (Key key : {Key::moveRight, Key::insertTab}) {
        focus();
        field.type("gi");
        EXPECT_TRUE(field.press(key));
        EXPECT_EQ(field.text(), "gitforge.test");
        EXPECT_EQ(field.selectedText(), "");
        // gitforge.test has 13 characters, so the caret stands at the end, and the former tail is
        // now ordinary text and part of the query.
        EXPECT_EQ(field.selectionStart(), 13u);
        EXPECT_EQ(model->currentText(), "gitforge.test");
        EXPECT_TRUE(field.hasFocus());
        // The rows follow the accepted text.
        ASSERT_TRUE(host.showing);
        EXPECT_EQ(host.rows[0].completionText, "gitforge.test");
        field.giveUpFocus();
    }
    // Without a completion Right only moves the caret.
    focus();
    field.type("zz");
    field.placeCaret(0);
    EXPECT_TRUE(field.press(Key::moveRight));
    EXPECT_EQ(field.selectionStart(), 1u);
    EXPECT_EQ(model->currentText(), "zz");
}

TEST_F(Omnibox, ArrowsMoveThroughTheRowsAndWrapAround) {
    focus();
    field.type("git");
    ASSERT_GE(host.rows.size(), 2u);
    int n = static_cast<int>(host.rows.size());
    // With exactly two rows the third Down wraps to 0; with more it reaches row 2.
    const int expected[] = {0, 1, n > 2 ? 2 : 0};
    for (int want : expected) {
        // Writing the row's text into the field must not rank that text again: updateSuggestions
        // would put selected back to -1, and the second Down would land on 0 instead of 1.
        EXPECT_TRUE(field.press(Key::moveDown));
        EXPECT_EQ(host.selected, want);
        EXPECT_EQ(field.text(), host.rows[static_cast<size_t>(want)].completionText);
    }
    // Down from the last row goes to the first; Up from the first to the last.
    host.selected = n - 1;
    // The model takes the selection from the host, so writing selected directly is enough to set
    // up the last row. One step down from n - 1 gives 0, and one step up from there gives n - 1
    // again.
    field.press(Key::moveDown);
    EXPECT_EQ(host.selected, 0);
    field.press(Key::moveUp);
    EXPECT_EQ(host.selected, n - 1);
    EXPECT_EQ(model->currentText(), host.rows.back().completionText);
    // Up with nothing selected picks the last row.
    host.selected = -1;
    // Stepping up from -1 would give -2, so having no selection is a case of its own.
    field.press(Key::moveUp);
    EXPECT_EQ(host.selected, n - 1);
}

TEST_F(Omnibox, ArrowWithRowsHiddenOpensThemOrLeavesTheKeyToTheField) {
    focus();
    field.type("plain");
    host.dismissSuggestions();
    // This first Down only ranks "plain" again and opens the list; selecting a row takes another
    // press.
    EXPECT_TRUE(field.press(Key::moveDown));
    EXPECT_TRUE(host.showing);
    EXPECT_EQ(host.selected, -1);
    // An empty field does not use the key: the caret moves as usual.
    field.selectAll();
    field.backspace();
    host.dismissSuggestions();
    // Asked of the model directly, because press also returns true when the field itself moves the
    // caret. False means the model left the key unused.
    EXPECT_FALSE(model->handleMoveSuggestionSelection(1));
}

// Tab has three uses, tried in order: accept the tail, take the selected row's text, move the
// focus on. Each part first has to rule out the uses that come before it.
TEST_F(Omnibox, TabTakesTheSelectedRowsTextOrMovesTheFocusOn) {
    focus();
    field.type("git");
    field.selectAll();  // no tail to accept: Tab goes to the rows
    field.placeCaret(3);
    field.press(Key::moveDown);
    // Copied before Tab, which ranks again and replaces host.rows.
    std::string rowText = host.rows[0].completionText;
    EXPECT_TRUE(field.press(Key::insertTab));
    EXPECT_EQ(model->currentText(), rowText);
    EXPECT_EQ(host.selected, -1);  // recomputed rows, no selection
    EXPECT_TRUE(field.hasFocus());
    // With no row selected Tab leaves the field.
    field.placeCaret(0);
    EXPECT_TRUE(field.press(Key::insertTab));
    EXPECT_FALSE(field.hasFocus());
}

TEST_F(Omnibox, EscapeFirstDropsCompletionAndRowsThenRestoresThePage) {
    host.pageURL = "https://gitforge.test/team/app?tab=1#top";
    start();
    EXPECT_EQ(field.text(), "gitforge.test/team/app");
    focus();
    EXPECT_EQ(field.text(), "https://gitforge.test/team/app?tab=1#top");
    field.selectAll();
    field.type("gi");
    ASSERT_EQ(field.text(), "gitforge.test");
    ASSERT_TRUE(host.showing);

    field.press(Key::cancel);
    // The first Escape cuts the text back to the query; only the second gives up the edit, and
    // neither opens anything.
    EXPECT_EQ(field.text(), "gi");
    EXPECT_FALSE(host.showing);
    EXPECT_TRUE(field.hasFocus());

    field.press(Key::cancel);
    EXPECT_FALSE(field.hasFocus());
    EXPECT_EQ(field.text(), "gitforge.test/team/app");
    EXPECT_EQ(host.opened, std::vector<std::string>{});
}

TEST_F(Omnibox, AnAbandonedEditNeverStaysAfterTheFocusLeaves) {
    host.pageURL = "https://gitforge.test/";
    start();
    focus();
    field.type("half typed");
    field.giveUpFocus();
    EXPECT_EQ(field.text(), "gitforge.test");
    EXPECT_EQ(model->currentText(), "gitforge.test");
    EXPECT_FALSE(host.showing);
    // One report for each change of focus and none from start. The extra parentheses keep the
    // macro from splitting at the comma inside the braces.
    EXPECT_EQ(host.focusWrites, (std::vector<bool>{true, false}));
}

TEST_F(Omnibox, EnterOpensTheSelectedRowOrTheTypedText) {
    struct Case {
        const char* name;
        std::function<void(FakeOmniboxTextField&)> act;
        const char* opened;
    };
    // "pla" completes to plain.test, whose visit is stored under http, so Enter keeps http instead
    // of guessing https. In the keyboard case Backspace removes that tail first, so the selected
    // row gives the target. A null opened means that nothing may open.
    const Case cases[] = {
        {"typed text, trimmed", [](auto& f) { f.type("  some words "); }, "some words"},
        {"inline completion of an http site", [](auto& f) { f.type("pla"); }, "http://plain.test"},
        {"row chosen by keyboard", [](auto& f) { f.type("pla"), f.backspace(), f.press(Key::moveDown); }, "http://plain.test"},
        {"local row with port and query", [](auto& f) { f.type("127.0.0.1:8150/s"); }, "http://127.0.0.1:8150/slow?s=5"},
        {"blank", [](auto& f) { f.type("   "); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.opened.clear();
        focus();
        c.act(field);
        EXPECT_TRUE(field.press(Key::insertNewline));
        if (c.opened) {
            EXPECT_EQ(host.opened, std::vector<std::string>{c.opened});
        } else {
            EXPECT_TRUE(host.opened.empty());
        }
        EXPECT_FALSE(field.hasFocus());
        EXPECT_FALSE(host.showing);
    }
}

TEST_F(Omnibox, FocusShowsTheRealAddressAndEnterOnItLoadsExactlyThat) {
    const char* addresses[] = {"http://127.0.0.1:8150/slow?s=5", "http://plain.test/path?q=1#frag",
                               "https://gitforge.test:8443/a/b?x#y"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        host.pageURL = address;
        host.opened.clear();
        model->activePageURLChanged();
        EXPECT_NE(field.text(), address);  // the short form while idle
        focus();
        EXPECT_EQ(field.text(), address);  // never upgraded to https, nothing dropped
        // The whole address is selected, so the first typed letter replaces it, while Enter
        // without typing loads it unchanged.
        EXPECT_EQ(field.selectedText(), address);
        field.press(Key::insertNewline);
        EXPECT_EQ(host.opened, std::vector<std::string>{address});
    }
}

TEST_F(Omnibox, ARowClickOpensTheRowsAddress) {
    focus();
    field.type("pla");
    ASSERT_FALSE(host.rows.empty());
    model->suggestionClicked(host.rows[0]);
    EXPECT_EQ(host.opened, std::vector<std::string>{"http://plain.test"});
    EXPECT_FALSE(field.hasFocus());
}

TEST_F(Omnibox, InputMethodPreeditIsLeftAlone) {
    host.history.push_back(visit("h5", "https://中文.test/", "中文站", 600, 9));
    host.pageURL = "https://gitforge.test/";
    start();
    focus();
    field.selectAll();
    field.backspace();
    field.setPreedit("zhong");
    // A page load while composing neither replaces the field nor the composition.
    model->activePageURLChanged();
    model->field().setText("gitforge.test");
    EXPECT_EQ(field.text(), "");
    // Counting the writes shows that the tail was put in by the model after the commit and not by
    // the fake itself.
    int writes = field.programmaticWrites;
    field.commitPreedit("中");
    EXPECT_EQ(model->currentText(), "中");
    EXPECT_EQ(field.text(), "中文.test");  // completes once committed
    EXPECT_EQ(field.selectedText(), "文.test");
    EXPECT_GT(field.programmaticWrites, writes);
    // An edit reported while still composing shows no completion.
    field.setPreedit("wen");
    // With "wen" still uncommitted the field's whole text becomes the query, the former tail
    // included, and no completion is marked as showing.
    model->field().fieldTextDidChange();
    EXPECT_EQ(field.text(), "中文.test");
    EXPECT_TRUE(model->field().lastUserQuery() == "中文.test");
    EXPECT_FALSE(model->field().isShowingInlineCompletion());
}

TEST_F(Omnibox, AnotherTabOrAPageLoadNeverReplacesTextBeingTyped) {
    host.pageURL = "https://gitforge.test/";
    start();
    focus();
    field.selectAll();
    field.type("my query");
    host.pageURL = "https://popup.test/opened";  // a page-opened tab becomes active
    model->activeTabChanged();
    model->activePageURLChanged();
    EXPECT_EQ(field.text(), "my query");
    EXPECT_EQ(model->currentText(), "my query");
    // Unfocused, the field follows the active tab.
    field.giveUpFocus();
    // Leaving reads the active page at that moment, so the field takes the second address and not
    // the one it had when the edit began.
    EXPECT_EQ(field.text(), "popup.test/opened");
}

TEST_F(Omnibox, AFocusedFieldNobodyTypedInFollowsTheNewTab) {
    host.pageURL = "https://gitforge.test/team/app";
    start();
    focus();
    ASSERT_EQ(field.text(), "https://gitforge.test/team/app");
    host.pageURL = "http://127.0.0.1:8150/slow?s=5";
    model->activeTabChanged();
    EXPECT_TRUE(field.hasFocus());
    EXPECT_EQ(field.text(), "http://127.0.0.1:8150/slow?s=5");
    EXPECT_EQ(field.selectedText(), "http://127.0.0.1:8150/slow?s=5");  // typing replaces it
    // And again: the new address is what counts as untouched now.
    host.pageURL = std::nullopt;  // the start page
    model->activeTabChanged();
    EXPECT_EQ(field.text(), "");
    host.pageURL = "http://plain.test/a";
    // An emptied field also counts as untouched, so the next tab's address still comes in, and
    // Enter opens that one.
    model->activeTabChanged();
    field.press(Key::insertNewline);
    EXPECT_EQ(host.opened, std::vector<std::string>{"http://plain.test/a"});
}

TEST_F(Omnibox, ClearKeepsTheFocusAndGoSubmits) {
    focus();
    field.type("zz");
    // The buttons need text: they show for "zz", go away when the field is cleared, and go away
    // again after Go.
    EXPECT_TRUE(model->showsClearAndGo());
    model->clearText();
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(field.hasFocus());
    EXPECT_FALSE(model->showsClearAndGo());
    field.type("go here");
    model->submitNavigation(std::nullopt);
    EXPECT_EQ(host.opened, std::vector<std::string>{"go here"});
    EXPECT_FALSE(model->showsClearAndGo());
}

}  // namespace
