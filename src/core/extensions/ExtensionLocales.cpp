/*
 * Merges the message files of several locales into one table and answers lookups from it. load
 * reads the files in order of priority and hands the parsed ones to the constructor, which
 * lower-cases the keys and lets the earlier layer win. message then fills in placeholders and
 * numbered substitutions, and substitute calls it for each marker found in a text.
 */
#include "core/extensions/ExtensionLocales.h"

#include "core/extensions/ExtensionPaths.h"
#include "core/foundation/FileIO.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr size_t kMaxMessagesFile = 1 << 20;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// One pass over the text, so inserted values are not scanned again here. "$1 owes $$5" with
// {"Ann"} gives "Ann owes $5".
std::string replaceNumbered(const std::string& text, const std::vector<std::string>& subs) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size()) {
            char n = text[i + 1];
            if (n == '$') {
                out += '$';
                ++i;
                continue;
            }
            if (n >= '1' && n <= '9') {
                size_t idx = size_t(n - '1');
                // A number without a substitution vanishes: "$3" with two values adds nothing.
                if (idx < subs.size()) out += subs[idx];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

ExtensionLocales::ExtensionLocales(std::vector<nlohmann::json> layers) {
    // Runs from the lowest priority up, so a later write replaces the weaker entry. Entries are
    // replaced whole; placeholders of two layers do not mix.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!it->is_object()) continue;
        for (auto& [k, v] : it->items()) {
            if (!v.is_object() || !v.contains("message") || !v["message"].is_string()) continue;
            nlohmann::json entry{{"message", v["message"]}};
            nlohmann::json placeholders = nlohmann::json::object();
            if (v.contains("placeholders") && v["placeholders"].is_object()) {
                for (auto& [pk, pv] : v["placeholders"].items())
                    if (pv.is_object() && pv.contains("content") && pv["content"].is_string())
                        placeholders[lower(pk)] = pv["content"];
            }
            entry["placeholders"] = std::move(placeholders);
            table_[lower(k)] = std::move(entry);
        }
    }
}

ExtensionLocales ExtensionLocales::load(const std::filesystem::path& folder,
                                        const std::optional<std::string>& defaultLocale) {
    std::vector<nlohmann::json> layers;
    std::vector<std::string> names{"zh_CN", "zh"};
    if (defaultLocale && !defaultLocale->empty()) names.push_back(*defaultLocale);
    for (const auto& name : names) {
        auto path = extensionpaths::resolveInside(folder, "_locales/" + name + "/messages.json");
        if (!path) continue;
        std::error_code ec;
        auto size = std::filesystem::file_size(*path, ec);
        // A missing file sets ec and is skipped like an oversized one, before anything is read.
        if (ec || size > kMaxMessagesFile) continue;
        auto text = fileio::readFile(*path);
        if (!text) continue;
        // Parsing without exceptions gives a discarded value for bad JSON. That is not an object,
        // so the layer is dropped and the others still count.
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object()) layers.push_back(std::move(parsed));
    }
    return ExtensionLocales(std::move(layers));
}

std::string ExtensionLocales::message(const std::string& key, const std::vector<std::string>& subs) const {
    std::string k = lower(key);
    // The two predefined names are answered before the table, so a messages file cannot redefine
    // them.
    if (k == "@@extension_id") return extensionID;
    if (k == "@@ui_locale") return "zh_CN";
    auto it = table_.find(k);
    if (it == table_.end()) return "";
    std::string text = (*it)["message"].get<std::string>();
    const auto& placeholders = (*it)["placeholders"];
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$') {
            auto close = text.find('$', i + 1);
            // "$$" has nothing between its signs and is left for the last pass. With content "$1"
            // for user, "Hi $USER$" and {"Ann"} give "Hi Ann".
            if (close != std::string::npos && close > i + 1) {
                std::string name = lower(text.substr(i + 1, close - i - 1));
                auto p = placeholders.find(name);
                if (p != placeholders.end()) {
                    out += replaceNumbered(p->get<std::string>(), subs);
                    // Jumps to the closing sign. For an unknown name only the "$" is copied, and
                    // the scan goes on with the next character.
                    i = close;
                    continue;
                }
            }
        }
        out += text[i];
    }
    // Numbers and "$$" written outside a placeholder are expanded here.
    return replaceNumbered(out, subs);
}

std::string ExtensionLocales::substitute(const std::string& text) const {
    std::string out;
    size_t pos = 0;
    while (true) {
        auto start = text.find("__MSG_", pos);
        if (start == std::string::npos) break;
        // Searched from behind the six characters of "__MSG_", whose own underscores must not
        // count as the end.
        auto end = text.find("__", start + 6);
        // A marker that is not closed stays in the text as written.
        if (end == std::string::npos) break;
        out += text.substr(pos, start - pos);
        out += message(text.substr(start + 6, end - start - 6));
        pos = end + 2;
    }
    out += text.substr(pos);
    return out;
}

}  // namespace ostrel
