/*
 * Checks the pure text helpers behind the settings page. A table runs the DNS address check over
 * accepted and refused spellings, and the remaining tests compare finished strings, either whole
 * or by a telling phrase. No call needs a setup or an order, since each result depends on its
 * arguments alone.
 */
#include "core/system/SettingsTexts.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(SettingsTexts, DoHAddressMustBeHttpsWithAHost) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"https://dns.example/dns-query", true},
        {"HTTPS://dns.example:8443/dns-query", true},
        {"http://dns.example/dns-query", false},
        {"dns.example/dns-query", false},
        {"", false},
        {"https://", false},
        {"https:///dns-query", false},
        {"javascript:alert(1)", false},
        {" https://dns.example/dns-query", false},
        {"https://user:pw@dns.example/dns-query", false},
        {"ftp://dns.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_texts::isAcceptableDoHURL(c.text), c.ok) << c.text;
}

TEST(SettingsTexts, BannerFollowsTheModeAndBudgetLabels) {
    EXPECT_NE(settings_texts::memoryModeBanner(false).find("全部标签常驻"), std::string::npos);
    // The phrase must also be absent in the other mode; otherwise one banner text for both would
    // pass.
    EXPECT_EQ(settings_texts::memoryModeBanner(true).find("全部标签常驻"), std::string::npos);
    EXPECT_NE(settings_texts::memoryModeBanner(true).find("冻结"), std::string::npos);
    EXPECT_EQ(settings_texts::budgetLabel(1), "1 个 (最省内存，切换需重建)");
    EXPECT_EQ(settings_texts::budgetLabel(4), "4 个 (平衡)");
    EXPECT_EQ(settings_texts::budgetLabel(8), "8 个 (更少重建)");
}

TEST(SettingsTexts, StorageLineNamesTheKeyringStateAndNothingPromisesMacOS) {
    EXPECT_NE(settings_texts::keyringStorageLine(settings_texts::KeyringState::unlocked),
              settings_texts::keyringStorageLine(settings_texts::KeyringState::locked));
    EXPECT_NE(settings_texts::keyringStorageLine(settings_texts::KeyringState::unavailable).find("无法保存"),
              std::string::npos);
    // Both texts must avoid wording that would be untrue on Linux.
    for (std::string_view text : {settings_texts::kPasswordStorageText, settings_texts::kPasskeyStatusText}) {
        for (const char* false_on_linux : {"Touch ID", "macOS", "钥匙串", "仅本应用", "只有本应用"}) {
            EXPECT_EQ(text.find(false_on_linux), std::string_view::npos) << false_on_linux;
        }
    }
}
