/*
 * Answers requests for files inside installed extensions and decides who may load or navigate to
 * them. A request is split into id and path, the id is looked up in the manager, and the requester
 * must be the extension itself or a page its manifest admits. Work is divided in two: prepare
 * makes every decision that needs the manager and returns a function that only reads the disk and
 * builds the response. HTML files also get the bootstrap script, a page token for the message
 * bridge and a content security policy whose nonce admits that script. pageMayNavigate applies the
 * same access rules to navigations, and prepare relies on it having been asked first.
 */
#include "core/extensions/ExtensionSchemeHandler.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionPaths.h"
#include "core/extensions/MatchPattern.h"
#include "core/foundation/Bytes.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Url.h"

#include <algorithm>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

URLSchemeResponse text(int status, std::string body) {
    URLSchemeResponse r;
    r.status = status;
    r.mimeType = "text/plain";
    r.body = std::move(body);
    r.headers["X-Content-Type-Options"] = "nosniff";
    r.headers["Cache-Control"] = "no-cache";
    return r;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The id must already be lower case, as splitExtensionURL delivers it. The slash after it matters:
// without it, id "abc" would also match an address of "abcd".
bool fromSameExtension(const std::string& url, const std::string& id) {
    return lower(url).rfind(std::string(ExtensionSchemeHandler::kScheme) + "://" + id + "/", 0) == 0;
}

struct Target {
    std::string id;
    std::string rawPath;  // before decoding, without query and fragment
};

// Scheme and id are compared in lower case while the path keeps its own: host "ABC" with
// "/js/A.js?v=1#x" gives id "abc" and rawPath "js/A.js". Another scheme gives nullopt; a missing
// id gives a Target with an empty id, which callers must handle.
std::optional<Target> splitExtensionURL(const std::string& url) {
    const std::string prefix = std::string(ExtensionSchemeHandler::kScheme) + "://";
    if (lower(url.substr(0, prefix.size())) != prefix) return std::nullopt;
    std::string rest = url.substr(prefix.size());
    auto slash = rest.find('/');
    Target t;
    // npos is the largest size_t, so min picks whichever delimiter is present, and the whole rest
    // if there is none.
    t.id = lower(rest.substr(0, std::min(slash, rest.find_first_of("?#"))));
    t.rawPath = slash == std::string::npos ? "" : rest.substr(slash + 1);
    t.rawPath = t.rawPath.substr(0, t.rawPath.find_first_of("?#"));
    return t;
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Path and page must be accepted by the same manifest entry; a path allowed by one entry and a
// page allowed by another do not add up to access.
bool webAccessible(const InstalledExtension& item, const std::string& path, const std::string& pageURL) {
    for (const auto& w : item.manifest.webAccessibleResources) {
        bool pathOK =
            std::any_of(w.resources.begin(), w.resources.end(), [&](const auto& g) { return globMatches(g, path); });
        bool pageOK = w.allPages || std::any_of(w.matches.begin(), w.matches.end(), [&](const auto& m) {
                          auto pattern = MatchPattern::parse(m);
                          return pattern && pattern->matches(pageURL);
                      });
        if (pathOK && pageOK) return true;
    }
    return false;
}

// Decoding comes first, so an encoded leading slash is stripped as well: "%2Fa.js" becomes "a.js".
// An empty path stands for the popup page, and stays empty if the extension has none.
std::string normalizedPath(const InstalledExtension& item, const std::string& rawPath) {
    std::string path = percentDecode(rawPath);
    if (path.empty()) path = item.effectivePopupRelativePath().value_or("");
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    return path;
}

}  // namespace

// Looks at the text after the last dot, in any case. The result also decides in prepare whether a
// file is treated as HTML, so a new HTML extension added here gets the bootstrap and the policy
// too.
std::string ExtensionSchemeHandler::mimeTypeFor(const std::string& path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : lower(path.substr(dot + 1));
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},     {"json", "application/json"}, {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},  {"gif", "image/gif"},         {"svg", "image/svg+xml"},     {"webp", "image/webp"},
        {"ico", "image/x-icon"}, {"woff2", "font/woff2"},      {"wasm", "application/wasm"}, {"txt", "text/plain"}};
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

