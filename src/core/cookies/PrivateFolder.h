#pragma once
// The SessionCookies folder holds cookies and sessionStorage: only the user may even list it, also
// when an older run left it wider open.
#include "core/foundation/FileIO.h"

#include <sys/stat.h>

#include <filesystem>

namespace ostrel {

inline bool ensurePrivateFolder(const std::filesystem::path& dir) {
    if (!fileio::ensureDirectory(dir, fileio::kPrivateDirectoryMode)) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    if ((st.st_mode & 07777) != fileio::kPrivateDirectoryMode)
        return ::chmod(dir.c_str(), fileio::kPrivateDirectoryMode) == 0;
    return true;
}

}  // namespace ostrel
