#include "core/common/URLPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

struct BoolCase {
    std::string input;
    bool expected;
};

struct TextCase {
    std::string input;
    std::string expected;
};

}  // namespace

TEST(URLPolicyTest, LooksLikeURL) {
    const BoolCase cases[] = {
        {"", false},
        {"   ", false},
        {"\n\t", false},
        {"example.com", true},
        {"  example.com\n", true},
        {"example", false},
        {"a.b", false},          // last label has one character
        {"example.c0m", false},  // digit in the last label
        {"例子.中国", true},     // non-Latin labels are letters
        {"пример.рф", true},
        {"x.e\u0301", false},  // "e" + combining accent is one character
        {"x.e\u0301e", true},
        {"example.com/path.html", true},
        {"example.com:8080/x", true},
        {"localhost", true},
        {"localhost:3000", true},
        {"127.0.0.1:8080/x", true},
        {"999.1.1.1", true},  // no range check
        {"-1.+2.3.4", true},
        {"1.2.3", false},
        {"9223372036854775808.1.1.1", false},  // beyond 64 bits
        {"hello world.com", false},
        {"hello world", false},
        {"what is c++", false},
        {"ostrel://anything", true},
        {"ostrel-extension://abc/popup.html", true},
        {"chrome://flags", true},
        {"file:///tmp/a b.html", true},  // scheme decides before the space test
        // Schemes are compared without regard to case.
        {"HTTP://EXAMPLE.COM", true},
        {"Https://example.com", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::looksLikeURL(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, NormalizeAddressPicksAddressOrSearch) {
    const TextCase cases[] = {
        {"", "ostrel://home"},
        {"    ", "ostrel://home"},
        {"  ostrel://home \n", "ostrel://home"},
        {"CHROME://EXTENSIONS", "ostrel://extensions"},
        {" Ostrel://Extensions ", "ostrel://extensions"},
        {"chrome://extensions", "ostrel://extensions"},
        {"example.com", "https://example.com"},
        {" example.com/a?b=c ", "https://example.com/a?b=c"},
        // Local servers and bare IP addresses open over http; everything else over https.
        {"localhost:8080", "http://localhost:8080"},
        {"1.2.3.4", "http://1.2.3.4"},
        {"127.0.0.1:8150/p2.html", "http://127.0.0.1:8150/p2.html"},
        {"printer.local/status", "http://printer.local/status"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"10.0.0.256", "https://10.0.0.256"},
        {"例子.中国", "https://例子.中国"},
        {"http://example.com", "http://example.com"},  // no upgrade here
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
        {"  https://example.com/x  ", "https://example.com/x"},
        {"file:///tmp/a.html", "file:///tmp/a.html"},
        {"ostrel-extension://abcdef/options.html", "ostrel-extension://abcdef/options.html"},
        {"hello world", "https://www.bing.com/search?q=hello%20world"},
        {"AT&T", "https://www.bing.com/search?q=AT%26T"},
        {"C++", "https://www.bing.com/search?q=C%2B%2B"},
        // Internal pages that do not exist are searched for rather than sent to a host "chrome".
        {"chrome://settings", "https://www.bing.com/search?q=chrome%3A%2F%2Fsettings"},
        {"ostrel://nothing", "https://www.bing.com/search?q=ostrel%3A%2F%2Fnothing"},
        {"OSTREL://HOME", "https://www.bing.com/search?q=OSTREL%3A%2F%2FHOME"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::normalizeAddress(c.input, SearchEngine::bing), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, NormalizeAddressSearchesWithTheChosenEngine) {
    for (SearchEngine engine : SearchEngines::allCases()) {
        EXPECT_EQ(URLPolicy::normalizeAddress("  hello world ", engine),
                  SearchEngines::searchURLPrefix(engine) + "hello%20world")
            << SearchEngines::rawValue(engine);
    }
    EXPECT_EQ(URLPolicy::normalizeAddress("天气 预报", SearchEngine::baidu),
              "https://www.baidu.com/s?wd=%E5%A4%A9%E6%B0%94%20%E9%A2%84%E6%8A%A5");
}

TEST(URLPolicyTest, NormalizeAddressFallsBackToBingWhenTheEngineGivesNoAddress) {
    // Not valid UTF-8: the engine refuses it, the fallback encodes the bytes.
    EXPECT_EQ(URLPolicy::normalizeAddress("ab\xff", SearchEngine::google), "https://www.bing.com/search?q=ab%FF");
}

TEST(URLPolicyTest, IsExtensionManagerAddress) {
    const BoolCase cases[] = {
        {"ostrel://extensions", true}, {" CHROME://Extensions\n", true}, {"chrome://extensions/", false},
        {"ostrel://extension", false}, {"https://extensions", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::isExtensionManagerAddress(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, DisplayAddress) {
    const TextCase cases[] = {
        {"", ""},
        {"ostrel://home", ""},
        {"about:blank", ""},
        {" About:Blank#top ", ""},
        {"about:srcdoc", ""},
        {"https://example.com/", "example.com"},
        {"https://example.com", "example.com"},
        {"https://example.com:8443/a/b?q=1#top", "example.com/a/b"},
        {"https://example.com/a/b/", "example.com/a/b"},
        {"http://user:secret@example.com/inbox", "example.com/inbox"},  // credentials never shown
        {"https://example.com/%E4%B8%AD%20x", "example.com/中 x"},
        {"http://[::1]:8080/x", "::1/x"},
        {"file:///Users/me/page.html", "file:///Users/me/page.html"},
        {"mailto:someone", "mailto:someone"},
        {"example.com", "example.com"},                      // no scheme, so no host
        {"https://exa mple.com/", "https://exa mple.com/"},  // rejected by the parser
        {"ostrel://HOME", "HOME"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::displayAddress(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, RawHost) {
    const TextCase cases[] = {
        {"https://Example.COM:8443/path", "example.com"},
        {"ostrel-extension://abcdef/popup.html", "abcdef"},
        {"https://", ""},
        {"https:///path", ""},
        {"example.com/path", ""},
        {"", ""},
        {"ostrel://home", ""},
        {"HTTP://EXAMPLE.COM", "example.com"},
        {"https://example.com?q=1", "example.com"},
        {"https://example.com#x", "example.com"},
        {"//Example.com/x", "example.com"},
        // User information, up to the last "@", is not the host.
        {"https://user:pw@Example.com:8080/", "example.com"},
        {"http://a@b@evil.example/", "evil.example"},
        {"https://example.com@192.168.0.1/", "192.168.0.1"},
        {"https://user@", ""},
        {"https://user@:80/", ""},
        // A bracketed IPv6 literal keeps its colons.
        {"http://[::1]:8080/", "[::1]"},
        {"http://[FE80::1]/", "[fe80::1]"},
        // "://" that is not after a scheme does not start an authority.
        {"example.com/redirect?u=http://evil.example", ""},
        {"mailto:a@b.example?body=http://evil.example", ""},
        {"https://ÄPFEL.example/", "äpfel.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::rawHost(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, HomeAndBlankPages) {
    const BoolCase home[] = {
        {"", true},
        {"ostrel://home", true},
        {"OSTREL://HOME", false},
        {" ostrel://home", false},
        {"ostrel://home/", false},
    };
    for (const auto& c : home) EXPECT_EQ(URLPolicy::isHomeURL(c.input), c.expected) << "'" << c.input << "'";

    const BoolCase blank[] = {
        {"about:blank", true},
        {"  About:Blank#top \n", true},
        {"about:blank?x=1", true},
        {"ABOUT:SRCDOC", true},
        {"about:blankpage", false},
        {"about:srcdoc#x", false},
        {"", false},
        {"https://about:blank", false},
    };
    for (const auto& c : blank) EXPECT_EQ(URLPolicy::isBlankURL(c.input), c.expected) << "'" << c.input << "'";
}

TEST(URLPolicyTest, IsLocalOrIPHost) {
    const BoolCase cases[] = {
        {"", false},
        {"  ", false},
        {" LOCALHOST ", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"::1", true},
        {"[::1]", true},
        {"printer.local", true},
        {"Printer.LOCAL", true},
        {"[fe80::1]", true},
        {"8.8.8.8", true},
        {"192.168.0.1", true},
        {"01.02.03.04", true},
        {"255.255.255.255", true},
        {"10.0.0.256", false},
        {"1..2.3", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"-1.2.3.4", false},
        {"99999999999999999999.1.1.1", false},
        {"fe80::1", false},
        {"example.com", false},
        {"localhost.example.com", false},
        {"local", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::isLocalOrIPHost(c.input), c.expected) << "'" << c.input << "'";
    }
}

TEST(URLPolicyTest, UpgradeToHTTPSIfPublicHost) {
    const TextCase cases[] = {
        {"http://example.com/x", "https://example.com/x"},
        {"HTTP://Example.com", "https://Example.com"},
        {"  http://example.com/A?B=C  ", "https://example.com/A?B=C"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"http://192.168.0.1/", "http://192.168.0.1/"},
        {" http://printer.local \n", "http://printer.local"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://", "http://"},
        {"https://example.com", "https://example.com"},
        {" ftp://example.com ", "ftp://example.com"},
        {"example.com", "example.com"},
        // The host behind user information decides.
        {"http://example.com@192.168.0.1/", "http://example.com@192.168.0.1/"},
        {"http://localhost@example.com/", "https://localhost@example.com/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::upgradeToHTTPSIfPublicHost(c.input), c.expected) << "'" << c.input << "'";
    }
}
