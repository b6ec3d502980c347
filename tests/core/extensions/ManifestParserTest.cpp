// manifest.json and userscript metadata: valid forms, and broken ones with the exact texts the user sees.
#include "core/extensions/ManifestParser.h"
#include "core/extensions/UserScriptParser.h"
#include "core/foundation/FileIO.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Turns a thrown package error into its text so that tables can compare it. Other exception types
// pass through and fail the test, and a call that does not throw gives a marker that matches no
// expected text.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ExtensionPackageError& e) {
        return e.what();
    }
    return "<no error>";
}

// Parses without message catalogues, for manifests that hold no __MSG_ names.
ExtensionManifest parse(const std::string& text) { return manifestparser::parse(text, ExtensionLocales{}); }

}  // namespace

TEST(ManifestParser, BrokenManifestsGiveExactTexts) {
    // The version must be a number, so "3" in quotes is refused, and a name of spaces counts as
    // missing. a/../../p.html enters one folder and climbs two, ending above the root. The last
    // row's path is a\b.html once JSON and C++ escapes are undone: a backslash is refused even
    // without any dots.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[]", "解析 manifest.json 失败：顶层必须是对象"},
        {"{", "解析 manifest.json 失败：不是有效的 JSON"},
        {R"({"manifest_version":1,"name":"a","version":"1"})",
         "解析 manifest.json 失败：manifest_version 必须为 2 或 3"},
        {R"({"manifest_version":"3","name":"a","version":"1"})",
         "解析 manifest.json 失败：manifest_version 必须为 2 或 3"},
        {R"({"manifest_version":3,"name":"  ","version":"1"})", "解析 manifest.json 失败：缺少 name"},
        {R"({"manifest_version":3,"name":"a"})", "解析 manifest.json 失败：缺少 version"},
        {R"({"manifest_version":3,"name":"a","version":"1","content_scripts":[{"matches":["*://a.*/*"],"js":["c.js"]}]})",
         "解析 manifest.json 失败：无效的匹配规则：*://a.*/*"},
        {R"({"manifest_version":3,"name":"a","version":"1","content_scripts":[{"matches":["<all_urls>"],"js":["../x.js"]}]})",
         "解析 manifest.json 失败：路径越界：../x.js"},
        {R"({"manifest_version":3,"name":"a","version":"1","action":{"default_popup":"a/../../p.html"}})",
         "解析 manifest.json 失败：路径越界：a/../../p.html"},
        {R"({"manifest_version":3,"name":"a","version":"1","options_page":"a\\b.html"})",
         "解析 manifest.json 失败：路径越界：a\\b.html"},
    };
    // The manifest text is printed on failure, since several rows expect the same message.
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { parse(c.text); }), c.error) << c.text;
}

