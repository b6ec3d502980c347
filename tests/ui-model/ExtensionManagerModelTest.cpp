// The extension manager window's rules: chips and their order, the search, the counts over the whole
// list, the banner's look for failures, and the texts and controls of a card.
#include "core/extensions/ExtensionManager.h"
#include "ui/model/ExtensionManagerModel.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::ui::extensionview;

namespace {

// Fills only what the filters, the counts and the cards read. The description stays absent unless
// given, which matters because a card treats an absent description and an empty one differently.
InstalledExtension record(const std::string& id, const std::string& name, ExtensionSourceKind kind, bool enabled = true,
                          bool pinned = false, std::optional<std::string> description = std::nullopt) {
    InstalledExtension e;
    e.id = id;
    e.manifest.name = name;
    e.manifest.version = "1.2";
    e.manifest.description = std::move(description);
    e.sourceKind = kind;
    e.isEnabled = enabled;
    e.isPinnedToToolbar = pinned;
    return e;
}

// Keeps the order of the list, so one comparison checks both which extensions passed and how they
// are sorted.
std::vector<std::string> ids(const std::vector<InstalledExtension>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

// The flags are mixed so that the rules cannot be confused: three records are enabled, three are
// pinned, and only aaaa and eeee are both. The two built-in ones differ in their enabled flag, and
// bbbb has no description while eeee has an empty one.
const std::vector<InstalledExtension> kList = {
    record("aaaa", "Night Mode", ExtensionSourceKind::builtIn, true, true, "Dark pages"),
    record("bbbb", "视频倍速", ExtensionSourceKind::builtIn, false, true),
    record("cccc", "Grabber", ExtensionSourceKind::unpacked, true, false, "Saves IMAGES"),
    record("dddd", "Zip Pack", ExtensionSourceKind::packaged, false, false),
    record("eeee", "Script", ExtensionSourceKind::userScript, true, true, ""),
};

}  // namespace

// The titles double as the raw values, so changing a chip's wording also changes what
// filterCategoryFromRaw accepts.
TEST(ExtensionManagerModel, ChipsInOrderAndOnlyTheirTitlesMakeCases) {
    std::vector<std::string> titles;
    for (auto c : kAllFilterCategories) {
        titles.push_back(rawValue(c));
        EXPECT_EQ(filterCategoryFromRaw(rawValue(c)), c);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"全部扩展", "已启用", "内置精选", "第三方与脚本"}));
    // The match is exact: a blank before or after a valid title is enough to give no category.
    for (const char* other : {"", "全部", " 已启用", "all", "内置精选 "})
        EXPECT_FALSE(filterCategoryFromRaw(other)) << other;
}

// The chip narrows the list first and the query then searches what is left. That is why "night"
// finds nothing under custom, although aaaa matches it under all.
TEST(ExtensionManagerModel, CategoryThenSearchKeepRegistryOrder) {
    struct Case {
        FilterCategory category;
        std::string query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {FilterCategory::all, "", {"aaaa", "bbbb", "cccc", "dddd", "eeee"}},
        {FilterCategory::enabled, "", {"aaaa", "cccc", "eeee"}},
        {FilterCategory::builtIn, "", {"aaaa", "bbbb"}},
        {FilterCategory::custom, "", {"cccc", "dddd", "eeee"}},
        {FilterCategory::all, " \n\t ", {"aaaa", "bbbb", "cccc", "dddd", "eeee"}},  // blanks let all pass
        {FilterCategory::all, "  NIGHT ", {"aaaa"}},                                // trimmed, any case
        {FilterCategory::all, "ight", {"aaaa"}},                                    // inside words
        {FilterCategory::all, "images", {"cccc"}},                                  // description
        {FilterCategory::all, "dark", {"aaaa"}},
        {FilterCategory::all, "DDDD", {"dddd"}},  // the full id
        {FilterCategory::all, "倍速", {"bbbb"}},
        {FilterCategory::custom, "night", {}},  // search within the chip
        {FilterCategory::enabled, "e", {"aaaa", "cccc", "eeee"}},
        {FilterCategory::all, "nothing like it", {}},
    };
    // In the "e" case, neither the name "Script" nor its empty description holds that letter, so
    // eeee has to be found by something else, and its id is full of it. An expected list in any
    // other order would fail too, since the ids are compared in sequence.
    for (const auto& c : cases)
        EXPECT_EQ(ids(filteredExtensions(kList, c.category, c.query)), c.expected)
            << rawValue(c.category) << " / " << c.query;
    // The clear button goes by the raw text. Two blanks filter nothing out, yet there is still
    // something in the field to clear.
    EXPECT_TRUE(showsSearchClearButton("  "));
    EXPECT_FALSE(showsSearchClearButton(""));
}

TEST(ExtensionManagerModel, CountsCoverTheWholeListAndPinnedNeedsEnabled) {
    // bbbb is pinned but disabled, so it is left out of the last number: three pin flags give 2.
    // The enabled ones are aaaa, cccc and eeee, which gives 3.
    EXPECT_EQ(countsLine(kList), "已安装 5 个扩展 · 3 个正在运行 · 2 个已固定至工具栏");
    EXPECT_EQ(countsLine({}), "已安装 0 个扩展 · 0 个正在运行 · 0 个已固定至工具栏");
}

