// The address-field model as a person meets it: a fake entry, the real ranking and completion over
// a small history, the model's own submission rule, and the page it follows. Every event is
// followed by a check of what must always hold.
#include <gtest/gtest.h>

#include "OmniboxTestLibrary.h"
#include "core/common/URLPolicy.h"
#include "core/omnibox/AddressField.h"
#include "fakes/FakeOmniboxTextField.h"

using namespace ostrel;
using namespace ostrel::omniboxtest;
using ostrel::fakes::FakeOmniboxTextField;
using Key = OmniboxFieldCommand;

namespace {

struct AddressFieldModel;
using Event = std::function<void(AddressFieldModel&)>;

// Joins a real AddressField to a fake entry. Edits, keys and focus changes go from the entry to
// the model, the model writes its text and completions back, and what it opens lands in opened.
// Tests act through run() or show(), which call check() after each event, or act on the model
// directly and call check() themselves where entry and model have to agree.
struct AddressFieldModel : ::testing::Test {
    // One site has two entries, so "gi" completes to the host and "gitforge.test/t" to the deeper
    // path. The two http addresses show whether the scheme survives, and the last one also carries
    // a port and a query.
    std::vector<HistoryEntry> history = {
        visit("h1", "https://gitforge.test/", "Gitforge", 1000, 5),
        visit("h2", "https://gitforge.test/team/app", "app - Gitforge", 900, 2),
        visit("h3", "http://plain.test/", "Plain", 800, 3),
        visit("h4", "http://127.0.0.1:8150/slow?s=5", "Slow", 700, 1),
    };
    std::vector<std::string> opened;  // every target, in order
    FakeOmniboxTextField field;
    ActivePage page;
    // Members are destroyed in reverse order, so the model goes before the field it was attached
    // to by pointer.
    std::unique_ptr<AddressField> model;

    void SetUp() override { start(ActivePage{"tab-1", ""}); }

    // Called again inside a test, this gives it a fresh model on the same entry. The callbacks
    // read the model member when they fire, so they reach the current model, and the rules read
    // history through this, so later additions to it count.
    void start(ActivePage first) {
        model = std::make_unique<AddressField>(AddressFieldRules{
            .rows = [this](const std::string& t) { return rank(t, history); },
            .inlineCompletion =
                [this](const std::string& t) { return OmniboxSuggestionPolicy::inlineCompletion(t, history, {}); },
            .open = [this](const std::string& t) { opened.push_back(t); },
        });
        field.onEdit = [this] { model->textEdited(); };
        field.onCommand = [this](Key k) { return model->performCommand(k); };
        field.onFocusChanged = [this](bool f) { model->focusChanged(f); };
        model->attach(&field);
        show(first);
    }

    void show(ActivePage p) {
        // Recorded before the model is told, since check() works out the expected idle text from
        // it.
        page = p;
        model->activePageChanged(p);
        check("page changed");
    }

    std::string displayAddress() const {
        return URLPolicy::isHomeURL(page.url) ? std::string() : URLPolicy::displayAddress(page.url);
    }

    // What holds after every event.
    void check(const std::string& after) {
        SCOPED_TRACE("after " + after);
        const auto& rows = model->suggestions.get();
        const int selected = model->selectedIndex.get();
        const bool focused = model->isFocused.get();
        EXPECT_GE(selected, -1);
        // The cast matters: compared with an unsigned size, -1 would turn into a huge number and
        // fail.
        EXPECT_LT(selected, static_cast<int>(rows.size()));
        if (model->isShowingSuggestions.get()) {
            EXPECT_FALSE(rows.empty());
        } else {
            EXPECT_EQ(selected, -1);  // a hidden panel highlights nothing
        }
        EXPECT_EQ(field.hasFocus(), focused);  // one idea of the focus
        if (!focused) {
            EXPECT_EQ(model->text.get(), displayAddress());  // idle: the page
            EXPECT_FALSE(model->isShowingSuggestions.get());
        }
        // During a composition the entry's text and the model's may differ for a while, so they
        // are compared outside it.
        if (!field.isComposing()) {
            if (model->isShowingInlineCompletion()) {
                // The query, then a completed tail the query never holds.
                EXPECT_TRUE(field.text().starts_with(model->text.get())) << field.text();
                EXPECT_GT(field.text().size(), model->text.get().size());
            } else {
                EXPECT_EQ(field.text(), model->text.get());
            }
        }
        // display repeats what the other observables say in one value, so a change that forgets to
        // refresh it shows up here.
        const AddressFieldDisplay& d = model->display.get();
        EXPECT_EQ(d.text, model->text.get());
        EXPECT_EQ(d.isFocused, focused);
        EXPECT_EQ(d.isPanelPresented, focused && model->isShowingSuggestions.get() && !rows.empty());
        EXPECT_EQ(d.showsClearAndGo, focused && !model->text.get().empty());
    }

