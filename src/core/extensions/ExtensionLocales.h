#pragma once
// _locales/<l>/messages.json, looked up in zh_CN, zh, then the default locale; keys case-insensitive.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

class ExtensionLocales {
public:
    ExtensionLocales() = default;
    // Layers in priority order (first wins), each a parsed messages.json.
    explicit ExtensionLocales(std::vector<nlohmann::json> layers);
    static ExtensionLocales load(const std::filesystem::path& folder, const std::optional<std::string>& defaultLocale);

    // i18n.getMessage: "$name$" placeholders, then $1-$9, "$$" -> "$"; unknown -> "".
    std::string message(const std::string& key, const std::vector<std::string>& substitutions = {}) const;
    // "__MSG_key__" replaced throughout the text.
    std::string substitute(const std::string& text) const;
    // {lower-cased key: {message, placeholders}} for the page side.
    const nlohmann::json& table() const { return table_; }

    std::string extensionID;  // for @@extension_id

private:
    nlohmann::json table_ = nlohmann::json::object();
};

}  // namespace ostrel
