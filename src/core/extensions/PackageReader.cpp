/*
 * Takes the bytes of a CRX or plain zip package and unpacks them into a staging folder. zipPayload
 * comes first: it strips a CRX header, reporting the extension id found there, and returns the zip
 * part as a view. unzipInto then writes the entries, checking names, types and sizes as it goes,
 * and returns the folder that holds manifest.json. Failures leave as ExtensionPackageError, and
 * files already written stay in staging for the caller to remove.
 */
#include "core/extensions/PackageReader.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionModel.h"
#include "core/extensions/ExtensionPaths.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace ostrel::package {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void badCrx() { throw ExtensionPackageError("CRX 文件头无效"); }

// Each byte goes through uint8_t first, because a negative char would otherwise sign-extend and
// spoil the higher bits.
uint32_t le32(std::string_view b, size_t at) {
    if (at + 4 > b.size()) badCrx();
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// A bounds-checked reader of protobuf wire format.
struct ProtoReader {
    std::string_view data;
    size_t pos = 0;
    bool atEnd() const { return pos >= data.size(); }
    // Each byte carries seven bits, lowest group first, and its top bit says that more follow: AC
    // 02 gives 44 + (2 << 7) = 300. After ten bytes without an end the header is rejected.
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= data.size()) badCrx();
            uint8_t b = uint8_t(data[pos++]);
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        badCrx();
    }
    // Next field: number and, for length-delimited ones, the bytes; other wire types are skipped.
    bool next(uint64_t& field, std::optional<std::string_view>& bytes) {
        if (atEnd()) return false;
        // The low three bits are the wire type and the rest is the field number, so 0x12 means
        // field 2, length-delimited.
        uint64_t tag = varint();
        field = tag >> 3;
        bytes.reset();
        switch (tag & 7) {
            case 0: varint(); break;
            case 1:
                if (data.size() - pos < 8) badCrx();
                pos += 8;
                break;
            case 5:
                if (data.size() - pos < 4) badCrx();
                pos += 4;
                break;
            case 2: {
                uint64_t len = varint();
                // Comparing with the remaining size, not adding len to pos, avoids overflow when
                // len is huge.
                if (len > data.size() - pos) badCrx();
                bytes = data.substr(pos, size_t(len));
                pos += size_t(len);
                break;
            }
            default: badCrx();
        }
        return true;
    }
};

