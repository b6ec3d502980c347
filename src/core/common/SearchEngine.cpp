/*
 * Maps each search engine to its stored name and query address, and builds the address for typed
 * text. One name serves both directions: the lookups walk allCases() and compare with rawValue(),
 * so an engine absent from that list could be written but never read back. JSON decoding uses the
 * exact lookup and throws on a miss, while from() also forgives outer white space and letter case.
 */
#include "core/common/SearchEngine.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

// Folds A to Z only, independent of locale; bytes of non-ASCII text must be identical.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string SearchEngines::rawValue(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::bing: return "Bing";
        case SearchEngine::google: return "Google";
        case SearchEngine::baidu: return "Baidu";
        case SearchEngine::duckDuckGo: return "DuckDuckGo";
    }
    // Reached only by a value outside the enum, such as one made by a cast; it counts as Bing here
    // and in searchURLPrefix().
    return "Bing";
}

const std::vector<SearchEngine>& SearchEngines::allCases() {
    static const std::vector<SearchEngine> cases{SearchEngine::bing, SearchEngine::google, SearchEngine::baidu,
                                                 SearchEngine::duckDuckGo};
    return cases;
}

std::optional<SearchEngine> SearchEngines::fromRawValue(std::string_view text) {
    for (SearchEngine e : allCases()) {
        if (rawValue(e) == text) return e;
    }
    return std::nullopt;
}

std::optional<SearchEngine> SearchEngines::from(std::string_view text) {
    std::string_view trimmed = text::trimWhitespaceAndNewlines(text);
    if (auto exact = fromRawValue(trimmed)) return exact;
    for (SearchEngine e : allCases()) {
        if (equalsIgnoringASCIICase(rawValue(e), trimmed)) return e;
    }
    return std::nullopt;
}

std::string SearchEngines::searchURLPrefix(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::bing: return "https://www.bing.com/search?q=";
        case SearchEngine::google: return "https://www.google.com/search?q=";
        case SearchEngine::baidu: return "https://www.baidu.com/s?wd=";
        case SearchEngine::duckDuckGo: return "https://duckduckgo.com/?q=";
    }
    return "https://www.bing.com/search?q=";
}

// Also gives nullopt when the finished address does not parse as absolute;
// URLPolicy::normalizeAddress() then uses its own fallback prefix.
std::optional<std::string> SearchEngines::searchURL(SearchEngine engine, std::string_view query) {
    if (!text::isValidUTF8(query)) return std::nullopt;
    // The whole query is one value: "&", "=", "+", "#" must not split it or end it early.
    std::string address = searchURLPrefix(engine) + percentEncodeComponent(query);
    if (!Url::parseAbsolute(address)) return std::nullopt;
    return address;
}

void to_json(nlohmann::json& j, const SearchEngine& engine) { j = SearchEngines::rawValue(engine); }

void from_json(const nlohmann::json& j, SearchEngine& engine) {
    // get() throws by itself when the JSON value is not a string, so either failure leaves engine
    // unchanged.
    auto value = SearchEngines::fromRawValue(j.get<std::string>());
    if (!value) throw nlohmann::json::other_error::create(501, "unknown search engine", &j);
    engine = *value;
}

}  // namespace ostrel
