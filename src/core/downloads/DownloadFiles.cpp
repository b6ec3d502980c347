#include "core/downloads/DownloadFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel::downloadfiles {

bool itemExists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Anything but "not there" (a folder we may not read, a name too long) counts as taken.
    return errno != ENOENT;
}

std::optional<int64_t> itemSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

MoveResult moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST) return MoveResult::destinationTaken;
    if (errno != EINVAL && errno != ENOSYS) return MoveResult::failed;
    // A hard link fails when the name exists, which keeps the no-replace promise.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? MoveResult::destinationTaken : MoveResult::failed;
    ::unlink(from.c_str());
    return MoveResult::moved;
}

void releaseEngineReservation(const std::string& destination) {
    if (destination.empty() || itemSize(destination) != 0) return;  // gone, or a finished download
    // Moved aside in one step, so what was moved is known by whether the engine's file was still
    // there afterwards: the engine's own rename removes it.
    const std::string aside = destination + ".reserved";
    if (::rename(destination.c_str(), aside.c_str()) != 0) return;
    if (itemExists(destination + kEngineFileSuffix)) {
        ::unlink(aside.c_str());
        return;
    }
    // The engine finished around the move: an empty download goes back, unless the engine's file
    // took the name after the move, in which case the reservation was what moved.
    if (moveWithoutReplacing(aside, destination) == MoveResult::destinationTaken) ::unlink(aside.c_str());
}

void removeOwnFile(const std::string& path) {
    if (path.empty()) return;
    // The engine writes beside its destination first: ours as well.
    for (const std::string& p : {path, path + kEngineFileSuffix}) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
    }
}

}  // namespace ostrel::downloadfiles
