#pragma once
// Whole-file reads and atomic whole-file writes (temporary file in the same folder, fsync, rename).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ostrel::fileio {

namespace fs = std::filesystem;

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirectoryMode = 0700;

// Creates the folder and any missing parents with the given mode; true when it exists afterwards.
bool ensureDirectory(const fs::path& dir, mode_t mode = kPrivateDirectoryMode);

// nullopt when the file is missing or cannot be read.
std::optional<std::string> readFile(const fs::path& path);

// Writes the bytes to a temporary file beside the target, syncs it and renames it over the target.
// The parent folder is created (0700) when missing. False when any step fails; the target is then
// left as it was.
bool writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode = kPrivateFileMode);

// Moves an unreadable file out of the way as "<name>.corrupt" (replacing an older one), so a bad read
// never turns into lost data when the store writes its file again.
bool moveAsideCorrupt(const fs::path& path);

bool removeFile(const fs::path& path);
bool exists(const fs::path& path);

}  // namespace ostrel::fileio
