/*
 * Decides what is saved, under which name, and how the list presents it, without keeping state
 * between calls. A suggested name is decoded character by character, stripped of what could
 * mislead, and cut to the byte limit; uniqueDestinationURL then numbers it until the caller's
 * isTaken accepts a path. The shortening goes through one helper, so numbered names obey the same
 * limit as plain ones. The remaining functions derive sizes, progress, the capped list and the
 * automatic download limit from the values passed in.
 */
#include "core/downloads/DownloadPolicy.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Uuid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace ostrel {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// Length of the UTF-8 scalar at s[i] and its value; 0 when the bytes there are not UTF-8.
size_t decodeScalar(const std::string& s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len;
    char32_t cp;
    if (c < 0x80) {
        out = c;
        return 1;
    }
    // The ranges leave out 0xC0 and 0xC1, which could only begin overlong forms, and anything
    // above 0xF4, which would exceed U+10FFFF. For the bytes E2 80 AE the length is 3 and the
    // value grows from 0x2 to 0x80 to 0x202E.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong encodings, values beyond Unicode and surrogates. Without this a "/" or a
    // control character could not be ruled out by its value alone.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Characters that would hide or disguise a name: controls, and the marks that reorder text (a
// right-to-left override turns "exe.txt" into something that reads "txt.exe").
bool isRemoved(char32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
    if (c == 0x200E || c == 0x200F || c == 0x061C) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    return c >= 0x2066 && c <= 0x2069;
}

// The longest prefix of s of at most n bytes that ends on a character boundary.
std::string utf8Prefix(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    // s[end] is the first byte left out. While it is a continuation byte the cut lies inside a
    // character, so it moves back: "aé" cut to 2 bytes gives "a".
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

void splitExtension(const std::string& name, std::string& base, std::string& ext) {
    auto dot = name.rfind('.');
    // A dot at the start or the end does not make an extension: ".profile" and "name." are all
    // base. Only the last dot counts, so "a.tar.gz" splits into "a.tar" and "gz".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    } else {
        base = name;
        ext.clear();
    }
}

// base + suffix + "." + ext within the byte limit, shortening the base; a long extension is cut too.
std::string fitName(const std::string& base, const std::string& suffix, const std::string& ext) {
    const size_t limit = DownloadPolicy::maxFilenameBytes;
    std::string tail = suffix + (ext.empty() ? "" : "." + ext);
    // A tail of 127 bytes or more would leave too little of the base, so the whole name is cut at
    // its end instead. Otherwise only the base gives way: with the tail " (1).pdf" of 8 bytes, it
    // keeps at most 247.
    if (tail.size() + 1 > limit / 2) return utf8Prefix(base + tail, limit);
    return utf8Prefix(base, limit - tail.size()) + tail;
}

std::string formatFixed(double value, int precision, const char* unit) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
    // terminating zero, hence the string is built up to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    return std::string(buf, r.ptr) + unit;
}

}  // namespace

bool DownloadPolicy::shouldDownloadResponse(const std::optional<NavigationResponse>& response, bool canShowMIMEType) {
    // Content the web view cannot show is saved even when there is no response to inspect.
    if (!canShowMIMEType) return true;
    if (!response || !response->isHTTP) return false;
    for (const auto& [name, value] : response->headers) {
        // Header names are case-insensitive in HTTP, so both name and value are lowered before
        // comparing.
        if (lower(name) == "content-disposition" && lower(value).find("attachment") != std::string::npos) return true;
    }
    static const std::array<const char*, 10> types = {"application/octet-stream",
                                                      "application/x-apple-diskimage",
                                                      "application/x-pkcs7-certificates",
                                                      "application/pkcs7-mime",
                                                      "application/x-x509-ca-cert",
                                                      "application/zip",
                                                      "application/x-rar-compressed",
                                                      "application/x-7z-compressed",
                                                      "application/x-tar",
                                                      "application/gzip"};
    std::string mime = lower(response->mimeType);
    return std::find(types.begin(), types.end(), mime) != types.end();
}