[[noreturn]] void unsafe(const std::string& name) { throw ExtensionPackageError("扩展包包含不安全的路径：" + name); }
[[noreturn]] void tooLarge() { throw ExtensionPackageError("扩展包过大"); }
[[noreturn]] void unsupported() { throw ExtensionPackageError("不支持的扩展包格式"); }

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Creates rel one component at a time, so "a/b" makes staging/a and then staging/a/b. An existing
// directory is fine, but lstat doesn't follow links, so a symlink or file in that place returns
// false. rel must already have passed isSafeRelativePath, since ".." isn't filtered here.
bool makeDirectoryInside(const fs::path& staging, const std::string& rel) {
    fs::path current = staging;
    size_t start = 0;
    while (start < rel.size()) {
        auto end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

}  // namespace

bool looksLikeCrx(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "Cr24"; }

CrxInfo readCrxHeader(std::string_view b) {
    if (!looksLikeCrx(b)) badCrx();
    CrxInfo info;
    uint32_t version = le32(b, 4);
    info.version = int(version);
    if (version == 2) {
        uint32_t keyLen = le32(b, 8), sigLen = le32(b, 12);
        // The sum is done in 64 bits so that two large 32-bit lengths can't wrap past the bounds
        // test. A 294-byte key and a 256-byte signature put the zip at 16 + 294 + 256 = 566.
        uint64_t end = 16ull + keyLen + sigLen;
        if (end > b.size() || keyLen == 0) badCrx();
        info.id = extensionid::idFromBytes(b.substr(16, keyLen));
        info.zipOffset = size_t(end);
        return info;
    }
    if (version != 3) badCrx();
    uint32_t headerSize = le32(b, 8);
    if (headerSize > kMaxCrx3HeaderBytes || 12ull + headerSize > b.size()) badCrx();
    ProtoReader header{b.substr(12, headerSize)};
    std::vector<std::string_view> keys;
    std::optional<std::string_view> crxID;
    uint64_t field;
    std::optional<std::string_view> bytes;
    while (header.next(field, bytes)) {
        // Fields that aren't length-delimited leave bytes unset and can't hold the nested messages
        // wanted here.
        if (!bytes) continue;
        if (field == 2 || field == 3) {
            ProtoReader proof{*bytes};
            uint64_t f;
            std::optional<std::string_view> v;
            while (proof.next(f, v))
                if (f == 1 && v) keys.push_back(*v);
        } else if (field == 10000) {
            ProtoReader signedData{*bytes};
            uint64_t f;
            std::optional<std::string_view> v;
            while (signedData.next(f, v))
                if (f == 1 && v) crxID = *v;
        }
    }
    if (crxID) {
        if (crxID->size() != 16) badCrx();
        if (!keys.empty()) {
            bool matched = false;
            // The declared id must equal the first 16 bytes of the SHA-256 of at least one listed
            // key. Which key that is doesn't matter, as a header may carry several.
            for (auto k : keys)
                if (extensionid::sha256(k).substr(0, 16) == *crxID) matched = true;
            if (!matched) badCrx();
        }
        info.id = extensionid::idFromRawDigest(*crxID);
    } else if (!keys.empty()) {
        info.id = extensionid::idFromBytes(keys.front());
    }
    info.zipOffset = 12 + headerSize;
    return info;
}

// The result points into the caller's buffer, which must outlive it. crx may be null and is left
// untouched for a plain zip. The size limit applies to the whole package, header included.
std::string_view zipPayload(std::string_view bytes, CrxInfo* crx) {
    if (bytes.size() > kMaxPackageBytes) tooLarge();
    if (looksLikeCrx(bytes)) {
        CrxInfo info = readCrxHeader(bytes);
        if (crx) *crx = info;
        bytes = bytes.substr(info.zipOffset);
    }
    if (bytes.size() < 4 || bytes.substr(0, 2) != "PK") unsupported();
    return bytes;
}

// staging must exist and should be empty: a file already there makes a same-named entry fail, and
// extra items defeat the single-folder search at the end.
fs::path unzipInto(std::string_view zip, const fs::path& staging) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) unsupported();
    size_t entries = 0;
    uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    archive_entry* entry = nullptr;
    while (true) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) unsupported();
        if (++entries > kMaxEntries) tooLarge();
        const char* rawName = archive_entry_pathname(entry);
        std::string name = rawName ? rawName : "";
        if (name.empty() || name.size() > kMaxNameBytes) unsafe(name);
        if (archive_entry_is_encrypted(entry)) unsupported();
        auto type = archive_entry_filetype(entry);
        if (archive_entry_symlink(entry) || archive_entry_hardlink(entry)) unsafe(name);
        // A trailing slash marks a directory even if the entry's type says otherwise. The slashes
        // are stripped below, before the path check.
        bool isDir = type == AE_IFDIR || name.back() == '/';
        if (!isDir && type != AE_IFREG) unsafe(name);
        std::string rel = name;
        while (!rel.empty() && rel.back() == '/') rel.pop_back();
        if (rel.empty() || !extensionpaths::isSafeRelativePath(rel)) unsafe(name);
        if (isDir) {
            if (!makeDirectoryInside(staging, rel)) unsafe(name);
            continue;
        }
        auto slash = rel.rfind('/');
        if (slash != std::string::npos && !makeDirectoryInside(staging, rel.substr(0, slash))) unsafe(name);
        // The declared size gives an early exit, but it may be absent or wrong, so the read loop
        // counts the real bytes too.
        if (archive_entry_size_is_set(entry) && uint64_t(archive_entry_size(entry)) > kMaxEntryBytes) tooLarge();
        fs::path target = staging / rel;
        // O_EXCL makes a second entry with the same name fail with EEXIST, so it can't overwrite
        // the first, and O_NOFOLLOW refuses a symlink as the final component.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) unsafe(name);
            throw ExtensionPackageError(std::strerror(errno));
        }
        uint64_t written = 0;
        while (true) {
            la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                ::close(fd);
                if (archive_entry_is_encrypted(entry)) unsupported();
                unsupported();
            }
            written += uint64_t(n);
            total += uint64_t(n);
            // Tested before writing, so the chunk that crosses a limit doesn't reach the disk.
            // total runs over all entries, which bounds archives made of many moderately sized
            // files.
            if (written > kMaxEntryBytes || total > kMaxTotalBytes) {
                ::close(fd);
                tooLarge();
            }
            const char* p = buffer.data();
            la_ssize_t left = n;
            // write may accept fewer bytes than asked, so the rest is sent again from where it
            // stopped.
            while (left > 0) {
                ssize_t w = ::write(fd, p, size_t(left));
                if (w < 0) {
                    // Saved first because close may change errno.
                    int e = errno;
                    ::close(fd);
                    throw ExtensionPackageError(std::strerror(e));
                }
                p += w;
                left -= w;
            }
        }
        ::close(fd);
    }
    std::error_code ec;
    // A manifest at the top wins. Otherwise a lone top-level folder is accepted as the root, so a
    // zip holding just "ext/manifest.json" returns staging/ext; a second item beside that folder
    // makes it fail.
    if (fs::is_regular_file(staging / "manifest.json", ec)) return staging;
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(staging, ec)) top.push_back(e.path());
    if (top.size() == 1 && fs::is_directory(top[0], ec) && fs::is_regular_file(top[0] / "manifest.json", ec))
        return top[0];
    throw ExtensionPackageError("未找到 manifest.json");
}

}  // namespace ostrel::package
