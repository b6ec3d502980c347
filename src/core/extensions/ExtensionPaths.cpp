/*
 * Turns a relative path from an extension into a canonical path below its directory in two stages:
 * lexical checks that need no disk, then a comparison of resolved paths that catches symlinks
 * leading out.
 */
#include "core/extensions/ExtensionPaths.h"

namespace ostrel::extensionpaths {

namespace fs = std::filesystem;

bool isSafeRelativePath(std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return false;
    if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= rel.size()) {
        auto end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        // Whole segments are compared, so "a..b/c" passes while "a/../b" is refused.
        if (rel.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
    // "././a.js" becomes "a.js"; a bare "./" becomes empty and is refused below.
    std::string_view rel = relative;
    while (!rel.empty() && rel.substr(0, 2) == "./") rel.remove_prefix(2);
    if (!isSafeRelativePath(rel)) return std::nullopt;
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path candidate = fs::weakly_canonical(canonicalRoot / fs::path(std::string(rel)), ec);
    if (ec) return std::nullopt;
    auto r = canonicalRoot.native();
    auto c = candidate.native();
    // The slash test keeps "/x/ab" from counting as inside "/x/a"; the size test refuses the root
    // itself.
    if (c.size() <= r.size() || c.compare(0, r.size(), r) != 0 || c[r.size()] != '/') return std::nullopt;
    return candidate;
}

}  // namespace ostrel::extensionpaths
