/*
 * Reads a userscript's header comment into a Metadata record in one pass over the lines, then
 * turns that record into a Manifest V3 object. parse() does the refusing, by throwing;
 * manifestJSON() and idSource() take the record as it is and check nothing again. A Chinese name
 * replaces the plain one inside parse(), so both the manifest and the identity string are built
 * from the Chinese name when the script has one.
 */
#include "core/extensions/UserScriptParser.h"

#include "core/extensions/MatchPattern.h"
#include "core/foundation/TextTrim.h"

#include <sstream>

namespace ostrel::userscript {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimWhitespaceAndNewlines(s)); }

}  // namespace

Metadata parse(const std::string& source) {
    if (source.size() > kMaxUserScriptBytes) throw ExtensionPackageError("扩展包过大");
    if (!text::isValidUTF8(source)) throw ExtensionPackageError("未找到 ==UserScript== 元数据块");
    std::istringstream in(source);
    std::string line;
    bool inBlock = false, closed = false;
    Metadata m;
    std::string zhName, zhDescription;
    bool hasVersion = false;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Lines ahead of the opening marker are skipped whatever they hold; inside the block,
        // lines that are not // comments are skipped too.
        if (!inBlock) {
            if (t.rfind("//", 0) == 0 && trim(t.substr(2)) == "==UserScript==") inBlock = true;
            continue;
        }
        if (t.rfind("//", 0) != 0) continue;
        std::string body = trim(t.substr(2));
        if (body == "==/UserScript==") {
            closed = true;
            break;
        }
        if (body.empty() || body[0] != '@') continue;
        auto space = body.find_first_of(" \t");
        // For "@run-at document-start" the first blank is at 7, so the key is the 6 characters
        // from 1, "run-at", and the value is the trimmed rest. A key with no blank after it, such
        // as "@noframes", gets an empty value.
        std::string key = body.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        std::string value = space == std::string::npos ? "" : trim(body.substr(space));
        if (key == "name") m.name = value;
        else if (key == "name:zh-CN" || key == "name:zh") {
            // zh-CN wins whatever the order of the lines; plain zh only fills a name that is still
            // empty.
            if (zhName.empty() || key == "name:zh-CN") zhName = value;
        } else if (key == "namespace") m.nameSpace = value;
        else if (key == "version") {
            m.version = value;
            hasVersion = true;
        } else if (key == "description") m.description = value;
        else if (key == "description:zh-CN" || key == "description:zh") {
            if (zhDescription.empty() || key == "description:zh-CN") zhDescription = value;
        } else if (key == "match") {
            if (!MatchPattern::isValid(value)) throw ExtensionPackageError::invalidManifest("无效的匹配规则：" + value);
            m.matches.push_back(value);
        } else if (key == "exclude-match") {
            if (!MatchPattern::isValid(value)) throw ExtensionPackageError::invalidManifest("无效的匹配规则：" + value);
            m.excludeMatches.push_back(value);
        } else if (key == "include" || key == "exclude") {
            // A value wrapped in slashes is a regular expression, which a glob list cannot
            // express. The size test lets a lone "/" through, whose first and last character are
            // the same one.
            if (value.size() >= 2 && value.front() == '/' && value.back() == '/')
                throw ExtensionPackageError::invalidManifest("无效的匹配规则：" + value);
            (key == "include" ? m.includeGlobs : m.excludeGlobs).push_back(value);
        } else if (key == "run-at") {
            if (value == "document-start") m.runAt = ExtensionRunAt::documentStart;
            else if (value == "document-end" || value == "document-body") m.runAt = ExtensionRunAt::documentEnd;
            else m.runAt = ExtensionRunAt::documentIdle;
        } else if (key == "noframes") m.noFrames = true;
        else if (key == "grant") m.grants.push_back(value);
        else if (key == "require" || key == "resource")
            throw ExtensionPackageError("不支持 @require/@resource 外部资源");
    }
    // Reaching the end of the text without the closing marker counts as having no block, even if
    // tags were read on the way.
    if (!inBlock || !closed) throw ExtensionPackageError("未找到 ==UserScript== 元数据块");
    if (!zhName.empty()) m.name = zhName;
    if (!zhDescription.empty()) m.description = zhDescription;
    if (trim(m.name).empty()) throw ExtensionPackageError("用户脚本缺少 @name");
    // A blank @version line has overwritten the default with an empty string by now, so the
    // default is put back here.
    if (!hasVersion || trim(m.version).empty()) m.version = "1.0.0";
    // This also applies to a script that has only @include lines: it gets <all_urls> here, with
    // its globs passed on separately as include_globs.
    if (m.matches.empty()) m.matches.push_back("<all_urls>");
    return m;
}

nlohmann::json manifestJSON(const Metadata& m) {
    nlohmann::json cs{{"matches", m.matches},
                      {"js", {kScriptFileName}},
                      {"run_at", rawValue(m.runAt)},
                      {"all_frames", !m.noFrames}};
    if (!m.excludeMatches.empty()) cs["exclude_matches"] = m.excludeMatches;
    if (!m.includeGlobs.empty()) cs["include_globs"] = m.includeGlobs;
    if (!m.excludeGlobs.empty()) cs["exclude_globs"] = m.excludeGlobs;
    nlohmann::json j{{"manifest_version", 3},      {"name", m.name},          {"version", m.version},
                     {"permissions", {"storage"}}, {"content_scripts", {cs}}, {"ostrel_userscript_grants", m.grants}};
    if (!m.description.empty()) j["description"] = m.description;
    return j;
}

// Values from parse() come from single lines, so neither part contains a newline and the separator
// keeps "a" + "bc" apart from "ab" + "c".
std::string idSource(const Metadata& m) { return "userscript:" + m.nameSpace + "\n" + m.name; }

}  // namespace ostrel::userscript
