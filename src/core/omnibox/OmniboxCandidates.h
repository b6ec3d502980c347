#pragma once
// The two pools the omnibox ranks: one candidate per site (keyed by the host without "www.") and
// one per page (keyed by the URL comparison key), merged from the history and the bookmarks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/omnibox/OmniboxSuggestion.h"

namespace ostrel {

struct AggregatedHostCandidate {
    std::string authority;  // lower-cased, with port when present (never with user information)
    std::string rawHost;    // lower-cased, without port
    std::string bareHost;   // authority without a leading "www."; the pool key
    std::string scheme;     // "https" or "http"
    std::string rootTitle;
    std::string fallbackTitle;
    std::optional<std::string> iconName;
    bool isFromHistory = false;
    bool isFromBookmark = false;
    int64_t visitCount = 0;
    double latestTimestamp = 0;  // since 1970

    // Kept with the candidate so that a keystroke does not lower-case or count again.
    std::string rootTitleLowercased;
    size_t bareHostCharacterCount = 0;

    std::string canonicalURL() const { return scheme + "://" + authority; }
    OmniboxSuggestionSource source() const { return omniboxSuggestionSource(isFromHistory, isFromBookmark); }
    // rootTitle, else fallbackTitle, unless it only repeats the authority or bare host; else "".
    std::string displaySubtitle() const;
};

struct AggregatedFullLinkCandidate {
    std::string id;             // of the first entry seen for the page
    std::string normalizedKey;  // the pool key
    std::string url;            // trimmed, user information removed, in its own letter case
    std::string title;
    std::string rawHost;
    std::string bareHost;
    bool isRootHostURL = false;
    std::optional<std::string> iconName;
    bool isFromHistory = false;
    bool isFromBookmark = false;
    int64_t visitCount = 0;
    double latestTimestamp = 0;  // since 1970

    // Matching forms kept with the candidate: the lower-cased address, it without scheme, that
    // without "www." (both views into urlLowercased), and the lower-cased title.
    std::string urlLowercased;
    std::string titleLowercased;
    size_t schemeLength = 0;
    size_t wwwLength = 0;
    size_t urlCharacterCount = 0;

    OmniboxSuggestionKind kind() const {
        return isFromBookmark ? OmniboxSuggestionKind::bookmark : OmniboxSuggestionKind::history;
    }
    OmniboxSuggestionSource source() const { return omniboxSuggestionSource(isFromHistory, isFromBookmark); }
};

struct OmniboxCandidatePools {
    std::vector<AggregatedHostCandidate> hosts;          // order carries no meaning
    std::vector<AggregatedFullLinkCandidate> fullLinks;  // order carries no meaning
};

}  // namespace ostrel
