/*
 * Pins the text forms of the settings enums and the search addresses built from them. Raw values
 * are what JSON stores, so they must convert back exactly, while SearchEngines::from is a
 * separate, forgiving way in for loosely written names. The expected lists also fix the order of
 * allCases and the titles shown to the user. Search addresses are checked down to the encoded
 * byte, including queries that give no address at all.
 */
#include "core/common/SearchEngine.h"
#include "core/common/SettingsEnums.h"
#include "core/foundation/Url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;

TEST(SearchEngineTest, CasesInPickerOrderWithRawValues) {
    std::vector<std::string> raw;
    // Each case goes to its raw value and back, so two engines sharing a raw value, or one missing
    // from the reverse lookup, would fail here.
    for (SearchEngine e : SearchEngines::allCases()) {
        raw.push_back(SearchEngines::rawValue(e));
        EXPECT_EQ(SearchEngines::fromRawValue(SearchEngines::rawValue(e)), e);
        EXPECT_EQ(SearchEngines::id(e), SearchEngines::rawValue(e));
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"Bing", "Google", "Baidu", "DuckDuckGo"}));
    // This lookup is exact: a different case or a leading space finds nothing.
    EXPECT_EQ(SearchEngines::fromRawValue("bing"), std::nullopt);
    EXPECT_EQ(SearchEngines::fromRawValue(" Bing"), std::nullopt);
}

TEST(SearchEngineTest, SearchURLOfEachEngine) {
    struct Case {
        SearchEngine engine;
        std::string query;
        std::string expected;
    };
    // Encoding works on the UTF-8 bytes: "中" is E4 B8 AD and becomes %E4%B8%AD. Letters and the
    // marks - . _ ~ pass unchanged, and a space is %20, not "+". An empty query still gives an
    // address, with an empty value.
    const Case cases[] = {
        {SearchEngine::bing, "hello world", "https://www.bing.com/search?q=hello%20world"},
        {SearchEngine::google, "hello world", "https://www.google.com/search?q=hello%20world"},
        {SearchEngine::baidu, "hello world", "https://www.baidu.com/s?wd=hello%20world"},
        {SearchEngine::duckDuckGo, "hello world", "https://duckduckgo.com/?q=hello%20world"},
        {SearchEngine::bing, "", "https://www.bing.com/search?q="},
        {SearchEngine::duckDuckGo, "", "https://duckduckgo.com/?q="},
        {SearchEngine::google, "c#", "https://www.google.com/search?q=c%23"},
        {SearchEngine::baidu, "中文", "https://www.baidu.com/s?wd=%E4%B8%AD%E6%96%87"},
        {SearchEngine::bing, "a-b.c_d~e", "https://www.bing.com/search?q=a-b.c_d~e"},
        // The query stays one value: separators and "+" are encoded.
        {SearchEngine::bing, "AT&T", "https://www.bing.com/search?q=AT%26T"},
        {SearchEngine::google, "C++", "https://www.google.com/search?q=C%2B%2B"},
        {SearchEngine::bing, "x=1/2?y", "https://www.bing.com/search?q=x%3D1%2F2%3Fy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchEngines::searchURL(c.engine, c.query), c.expected) << c.query;
    }
}

TEST(SearchEngineTest, AmpersandQueryIsASingleParameter) {
    auto address = SearchEngines::searchURL(SearchEngine::bing, "rock&roll");
    ASSERT_TRUE(address);
    auto url = Url::parseAbsolute(*address);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "www.bing.com");
    // Read while still encoded: a bare "&" here would split the text into q=rock and a second
    // parameter named roll.
    EXPECT_EQ(url->query(), "q=rock%26roll");
    // substr(2) drops "q=", leaving the value to decode.
    EXPECT_EQ(percentDecode(url->query()->substr(2)), "rock&roll");
}

TEST(SearchEngineTest, InvalidUTF8QueryGivesNoAddress) {
    // The byte FF never occurs in UTF-8. Encoding byte by byte would still yield %FF, so the text
    // has to be checked as a whole before an address is built.
    EXPECT_EQ(SearchEngines::searchURL(SearchEngine::google, "bad\xff"), std::nullopt);
    // These three bytes would decode to U+D800, which UTF-8 does not allow.
    EXPECT_EQ(SearchEngines::searchURL(SearchEngine::google, "\xed\xa0\x80"), std::nullopt);  // surrogate
}

