#pragma once
// Extensions/extensions_registry.json: {"isDeveloperMode": …, "extensions": [records]}.
#include "core/extensions/ExtensionModel.h"

#include <filesystem>

namespace ostrel::extensionregistry {

struct Contents {
    bool isDeveloperMode = false;
    std::vector<InstalledExtension> extensions;
    // The file could not be read and could not be moved aside either: writing it would lose it.
    bool writeBlocked = false;
};

nlohmann::json encode(const InstalledExtension& e);
// nullopt for a record without a valid id, directoryPath or manifest; a bad field takes its default.
std::optional<InstalledExtension> decode(const nlohmann::json& j);
std::string serialize(const Contents& contents);
// A missing file gives empty contents; an unparseable or oversized one (checked before reading) is
// moved aside as ".corrupt" first.
Contents load(const std::filesystem::path& file);

}  // namespace ostrel::extensionregistry
