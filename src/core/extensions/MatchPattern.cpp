/*
 * Parses match patterns into scheme list, host, port and path, and tests URLs against them.
 * MatchPattern::parse does the validation once, so matches can compare the stored parts without
 * rechecking them, ending with globMatches on the path and query. contentScriptMatches combines
 * patterns, which look at URL parts, with globs, which run over the whole URL text minus its
 * fragment. Hosts are lower-cased on both sides before they are compared.
 */
#include "core/extensions/MatchPattern.h"

#include "core/foundation/Url.h"

#include <algorithm>

namespace ostrel {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Non-ASCII bytes are refused before isalnum sees them, so the result for them doesn't depend on
// the locale. An empty host passes, which is why the caller tests for that itself.
bool validHostChars(std::string_view h) {
    for (unsigned char c : h) {
        if (c >= 0x80) return false;
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}

std::optional<int> defaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

}  // namespace

// Walks both strings once and remembers the latest star, so no recursion is needed. With "/a*c"
// and "/abcc", the star first takes nothing, then "b"; the pattern ends at the first "c" with text
// left over, so the star grows to "bc" and the last "c" completes the match.
bool globMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            // Retrying from the latest star alone is enough, since it can absorb whatever an
            // earlier star would have taken. This keeps the worst case near pattern length times
            // text length.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string urlWithoutFragment(std::string_view url) {
    auto hash = url.find('#');
    return std::string(url.substr(0, hash));
}

std::optional<MatchPattern> MatchPattern::parse(std::string_view text) {
    MatchPattern m;
    m.text_ = std::string(text);
    // This form covers ws and wss as well, while a "*" scheme below stands for http and https
    // only.
    if (text == "<all_urls>") {
        m.allURLs_ = true;
        m.schemes_ = {"http", "https", "ws", "wss"};
        m.path_ = "/*";
        return m;
    }
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string scheme(text.substr(0, sep));
    if (scheme == "*") m.schemes_ = {"http", "https"};
    else if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "file")
        m.schemes_ = {scheme};
    else return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    m.path_ = std::string(rest.substr(slash));
    if (scheme == "file") {
        if (!authority.empty()) return std::nullopt;
        return m;
    }
    if (authority.empty()) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" splits into host "[::1]" and port "8080".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
        std::string_view inside = host.substr(1, host.size() - 2);
        if (inside.empty()) return std::nullopt;
        for (unsigned char c : inside)
            if (!(std::isxdigit(c) || c == ':' || c == '.')) return std::nullopt;
        m.host_ = lower(host);
    } else {
        auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host == "*") {
            m.host_.clear();
        } else {
            // "*.example.com" is stored as "example.com" plus the flag. A star left anywhere else
            // in the host makes the pattern invalid.
            if (host.substr(0, 2) == "*.") {
                m.subdomains_ = true;
                host = host.substr(2);
            }
            if (host.empty() || host.find('*') != std::string_view::npos || !validHostChars(host)) return std::nullopt;
            if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
                return std::nullopt;
            m.host_ = lower(host);
        }
    }
    if (!port.empty() && port != "*") {
        // Five digits at most keeps stoi from overflowing; the range test then refuses values such
        // as 70000.
        if (port.size() > 5) return std::nullopt;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        int n = std::stoi(std::string(port));
        if (n > 65535) return std::nullopt;
        m.port_ = n;
    }
    return m;
}

bool MatchPattern::matches(std::string_view url) const {
    auto parsed = Url::parseAbsolute(url);
    if (!parsed) return false;
    std::string scheme = parsed->lowercasedScheme();
    // File patterns parse successfully, yet they match nothing because of this return.
    if (scheme == "file") return false;  // no file-access switch
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return false;
    if (!parsed->hasAuthority()) return false;
    std::string host = lower(parsed->host());
    if (host.empty()) return false;
    // Stored IPv6 hosts keep their brackets, so a host with a colon gets them before the
    // comparison.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (!host_.empty()) {
        // The bare host matches even with subdomains set. The dot test stops lookalikes: for
        // "example.com" (11 characters), "notexample.com" (14) has "t" at index 2 and fails, while
        // "a.example.com" (13) has the dot at index 1.
        bool ok = host == host_ || (subdomains_ && host.size() > host_.size() &&
                                    host.compare(host.size() - host_.size(), host_.size(), host_) == 0 &&
                                    host[host.size() - host_.size() - 1] == '.');
        if (!ok) return false;
    }
    if (port_) {
        // A pattern with port 443 thus matches an https URL that names no port.
        auto effective = parsed->port() ? parsed->port() : defaultPort(scheme);
        if (effective != port_) return false;
    }
    std::string path = parsed->path().empty() ? "/" : parsed->path();
    if (auto q = parsed->query(); q && !q->empty()) path += "?" + *q;
    return globMatches(path_, path);
}

nlohmann::json MatchPattern::compiled() const {
    return {{"schemes", schemes_},
            {"host", host_},
            {"subdomains", subdomains_},
            {"port", port_ ? nlohmann::json(*port_) : nlohmann::json(nullptr)},
            {"path", path_}};
}

// A URL must hit at least one match pattern and, if include globs are given, one of those too; a
// hit in either exclude list then overrules both. Patterns that don't parse are skipped, so a
// broken exclude pattern excludes nothing.
bool contentScriptMatches(const std::vector<std::string>& matches, const std::vector<std::string>& excludeMatches,
                          const std::vector<std::string>& includeGlobs, const std::vector<std::string>& excludeGlobs,
                          std::string_view url) {
    bool matched = false;
    for (const auto& p : matches) {
        auto m = MatchPattern::parse(p);
        if (m && m->matches(url)) {
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    std::string bare = urlWithoutFragment(url);
    if (!includeGlobs.empty() &&
        std::none_of(includeGlobs.begin(), includeGlobs.end(), [&](const auto& g) { return globMatches(g, bare); }))
        return false;
    for (const auto& p : excludeMatches) {
        auto m = MatchPattern::parse(p);
        if (m && m->matches(url)) return false;
    }
    for (const auto& g : excludeGlobs)
        if (globMatches(g, bare)) return false;
    return true;
}

}  // namespace ostrel