TEST(SearchEngineTest, FromIsLenientAboutCaseAndSurroundingSpace) {
    struct Case {
        std::string text;
        std::optional<SearchEngine> expected;
    };
    // White space is trimmed from both ends by code point, not by byte, as U+3000 takes three
    // bytes in UTF-8. Spaces inside the name stay, so "Duck Duck Go" matches nothing, and the
    // whole name must match, so "Bingo" is not Bing.
    const Case cases[] = {
        {"Bing", SearchEngine::bing},
        {"google", SearchEngine::google},
        {"BAIDU", SearchEngine::baidu},
        {"duckduckgo", SearchEngine::duckDuckGo},
        {"  Google\n", SearchEngine::google},
        {"\t\r\nbaidu \n", SearchEngine::baidu},
        {"\u3000DuckDuckGo\u00a0", SearchEngine::duckDuckGo},  // ideographic and no-break spaces
        {"\u2028bing\u0085", SearchEngine::bing},              // Unicode line breaks
        {"Duck Duck Go", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"Bingo", std::nullopt},
        {"\u200bBing", std::nullopt},  // zero-width space is not white space
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing white space visible when a case
        // fails.
        EXPECT_EQ(SearchEngines::from(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(SettingsEnumsTest, SafeBrowsingLevels) {
    // Raw value and title are collected as pairs, so one comparison checks the order, the stored
    // text and the shown text together.
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto level : SafeBrowsingLevels::allCases()) {
        seen.emplace_back(SafeBrowsingLevels::rawValue(level), SafeBrowsingLevels::title(level));
        // The id is passed where a raw value is expected, so this holds only while both are the
        // same text.
        EXPECT_EQ(SafeBrowsingLevels::fromRawValue(SafeBrowsingLevels::id(level)), level);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"enhanced", "增强型保护"},
                                                                      {"standard", "标准保护"},
                                                                      {"disabled", "不保护（不建议）"}}));
    // Stored levels are matched exactly; neither case nor a trailing space is forgiven.
    EXPECT_EQ(SafeBrowsingLevels::fromRawValue("Enhanced"), std::nullopt);
    EXPECT_EQ(SafeBrowsingLevels::fromRawValue("standard "), std::nullopt);
}

TEST(SettingsEnumsTest, SecureDNSProviders) {
    std::vector<std::pair<std::string, std::string>> seen;
    // Display names may change with the wording of the interface, but the lookup goes by the raw
    // value: "google" is found, while "Google" below is not.
    for (auto provider : SecureDNSProviders::allCases()) {
        seen.emplace_back(SecureDNSProviders::rawValue(provider), SecureDNSProviders::displayName(provider));
        EXPECT_EQ(SecureDNSProviders::fromRawValue(SecureDNSProviders::id(provider)), provider);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"system", "操作系统默认设置（若有）"},
                                                                      {"google", "Google (Public DNS)"},
                                                                      {"cloudflare", "Cloudflare (1.1.1.1)"},
                                                                      {"alidns", "阿里公共 DNS (AliDNS)"},
                                                                      {"dnspod", "腾讯 DNSPod"},
                                                                      {"custom", "自定义提供商"}}));
    EXPECT_EQ(SecureDNSProviders::fromRawValue(" google"), std::nullopt);
    EXPECT_EQ(SecureDNSProviders::fromRawValue("Google"), std::nullopt);
}

TEST(SettingsEnumsTest, JSONUsesRawValuesAndRejectsOthers) {
    nlohmann::json j = {{"engine", SearchEngine::duckDuckGo},
                        {"level", SafeBrowsingLevel::disabled},
                        {"dns", SecureDNSProvider::alidns}};
    // nlohmann::json keeps object keys sorted, so the text runs dns, engine, level although the
    // fields were given in another order.
    EXPECT_EQ(j.dump(), R"({"dns":"alidns","engine":"DuckDuckGo","level":"disabled"})");
    EXPECT_EQ(j["engine"].get<SearchEngine>(), SearchEngine::duckDuckGo);
    EXPECT_EQ(j["level"].get<SafeBrowsingLevel>(), SafeBrowsingLevel::disabled);
    EXPECT_EQ(j["dns"].get<SecureDNSProvider>(), SecureDNSProvider::alidns);

    // Decoding is exact: the lenient parser is only for callers that ask for it.
    EXPECT_THROW(nlohmann::json("duckduckgo").get<SearchEngine>(), nlohmann::json::exception);
    // The library's own enum macro turns an unknown value into the first entry of its table.
    // Throwing instead keeps a misspelt setting from silently becoming a valid one.
    EXPECT_THROW(nlohmann::json("Standard").get<SafeBrowsingLevel>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("quad9").get<SecureDNSProvider>(), nlohmann::json::exception);
    // A value of the wrong JSON type is refused in the same way as an unknown name, so callers
    // need to catch only the library's base exception.
    EXPECT_THROW(nlohmann::json(3).get<SecureDNSProvider>(), nlohmann::json::exception);
}
