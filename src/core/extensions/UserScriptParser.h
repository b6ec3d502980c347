#pragma once
// The ==UserScript== metadata block and the manifest a userscript is installed under.
#include "core/extensions/ExtensionModel.h"

#include <string>
#include <vector>

namespace ostrel::userscript {

inline constexpr size_t kMaxUserScriptBytes = 5 << 20;
inline constexpr const char* kScriptFileName = "script.user.js";

struct Metadata {
    std::string name;
    std::string nameSpace;
    std::string version = "1.0.0";
    std::string description;
    std::vector<std::string> matches;
    std::vector<std::string> excludeMatches;
    std::vector<std::string> includeGlobs;
    std::vector<std::string> excludeGlobs;
    ExtensionRunAt runAt = ExtensionRunAt::documentIdle;
    bool noFrames = false;
    std::vector<std::string> grants;
};

// Throws ExtensionPackageError for a missing block, a missing @name, @require/@resource, an invalid
// @match or a /regex/ @include.
Metadata parse(const std::string& source);
// The MV3 manifest an installed userscript gets (js: script.user.js, permissions: storage).
nlohmann::json manifestJSON(const Metadata& metadata);
// "userscript:" + namespace + "\n" + name
std::string idSource(const Metadata& metadata);

}  // namespace ostrel::userscript
