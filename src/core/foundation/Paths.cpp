/*
 * Works out the user's folders from environment variables, with fallbacks under the home
 * directory, and creates none of them. Variables are read again on every call; the only stored
 * state is the Downloads folder, which a mutex guards.
 */
#include "core/foundation/Paths.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace ostrel::paths {

namespace {
std::mutex gMutex;
fs::path gDownloads;

fs::path fromEnvOr(const char* var, const char* fallbackUnderHome) {
    const char* v = std::getenv(var);
    // An unset, empty or relative value falls back, as the XDG rules ask: XDG_CACHE_HOME="cache"
    // still gives ~/.cache.
    if (v && *v && v[0] == '/') return fs::path(v);
    return homeDirectory() / fallbackUnderHome;
}
}  // namespace

fs::path homeDirectory() {
    const char* h = std::getenv("HOME");
    if (h && *h) return fs::path(h);
    // Without HOME the password database decides, and "/" is the last resort.
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path userDataDirectory() { return fromEnvOr("XDG_DATA_HOME", ".local/share"); }
fs::path userCacheDirectory() { return fromEnvOr("XDG_CACHE_HOME", ".cache"); }
fs::path userConfigDirectory() { return fromEnvOr("XDG_CONFIG_HOME", ".config"); }

fs::path applicationSupportDirectory() { return userDataDirectory() / kAppFolderName; }
fs::path cachesDirectory() { return userCacheDirectory() / kAppFolderName; }
fs::path preferencesDirectory() { return userConfigDirectory() / kAppFolderName; }

fs::path downloadsDirectory() {
    std::lock_guard lock(gMutex);
    // An empty path means not set, so passing one to setDownloadsDirectory() brings back
    // ~/Downloads.
    if (!gDownloads.empty()) return gDownloads;
    return homeDirectory() / "Downloads";
}

void setDownloadsDirectory(const fs::path& dir) {
    std::lock_guard lock(gMutex);
    gDownloads = dir;
}

fs::path resourceDirectory() {
    // The variable at run time beats the folder compiled in; with neither, the path is relative to
    // the working directory.
    if (const char* v = std::getenv("OSTREL_RESOURCE_DIR"); v && *v) return fs::path(v);
#ifdef OSTREL_RESOURCE_DIR
    return fs::path(OSTREL_RESOURCE_DIR);
#else
    return fs::path("resources");
#endif
}

}  // namespace ostrel::paths
