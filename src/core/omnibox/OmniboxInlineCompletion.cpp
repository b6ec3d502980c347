// What the address field completes inline, and what pressing Enter opens.
#include "core/foundation/TextTrim.h"
#include "core/omnibox/OmniboxAddressText.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

namespace ostrel {

using namespace omniboxtext;

namespace {

// Text that is empty, padded or holds a space is never completed.
bool isCompletable(std::string_view text) {
    return !text.empty() && text::trimWhitespaceAndNewlines(text).size() == text.size() &&
           text.find(' ') == std::string_view::npos;
}

// The texts a row may complete to, most preferred first, in the row's own letter case.
std::vector<std::string> completionForms(const OmniboxSuggestion& row) {
    std::string scheme(explicitScheme(row.url).value_or("https"));
    switch (row.kind) {
        case OmniboxSuggestionKind::host: {
            if (!hasPrefixIgnoringASCIICase(row.title, "www.")) {
                return {row.title, "www." + row.title, row.url, scheme + "://www." + row.title};
            }
            std::string withoutWWW = row.title.substr(4);
            return {withoutWWW, row.title, row.url, scheme + "://" + withoutWWW};
        }
        case OmniboxSuggestionKind::history:
        case OmniboxSuggestionKind::bookmark: {
            std::string_view s = stripScheme(row.url);
            std::string_view w = stripWWW(s);
            if (w.size() == s.size()) return {std::string(s), row.url};
            return {std::string(w), std::string(s), row.url, scheme + "://" + std::string(w)};
        }
        case OmniboxSuggestionKind::search: return {};
    }
    return {};
}

}  // namespace

std::optional<std::string> OmniboxSuggestionPolicy::inlineCompletion(
    std::string_view text, const std::vector<OmniboxSuggestion>& suggestions) {
    if (!isCompletable(text) || suggestions.empty()) return std::nullopt;
    std::string lowered = lowercased(text);
    bool queryHasPath = omniboxtext::stripScheme(lowered).find('/') != std::string_view::npos;
    bool hasHostRow = false;
    for (const auto& row : suggestions) hasHostRow = hasHostRow || row.kind == OmniboxSuggestionKind::host;
    size_t typedLength = characterCount(text);

    for (const auto& row : suggestions) {
        if (row.kind == OmniboxSuggestionKind::search) continue;
        // Without a path the listed sites alone complete the text.
        if (!queryHasPath && hasHostRow && row.kind != OmniboxSuggestionKind::host) continue;
        bool spellsOutAForm = false;
        for (const auto& form : completionForms(row)) {
            std::string formLowered = lowercased(form);
            if (formLowered.starts_with(lowered) && characterCount(form) > typedLength) {
                return std::string(text) + std::string(droppingCharacters(form, typedLength));
            }
            spellsOutAForm = spellsOutAForm || formLowered == lowered;
        }
        // A text that already names a listed site is not stretched to a later, longer one.
        if (row.kind == OmniboxSuggestionKind::host && !queryHasPath && spellsOutAForm) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> OmniboxSuggestionPolicy::inlineCompletion(std::string_view text,
                                                                     const std::vector<HistoryEntry>& history,
                                                                     const std::vector<BookmarkEntry>& bookmarks) {
    if (!isCompletable(text)) return std::nullopt;  // spares the ranking
    auto rows = suggestions(text, history, bookmarks, SearchEngine::bing, false, defaultMaxSuggestions);
    return inlineCompletion(text, rows);
}

std::string OmniboxSuggestionPolicy::resolveSubmissionTarget(std::string_view text,
                                                             const std::vector<OmniboxSuggestion>& suggestions,
                                                             int selectedIndex) {
    std::string_view t = text::trimWhitespaceAndNewlines(text);
    if (t.empty()) return {};
    if (selectedIndex >= 0 && static_cast<size_t>(selectedIndex) < suggestions.size()) {
        const auto& row = suggestions[static_cast<size_t>(selectedIndex)];
        // A selection the user has since typed over no longer counts.
        if (row.kind != OmniboxSuggestionKind::search &&
            (equalsIgnoringCase(t, row.completionText) || equalsIgnoringCase(t, row.title) ||
             equalsIgnoringCase(t, row.url)))
            return row.url;
    }
    for (const auto& row : suggestions) {
        if (row.kind != OmniboxSuggestionKind::host) continue;
        if (!equalsIgnoringCase(row.completionText, t) && !equalsIgnoringCase(row.title, t)) continue;
        if (auto scheme = explicitScheme(t)) {
            return std::string(*scheme) + "://" + omniboxtext::extractAuthority(row.url).value_or(row.title);
        }
        return row.url;
    }
    // A listed page spelled out (as inline completion writes it) opens with the scheme it was
    // visited over, not the one a bare address would get.
    for (const auto& row : suggestions) {
        if (row.kind == OmniboxSuggestionKind::host || row.kind == OmniboxSuggestionKind::search) continue;
        if (explicitScheme(t)) break;
        if (equalsIgnoringCase(row.completionText, t) || equalsIgnoringCase(stripScheme(row.url), t)) return row.url;
    }
    return std::string(t);
}

}  // namespace ostrel
