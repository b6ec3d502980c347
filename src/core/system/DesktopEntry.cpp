/*
 * Builds the launcher entry from the executable's path, parses entries to see which MIME types
 * they declare, and keeps a copy with its icons in the user's data folder. Locations::current
 * gathers the paths once, and the later functions work from that value alone. ensureWritten and
 * preferredEntry both ask installedCopy first, so a qualifying system copy takes precedence over
 * the user's own. Otherwise ensureWritten copies the icons, then compares the generated text with
 * the file on disk and writes only on a difference.
 */
#include "core/system/DesktopEntry.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/TextTrim.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace ostrel::desktop_entry {

namespace fs = std::filesystem;
using namespace fileio;

const std::vector<std::string>& requiredContentTypes() {
    static const std::vector<std::string> types{"x-scheme-handler/http", "x-scheme-handler/https", "text/html",
                                                "application/xhtml+xml"};
    return types;
}

// Works in two passes, so one backslash in the argument becomes two in the quoting pass and four
// in the output. A "$" inside quotes ends up with two backslashes before it.
std::string escapeExecArgument(std::string_view argument) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted too, since without the quotes it would vanish from the command
    // line. "%" is not in the reserved set: "a%b" becomes "a%%b" and stays unquoted.
    bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The string-value escapes come last: a reader undoes them before it unquotes.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string text(const fs::path& executable) {
    std::string mime;
    // Each type gets its own semicolon, the last one included, which is how the format ends a
    // list.
    for (const auto& type : requiredContentTypes()) mime += type + ";";
    // The " %u" field code is appended after the escaping; passed through escapeExecArgument it
    // would become "%%u", a literal percent sign instead of the address.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=Ostrel浏览器\n"
           "GenericName=网页浏览器\n"
           "Comment=浏览网页\n"
           "Exec=" +
           escapeExecArgument(executable.string()) +
           " %u\n"
           "Icon=" +
           std::string(kApplicationId) +
           "\n"
           "Terminal=false\n"
           "StartupNotify=true\n"
           "StartupWMClass=" +
           std::string(kApplicationId) +
           "\n"
           "Categories=Network;WebBrowser;\n"
           "MimeType=" +
           mime + "\n";
}

