#pragma once
// The browser's folders, after the XDG base-directory rules (the same answers GLib gives).
#include <filesystem>

namespace ostrel::paths {

namespace fs = std::filesystem;

inline constexpr const char* kAppFolderName = "OstrelBrowserMac";

fs::path homeDirectory();
fs::path userDataDirectory();    // $XDG_DATA_HOME or ~/.local/share
fs::path userCacheDirectory();   // $XDG_CACHE_HOME or ~/.cache
fs::path userConfigDirectory();  // $XDG_CONFIG_HOME or ~/.config

// "Application Support": $XDG_DATA_HOME/OstrelBrowserMac
fs::path applicationSupportDirectory();
// "Caches": $XDG_CACHE_HOME/OstrelBrowserMac
fs::path cachesDirectory();
// Where the preferences domain lives: $XDG_CONFIG_HOME/OstrelBrowserMac
fs::path preferencesDirectory();

// The platform layer sets the user's Downloads folder at start-up (it knows xdg-user-dirs);
// until then ~/Downloads.
fs::path downloadsDirectory();
void setDownloadsDirectory(const fs::path& dir);

// Page scripts, rule lists and images: $OSTREL_RESOURCE_DIR, else the folder the build names.
fs::path resourceDirectory();

}  // namespace ostrel::paths