// Puts the script right after the opening head tag, else after the opening html tag, else in front
// of everything, so that it comes before the scripts in the page's head. Offsets found in the
// lower-case copy are used on the original, which works because lowering goes byte by byte and
// keeps the length.
std::string ExtensionSchemeHandler::insertBootstrap(const std::string& html, const std::string& script) {
    std::string l = lower(html);
    for (const char* tag : {"<head", "<html"}) {
        size_t at = 0;
        while ((at = l.find(tag, at)) != std::string::npos) {
            char next = at + std::strlen(tag) < l.size() ? l[at + std::strlen(tag)] : '\0';
            // The character after the name must end it; otherwise a "header" element would be
            // taken for "head".
            if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
                auto close = l.find('>', at);
                if (close == std::string::npos) break;
                return html.substr(0, close + 1) + script + html.substr(close + 1);
            }
            at += 1;
        }
    }
    return script + html;
}

// Addresses outside the extension scheme are not judged here and pass. Otherwise the source must
// be a page of the same extension, or one that the manifest of an enabled extension lets reach
// this path.
bool ExtensionSchemeHandler::pageMayNavigate(const ExtensionManager& manager, const std::string& url,
                                             const std::string& sourceURL) {
    auto target = splitExtensionURL(url);
    if (!target) return true;
    if (!target->id.empty() && fromSameExtension(sourceURL, target->id)) return true;
    auto item = extensionid::isValid(target->id) ? manager.extensionItem(target->id) : std::nullopt;
    if (!item || !item->isEnabled) return false;
    return webAccessible(*item, normalizedPath(*item, target->rawPath), sourceURL);
}

std::function<URLSchemeResponse()> ExtensionSchemeHandler::prepare(const URLSchemeRequest& request) {
    auto target = splitExtensionURL(request.url);
    if (!target || target->id.empty()) return [] { return text(400, "Invalid extension URL"); };
    const std::string id = target->id;
    auto item = extensionid::isValid(id) ? manager_->extensionItem(id) : std::nullopt;
    if (!item || !item->isEnabled) return [id] { return text(404, "Extension not found: " + id); };

    std::string path = normalizedPath(*item, target->rawPath);
    // Refused before the path is compared with any manifest pattern.
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return [] { return text(403, "Forbidden path"); };

    // Who asks: the extension's own contexts, or a page the manifest lets load this file. Without a
    // Referer, the view's own document counts when it is this extension's, and so does the document
    // the view is navigating to: navigations from other pages to it were refused before they started.
    bool own = fromSameExtension(request.referer, id) ||
               (request.referer.empty() && fromSameExtension(request.mainFrameURL, id) &&
                (fromSameExtension(request.documentURL, id) ||
                 withoutFragment(request.url) == withoutFragment(request.mainFrameURL)));
    bool accessible = webAccessible(*item, path, request.mainFrameURL);
    if (!own && !accessible) return [path] { return text(404, "Resource not found: " + path); };

    fs::path root = item->directoryPath;
    bool isHTML = mimeTypeFor(path) == "text/html";
    std::string scriptElement, csp;
    if (isHTML) {
        // Each response gets its own nonce, shared by the script element and the policy header; if
        // the two differed, the browser would block the bootstrap.
        std::string n = bytes::randomHex(16);
        std::string token = manager_->issuePageToken(request.webView, id);
        std::string boot = manager_->bootstrapFor(*item, ExtensionManager::kMainWorldChannel, "page", token);
        scriptElement = "<script nonce=\"" + n + "\">" + boot + "</script>";
        csp = "script-src 'self' 'nonce-" + n + "'; object-src 'self'";
        // A page that the manifest does not open to the requesting document may be framed only by
        // its own origin.
        if (!accessible) csp += "; frame-ancestors 'self'";
    }
    // Captures copies only and uses neither the manager nor the request, so it does not depend on
    // either still being alive when it runs.
    return [root, path, isHTML, scriptElement, csp] {
        if (path.empty()) return text(404, "Resource not found: " + path);
        auto resolved = extensionpaths::resolveInside(root, path);
        if (!resolved) return text(403, "Forbidden path");
        std::error_code ec;
        if (!fs::is_regular_file(*resolved, ec)) return text(404, "Resource not found: " + path);
        // The size is checked before reading, so an oversized file never fills memory. If the size
        // cannot be determined, file_size returns the largest possible value and the file is
        // refused as well.
        if (fs::file_size(*resolved, ec) > kMaxFileBytes) return text(403, "Forbidden path");
        auto bytes = fileio::readFile(*resolved);
        if (!bytes) return text(404, "Resource not found: " + path);
        URLSchemeResponse r;
        r.status = 200;
        r.mimeType = mimeTypeFor(path);
        r.headers["X-Content-Type-Options"] = "nosniff";
        r.headers["Cache-Control"] = "no-cache";
        if (isHTML) {
            r.body = insertBootstrap(*bytes, scriptElement);
            r.headers["Content-Security-Policy"] = csp;
        } else {
            r.body = std::move(*bytes);
        }
        return r;
    };
}

}  // namespace ostrel
