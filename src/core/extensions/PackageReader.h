#pragma once
// CRX2/CRX3 headers and ZIP unpacking into a staging folder, with every refusal a hostile package needs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::package {

inline constexpr size_t kMaxPackageBytes = 100u << 20;
inline constexpr size_t kMaxEntries = 10000;
inline constexpr uint64_t kMaxEntryBytes = 64ull << 20;
inline constexpr uint64_t kMaxTotalBytes = 256ull << 20;
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr uint32_t kMaxCrx3HeaderBytes = 1u << 20;

struct CrxInfo {
    int version = 0;
    size_t zipOffset = 0;
    std::string id;  // from crx_id or the first public key; "" when the header names none
};

bool looksLikeCrx(std::string_view bytes);
// Throws ExtensionPackageError("CRX 文件头无效") for a malformed header.
CrxInfo readCrxHeader(std::string_view bytes);

// Unpacks a ZIP into `staging` (which must exist and be empty) and returns the folder holding
// manifest.json (the staging folder or its single top folder). Throws ExtensionPackageError; on a
// throw the staging folder may hold a partial tree, nothing is written outside it.
std::filesystem::path unzipInto(std::string_view zipBytes, const std::filesystem::path& staging);

// The ZIP's bytes inside a package file (after the CRX header, if any); throws for other formats.
std::string_view zipPayload(std::string_view packageBytes, CrxInfo* crx);

}  // namespace ostrel::package
