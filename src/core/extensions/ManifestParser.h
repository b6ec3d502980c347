#pragma once
// manifest.json to ExtensionManifest; failures throw ExtensionPackageError with the user's text.
#include "core/extensions/ExtensionLocales.h"
#include "core/extensions/ExtensionModel.h"

#include <filesystem>
#include <string>

namespace ostrel::manifestparser {

inline constexpr size_t kMaxManifestBytes = 1 << 20;

// The default_locale a manifest text names, if any (read before the locale files are loaded).
std::optional<std::string> defaultLocaleOf(const std::string& text);
// Parses the text; __MSG_k__ in name, description and default_title is resolved with the locales.
ExtensionManifest parse(const std::string& text, const ExtensionLocales& locales);
// Reads <folder>/manifest.json with its locales. "未找到 manifest.json" when it is missing.
ExtensionManifest load(const std::filesystem::path& folder);

}  // namespace ostrel::manifestparser
