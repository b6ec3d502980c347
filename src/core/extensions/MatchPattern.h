#pragma once
// Chrome's match patterns (<scheme>://<host>[:<port>]<path> or <all_urls>) and the "*"/"?" URL globs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

class MatchPattern {
public:
    static std::optional<MatchPattern> parse(std::string_view text);
    static bool isValid(std::string_view text) { return parse(text).has_value(); }

    bool matches(std::string_view url) const;
    bool matchesAllHosts() const {
        return allURLs_ || (host_.empty() && !subdomains_ && schemes_ != std::vector<std::string>{"file"});
    }
    // "" for <all_urls>, "*" and file patterns.
    const std::string& host() const { return host_; }
    std::string displayHost() const { return subdomains_ ? "*." + host_ : host_; }
    const std::string& text() const { return text_; }

    // {schemes, host, subdomains, port, path} for the page-side matcher.
    nlohmann::json compiled() const;

private:
    std::string text_;
    std::vector<std::string> schemes_;
    std::string host_;         // lower-cased; "" = any host
    bool subdomains_ = false;  // "*.host"
    std::optional<int> port_;  // nullopt = any port
    std::string path_;
    bool allURLs_ = false;
};

// "*" any run, "?" one character, over the whole text.
bool globMatches(std::string_view pattern, std::string_view text);
// The URL a pattern or glob is matched against: scheme://host[:port]/path?query, without the fragment.
std::string urlWithoutFragment(std::string_view url);

// Whether a content script (or userscript) with these lists runs on the URL.
bool contentScriptMatches(const std::vector<std::string>& matches, const std::vector<std::string>& excludeMatches,
                          const std::vector<std::string>& includeGlobs, const std::vector<std::string>& excludeGlobs,
                          std::string_view url);

}  // namespace ostrel