    void run(const std::vector<std::pair<std::string, Event>>& events) {
        for (const auto& [name, event] : events) {
            // Checking after each event and not just at the end ties a broken rule to the step
            // that broke it.
            event(*this);
            check(name);
        }
    }
};

// The events of the tables, each named for the trace.
std::pair<std::string, Event> click() {
    return {"click", [](AddressFieldModel& f) { f.field.click(); }};
}
std::pair<std::string, Event> blur() {
    return {"blur", [](AddressFieldModel& f) { f.field.giveUpFocus(); }};
}
// The text is captured by copy because the event runs after this call has returned.
std::pair<std::string, Event> type(std::string s) {
    return {"type " + s, [s](AddressFieldModel& f) { f.field.type(s); }};
}
std::pair<std::string, Event> backspace() {
    return {"backspace", [](AddressFieldModel& f) { f.field.backspace(); }};
}
std::pair<std::string, Event> press(Key k) {
    return {"key " + std::to_string(static_cast<int>(k)), [k](AddressFieldModel& f) { f.field.press(k); }};
}
std::pair<std::string, Event> selectAll() {
    return {"select all", [](AddressFieldModel& f) { f.field.selectAll(); }};
}
std::pair<std::string, Event> switchTab(std::string id, std::string url) {
    return {"tab " + id, [=](AddressFieldModel& f) { f.show(ActivePage{id, url}); }};
}
// The tab id is read from the fixture when the event runs, not when the table is built, so a load
// after a switch goes to the tab then in front.
std::pair<std::string, Event> load(std::string url) {
    return {"load " + url, [url](AddressFieldModel& f) { f.show(ActivePage{f.page.tabID, url}); }};
}

// fieldText is what the entry shows, tail included, and query is what the model holds without it.
// For "gi" they are "gitforge.test" and "gi", with "tforge.test" selected.
struct Expected {
    std::string fieldText;
    std::string selectedText;
    std::string query;
    bool focused;
    std::vector<std::string> opened;
};

TEST_F(AddressFieldModel, EventSequencesEndInTheirState) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Event>> events;
        Expected want;
    };
    // "pla" completes to plain.test, and Enter opens it over http as the history has it. After
    // Enter the entry returns to the page in front, so a row that stays on the blank first tab
    // ends empty, while the one that switched to plain.test/a ends with that text.
    const Case cases[] = {
        {"typing completes inline", {click(), type("gi")}, {"gitforge.test", "tforge.test", "gi", true, {}}},
        {"typed letters keep their case", {click(), type("GI")}, {"GItforge.test", "tforge.test", "GI", true, {}}},
        {"a path completes",
         {click(), type("gitforge.test/t")},
         {"gitforge.test/team/app", "eam/app", "gitforge.test/t", true, {}}},
        {"nothing longer", {click(), type("gitforge.test")}, {"gitforge.test", "", "gitforge.test", true, {}}},
        {"a space is never completed", {click(), type("g i")}, {"g i", "", "g i", true, {}}},
        {"backspace drops the tail", {click(), type("gi"), backspace()}, {"gi", "", "gi", true, {}}},
        {"deleting never completes", {click(), type("gi"), backspace(), backspace()}, {"g", "", "g", true, {}}},
        {"the next letter completes again",
         {click(), type("gi"), backspace(), backspace(), type("i")},
         {"gitforge.test", "tforge.test", "gi", true, {}}},
        {"right accepts the tail",
         {click(), type("gi"), press(Key::moveRight)},
         {"gitforge.test", "", "gitforge.test", true, {}}},
        {"tab accepts the tail",
         {click(), type("gi"), press(Key::insertTab)},
         {"gitforge.test", "", "gitforge.test", true, {}}},
        {"escape drops the tail and keeps the focus",
         {click(), type("gi"), press(Key::cancel)},
         {"gi", "", "gi", true, {}}},
        {"a second escape leaves",
         {click(), type("gi"), press(Key::cancel), press(Key::cancel)},
         {"", "", "", false, {}}},
        {"an abandoned edit goes with the focus", {click(), type("half typed"), blur()}, {"", "", "", false, {}}},
        {"enter opens the trimmed text",
         {click(), type("  some words "), press(Key::insertNewline)},
         {"", "", "", false, {"some words"}}},
        {"enter on a completion opens the site over its own scheme",
         {click(), type("pla"), press(Key::insertNewline)},
         {"", "", "", false, {"http://plain.test"}}},
        {"enter on a row chosen by keyboard",
         {click(), type("pla"), backspace(), press(Key::moveDown), press(Key::insertNewline)},
         {"", "", "", false, {"http://plain.test"}}},
        {"a local row keeps port and query",
         {click(), type("127.0.0.1:8150/s"), press(Key::insertNewline)},
         {"", "", "", false, {"http://127.0.0.1:8150/slow?s=5"}}},
        {"blank enter opens nothing", {click(), type("   "), press(Key::insertNewline)}, {"", "", "", false, {}}},
        // Whichever tab comes forward, by the user or a page, the typing stays in the field.
        {"a new tab keeps what was typed",
         {click(), type("typed here"), switchTab("tab-2", "")},
         {"typed here", "", "typed here", true, {}}},
        {"a page-opened tab keeps the typing",
         {click(), type("my query"), switchTab("tab-2", "https://popup.test/opened")},
         {"my query", "", "my query", true, {}}},
        {"enter after a switch opens what was typed in the tab now in front",
         {click(), type("some words"), switchTab("tab-2", "http://plain.test/a"), press(Key::insertNewline)},
         {"plain.test/a", "", "plain.test/a", false, {"some words"}}},
        {"and leaving shows that tab",
         {click(), type("my query"), switchTab("tab-2", "https://popup.test/opened"), blur()},
         {"popup.test/opened", "", "popup.test/opened", false, {}}},
        // An untouched field is not the old tab's to keep: it shows the new tab's full address, all selected.
        {"an untouched field follows the tab that comes forward",
         {click(), switchTab("tab-2", "http://127.0.0.1:8150/slow?s=5")},
         {"http://127.0.0.1:8150/slow?s=5",
          "http://127.0.0.1:8150/slow?s=5",
          "http://127.0.0.1:8150/slow?s=5",
          true,
          {}}},
        {"a load never replaces typing",
         {click(), type("zz"), load("https://gitforge.test/team/app")},
         {"zz", "", "zz", true, {}}},
        {"idle, the field follows loads",
         {load("https://gitforge.test/team/app?tab=1#top")},
         {"gitforge.test/team/app", "", "gitforge.test/team/app", false, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture object lives for the whole test, not for one case, so the record is emptied
        // by hand.
        opened.clear();
        start(ActivePage{"tab-1", ""});
        run(c.events);
        EXPECT_EQ(field.text(), c.want.fieldText);
        EXPECT_EQ(field.selectedText(), c.want.selectedText);
        EXPECT_EQ(model->text.get(), c.want.query);
        EXPECT_EQ(model->isFocused.get(), c.want.focused);
        EXPECT_EQ(opened, c.want.opened);
        // The entry is shared by the cases. start() checks that entry and fresh model agree on the
        // focus, so none may be left over.
        if (field.hasFocus()) field.giveUpFocus();
    }
}

TEST_F(AddressFieldModel, TypingShowsRowsAndEveryExitClosesThem) {
    run({click(), type("git")});
    ASSERT_TRUE(model->isShowingSuggestions.get());
    EXPECT_EQ(model->suggestions.get(), rank("git", history));
    EXPECT_TRUE(model->display.get().isPanelPresented);
    field.giveUpFocus();
    // Each exit is a list of one event, so run() can take it and exit[0].first names the trace.
    // The last two act on the model directly, with no event from the entry.
    const std::vector<std::pair<std::string, Event>> exits[] = {
        {press(Key::cancel)},
        {blur()},
        {press(Key::insertNewline)},
        {switchTab("tab-2", "https://gitforge.test/")},
        {{"clear", [](AddressFieldModel& f) { f.model->clearText(); }}},
        {{"panel dismissed", [](AddressFieldModel& f) { f.model->panelDismissed(); }}},
    };
    for (const auto& exit : exits) {
        SCOPED_TRACE(exit[0].first);
        start(ActivePage{"tab-1", ""});
        run({click(), type("git")});
        ASSERT_TRUE(model->isShowingSuggestions.get());
        run(exit);
        EXPECT_FALSE(model->isShowingSuggestions.get());
        EXPECT_TRUE(model->suggestions.get().empty());
        EXPECT_FALSE(model->display.get().isPanelPresented);
        // Escape and clearing keep the focus while Enter and blur give it up, hence the condition.
        if (field.hasFocus()) field.giveUpFocus();
    }
}

TEST_F(AddressFieldModel, ArrowsMoveThroughTheRowsAndWrapAround) {
    run({click(), type("git")});
    const int n = static_cast<int>(model->suggestions.get().size());
    // The loop below indexes rows 0 and 1, so fewer than two rows has to stop the test here.
    ASSERT_GE(n, 2);
    for (int want : {0, 1}) {
        run({press(Key::moveDown)});
        EXPECT_EQ(model->selectedIndex.get(), want);
        EXPECT_EQ(field.text(), model->suggestions.get()[static_cast<size_t>(want)].completionText);
    }
    // Up from the first goes to the last, down from the last to the first.
    run({press(Key::moveUp), press(Key::moveUp)});
    // The last Down left row 1, so two Ups go to 0 and then around to n - 1. The entry and the
    // query both take on the text of the row reached.
    EXPECT_EQ(model->selectedIndex.get(), n - 1);
    EXPECT_EQ(model->text.get(), model->suggestions.get().back().completionText);
    run({press(Key::moveDown)});
    EXPECT_EQ(model->selectedIndex.get(), 0);

    // Rows hidden: an arrow opens them without a selection; an empty field leaves the key alone.
    model->dismissRows();
    // True means that the model used the key. The entry still holds text here, so there is
    // something to compute rows from; once it is emptied below, the answer is false.
    EXPECT_TRUE(model->performCommand(Key::moveDown));
    EXPECT_TRUE(model->isShowingSuggestions.get());
    EXPECT_EQ(model->selectedIndex.get(), -1);
    run({selectAll(), backspace()});
    EXPECT_FALSE(model->performCommand(Key::moveUp));
    check("arrow in an empty field");
}

TEST_F(AddressFieldModel, TabTakesTheSelectedRowsTextOrMovesTheFocusOn) {
    run({click(), type("git")});
    // With the tail still selected Tab would accept it, as in the table above, and never reach the
    // row. Caret 3 is the end of the typed "git".
    field.placeCaret(3);  // no tail to accept: Tab goes to the rows
    run({press(Key::moveDown)});
    // Copied, because Tab recomputes the rows and the old list does not outlive it.
    std::string rowText = model->suggestions.get()[0].completionText;
    run({press(Key::insertTab)});
    EXPECT_EQ(model->text.get(), rowText);
    EXPECT_EQ(model->selectedIndex.get(), -1);  // recomputed rows, none selected
    EXPECT_TRUE(model->isShowingSuggestions.get());
    EXPECT_TRUE(field.hasFocus());
    // With no row selected Tab leaves the field.
    field.placeCaret(0);
    run({press(Key::insertTab)});
    EXPECT_FALSE(field.hasFocus());
}

TEST_F(AddressFieldModel, FocusShowsTheRealAddressAndEnterOnItLoadsExactlyThat) {
    for (const char* address :
         {"http://127.0.0.1:8150/slow?s=5", "http://plain.test/path?q=1#frag", "https://gitforge.test:8443/a/b?x#y"}) {
        SCOPED_TRACE(address);
        opened.clear();
        run({load(address)});
        EXPECT_NE(field.text(), address);  // the short form while idle
        run({click()});
        EXPECT_EQ(field.text(), address);  // never upgraded, nothing dropped
        EXPECT_EQ(field.selectedText(), address);
        EXPECT_EQ(model->entryText(), address);
        run({press(Key::insertNewline)});
        EXPECT_EQ(opened, std::vector<std::string>{address});
    }
}

TEST_F(AddressFieldModel, SubmissionJudgesOnlyRowsOnDisplay) {
    run({click(), type("pla"), backspace()});  // "pla", rows shown, no tail
    ASSERT_TRUE(model->isShowingSuggestions.get());
    model->selectRow(0);
    model->setShowingRows(false);  // hidden: the typed text alone decides
    // Row 0 was selected before the rows were hidden. Had it still counted, plain.test over http
    // would be opened in place of "pla".
    model->submit("pla");
    EXPECT_EQ(opened, std::vector<std::string>{"pla"});
    check("submit with hidden rows");

    opened.clear();
    run({click(), type("pla"), backspace(), press(Key::moveDown)});
    // A row clicked opens its own address, whatever the field holds.
    OmniboxSuggestion row = model->suggestions.get()[0];
    // row is a copy, since the click closes the panel and the list it came from may be emptied.
    // The clicked row's address is compared after that.
    model->rowClicked(row);
    EXPECT_EQ(opened, std::vector<std::string>{row.url});
    EXPECT_FALSE(field.hasFocus());
    check("row clicked");
}

TEST_F(AddressFieldModel, AFocusRequestFromTheMenusEntersEditingAsAClickDoes) {
    run({load("https://gitforge.test/team/app")});
    model->focusChanged(true);  // Ctrl+L, before the keyboard arrives
    // check() has to wait: the model is focused while the entry is not yet, and it demands that
    // the two agree. The same gap opens below, between focusChanged(false) and giveUpFocus().
    EXPECT_TRUE(model->isFocused.get());
    EXPECT_EQ(model->text.get(), "https://gitforge.test/team/app");
    // The click reports the focus a second time through onFocusChanged. Entering editing twice
    // must leave the full address as it is.
    field.click();  // the keyboard follows: nothing changes twice
    check("keyboard arrived");
    EXPECT_EQ(model->entryText(), "https://gitforge.test/team/app");
    model->focusChanged(false);  // a submission elsewhere
    EXPECT_EQ(model->text.get(), "gitforge.test/team/app");
    field.giveUpFocus();
    check("keyboard left");
}

TEST_F(AddressFieldModel, ClearKeepsTheFocusAndGoSubmits) {
    run({click(), type("zz")});
    EXPECT_TRUE(model->display.get().showsClearAndGo);
    model->clearText();
    check("clear");
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(field.hasFocus());
    EXPECT_FALSE(model->display.get().showsClearAndGo);
    run({type("go here"), {"go", [](AddressFieldModel& f) { f.model->submit(std::nullopt); }}});
    EXPECT_EQ(opened, std::vector<std::string>{"go here"});
    EXPECT_FALSE(model->display.get().showsClearAndGo);
}

TEST_F(AddressFieldModel, InputMethodPreeditIsLeftAlone) {
    history.push_back(visit("h5", "https://中文.test/", "中文站", 600, 9));
    start(ActivePage{"tab-1", "https://gitforge.test/"});
    run({click(), selectAll(), backspace()});
    field.setPreedit("zhong");
    // A host write while composing neither replaces the field nor the composition.
    model->setText("gitforge.test");
    // text() holds committed text, so it is empty although "zhong" is being composed.
    EXPECT_EQ(field.text(), "");
    int writes = field.programmaticWrites;
    // The commit ends the composition, and the completion held back until then is written: "中"
    // becomes the query and "文.test" the selected tail. The count of programmatic writes shows
    // that the model wrote it.
    field.commitPreedit("中");
    check("commit");
    EXPECT_EQ(model->text.get(), "中");
    EXPECT_EQ(field.text(), "中文.test");  // completes once committed
    EXPECT_EQ(field.selectedText(), "文.test");
    EXPECT_GT(field.programmaticWrites, writes);
    // An edit reported while still composing shows no completion.
    field.setPreedit("wen");
    model->textEdited();
    EXPECT_EQ(field.text(), "中文.test");
    // The tail shown before the composition now counts as typed: the edit takes the whole entry
    // text as the query and offers nothing more.
    EXPECT_EQ(model->lastUserQuery(), "中文.test");
    EXPECT_FALSE(model->isShowingInlineCompletion());
    // A switch of tab while composing keeps the composition.
    show(ActivePage{"tab-2", "https://gitforge.test/"});
    EXPECT_EQ(field.text(), "中文.test");
}

TEST_F(AddressFieldModel, RowsStayConsistentUnderTheSessionsOwnWrites) {
    // The rows are driven with no focus, which check() would reject in an idle field, so this test
    // reads the values directly.
    model->updateRows("git");
    EXPECT_TRUE(model->isShowingSuggestions.get());
    EXPECT_EQ(model->selectedIndex.get(), -1);
    model->selectRow(1);
    model->selectRow(-7);
    // An index below -1 ends as -1, no selection, so the lower bound that check() relies on holds.
    EXPECT_EQ(model->selectedIndex.get(), -1);
    model->selectRow(1);
    model->updateRows("gitforge");  // a new list starts with nothing highlighted
    EXPECT_EQ(model->selectedIndex.get(), -1);
    model->updateRows("  \n");  // blank: gone
    EXPECT_FALSE(model->isShowingSuggestions.get());
    EXPECT_TRUE(model->suggestions.get().empty());
    model->updateRows("nothing.matches");
    EXPECT_FALSE(model->isShowingSuggestions.get());
    // Clearing what is cleared announces nothing.
    int announcements = 0;
    ScopedConnection c = model->suggestions.observe([&](const auto&) { ++announcements; });
    ScopedConnection d = model->isShowingSuggestions.observe([&](const auto&) { ++announcements; });
    model->dismissRows();
    // The rows were empty and the panel hidden already after the last query, so neither observer
    // may hear of dismissRows().
    EXPECT_EQ(announcements, 0);
}

}  // namespace
