#pragma once
// The one wrapper over Boost.URL: "the platform's URL parser" for every rule that needs one.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class Url {
public:
    // Parses an absolute URL or a relative reference (RFC 3986); nullopt when it does not parse.
    // Like the platform parser it accepts "example.com" as a reference without a scheme.
    static std::optional<Url> parse(std::string_view text);
    // Only absolute URLs (with a scheme).
    static std::optional<Url> parseAbsolute(std::string_view text);
    // The reference resolved against an absolute base (RFC 3986 section 5, dot segments removed);
    // nullopt when the reference does not parse or the base has no scheme.
    static std::optional<Url> resolve(std::string_view reference, const Url& base);

    const std::string& absoluteString() const { return text_; }
    bool hasScheme() const { return !scheme_.empty(); }
    const std::string& scheme() const { return scheme_; }  // as written
    std::string lowercasedScheme() const;
    bool hasAuthority() const { return hasAuthority_; }
    // The host as written (brackets of an IPv6 literal removed), percent-decoded; "" when none.
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& path() const { return path_; }            // encoded, as written
    std::optional<std::string> query() const { return query_; }  // encoded, without "?"
    std::optional<std::string> fragment() const { return fragment_; }
    std::string lastPathComponent() const;  // decoded
    bool isFileURL() const;

    // The URL with the last path component removed (the containing folder of a file URL).
    std::string deletingLastPathComponent() const;

    bool operator==(const Url& o) const { return text_ == o.text_; }

private:
    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string host_;
    std::optional<int> port_;
    std::string user_;
    std::string password_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Percent-encodes everything but ALPHA / DIGIT / "-._~" (a form component).
std::string percentEncodeComponent(std::string_view text);
std::string percentDecode(std::string_view text);
// Decodes what reads the same decoded; keeps percent-encoded whatever could disguise an address:
// invalid UTF-8, controls, invisible and bidirectional formatting characters, spaces and line
// separators, private and unassigned code points, and delimiters ("/", "?", "#", "%") and their
// look-alikes.
std::string percentDecodeForDisplay(std::string_view text);

}  // namespace ostrel
