#include "core/foundation/Url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

namespace ostrel {

namespace {
}

std::optional<Url> Url::parse(std::string_view text) {
    auto r = boost::urls::parse_uri_reference(text);
    if (!r) return std::nullopt;
    const auto& v = *r;
    Url u;
    u.text_ = std::string(text);
    u.scheme_ = std::string(v.scheme());
    u.hasAuthority_ = v.has_authority();
    if (v.has_authority()) {
        if (v.host_type() == boost::urls::host_type::ipv6) {
            u.host_ = std::string(v.host_address());
        } else {
            u.host_ = std::string(v.host());
        }
        if (v.has_port() && !v.port().empty()) {
            try {
                u.port_ = std::stoi(std::string(v.port()));
            } catch (...) {
                return std::nullopt;
            }
        }
        if (v.has_userinfo()) {
            u.user_ = std::string(v.user());
            u.password_ = std::string(v.password());
        }
    }
    u.path_ = std::string(v.encoded_path());
    if (v.has_query()) u.query_ = std::string(v.encoded_query());
    if (v.has_fragment()) u.fragment_ = std::string(v.encoded_fragment());
    return u;
}

std::optional<Url> Url::parseAbsolute(std::string_view text) {
    auto u = parse(text);
    if (!u || !u->hasScheme()) return std::nullopt;
    return u;
}

std::optional<Url> Url::resolve(std::string_view reference, const Url& base) {
    auto b = boost::urls::parse_uri(base.absoluteString());
    auto r = boost::urls::parse_uri_reference(reference);
    if (!b || !r) return std::nullopt;
    boost::urls::url dest;
    if (!boost::urls::resolve(*b, *r, dest)) return std::nullopt;
    return parse(dest.buffer());
}

std::string Url::lowercasedScheme() const {
    std::string s = scheme_;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Url::lastPathComponent() const {
    std::string p = path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() && p == "/") return "/";
    return percentDecode(last);
}

bool Url::isFileURL() const { return lowercasedScheme() == "file"; }

std::string Url::deletingLastPathComponent() const {
    auto pathPos = text_.find(path_, scheme_.size());
    if (path_.empty() || pathPos == std::string::npos) return text_;
    std::string p = path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    return text_.substr(0, pathPos) + folder;
}

std::string percentEncodeComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // ASCII letters and digits only: the C library's classes follow the locale.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int a = hexval(text[i + 1]), b = hexval(text[i + 2]);
            if (a >= 0 && b >= 0) {
                out.push_back(static_cast<char>(a * 16 + b));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace ostrel
