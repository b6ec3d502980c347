// The detail and creator sheets' rules: detail texts, the capped storage preview, the creator's
// initial form, its pattern split, and what one press of its create button does to a real manager.
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/FileIO.h"
#include "fakes/ManualScheduler.h"
#include "ui/model/ExtensionSheetsModel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace ostrel;
using namespace ostrel::ui::extensionview;
namespace fs = std::filesystem;

TEST(ExtensionDetailModel, TextsOfTheSheet) {
    InstalledExtension e;
    e.id = "abcdabcdabcdabcdabcdabcdabcdabcd";
    e.manifest.name = "Probe";
    e.manifest.version = "1.0";
    EXPECT_EQ(detailTitle(e), "Probe · 权限与详情");
    // The manifest version is not set in this test, so the V3 comes from the record's default.
    EXPECT_EQ(identityLine(e), "ID: abcdabcdabcdabcdabcdabcdabcdabcd · 版本 1.0 · Manifest V3");
    ExtensionContentScriptSpec spec;
    spec.matches = {"https://a.com/*", "*://*.b.org/*"};
    spec.runAt = ExtensionRunAt::documentStart;
    // The index passed in starts at zero and the text counts from one, so 0 is shown as #1.
    EXPECT_EQ(contentScriptRuleLine(spec, 0),
              "规则 #1 · 注入时机: document_start · 匹配: https://a.com/*, *://*.b.org/*");
    // An empty file list gives no line, so the sheet does not show a label with nothing after it.
    EXPECT_EQ(contentScriptJSLine(spec), std::nullopt);
    EXPECT_EQ(contentScriptCSSLine(spec), std::nullopt);
    spec.js = {"a.js", "b.js"};
    spec.css = {"c.css"};
    EXPECT_EQ(contentScriptJSLine(spec), "JS: a.js, b.js");
    EXPECT_EQ(contentScriptCSSLine(spec), "CSS: c.css");
    // The list of hosts only has a meaning in the mode that names specific sites, so the other two
    // modes hide it.
    EXPECT_TRUE(showsHostRows(ExtensionHostAccessMode::onSpecificSites));
    EXPECT_FALSE(showsHostRows(ExtensionHostAccessMode::onAllSites));
    EXPECT_FALSE(showsHostRows(ExtensionHostAccessMode::onClick));
    for (const char* blank : {"", " ", "\n\t "}) EXPECT_FALSE(canAddHost(blank));
    EXPECT_TRUE(canAddHost(" a.com "));
}

TEST(ExtensionDetailModel, StoragePreviewIsSortedAndCapped) {
    // An empty array is also shown as an empty object, so empty storage looks the same in both
    // forms.
    EXPECT_EQ(storagePreview(nlohmann::json::object()), "{}");
    EXPECT_EQ(storagePreview(nlohmann::json::array()), "{}");
    std::string small = storagePreview({{"zeta", 1}, {"alpha", {{"b", true}}}});
    // The keys go in as zeta, alpha and must come out sorted.
    EXPECT_LT(small.find("alpha"), small.find("zeta"));
    EXPECT_NE(small.find("\n  \"alpha\""), std::string::npos);  // pretty-printed

    // Three-byte characters, so the cut would land inside one unless it steps back.
    std::string big;
    // Gives 90,000 bytes in a single value.
    for (int i = 0; i < 30000; ++i) big += "数";
    std::string preview = storagePreview({{"k", big}});
    ASSERT_GT(preview.size(), 1000u);
    // The limit counts bytes and applies to the text before the ellipsis, whose three bytes may
    // come on top.
    EXPECT_LE(preview.size(), kStoragePreviewLimit + std::string("…").size());
    EXPECT_EQ(preview.substr(preview.size() - 3), "…");
    std::string body = preview.substr(0, preview.size() - 3);
    // The text before the value is 10 bytes long and each character adds 3, so a clean cut leaves
    // a remainder of 1. A cut inside a character would leave 2 or 0.
    EXPECT_EQ(body.size() % 3, (std::string("{\n  \"k\": \"").size()) % 3);  // whole characters only
    EXPECT_NE(storagePreview({{"k", "short"}}).back(), '.');
    // Invalid UTF-8 in a stored value cannot be written out: the empty form instead of a crash.
    EXPECT_EQ(storagePreview({{"k", std::string("\xff\xfe")}}), "{}");
}