TEST(ExtensionManagerModel, FailureBannersLookLikeWarnings) {
    EXPECT_EQ(banner(std::nullopt), std::nullopt);
    struct Case {
        std::string text;
        bool failure;
    };
    // The word for failure is not enough by itself, because an extension's name may contain it. A
    // reload that worked for five and failed for two still counts as a failure.
    const Case cases[] = {
        {"已加载扩展「Probe」v1.0", false},
        {"已安装扩展包「P」v2", false},
        {"已重新加载全部 7 个扩展程序", false},
        {"已卸载扩展「失败的尝试」", false},  // a name may say anything
        {"加载失败：未找到 manifest.json", true},
        {"安装失败：不支持的扩展包格式", true},
        {"已重新加载 5 个扩展程序，2 个加载失败", true},
    };
    for (const auto& c : cases) {
        auto b = banner(c.text);
        // Stops the test here when there is no banner, since the next lines dereference it.
        ASSERT_TRUE(b);
        EXPECT_EQ(b->text, c.text);
        EXPECT_EQ(b->isFailure, c.failure) << c.text;
        EXPECT_EQ(b->symbol, c.failure ? "exclamationmark.triangle.fill" : "checkmark.circle.fill") << c.text;
    }
}

// Takes one record through three stages: developer mode off, developer mode on, then the optional
// parts removed and the source changed. Later stages build on the fields set earlier, so the order
// of the assignments matters.
TEST(ExtensionManagerModel, CardTextsAndControls) {
    auto e = record("abcdabcdabcdabcdabcdabcdabcdabcd", "Grabber", ExtensionSourceKind::unpacked, true, false);
    e.manifest.manifestVersion = 2;
    e.hostAccessMode = ExtensionHostAccessMode::onSpecificSites;
    e.accentColorHex = "#10B981";
    e.manifest.contentScripts.resize(3);
    e.manifest.optionsPage = "";  // an empty page still shows the button
    e.lastLoadError = "解析 manifest.json 失败：缺少 version";
    // The second argument is the developer mode. With it off, the id row and the folder button are
    // hidden, but the load error is still shown.
    auto c = card(e, false);
    EXPECT_EQ(c.name, "Grabber");
    EXPECT_EQ(c.versionBadge, "v1.2");
    EXPECT_EQ(c.manifestVersionBadge, "MV2");
    EXPECT_EQ(c.sourceLine, "开发者目录");
    EXPECT_EQ(c.accessLine, "指定站点");
    // The record has no description at all, so the card puts in its placeholder. Further down an
    // empty description is shown as it is.
    EXPECT_EQ(c.description, "暂无描述");
    EXPECT_TRUE(c.accent.has_value());
    EXPECT_FALSE(c.showsDeveloperRow);
    EXPECT_FALSE(c.showsFolderButton);
    EXPECT_EQ(c.loadErrorLine, "⚠️ 解析 manifest.json 失败：缺少 version");
    EXPECT_TRUE(c.showsOptions);
    EXPECT_TRUE(c.showsUninstall);
    EXPECT_EQ(c.pinSymbol, "pin");
    EXPECT_EQ(c.pinTitle, "固定到工具栏");

    // The record is unchanged from the first card, so the row and the button appear because of the
    // flag alone.
    auto dev = card(e, true);
    EXPECT_TRUE(dev.showsDeveloperRow);
    EXPECT_TRUE(dev.showsFolderButton);
    EXPECT_EQ(dev.idLine, "ID: abcdabcdabcdabcdabcdabcdabcdabcd");
    // The number counts content script groups, here the three made by the resize, and not the
    // files in them.
    EXPECT_EQ(dev.scriptsLine, "注入脚本: 3 组");

    e.manifest.contentScripts.clear();
    e.manifest.optionsPage.reset();
    e.manifest.description = "";
    e.lastLoadError.reset();
    e.isPinnedToToolbar = true;
    // Five digits are not a colour, so the card has no accent instead of a wrong one.
    e.accentColorHex = "#12345";
    e.sourceKind = ExtensionSourceKind::builtIn;
    auto other = card(e, true);
    // With no groups there is no line at all, not one that says zero.
    EXPECT_EQ(other.scriptsLine, std::nullopt);
    EXPECT_FALSE(other.showsOptions);
    EXPECT_EQ(other.description, "");
    EXPECT_EQ(other.loadErrorLine, std::nullopt);
    EXPECT_FALSE(other.accent.has_value());  // the theme's accent then
    EXPECT_FALSE(other.showsUninstall);
    EXPECT_EQ(other.pinSymbol, "pin.fill");
    EXPECT_EQ(other.pinTitle, "已固定");
    // Together with the unpacked card above, this covers each source kind used here: only the
    // built-in one cannot be uninstalled.
    for (auto kind : {ExtensionSourceKind::packaged, ExtensionSourceKind::userScript}) {
        e.sourceKind = kind;
        EXPECT_TRUE(card(e, false).showsUninstall);
    }
}
