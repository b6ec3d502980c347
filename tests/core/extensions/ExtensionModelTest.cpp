// Ids, the record's derived answers (canRunOn, titles, popup) and the enumerations' texts.
#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionModel.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ExtensionIds, FixedVectorAndBuiltInConstants) {
    // The id has 32 letters, and the shape checks below are made from this same vector by changing
    // one thing at a time.
    EXPECT_EQ(extensionid::idFromBytes("/home/u/ext"), "bmpmpagbnbipmonbmkjbffhmgcaejjdm");
    // The built-in ids are stored as constants, so this recomputes each from "ostrel-builtin:"
    // plus its slug. Changing a slug without its id, or the reverse, fails here and names the
    // slug.
    for (const auto& b : extensionid::kBuiltIns)
        EXPECT_EQ(extensionid::idFromBytes(std::string("ostrel-builtin:") + b.slug), b.id) << b.slug;
    EXPECT_TRUE(extensionid::isValid("bmpmpagbnbipmonbmkjbffhmgcaejjdm"));
    // The letter q lies outside the a to p range that ids are written in. The next string has 31
    // letters, and the last keeps the length of 32 but holds "../", so a length check alone would
    // let a path through.
    EXPECT_FALSE(extensionid::isValid("bmpmpagbnbipmonbmkjbffhmgcaejjdq"));
    EXPECT_FALSE(extensionid::isValid("bmpmpagbnbipmonbmkjbffhmgcaejjd"));
    EXPECT_FALSE(extensionid::isValid("../mpagbnbipmonbmkjbffhmgcaejjdm"));
}

TEST(InstalledExtension, CanRunOn) {
    InstalledExtension e;
    e.id = "bmpmpagbnbipmonbmkjbffhmgcaejjdm";
    // The stray spaces and the capital are deliberate: a stored host has to be trimmed and
    // lowercased before it is compared. It then covers x.blocked.com but not notblocked.com, so
    // the suffix must start at a dot.
    e.blockedHosts = {" Blocked.com "};
    struct Case {
        ExtensionHostAccessMode mode;
        std::string url;
        // The grant stands for a one-time permission. It opens a page that onClick or
        // onSpecificSites would refuse, but does not lift a block, open an internal scheme or make
        // an empty URL runnable.
        bool isPrivate, grant, expected;
    } cases[] = {
        {ExtensionHostAccessMode::onAllSites, "https://a.com/", false, false, true},
        {ExtensionHostAccessMode::onAllSites, "https://a.com/", true, false, false},
        {ExtensionHostAccessMode::onAllSites, "https://x.blocked.com/", false, true, false},
        {ExtensionHostAccessMode::onAllSites, "https://notblocked.com/", false, false, true},
        {ExtensionHostAccessMode::onAllSites, "ostrel://home", false, true, false},
        {ExtensionHostAccessMode::onAllSites, "ostrel://extensions", false, true, false},
        {ExtensionHostAccessMode::onAllSites, "ostrel-extension://x/", false, true, false},
        {ExtensionHostAccessMode::onAllSites, "chrome://settings", false, true, false},
        {ExtensionHostAccessMode::onAllSites, "", false, true, false},
        {ExtensionHostAccessMode::onSpecificSites, "https://sub.a.com/", false, false, true},
        {ExtensionHostAccessMode::onSpecificSites, "https://xa.com/", false, false, false},
        {ExtensionHostAccessMode::onSpecificSites, "https://a.com:1@evil.com/", false, false, false},
        {ExtensionHostAccessMode::onSpecificSites, "https://evil.com/", false, true, true},
        {ExtensionHostAccessMode::onClick, "https://a.com/", false, false, false},
        {ExtensionHostAccessMode::onClick, "https://a.com/", false, true, true},
    };
    e.customAllowedHosts = {"A.com"};
    for (const auto& c : cases) {
        e.hostAccessMode = c.mode;
        EXPECT_EQ(e.canRunOn(c.url, c.isPrivate, c.grant), c.expected) << rawValue(c.mode) << " " << c.url;
    }
    // The same private call was refused in the second row, so this flag alone turns the answer.
    e.allowInPrivateBrowsing = true;
    e.hostAccessMode = ExtensionHostAccessMode::onAllSites;
    EXPECT_TRUE(e.canRunOn("https://a.com/", true, false));
    // Being disabled outranks the mode and the grant: the page is allowed by onAllSites and a
    // grant is passed, yet the answer is no.
    e.isEnabled = false;
    EXPECT_FALSE(e.canRunOn("https://a.com/", false, true));
}

TEST(InstalledExtension, TitlePopupAndBadges) {
    InstalledExtension e;
    e.id = "bmpmpagbnbipmonbmkjbffhmgcaejjdm";
    e.manifest.name = "N";
    // The title is looked up from the most specific source down: override, then the action's
    // title, then the manifest name. Each step below adds one source and expects it to win.
    EXPECT_EQ(e.displayTitle(), "N");
    EXPECT_FALSE(e.popupURL());
    e.manifest.action = ExtensionActionSpec{"/popup.html", "T", {}};
    EXPECT_EQ(e.displayTitle(), "T");
    // The leading slash of the manifest path is not doubled when it is joined to the id.
    EXPECT_EQ(e.popupURL(), "ostrel-extension://bmpmpagbnbipmonbmkjbffhmgcaejjdm/popup.html");
    e.actionState.titleOverride = "O";
    // An empty override is a set value that means no popup. Treating it like an absent one would
    // bring /popup.html back.
    e.actionState.popupOverride = "";
    EXPECT_EQ(e.displayTitle(), "O");
    EXPECT_FALSE(e.effectivePopupRelativePath());
    e.actionState.defaultBadgeText = "d";
    // An empty text for a tab is an answer of its own and hides the default "d", while an empty
    // colour for a tab falls back to the default colour.
    e.actionState.badgeTextByTab["t1"] = "";
    e.actionState.defaultBadgeColorHex = "#111111";
    e.actionState.badgeColorHexByTab["t1"] = "";
    EXPECT_EQ(e.actionState.badgeText("t1"), "");
    EXPECT_EQ(e.actionState.badgeText("t2"), "d");
    EXPECT_EQ(e.actionState.badgeText(std::nullopt), "d");
    EXPECT_EQ(e.actionState.badgeColorHex("t1"), "#111111");
}

TEST(ExtensionEnums, RawValuesAndTexts) {
    EXPECT_EQ(rawValue(ExtensionSourceKind::userScript), "user_script");
    EXPECT_EQ(displayName(ExtensionSourceKind::builtIn), "内置精选");
    EXPECT_EQ(sourceKindFromRaw("packaged"), ExtensionSourceKind::packaged);
    EXPECT_EQ(shortLabel(ExtensionHostAccessMode::onClick), "点击时生效");
    EXPECT_EQ(displayName(ExtensionHostAccessMode::onSpecificSites), "仅在指定网站上允许");
    EXPECT_EQ(hostAccessModeFromRaw("on_click"), ExtensionHostAccessMode::onClick);
    // Parsing takes the stored form with the underscore, not the enumerator's spelling, and gives
    // no value for unknown text.
    EXPECT_FALSE(hostAccessModeFromRaw("onClick"));
    // The two ids differ only in their first letter, so that letter is what changes the colour.
    EXPECT_EQ(accentColorForID("cxxx"), "#F59E0B");
    EXPECT_EQ(accentColorForID("jxxx"), "#10B981");
}
