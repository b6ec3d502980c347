/*
 * Builds the text lines of an extension's detail view and turns a filled-in creator form into one
 * create call on the manager. The detail functions are independent of each other and work from
 * their arguments alone. On the creator side submit drives the rest: canCreate checks the name,
 * creatorPatterns splits the pattern text, unusablePatternsError checks the pieces, and the
 * manager is called last, so a form rejected by these checks creates nothing.
 */
#include "ui/model/ExtensionSheetsModel.h"

#include "core/extensions/ExtensionManager.h"
#include "core/extensions/MatchPattern.h"
#include "core/foundation/TextTrim.h"

namespace ostrel::ui::extensionview {

namespace {
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // The separator depends on the text so far, so {"a", "b"} gives "a, b" and a single item
    // stands alone.
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}
std::string trimmed(const std::string& s) { return std::string(text::trimWhitespaceAndNewlines(s)); }
}  // namespace

std::string detailTitle(const InstalledExtension& e) { return e.manifest.name + " · 权限与详情"; }

std::string identityLine(const InstalledExtension& e) {
    return "ID: " + e.id + " · 版本 " + e.manifest.version + " · Manifest V" +
           std::to_string(e.manifest.manifestVersion);
}

bool canAddHost(const std::string& typed) { return !trimmed(typed).empty(); }

std::string contentScriptRuleLine(const ExtensionContentScriptSpec& spec, size_t index) {
    return "规则 #" + std::to_string(index + 1) + " · 注入时机: " + rawValue(spec.runAt) +
           " · 匹配: " + joined(spec.matches);
}

std::optional<std::string> contentScriptJSLine(const ExtensionContentScriptSpec& spec) {
    if (spec.js.empty()) return std::nullopt;
    return "JS: " + joined(spec.js);
}

std::optional<std::string> contentScriptCSSLine(const ExtensionContentScriptSpec& spec) {
    if (spec.css.empty()) return std::nullopt;
    return "CSS: " + joined(spec.css);
}

std::string storagePreview(const nlohmann::json& snapshot) {
    if (!snapshot.is_object()) return "{}";
    std::string text;
    // Strict handling makes dump throw on a string that is not valid UTF-8; such a snapshot then
    // shows as an empty object.
    try {
        // Object keys are kept sorted by the JSON type itself.
        text = snapshot.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
    if (text.size() <= kStoragePreviewLimit) return text;
    // The limit counts bytes. text is longer than it here, so text[cut] exists. A three-byte
    // character starting at byte 65535 has a continuation byte at 65536, so cut steps back to
    // 65535 and the whole character is dropped.
    size_t cut = kStoragePreviewLimit;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "…";
}

bool canCreate(const CreatorForm& form) { return !trimmed(form.name).empty(); }

std::vector<std::string> creatorPatterns(const std::string& matchPatternText) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound is <= because a trailing comma puts start at the size: "a," gives "a", then an
    // empty piece that is dropped, and the loop ends as no comma follows.
    while (start <= matchPatternText.size()) {
        size_t comma = matchPatternText.find(',', start);
        std::string piece =
            matchPatternText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (std::string t = trimmed(piece); !t.empty()) out.push_back(t);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.empty()) out.push_back("<all_urls>");
    return out;
}

std::optional<std::string> unusablePatternsError(const std::vector<std::string>& patterns) {
    std::vector<std::string> bad;
    for (const auto& p : patterns)
        if (!MatchPattern::isValid(p)) bad.push_back(p);
    if (bad.empty()) return std::nullopt;
    return ExtensionPackageError::invalidManifest("无效的匹配规则：" + joined(bad)).what();
}

bool submit(CreatorForm& form, ExtensionManager& manager) {
    if (!canCreate(form)) return false;
    auto patterns = creatorPatterns(form.matchPatternText);
    // One bad pattern stops the whole creation, before the manager is involved.
    if (auto error = unusablePatternsError(patterns)) {
        form.errorMessage = *error;
        return false;
    }
    try {
        manager.createCustomExtension(form.name, form.version, form.descriptionText, patterns, form.runAt, form.jsCode,
                                      form.cssCode, kCreatorSymbol, kCreatorAccent);
    } catch (const std::exception& e) {
        form.errorMessage = e.what();
        return false;
    }
    return true;
}

}  // namespace ostrel::ui::extensionview
