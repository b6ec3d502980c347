/*
 * Turns short argument lists into history and bookmark records, runs the ranking over them and
 * reduces the rows to their ids, so a test can state its input and the expected order in a few
 * lines. Records go from the builders into vectors, then through rank and ids. PrintTo is found
 * through the namespace of the row type, so it has to stay outside the test namespace.
 */
#pragma once
// The small library the omnibox tests rank: four sites and five pages, two of them site roots.
#include <ostream>
#include <string>
#include <vector>

#include "core/library/LibraryRecords.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

namespace ostrel::omniboxtest {

// Takes the address before the title, while HistoryEntry wants the title first; both are strings,
// so a swap would still compile.
inline HistoryEntry visit(std::string id, std::string url, std::string title, double visitedAt, int64_t count) {
    return HistoryEntry{std::move(id), std::move(title), std::move(url), visitedAt, count};
}

inline BookmarkEntry bookmark(std::string id, std::string url, std::string title, std::string iconName = "",
                              double updatedAt = 0) {
    return BookmarkEntry::make(std::move(id), std::move(title), std::nullopt, std::move(url), std::nullopt, updatedAt,
                               updatedAt, false, std::move(iconName), "", "", 0);
}

// Newest first.
inline std::vector<HistoryEntry> exampleHistory() {
    return {
        visit("h1", "https://gitforge.test/", "Gitforge", 1000, 5),
        visit("h2", "https://gitforge.test/team/app", "app - Gitforge", 900, 2),
        visit("h3", "https://www.gitly.test/", "Gitly", 800, 1),
        visit("h4", "https://news.digit.test/today", "Digit news", 700, 1),
        visit("h5", "https://docs.example.test/git/intro", "Git intro", 600, 1),
    };
}

// Search rows are off unless asked for, so tests about library rows need not allow for them.
inline std::vector<OmniboxSuggestion> rank(std::string_view text, const std::vector<HistoryEntry>& history,
                                           const std::vector<BookmarkEntry>& bookmarks = {}, int maxCount = 8,
                                           bool includeSearch = false, SearchEngine engine = SearchEngine::bing) {
    return OmniboxSuggestionPolicy::suggestions(text, history, bookmarks, engine, includeSearch, maxCount);
}

inline std::vector<std::string> ids(const std::vector<OmniboxSuggestion>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

}  // namespace ostrel::omniboxtest

namespace ostrel {
// Readable rows in assertion messages.
inline void PrintTo(const OmniboxSuggestion& r, std::ostream* os) {
    *os << "{" << r.id << " kind=" << static_cast<int>(r.kind) << " title=" << r.title << " subtitle=" << r.subtitle
        << " url=" << r.url << " completion=" << r.completionText << " host=" << r.host
        << " icon=" << r.iconName.value_or("-") << "}";
}
}  // namespace ostrel
