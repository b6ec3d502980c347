#pragma once
// The file-system steps of a download, all without following symbolic links: an existence test
// (lstat), and moving a finished file into place without ever replacing what is there.
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::downloadfiles {

// The engine writes a download beside its destination, in "<destination>" + this, until it is done.
inline constexpr const char* kEngineFileSuffix = ".wkdownload";

// True when any item (file, folder, symbolic link, even a dangling one) has this name.
bool itemExists(const std::string& path);
// The size of the item itself (a link is not followed); nullopt when it cannot be read.
std::optional<int64_t> itemSize(const std::string& path);

enum class MoveResult { moved, destinationTaken, failed };
// Renames from -> to only when nothing is at `to` (renameat2 RENAME_NOREPLACE, or link + unlink
// where the file system lacks it).
MoveResult moveWithoutReplacing(const std::string& from, const std::string& to);

// The engine reserves a download's destination with an empty file and, once done, renames its own
// file (see kEngineFileSuffix) over it. On ext4 a rename over an existing file first waits for
// the whole new file to reach the disk, most of a second for a large download; onto a free name it
// is instant. Removes the empty reservation while the engine still writes, and never a download
// the engine has already finished, whichever comes first.
void releaseEngineReservation(const std::string& destination);

// Removes a partial download the browser created itself, and the engine's file beside it; never a
// folder.
void removeOwnFile(const std::string& path);

}  // namespace ostrel::downloadfiles
