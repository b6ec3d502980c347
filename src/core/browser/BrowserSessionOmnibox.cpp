// BrowserSession: the address field's suggestion rows, inline completion and submission.
#include "core/browser/BrowserSession.h"

#include "core/settings/BrowserSettings.h"
#include "core/common/URLPolicy.h"
#include "core/foundation/SerialQueue.h"
#include "core/library/LibraryPolicy.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

#include <unordered_set>

namespace ostrel {

namespace {
constexpr int kMaxRows = 8;
}

namespace {
// One worker for all sessions: only the newest inputs matter, and the memo is shared anyway.
SerialQueue& prewarmQueue() {
    static SerialQueue queue("com.tamsvik.ostrelbrowser.omnibox-prewarm");
    return queue;
}
}  // namespace

void BrowserSession::scheduleOmniboxPrewarm() {
    if (!prewarmsOmnibox_) return;
    std::weak_ptr<bool> alive = alive_;
    // Runs 0.05 seconds after the last request, or at most 0.25 seconds after the first when
    // requests keep coming.
    omniboxPrewarmWork_.debounce(Scheduler::Duration(0.05), Scheduler::Duration(0.25), [this, alive] {
        if (alive.expired()) return;
        // History and bookmarks are copied into the task, so the worker never reads the session's
        // own data. The result is dropped here: the call is made for the memo it fills.
        prewarmQueue().async([history = effectiveHistoryForSuggestions(), bookmarks = bookmarks.get()] {
            OmniboxSuggestionPolicy::aggregateCandidates(history, bookmarks);
        });
    });
}

AddressFieldRules BrowserSession::addressFieldRules() {
    // These callbacks hold a bare this, so the rules must not be used after the session is gone.
    // Rows are asked for without a search suggestion and capped at kMaxRows.
    return AddressFieldRules{
        .rows = [this](const std::string& text) { return suggestions(text, false, kMaxRows); },
        .inlineCompletion = [this](const std::string& text) { return inlineCompletion(text); },
        .open = [this](const std::string& target) { navigate(target); },
    };
}

void BrowserSession::feedAddressField() {
    ActivePage page;
    // Without an active tab the field is still told, with an empty default page.
    if (auto tab = activeTab()) page = ActivePage{tab->id, tab->url};
    addressField_.activePageChanged(page);
}

void BrowserSession::setOmniboxFocused(bool focused) { addressField_.focusChanged(focused); }

void BrowserSession::dismissOmniboxSuggestions() { addressField_.dismissRows(); }

// Returns the history plus one made-up entry for each open page it lacks, so open tabs can be
// suggested too. Private tabs and start pages are left out.
std::vector<HistoryEntry> BrowserSession::effectiveHistoryForSuggestions() const {
    // These pointers refer into the tab list, so it must not change before the loop below is
    // finished.
    std::vector<const BrowserTab*> open;
    for (const auto& t : tabs.get()) {
        if (!t.isPrivate && !URLPolicy::isHomeURL(t.url)) open.push_back(&t);
    }
    if (open.empty()) return history.get();
    std::vector<HistoryEntry> out = history.get();
    std::unordered_set<std::string> keys;
    keys.reserve(out.size() + open.size());
    for (const auto& h : out) keys.insert(LibraryPolicy::normalizeComparableURL(h.url));
    for (const auto* t : open) {
        std::string key = LibraryPolicy::normalizeComparableURL(t->url);
        // One set catches both kinds of duplicate: a page already in the history, and a second tab
        // on the same page. If two tabs show one address missing from the history, only the first
        // adds an entry. Addresses that normalise to nothing are skipped.
        if (key.empty() || !keys.insert(key).second) continue;
        HistoryEntry e;
        e.id = "tab-" + t->id;
        e.title = t->title;
        e.url = t->url;
        e.visitedAt = t->lastActiveTime;
        // An open tab counts as a single visit, made when the tab was last active.
        e.visitCount = 1;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<OmniboxSuggestion> BrowserSession::suggestions(const std::string& text, bool includeSearchSuggestion,
                                                           int maxCount) const {
    return OmniboxSuggestionPolicy::suggestions(text, effectiveHistoryForSuggestions(), bookmarks.get(),
                                                settings_->searchEngine.get(), includeSearchSuggestion, maxCount);
}

std::optional<std::string> BrowserSession::inlineCompletion(const std::string& text) const {
    return OmniboxSuggestionPolicy::inlineCompletion(text, effectiveHistoryForSuggestions(), bookmarks.get());
}

void BrowserSession::updateOmniboxSuggestions(const std::string& text) { addressField_.updateRows(text); }

void BrowserSession::commitOmniboxSuggestion(const OmniboxSuggestion& suggestion) {
    addressField_.rowClicked(suggestion);
}

void BrowserSession::submitOmniboxInput(const std::string& text) { addressField_.submit(text); }

}  // namespace ostrel