std::set<std::string> declaredMimeTypes(std::string_view entryText) {
    std::set<std::string> types;
    // Keys ahead of the first group header are ignored because this starts out false.
    bool inMainGroup = false;
    size_t start = 0;
    while (start < entryText.size()) {
        size_t end = entryText.find('\n', start);
        // A last line without a newline is still read; start then moves past the end and stops the
        // loop.
        if (end == std::string_view::npos) end = entryText.size();
        std::string_view line = text::trimWhitespaceAndNewlines(entryText.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches collection off again, so a MimeType key in an action
            // group does not count.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The key must match exactly, case included. Several such lines in the main group add up
        // in the same set.
        if (text::trimWhitespaceAndNewlines(line.substr(0, eq)) != "MimeType") continue;
        std::string_view value = line.substr(eq + 1);
        size_t p = 0;
        // The bound is <= so that the piece after the last semicolon is visited as well: "a;b"
        // gives a and b, while "a;b;" gives a third, empty piece that is dropped below.
        while (p <= value.size()) {
            size_t semi = value.find(';', p);
            if (semi == std::string_view::npos) semi = value.size();
            std::string item(text::trimWhitespaceAndNewlines(value.substr(p, semi - p)));
            // The cast to unsigned char matters: tolower is undefined for negative values, which a
            // plain char can hold for non-ASCII bytes.
            for (char& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!item.empty()) types.insert(item);
            p = semi + 1;
        }
    }
    return types;
}

// Extra types do no harm, but a single missing one disqualifies the entry.
bool qualifiesAsDefaultBrowser(std::string_view entryText) {
    auto declared = declaredMimeTypes(entryText);
    for (const auto& type : requiredContentTypes()) {
        if (!declared.count(type)) return false;
    }
    return true;
}

Locations Locations::current() {
    Locations where;
    where.userDataHome = paths::userDataDirectory();
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty gets the default folders, the same as an unset one.
    std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
    size_t p = 0;
    while (p <= list.size()) {
        size_t colon = list.find(':', p);
        if (colon == std::string::npos) colon = list.size();
        std::string dir = list.substr(p, colon - p);
        // Relative entries are invalid by the base-directory rules.
        if (!dir.empty() && dir.front() == '/') where.systemDataDirs.emplace_back(dir);
        p = colon + 1;
    }
    // If the link can't be read, executable stays empty and ensureWritten later refuses to write
    // an entry.
    std::error_code ec;
    where.executable = fs::read_symlink("/proc/self/exe", ec);
    where.iconSource = paths::resourceDirectory() / "icons" / "hicolor";
    return where;
}

fs::path Locations::userEntryPath() const { return userDataHome / "applications" / std::string(kDesktopId); }
fs::path Locations::userIconTheme() const { return userDataHome / "icons" / "hicolor"; }

// Folders are tried in their listed order. A copy that can't be read within 64 KiB or lacks a
// required type is passed over, and the search goes on.
fs::path installedCopy(const Locations& where) {
    for (const auto& dir : where.systemDataDirs) {
        fs::path candidate = dir / "applications" / std::string(kDesktopId);
        std::error_code ec;
        // The user's folder may also appear among the system folders. Without this skip our own
        // entry would pass for an installed copy, and ensureWritten would no longer refresh it
        // after the binary moved. A folder that doesn't exist compares as not equivalent and fails
        // at the read instead.
        if (fs::equivalent(dir, where.userDataHome, ec)) continue;
        auto content = readFileAtMost(candidate, 64 * 1024);
        if (content.status == BoundedRead::Status::read && qualifiesAsDefaultBrowser(content.bytes)) return candidate;
    }
    return {};
}

// The user path is returned whether or not a file exists there yet.
fs::path preferredEntry(const Locations& where) {
    fs::path installed = installedCopy(where);
    return installed.empty() ? where.userEntryPath() : installed;
}

namespace {

// Copies every size of the program's icon (files named after the application id) into the user's
// theme, under the same size folders.
bool installIcons(const Locations& where) {
    // No icon source means nothing to copy, which counts as success.
    if (where.iconSource.empty()) return true;
    bool ok = true, wrote = false;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the walk ends there
    // and the error makes the result false.
    for (auto it = fs::recursive_directory_iterator(where.iconSource, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().stem().string() != kApplicationId) continue;
        auto bytes = readFileAtMost(it->path(), 4 * 1024 * 1024);
        if (bytes.status != BoundedRead::Status::read) continue;
        // The path below the source is kept, so 48x48/apps/x.png lands in 48x48/apps of the user's
        // theme.
        fs::path target = where.userIconTheme() / fs::relative(it->path(), where.iconSource, ec);
        if (ec) return false;
        auto existing = readFileAtMost(target, 4 * 1024 * 1024);
        if (existing.status == BoundedRead::Status::read && existing.bytes == bytes.bytes) continue;
        // ok comes last in the chain so that one failed icon doesn't keep the following ones from
        // being written.
        ok = ensureDirectory(target.parent_path(), 0755) && writeFileAtomically(target, bytes.bytes, 0644) && ok;
        wrote = true;
    }
    // Icon caches look at the theme folder's time to notice a changed icon.
    std::error_code touched;
    // A separate error code is used, so failing to touch the folder doesn't turn a good copy into
    // a failure.
    if (wrote) fs::last_write_time(where.userIconTheme(), fs::file_time_type::clock::now(), touched);
    return ok && !ec;
}

}  // namespace

bool ensureWritten(const Locations& where) {
    // With a qualifying system copy neither the entry nor the icons are written for the user.
    if (!installedCopy(where).empty()) return true;
    // A relative path in Exec would depend on the launcher's working folder, so it is refused
    // before anything is written.
    if (where.executable.empty() || !where.executable.is_absolute()) return false;
    // The icon first: a launcher that sees the entry finds what it names.
    bool iconsWritten = installIcons(where);
    std::string wanted = text(where.executable);
    fs::path target = where.userEntryPath();
    auto existing = readFileAtMost(target, 64 * 1024);
    // An up-to-date entry still reports an icon failure. Below, the entry is likewise written even
    // when the icons failed, and the result is false.
    if (existing.status == BoundedRead::Status::read && existing.bytes == wanted) return iconsWritten;
    if (!ensureDirectory(target.parent_path(), 0755)) return false;
    return writeFileAtomically(target, wanted, 0644) && iconsWritten;
}

}  // namespace ostrel::desktop_entry