std::string DownloadPolicy::sanitizeFilename(const std::string& name, const std::string& fallback) {
    std::string s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        char32_t c = 0;
        size_t len = decodeScalar(name, i, c);
        if (len == 0) {
            s.push_back('_');  // the list is stored as UTF-8 text
            // Moves on by a single byte, so a valid character right after a broken one is still
            // read whole.
            ++i;
            continue;
        }
        if (c == '/' || c == ':') s.push_back('_');
        else if (!isRemoved(c)) s.append(name, i, len);
        i += len;
    }
    std::string trimmed(text::trimWhitespaceAndNewlines(s));
    // White space is already gone, so " ..report.pdf. " becomes "report.pdf". Dropping leading
    // dots keeps a download from being saved as a hidden file, and names such as ".." end as the
    // fallback.
    size_t b = trimmed.find_first_not_of('.');
    if (b == std::string::npos) return fallback;
    size_t e = trimmed.find_last_not_of('.');
    trimmed = trimmed.substr(b, e - b + 1);
    if (trimmed.size() > maxFilenameBytes) {
        std::string base, ext;
        splitExtension(trimmed, base, ext);
        trimmed = fitName(base, "", ext);
    }
    return trimmed.empty() ? fallback : trimmed;
}

std::string DownloadPolicy::uniqueDestinationURL(const std::string& folder, const std::string& suggestedFilename,
                                                 const std::function<bool(const std::string&)>& isTaken) {
    std::string name = sanitizeFilename(suggestedFilename, "download");
    std::string first = join(folder, name);
    if (!isTaken(first)) return first;
    std::string base, ext;
    splitExtension(name, base, ext);
    for (int n = 1; n <= 9999; ++n) {
        // The number goes before the extension so the file keeps its type: "report.pdf" becomes
        // "report (1).pdf". Fitting it again matters because a name already at 255 bytes has no
        // room for the suffix.
        std::string path = join(folder, fitName(base, " (" + std::to_string(n) + ")", ext));
        if (!isTaken(path)) return path;
    }
    return join(folder, fitName(base, "-" + makeUUIDString().substr(0, 6), ext));
}

std::string DownloadPolicy::formatByteCount(int64_t b) {
    if (b <= 0) return "0 KB";
    // Anything under 1024 bytes is shown as 1 KB, so a small file does not look empty.
    if (b < 1024) return "1 KB";
    double k = static_cast<double>(b) / 1024.0;
    if (k < 1024) return std::to_string(std::llround(k)) + " KB";
    double m = k / 1024.0;
    // One decimal is kept below 100 MB and none above: 1572864 bytes read as "1.5 MB", and 150
    // times 1048576 as "150 MB".
    if (m < 1024) return m < 100 ? formatFixed(m, 1, " MB") : formatFixed(m, 0, " MB");
    return formatFixed(m / 1024.0, 2, " GB");
}

bool DownloadPolicy::shouldShowToolbarButton(const std::vector<DownloadItem>& items, bool isPopoverPresented) {
    return !items.empty() || isPopoverPresented;
}

std::optional<double> DownloadPolicy::overallProgress(const std::vector<DownloadItem>& items) {
    bool anyRunning = false;
    int64_t total = 0, done = 0;
    for (const auto& item : items) {
        if (item.state != DownloadState::downloading) continue;
        anyRunning = true;
        // A download of unknown size counts as running but adds nothing to either sum, as its
        // bytes would have no total to be measured against.
        if (item.totalBytes <= 0) continue;
        total += item.totalBytes;
        // Capped so that a server sending more than it announced cannot hide what other downloads
        // still lack. With 50 of 100 and 0 of 300 the result is 50 / 400 = 0.125.
        done += std::min(item.receivedBytes, item.totalBytes);
    }
    if (!anyRunning) return std::nullopt;
    // No running download has a known size, so the bar shows the same small minimum that the clamp
    // below gives a download that has just begun.
    if (total <= 0) return 0.05;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.05, 1.0);
}

std::vector<DownloadItem> DownloadPolicy::listWithNewRecord(std::vector<DownloadItem> list, DownloadItem item) {
    list.insert(list.begin(), std::move(item));
    // Walks from the oldest entry at the back down to index 1, so the new record at index 0 is
    // never dropped. Erasing at i leaves the lower indexes valid. The walk stops as soon as the
    // list is down to the cap.
    for (size_t i = list.size(); list.size() > maxStoredDownloads && i-- > 1;) {
        if (list[i].state != DownloadState::downloading) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return list;
}

bool DownloadPolicy::allowsAutomaticDownload(const std::deque<double>& earlierStarts, double now) {
    size_t recent = std::count_if(earlierStarts.begin(), earlierStarts.end(),
                                  [&](double t) { return now - t < automaticDownloadWindow; });
    return recent < automaticDownloadLimit;
}

}  // namespace ostrel
