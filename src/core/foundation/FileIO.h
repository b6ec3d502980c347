#pragma once
// Whole-file reads and atomic whole-file writes (temporary file in the same folder, fsync, rename).
#include <filesystem>
#include <optional>
#include <string>
#include <cstdint>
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

// How many kept-aside copies one file may have: "<name>.corrupt", then "<name>.corrupt-2" up to
// "<name>.corrupt-<n>". Earlier copies are never replaced; with every name taken, the last is reused.
inline constexpr int kMaxAsideCopies = 10;

// Moves an unreadable file out of the way under the first free kept-aside name, so a bad read never
// turns into lost data when the store writes its file again. False when the file stays where it is.
bool moveAsideCorrupt(const fs::path& path);
// Keeps a copy of a file some of whose records could not be read under the first free kept-aside
// name, before the store's next rewrite drops them. The file itself stays.
bool copyAsideCorrupt(const fs::path& path);

struct BoundedRead {
    enum class Status { missing, read, unreadable, tooLarge } status = Status::missing;
    std::string bytes;  // when read
};
// Reads a file only when it is no larger than maxBytes (checked before reading anything).
BoundedRead readFileAtMost(const fs::path& path, uint64_t maxBytes);
// The most a store reads of a file of its own: far more than any writes, little enough that a damaged
// or foreign file cannot take the process's memory.
inline constexpr uint64_t kMaxStoreFileBytes = 32ull << 20;

// Whether a file name is one writeFileAtomically() uses for its temporary file; the target's name
// goes to *targetName.
bool isTemporaryFileName(const std::string& name, std::string* targetName = nullptr);
// Removes what an interrupted atomic write of target left beside it. Run before the store queues a
// write of its own.
void removeLeftoverTemporaryFiles(const fs::path& target);
// The same for every target in a folder the caller alone writes to.
void removeLeftoverTemporaryFilesIn(const fs::path& dir);

bool removeFile(const fs::path& path);
bool exists(const fs::path& path);

}  // namespace ostrel::fileio
