/*
 * Reads whole files through POSIX descriptors, replaces them by way of a temporary file and a
 * rename, keeps damaged ones under spare names and sweeps up abandoned temporaries. File system
 * failures come back as return values. The writer and the sweep agree on temporary names through
 * the shared marker and suffix length. A sweep cannot tell an abandoned temporary from one still
 * being written, so it must not overlap a write to the same target.
 */
#include "core/foundation/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <system_error>
#include <vector>

namespace ostrel::fileio {

namespace {
// An atomic write's temporary file: "<target>.tmp-" and 12 lower-case hex digits.
constexpr const char* kTemporaryMarker = ".tmp-";
// randomSuffix() produces this many digits and isTemporaryFileName() demands exactly as many, so
// after a change here temporaries left under the old length are no longer recognised.
constexpr size_t kTemporarySuffixLength = 12;
}  // namespace

// Works upwards by recursion until it meets an existing folder, then creates the missing ones on
// the way back down. Comparing parent with dir ends the climb at the root, which is its own
// parent.
bool ensureDirectory(const fs::path& dir, mode_t mode) {
    if (dir.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !fs::is_directory(parent, ec)) {
        if (!ensureDirectory(parent, mode)) return false;
    }
    // EEXIST is accepted because someone else may have created the folder since the check above;
    // the last test still refuses a plain file of that name.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
    return fs::is_directory(dir, ec);
}

std::optional<std::string> readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

static std::string randomSuffix() {
    // One generator per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string s(kTemporarySuffixLength, '0');
    for (auto& c : s) c = hex[rng() & 15];
    return s;
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    if (path.empty()) return false;
    fs::path dir = path.parent_path();
    if (!dir.empty() && !ensureDirectory(dir)) return false;
    fs::path tmp = path;
    tmp += kTemporaryMarker + randomSuffix();
    // O_EXCL makes the open fail if the name is already taken, so a clash of suffixes fails the
    // write instead of overwriting another temporary.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    ::fchmod(fd, mode);  // the umask must not widen or narrow the mode we ask for
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write() may accept only part: with 100 bytes left and 60 taken, the next turn offers the
        // remaining 40.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!dir.empty()) {
        // Syncing the folder makes the rename itself last through a power loss. Its result is
        // ignored, since the new contents are already in place under the target's name.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

namespace {

// Index 1 gives "<name>.corrupt", index 2 "<name>.corrupt-2".
fs::path asideName(const fs::path& path, int index) {
    fs::path aside = path;
    aside += index == 1 ? std::string(".corrupt") : ".corrupt-" + std::to_string(index);
    return aside;
}

// Puts a copy of the file under aside without replacing anything there: a hard link when the file
// system has them, else a byte copy.
bool placeCopy(const fs::path& path, const fs::path& aside) {
    if (::link(path.c_str(), aside.c_str()) == 0) return true;
    // A taken name or a vanished source would defeat a byte copy as well; other errors, such as a
    // file system without hard links, go on to it. copy_options::none makes the copy fail rather
    // than overwrite.
    if (errno == EEXIST || errno == ENOENT) return false;
    std::error_code ec;
    return fs::copy_file(path, aside, fs::copy_options::none, ec) && !ec;
}

// Tries the spare names in order. A move is a copy followed by an unlink, so the contents keep at
// least one name throughout; if the unlink fails, the result is false and the copy stays.
bool keepAside(const fs::path& path, bool move) {
    if (path.empty() || !fileio::exists(path)) return false;
    for (int index = 1; index <= kMaxAsideCopies; ++index) {
        const fs::path aside = asideName(path, index);
        std::error_code ec;
        // A hard link made earlier is the same file, so repeated calls add no further copies until
        // the file is replaced. A byte copy is a different file and does not match here.
        if (!move && fs::equivalent(path, aside, ec)) return true;  // this very file is kept already
        if (index == kMaxAsideCopies) removeFile(aside);            // the first copies matter most: reuse the last name
        if (fileio::exists(aside)) continue;
        if (!placeCopy(path, aside)) {
            if (fileio::exists(aside)) continue;  // taken meanwhile
            return false;
        }
        if (move && ::unlink(path.c_str()) != 0) return false;
        return true;
    }
    return false;
}

}  // namespace

bool moveAsideCorrupt(const fs::path& path) { return keepAside(path, true); }

bool copyAsideCorrupt(const fs::path& path) { return keepAside(path, false); }

BoundedRead readFileAtMost(const fs::path& path, uint64_t maxBytes) {
    BoundedRead out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        out.status =
            errno == ENOENT || errno == ENOTDIR ? BoundedRead::Status::missing : BoundedRead::Status::unreadable;
        return out;
    }
    struct stat st {};
    // Opening a folder read-only succeeds, so the type is tested here, on the descriptor that is
    // then read, not on the path, which could change in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.status = BoundedRead::Status::unreadable;
        return out;
    }
    // The limit is inclusive: a file of exactly maxBytes is read.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        out.status = BoundedRead::Status::tooLarge;
        return out;
    }
    out.bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.bytes.clear();
            out.status = BoundedRead::Status::unreadable;
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<size_t>(n));
        if (out.bytes.size() > maxBytes) {  // it grew while we read
            ::close(fd);
            out.bytes.clear();
            out.status = BoundedRead::Status::tooLarge;
            return out;
        }
    }
    ::close(fd);
    out.status = BoundedRead::Status::read;
    return out;
}

bool isTemporaryFileName(const std::string& name, std::string* targetName) {
    const size_t marker = std::char_traits<char>::length(kTemporaryMarker);
    // At least one character must precede the marker. For "a.json.tmp-0123456789ab", 23 characters
    // long, at is 23 - 12 - 5 = 6 and the target name is "a.json".
    if (name.size() <= marker + kTemporarySuffixLength) return false;
    const size_t at = name.size() - kTemporarySuffixLength - marker;
    if (name.compare(at, marker, kTemporaryMarker) != 0) return false;
    for (size_t i = at + marker; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    if (targetName) *targetName = name.substr(0, at);
    return true;
}

static void removeTemporaryFiles(const fs::path& dir, const std::string* onlyTarget) {
    std::error_code ec;
    // Names are gathered first and removed afterwards, because deleting entries while a directory
    // iterator runs leaves it unspecified what it still reports.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string target;
        if (!isTemporaryFileName(it->path().filename().string(), &target)) continue;
        if (onlyTarget && target != *onlyTarget) continue;
        std::error_code tec;
        if (it->is_regular_file(tec)) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) removeFile(p);
}

void removeLeftoverTemporaryFiles(const fs::path& target) {
    const std::string name = target.filename().string();
    removeTemporaryFiles(target.parent_path(), &name);
}

void removeLeftoverTemporaryFilesIn(const fs::path& dir) { removeTemporaryFiles(dir, nullptr); }

bool removeFile(const fs::path& path) {
    // The result is false both when nothing was there and when the removal failed.
    std::error_code ec;
    return fs::remove(path, ec);
}

bool exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace ostrel::fileio