TEST(ManifestParser, Mv2AndMv3Subset) {
    // The older form keeps its popup under browser_action, mixes hosts into permissions and lists
    // web resources as plain strings. The parser has to bring these into the same fields that
    // version 3 fills.
    auto mv2 = parse(R"({"manifest_version":2,"name":"Two","version":"2.0","browser_action":{"default_popup":"p.html",
        "default_title":"Tip"},"options_ui":{"page":"opt.html"},"permissions":["tabs","https://*.b.com/*","storage"],
        "web_accessible_resources":["img/*.png"],"background":{"scripts":["bg.js"]},
        "content_scripts":[{"matches":["<all_urls>"],"exclude_matches":["*://x.com/*"],"js":["./c.js"],"css":["c.css"],
        "run_at":"document_start","all_frames":true}]})");
    EXPECT_EQ(mv2.manifestVersion, 2);
    ASSERT_TRUE(mv2.action);
    EXPECT_EQ(mv2.action->defaultPopup, "p.html");
    EXPECT_EQ(mv2.action->defaultTitle, "Tip");
    EXPECT_EQ(mv2.optionsPage, "opt.html");
    ASSERT_EQ(mv2.contentScripts.size(), 1u);
    // The leading "./" is removed, so later lookups see one spelling of the path.
    EXPECT_EQ(mv2.contentScripts[0].js, std::vector<std::string>{"c.js"});
    EXPECT_EQ(mv2.contentScripts[0].runAt, ExtensionRunAt::documentStart);
    EXPECT_TRUE(mv2.contentScripts[0].allFrames);
    EXPECT_TRUE(mv2.background);
    ASSERT_EQ(mv2.webAccessibleResources.size(), 1u);
    // A plain string list has no matches of its own, so it becomes one entry that is open to all
    // pages.
    EXPECT_TRUE(mv2.webAccessibleResources[0].allPages);
    // Hosts come first although "tabs" leads the manifest's list. The <all_urls> of the content
    // script already covers *.b.com, so that host gets no line of its own.
    EXPECT_EQ(mv2.humanReadablePermissions(),
              (std::vector<std::string>{"读取和更改您在所有网站上的数据", "读取您的标签页地址与标题",
                                        "存储扩展自身的数据"}));
    EXPECT_EQ(mv2.toJSON()["action"]["default_popup"], "p.html");  // stored under "action"

    // The content script names no js and no css and is still accepted.
    auto mv3 = parse(R"({"manifest_version":3,"name":"Three","version":"3","action":{},"options_page":"o.html",
        "host_permissions":["https://a.com/*"],"permissions":["activeTab","contextMenus","scripting","alarms"],
        "content_scripts":[{"matches":["*://*.b.com/*"]}],
        "web_accessible_resources":[{"resources":["w.html"],"matches":["https://a.com/*","bad"]}]})");
    EXPECT_EQ(mv3.optionsPage, "o.html");
    // No run_at is given, so this is the default.
    EXPECT_EQ(mv3.contentScripts[0].runAt, ExtensionRunAt::documentIdle);
    // A bad pattern is dropped here, whereas the same mistake in content_scripts refuses the whole
    // manifest.
    EXPECT_EQ(mv3.webAccessibleResources[0].matches, std::vector<std::string>{"https://a.com/*"});
    // The first host comes from host_permissions and the second from the content script's matches.
    // alarms has no text of its own, so it is shown by name instead of being hidden from the user.
    EXPECT_EQ(mv3.humanReadablePermissions(),
              (std::vector<std::string>{"读取和更改您在 a.com 上的数据", "读取和更改您在 *.b.com 上的数据",
                                        "在您点击扩展时访问当前标签页", "在右键菜单中添加项目", "向网页注入脚本与样式",
                                        "使用权限：alarms"}));
    // Asking for nothing still gives one line, so the list is not empty.
    EXPECT_EQ(parse(R"({"manifest_version":3,"name":"a","version":"1"})").humanReadablePermissions(),
              std::vector<std::string>{"无需特殊系统权限（仅在您调用时运行）"});
}

TEST(ManifestParser, LocalesAndFolderChecks) {
    char tmpl[] = "/tmp/ostrel-manifest-XXXXXX";
    fs::path dir(::mkdtemp(tmpl));
    // The manifest mixes a name that both catalogues have, one that neither has and one that only
    // the default has, written in another case.
    fileio::writeFileAtomically(dir / "manifest.json", R"({"manifest_version":3,"name":"__MSG_appName__",
        "version":"1","description":"__MSG_missing__!","default_locale":"en","action":{"default_title":"__MSG_TIP__"}})");
    // $who$ leads to its placeholder, whose content $1 is the first argument, and $$ stands for a
    // plain dollar sign. With "Ann" the message becomes "Tip Ann $5".
    fileio::writeFileAtomically(
        dir / "_locales/en/messages.json",
        R"({"appName":{"message":"English"},"tip":{"message":"Tip $who$ $$5","placeholders":{"who":{"content":"$1"}}}})");
    fileio::writeFileAtomically(dir / "_locales/zh/messages.json", R"({"APPNAME":{"message":"中文名"}})");
    auto m = manifestparser::load(dir);
    // The Chinese catalogue wins over the default one, and APPNAME answers for appName because
    // keys ignore case.
    EXPECT_EQ(m.name, "中文名");
    // An unknown message turns into empty text, which leaves only the exclamation mark.
    EXPECT_EQ(m.description, "!");
    // The title comes from the English catalogue because the Chinese one lacks it. No argument is
    // passed, so $who$ is empty and the spaces on both sides of it remain.
    EXPECT_EQ(m.action->defaultTitle, "Tip  $5");
    auto locales = ExtensionLocales::load(dir, "en");
    EXPECT_EQ(locales.message("tip", {"Ann"}), "Tip Ann $5");
    // The interface locale is reported, not the "en" passed as the default.
    EXPECT_EQ(locales.message("@@ui_locale"), "zh_CN");

    // A symlink that leads out of the folder is refused although its name looks harmless.
    fs::create_symlink("/etc/passwd", dir / "evil.js");
    fileio::writeFileAtomically(dir / "manifest.json", R"({"manifest_version":3,"name":"a","version":"1",
        "content_scripts":[{"matches":["<all_urls>"],"js":["evil.js","missing.js"]}]})");
    // missing.js is in the same list, but the error names the link: only a path that leaves the
    // folder is fatal.
    EXPECT_EQ(errorOf([&] { manifestparser::load(dir); }), "解析 manifest.json 失败：路径越界：evil.js");
    fs::remove(dir / "evil.js");
    EXPECT_EQ(manifestparser::load(dir).contentScripts[0].js.size(), 2u);  // a missing file is only skipped later
    fs::remove(dir / "manifest.json");
    // The folder check reports this before any parsing, so the text lacks the parse prefix.
    EXPECT_EQ(errorOf([&] { manifestparser::load(dir); }), "未找到 manifest.json");
    fs::remove_all(dir);
}

