#pragma once
// The browser's desktop entry: how it is written (from our own executable, Exec quoted and escaped
// as the Desktop Entry specification asks) and whether an installed one declares what a default
// browser must handle. The entry, the window's class and the icon all go by the application id, so a
// dock ties the window to its launcher.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::desktop_entry {

inline constexpr std::string_view kApplicationId = "com.tamsvik.ostrelbrowser.mac";
inline constexpr std::string_view kDesktopId = "com.tamsvik.ostrelbrowser.mac.desktop";
// The four types a default browser answers for, in the order they are requested.
const std::vector<std::string>& requiredContentTypes();

// One Exec argument: quoted when it holds a reserved character (with ", `, $ and \ escaped inside
// the quotes), "%" doubled, then the string-value escapes (\\, \n, \t, \r) applied on top.
std::string escapeExecArgument(std::string_view argument);

// The whole entry for the executable at `executable`.
std::string text(const std::filesystem::path& executable);

// The MIME types listed under MimeType= of the [Desktop Entry] group, trimmed, lower-cased.
std::set<std::string> declaredMimeTypes(std::string_view entryText);
bool qualifiesAsDefaultBrowser(std::string_view entryText);

// Where things are. Only system data folders ($XDG_DATA_DIRS) hold an installed copy; the user's
// data folder holds the one we write ourselves.
struct Locations {
    std::filesystem::path userDataHome;
    std::vector<std::filesystem::path> systemDataDirs;
    std::filesystem::path executable;  // our own binary, symlinks resolved
    std::filesystem::path iconSource;  // a hicolor tree holding the program's icon in several sizes

    // From the environment, /proc/self/exe and the resource folder.
    static Locations current();
    std::filesystem::path userEntryPath() const;
    std::filesystem::path userIconTheme() const;  // $XDG_DATA_HOME/icons/hicolor
};

// The first system copy that qualifies, or empty.
std::filesystem::path installedCopy(const Locations& where);
// The entry to propose: the installed copy when it qualifies, else the one in the user's folder.
std::filesystem::path preferredEntry(const Locations& where);
// Writes the user entry, and the icon it names into the user's hicolor theme, unless an installed copy
// qualifies; rewrites a file only when its content differs (a moved binary gets a fresh Exec line).
// False when a write failed.
bool ensureWritten(const Locations& where);

}  // namespace ostrel::desktop_entry
