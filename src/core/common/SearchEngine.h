#pragma once
// The web-search services that turn typed text into a search.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Order matters: it is the order of the engine picker.
enum class SearchEngine { bing, google, baidu, duckDuckGo };

struct SearchEngines {
    // "Bing", "Google", "Baidu", "DuckDuckGo": stored form, sync form and the name shown.
    static std::string rawValue(SearchEngine engine);
    static std::string id(SearchEngine engine) { return rawValue(engine); }
    static std::string title(SearchEngine engine) { return rawValue(engine); }
    // Exact, case-sensitive match of a raw value.
    static std::optional<SearchEngine> fromRawValue(std::string_view text);
    // Lenient: trims Unicode white space and line breaks, then matches exactly, then ignoring case.
    static std::optional<SearchEngine> from(std::string_view text);
    static const std::vector<SearchEngine>& allCases();

    // The search address for the query; nullopt when the query is not valid UTF-8.
    static std::optional<std::string> searchURL(SearchEngine engine, std::string_view query);
    // "https://<host><path>?<key>=" without the query.
    static std::string searchURLPrefix(SearchEngine engine);
};

// Encoded as the raw value; decoding throws nlohmann::json::exception for anything else.
void to_json(nlohmann::json& j, const SearchEngine& engine);
void from_json(const nlohmann::json& j, SearchEngine& engine);

}  // namespace ostrel
