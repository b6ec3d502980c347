#pragma once
// The one way a relative path inside an extension becomes a file path.
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::extensionpaths {

// Refuses absolute paths, "..", NUL and "\"; the canonical result (symlinks resolved) must lie below the
// canonical root. The file need not exist; its existing parent is what is resolved then.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root, std::string_view relative);
// The same lexical checks without touching the disk.
bool isSafeRelativePath(std::string_view relative);

}  // namespace ostrel::extensionpaths