TEST(ExtensionCreatorModel, InitialFormAndPatternSplit) {
    CreatorForm form;
    EXPECT_EQ(form.version, "1.0.0");
    EXPECT_EQ(form.matchPatternText, "<all_urls>");
    EXPECT_EQ(form.runAt, ExtensionRunAt::documentEnd);
    // These are lengths in bytes of the starter script and style, so an edit to either template
    // that changes its length has to be matched here.
    EXPECT_EQ(form.jsCode.size(), 134u);
    EXPECT_EQ(form.cssCode.size(), 53u);
    EXPECT_EQ(form.errorMessage, std::nullopt);
    for (const char* blank : {"", " ", " \n\t"}) {
        form.name = blank;
        EXPECT_FALSE(canCreate(form));
    }
    // Only a name that is blank throughout blocks the button; a blank in front of other text does
    // not.
    form.name = " x";
    EXPECT_TRUE(canCreate(form));

    struct Case {
        std::string text;
        std::vector<std::string> patterns;
    };
    // The text is split at commas, each piece is trimmed and empty pieces are dropped. If nothing
    // remains, the result is the pattern for all URLs, so the list is never empty in these cases.
    const Case cases[] = {
        {" https://a.com/* ,, \n*://*.b.org/* ", {"https://a.com/*", "*://*.b.org/*"}},
        {"  https://a.com/*  ", {"https://a.com/*"}},
        {"", {"<all_urls>"}},
        {" , ,\n, ", {"<all_urls>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(creatorPatterns(c.text), c.patterns) << c.text;
    EXPECT_EQ(unusablePatternsError({"https://a.com/*", "<all_urls>"}), std::nullopt);
    // Only the bad patterns are named, in their given order: "a.com" has no scheme and "htps" is
    // not a known one. The usable first pattern is left out of the message.
    EXPECT_EQ(unusablePatternsError({"https://a.com/*", "a.com", "htps://b.com/*"}),
              "解析 manifest.json 失败：无效的匹配规则：a.com, htps://b.com/*");
}

// Gives each test a real manager on its own temporary directory. The scheduler is declared before
// the manager because the manager is handed a pointer to it, and members are destroyed in reverse
// order.
class ExtensionCreatorSubmit : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-creator-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
        manager = std::make_unique<ExtensionManager>(dir / "Extensions", dir / "none", &scoped.scheduler);
    }
    void TearDown() override {
        // The manager is flushed and destroyed before its directory is removed, so that it does
        // not work on files that are already gone.
        manager->flush();
        manager.reset();
        fs::remove_all(dir);
    }
    ostrel::fakes::ScopedManualScheduler scoped;
    fs::path dir;
    std::unique_ptr<ExtensionManager> manager;
};

TEST_F(ExtensionCreatorSubmit, FailuresKeepTheFormAndSuccessInstallsPinned) {
    CreatorForm form;
    form.name = "  ";
    EXPECT_FALSE(submit(form, *manager));  // the button is disabled: nothing is asked
    EXPECT_EQ(form.errorMessage, std::nullopt);

    form.name = " Wide ";
    // One usable pattern does not save the form: a single bad one refuses the whole creation and
    // nothing is installed.
    form.matchPatternText = "http://127.0.0.1/*, 127.0.0.1";
    EXPECT_FALSE(submit(form, *manager));
    EXPECT_EQ(form.errorMessage, "解析 manifest.json 失败：无效的匹配规则：127.0.0.1");
    EXPECT_TRUE(manager->extensions.get().empty());
    // The user's text stays exactly as typed, blanks included. The trimmed name only appears in
    // the installed record below.
    EXPECT_EQ(form.name, " Wide ");
    EXPECT_EQ(form.matchPatternText, "http://127.0.0.1/*, 127.0.0.1");

    form.matchPatternText = "http://127.0.0.1/*";
    // An empty version does not block creation; the installed record gets 1.0.0 instead.
    form.version = "";
    form.runAt = ExtensionRunAt::documentStart;
    ASSERT_TRUE(submit(form, *manager));
    ASSERT_EQ(manager->extensions.get().size(), 1u);
    const auto& e = manager->extensions.get()[0];
    EXPECT_EQ(e.manifest.name, "Wide");
    EXPECT_EQ(e.manifest.version, "1.0.0");
    // The symbol, the colour and the pin are not asked for in this form, so they come from the
    // creation itself.
    EXPECT_EQ(e.sfSymbolFallback, "sparkles.rectangle.stack.fill");
    EXPECT_EQ(e.accentColorHex, "#10B981");
    EXPECT_TRUE(e.isEnabled);
    EXPECT_TRUE(e.isPinnedToToolbar);
    ASSERT_EQ(e.manifest.contentScripts.size(), 1u);
    EXPECT_EQ(e.manifest.contentScripts[0].matches, std::vector<std::string>{"http://127.0.0.1/*"});
    EXPECT_EQ(e.manifest.contentScripts[0].runAt, ExtensionRunAt::documentStart);
    // The script was never edited in this test, so the file on disk must equal the starter
    // template.
    EXPECT_EQ(fileio::readFile(fs::path(e.directoryPath) / "content.js"), std::string(kScriptTemplate));
    EXPECT_EQ(manager->lastOperationBanner.get(), "已创建自定义扩展「Wide」");
}
