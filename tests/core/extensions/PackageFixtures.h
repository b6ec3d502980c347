/*
 * Builds extension packages as byte strings in memory, so a test can shape a hostile one without a
 * file on disk. Entries are streamed through libarchive into a ZIP, and the CRX builders put a
 * binary header in front of that ZIP using the small integer and field encoders. The signatures
 * are fixed text and are not computed from the key or the contents.
 */
#pragma once
// ZIP and CRX packages made in the test, so each hostile shape is plain to see.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::testpkg {

// data and zeroBytes count only for files, linkTarget only for symlinks. Names are written as
// given, so "../x" can be used to test path checks.
struct Entry {
    std::string name;
    std::string data;
    enum Kind { file, directory, symlink } kind = file;
    std::string linkTarget;
    size_t zeroBytes = 0;  // appended zeros (large entries without a large string)
};

inline std::string makeZip(const std::vector<Entry>& entries, bool encrypted = false) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (encrypted) {
        // The options must be set after the format is chosen and before the archive is opened.
        archive_write_set_options(a, "zip:encryption=zipcrypt");
        archive_write_set_passphrase(a, "secret");
    }
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            return la_ssize_t(n);
        },
        nullptr);
    std::string zeros(1 << 20, '\0');
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.kind == Entry::directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == Entry::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size goes into the header, so it has to count the zeros that are written only
            // later.
            archive_entry_set_size(entry, la_int64_t(e.data.size() + e.zeroBytes));
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::file) {
            archive_write_data(a, e.data.data(), e.data.size());
            // One buffer of 1 MiB is reused: 2.5 MiB of zeros goes out as two full blocks and a
            // half.
            for (size_t left = e.zeroBytes; left > 0;) {
                size_t n = std::min(left, zeros.size());
                archive_write_data(a, zeros.data(), n);
                left -= n;
            }
        }
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory through the callback, so the string is incomplete
    // until then.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The lowest byte comes first: 3 becomes 03 00 00 00.
inline std::string le32(uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop body runs once even for 0, which needs one byte.
inline std::string varint(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        out += char(b);
    } while (v);
    return out;
}

inline std::string field(uint64_t number, const std::string& bytes) {
    // The low three bits hold wire type 2, meaning that a length and bytes follow. Field 2 gives
    // the tag 12, and field 10000 gives 82 F1 04.
    return varint(number << 3 | 2) + varint(bytes.size()) + bytes;
}

inline std::string crx2(const std::string& key, const std::string& zip) {
    std::string sig = "signature";
    // Both lengths come before the key and the signature, so a reader finds the ZIP by adding them
    // to the fixed part.
    return "Cr24" + le32(2) + le32(uint32_t(key.size())) + le32(uint32_t(sig.size())) + key + sig + zip;
}

// crxID: 16 raw bytes or empty for none.
inline std::string crx3(const std::string& key, const std::string& crxID, const std::string& zip) {
    std::string header;
    // The key and its signature form a nested message. An empty key leaves out the whole proof,
    // and with no id either the header has length 0.
    if (!key.empty()) header += field(2, field(1, key) + field(2, "sig"));
    if (!crxID.empty()) header += field(10000, field(1, crxID));
    return "Cr24" + le32(3) + le32(uint32_t(header.size())) + header + zip;
}

inline const char* kManifest = R"({"manifest_version":3,"name":"Z","version":"1"})";

}  // namespace ostrel::testpkg
