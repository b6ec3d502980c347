#include "core/downloads/DownloadPolicy.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Uuid.h"

#include <algorithm>
#include <array>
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
}  // namespace

bool DownloadPolicy::shouldDownloadResponse(const std::optional<NavigationResponse>& response, bool canShowMIMEType) {
    if (!canShowMIMEType) return true;
    if (!response || !response->isHTTP) return false;
    for (const auto& [name, value] : response->headers) {
        if (lower(name) == "content-disposition" && lower(value).find("attachment") != std::string::npos) return true;
    }
    static const std::array<const char*, 10> types = {
        "application/octet-stream", "application/x-apple-diskimage", "application/x-pkcs7-certificates",
        "application/pkcs7-mime",   "application/x-x509-ca-cert",     "application/zip",
        "application/x-rar-compressed", "application/x-7z-compressed", "application/x-tar", "application/gzip"};
    std::string mime = lower(response->mimeType);
    return std::find(types.begin(), types.end(), mime) != types.end();
}

std::string DownloadPolicy::sanitizeFilename(const std::string& name, const std::string& fallback) {
    std::string s;
    s.reserve(name.size());
    for (char c : name) {
        if (c == '/' || c == ':') s.push_back('_');
        else if (c != '\0') s.push_back(c);
    }
    std::string trimmed(text::trimWhitespaceAndNewlines(s));
    size_t b = trimmed.find_first_not_of('.');
    if (b == std::string::npos) return fallback;
    size_t e = trimmed.find_last_not_of('.');
    trimmed = trimmed.substr(b, e - b + 1);
    return trimmed.empty() ? fallback : trimmed;
}

std::string DownloadPolicy::uniqueDestinationURL(const std::string& folder, const std::string& suggestedFilename,
                                                 const std::function<bool(const std::string&)>& fileExists) {
    std::string name = sanitizeFilename(suggestedFilename, "download");
    std::string first = join(folder, name);
    if (!fileExists(first)) return first;
    std::string base = name, ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size() && dot > 0) {
        ext = name.substr(dot + 1);
        base = name.substr(0, dot);
    }
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
        std::string path = join(folder, candidate);
        if (!fileExists(path)) return path;
    }
    return join(folder, base + "-" + makeUUIDString().substr(0, 6) + (ext.empty() ? "" : "." + ext));
}

}  // namespace ostrel