TEST(UserScriptParser, MetadataTable) {
    // The block has no @version, and both a plain and a Chinese @name, to show the default and
    // which name is preferred.
    auto m = userscript::parse(R"(// ==UserScript==
// @name        Plain
// @name:zh-CN  中文脚本
// @namespace   ns
// @description d
// @match       https://*.a.com/*
// @exclude-match https://x.a.com/*
// @include     *://b.com/*
// @exclude     *private*
// @run-at      document-body
// @noframes
// @grant       GM_getValue
// @grant       GM_setValue
// ==/UserScript==
console.log(1);
)");
    EXPECT_EQ(m.name, "中文脚本");
    EXPECT_EQ(m.nameSpace, "ns");
    EXPECT_EQ(m.version, "1.0.0");
    EXPECT_EQ(m.matches, std::vector<std::string>{"https://*.a.com/*"});
    EXPECT_EQ(m.excludeMatches, std::vector<std::string>{"https://x.a.com/*"});
    // An @include stays a glob and is not turned into a match pattern, so it narrows the matches
    // instead of adding to them.
    EXPECT_EQ(m.includeGlobs, std::vector<std::string>{"*://b.com/*"});
    // document-body has no value of its own and maps to the document's end.
    EXPECT_EQ(m.runAt, ExtensionRunAt::documentEnd);
    EXPECT_TRUE(m.noFrames);
    EXPECT_EQ(m.grants.size(), 2u);
    // Namespace and chosen name are joined by a line break, which neither can contain as each
    // comes from a single line. Changing either one gives a different id source.
    EXPECT_EQ(userscript::idSource(m), "userscript:ns\n中文脚本");
    // The generated manifest must get through the ordinary parser, since userscripts take the same
    // form as other extensions from there on. @noframes arrives as allFrames being false.
    auto manifest = manifestparser::parse(userscript::manifestJSON(m).dump(), ExtensionLocales{});
    EXPECT_EQ(manifest.contentScripts[0].js, std::vector<std::string>{"script.user.js"});
    EXPECT_FALSE(manifest.contentScripts[0].allFrames);

    // Only @include: every URL, narrowed by the globs.
    auto inc = userscript::parse("// ==UserScript==\n// @name I\n// @include *://c.com/*\n// ==/UserScript==\n");
    EXPECT_EQ(inc.matches, std::vector<std::string>{"<all_urls>"});
    EXPECT_EQ(inc.includeGlobs, std::vector<std::string>{"*://c.com/*"});

    // A block without its closing line counts as no block at all. An @include between slashes is a
    // regular expression and is refused, and a.com fails as a @match because it has neither scheme
    // nor path.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"console.log(1)", "未找到 ==UserScript== 元数据块"},
        {"// ==UserScript==\n// @name x\n", "未找到 ==UserScript== 元数据块"},
        {"// ==UserScript==\n// @namespace n\n// ==/UserScript==\n", "用户脚本缺少 @name"},
        {"// ==UserScript==\n// @name x\n// @require https://cdn/x.js\n// ==/UserScript==\n",
         "不支持 @require/@resource 外部资源"},
        {"// ==UserScript==\n// @name x\n// @resource css https://cdn/x.css\n// ==/UserScript==\n",
         "不支持 @require/@resource 外部资源"},
        {"// ==UserScript==\n// @name x\n// @include /a\\.com/\n// ==/UserScript==\n",
         "解析 manifest.json 失败：无效的匹配规则：/a\\.com/"},
        {"// ==UserScript==\n// @name x\n// @match a.com\n// ==/UserScript==\n",
         "解析 manifest.json 失败：无效的匹配规则：a.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { userscript::parse(c.source); }), c.error) << c.source;
}
