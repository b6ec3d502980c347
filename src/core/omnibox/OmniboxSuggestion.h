#pragma once
// One row of the address field's suggestion list.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Integer raw values are part of the type: they are the row kinds' stable numbers.
enum class OmniboxSuggestionKind : int { host = 0, history = 1, bookmark = 2, search = 3 };

enum class OmniboxSuggestionSource { history, bookmark, historyAndBookmark, searchEngine };

// "历史记录", "收藏夹", "收藏与历史", "搜索".
std::string_view badgeLabel(OmniboxSuggestionSource source);

// Both flags: historyAndBookmark; only the bookmark flag: bookmark; anything else: history.
OmniboxSuggestionSource omniboxSuggestionSource(bool isFromHistory, bool isFromBookmark);

struct OmniboxSuggestion {
    std::string id;  // "host-<authority>", "link-<entry id>" or "search-<lower-cased text>"
    OmniboxSuggestionKind kind = OmniboxSuggestionKind::history;
    OmniboxSuggestionSource source = OmniboxSuggestionSource::history;
    std::string title;
    std::string subtitle;
    std::string url;                      // what opening the row loads
    std::string completionText;           // the text the row completes the typed text to
    std::string host;                     // lower-cased host without port; "" for the search row
    std::optional<std::string> iconName;  // a favourite image a bookmark supplied

    bool operator==(const OmniboxSuggestion&) const = default;
};

}  // namespace ostrel
