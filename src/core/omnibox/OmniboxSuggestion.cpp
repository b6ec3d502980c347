/*
 * Maps the two origin flags to a suggestion source, and a source to the badge text shown for it,
 * with history as the fallback in both.
 */
#include "core/omnibox/OmniboxSuggestion.h"

namespace ostrel {

std::string_view badgeLabel(OmniboxSuggestionSource source) {
    switch (source) {
        case OmniboxSuggestionSource::history: return "历史记录";
        case OmniboxSuggestionSource::bookmark: return "收藏夹";
        case OmniboxSuggestionSource::historyAndBookmark: return "收藏与历史";
        case OmniboxSuggestionSource::searchEngine: return "搜索";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "历史记录";
}

OmniboxSuggestionSource omniboxSuggestionSource(bool isFromHistory, bool isFromBookmark) {
    if (isFromHistory && isFromBookmark) return OmniboxSuggestionSource::historyAndBookmark;
    if (isFromBookmark) return OmniboxSuggestionSource::bookmark;
    return OmniboxSuggestionSource::history;
}

}  // namespace ostrel
