#pragma once
// What the address field suggests, completes and opens for typed text, ranked from the history and
// the bookmarks. Pure apart from the memo of aggregated candidates, which is safe on any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/SearchEngine.h"
#include "core/library/LibraryRecords.h"
#include "core/omnibox/OmniboxCandidates.h"
#include "core/omnibox/OmniboxSuggestion.h"

namespace ostrel {

struct OmniboxSuggestionPolicy {
    static constexpr int defaultMaxSuggestions = 8;
    static constexpr int maxHostReserveWhenFullLinksExist = 5;

    // At most maxCount rows: sites first, then pages, each in rank order, then the search row when
    // asked for and a row is still free. Empty for blank text or a maxCount of 0 or less.
    static std::vector<OmniboxSuggestion> suggestions(std::string_view text, const std::vector<HistoryEntry>& history,
                                                      const std::vector<BookmarkEntry>& bookmarks,
                                                      SearchEngine searchEngine, bool includeSearchSuggestion,
                                                      int maxCount);

    // The typed text exactly as typed followed by at least one more character, or nullopt.
    static std::optional<std::string> inlineCompletion(std::string_view text,
                                                       const std::vector<OmniboxSuggestion>& suggestions);
    // Ranks (no search row, defaultMaxSuggestions rows) and completes from those rows.
    static std::optional<std::string> inlineCompletion(std::string_view text, const std::vector<HistoryEntry>& history,
                                                       const std::vector<BookmarkEntry>& bookmarks);

    // The string a submission opens: the selected row's address while the text still matches it,
    // else the address of a listed site the text names, else the trimmed text ("" when blank).
    // A selectedIndex outside the rows (-1 included) means no selection.
    static std::string resolveSubmissionTarget(std::string_view text, const std::vector<OmniboxSuggestion>& suggestions,
                                               int selectedIndex);

    // One candidate's score against the needles: the trimmed text lower-cased, that without
    // "http://" or "https://", and that without "www." (the host needle when nothing is left).
    // nullopt when the candidate matches nothing and is not offered.
    static std::optional<int64_t> scoreHostCandidate(const AggregatedHostCandidate& site, std::string_view rawNeedle,
                                                     std::string_view hostNeedle, std::string_view bareNeedle);
    static std::optional<int64_t> scoreFullLinkCandidate(const AggregatedFullLinkCandidate& page,
                                                         std::string_view rawNeedle, std::string_view hostNeedle,
                                                         std::string_view bareNeedle, bool queryHasPath);

    // Address text steps shared with the views.
    static std::optional<std::string> extractExplicitScheme(std::string_view text);  // "https", "http"
    static std::string stripScheme(std::string_view text);
    static std::string stripWWW(std::string_view text);
    static std::optional<std::string> extractAuthority(std::string_view text);
    static bool isRootHostURL(std::string_view text);

    // The two candidate pools of the lists, memoised: while no entry changes in any field the
    // aggregation reads, the same pools are returned without aggregating again.
    static std::shared_ptr<const OmniboxCandidatePools> aggregateCandidates(
        const std::vector<HistoryEntry>& history, const std::vector<BookmarkEntry>& bookmarks);
    // The aggregation itself, without the memo.
    static OmniboxCandidatePools buildCandidatePools(const std::vector<HistoryEntry>& history,
                                                     const std::vector<BookmarkEntry>& bookmarks);
};

}  // namespace ostrel
