#pragma once
// The detail and creator sheets' rules as plain values: the detail texts and the capped storage
// preview, the creator's form with its templates, the pattern split and the one create call.
#include "core/extensions/ExtensionModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class ExtensionManager;
}

namespace ostrel::ui::extensionview {

// --- detail sheet ---
std::string detailTitle(const InstalledExtension& e);   // name + " · 权限与详情"
std::string identityLine(const InstalledExtension& e);  // "ID: … · 版本 … · Manifest V…"
inline bool showsHostRows(ExtensionHostAccessMode mode) { return mode == ExtensionHostAccessMode::onSpecificSites; }
// The add button wants some text besides blanks; the text goes to the manager as typed.
bool canAddHost(const std::string& typed);
std::string contentScriptRuleLine(const ExtensionContentScriptSpec& spec, size_t index);
std::optional<std::string> contentScriptJSLine(const ExtensionContentScriptSpec& spec);
std::optional<std::string> contentScriptCSSLine(const ExtensionContentScriptSpec& spec);
// A large storage would freeze the window as one label: the preview stops at 64 KiB with "…".
inline constexpr size_t kStoragePreviewLimit = 64 * 1024;
// Pretty-printed with sorted keys; "{}" for anything that is not a JSON object.
std::string storagePreview(const nlohmann::json& snapshot);

// --- creator sheet ---
inline constexpr const char* kScriptTemplate =
    "// 在此编写注入页面的 JavaScript (支持 chrome.* 与 GM_* API)\n"
    "console.log(\"[Custom Extension] Running on:\", location.href);";
inline constexpr const char* kStyleTemplate = "/* 在此编写注入页面的自定义 CSS 样式 */";
inline constexpr const char* kCreatorSymbol = "sparkles.rectangle.stack.fill";
inline constexpr const char* kCreatorAccent = "#10B981";
inline constexpr const char* kMatchPlaceholder = "<all_urls>, *://*.example.com/*";

struct CreatorForm {
    std::string name;
    std::string version = "1.0.0";
    std::string descriptionText;
    std::string matchPatternText = "<all_urls>";
    ExtensionRunAt runAt = ExtensionRunAt::documentEnd;
    std::string jsCode = kScriptTemplate;
    std::string cssCode = kStyleTemplate;
    std::optional<std::string> errorMessage;
};

bool canCreate(const CreatorForm& form);
// Split at ",", trimmed, blanks dropped; "<all_urls>" alone when nothing is left.
std::vector<std::string> creatorPatterns(const std::string& matchPatternText);
// The patterns a script cannot use, named, so one typo neither vanishes nor widens the script.
std::optional<std::string> unusablePatternsError(const std::vector<std::string>& patterns);
// The create button: true when the extension was made (the sheet closes); otherwise the form
// keeps every field and carries the error.
bool submit(CreatorForm& form, ExtensionManager& manager);

}  // namespace ostrel::ui::extensionview
