/*
 * Pins down how a page address turns into an ordered list of icon addresses to try, and how icons
 * are cached per host. Only a web address with a host gets that far; icon references are resolved
 * against it, link tags are read from the page's HTML when there is some, and a repeated address
 * keeps its earlier place. Further tests cover the cache file name, the age limit and the
 * reduction of many page requests to one for each host. The current time is passed in, so no
 * result depends on the clock.
 */
#include "core/omnibox/SiteIconPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>

using namespace ostrel;

namespace {

std::vector<std::string> strings(const std::vector<Url>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) out.push_back(u.absoluteString());
    return out;
}

Url page(const char* text) { return *Url::parse(text); }

// Makes /i0.png up to /i(count - 1).png, all without sizes, so they rank equal and keep their
// order.
std::string iconLinks(int count) {
    std::string html;
    for (int k = 0; k < count; ++k) html += "<link rel=\"icon\" href=\"/i" + std::to_string(k) + ".png\">";
    return html;
}

}  // namespace

TEST(SiteIconPolicyTest, WebURLAcceptsOnlyHttpAndHttpsWithAHost) {
    struct Case {
        const char* text;
        bool web;
    } cases[] = {
        {"https://example.com/a", true},  {"HTTP://Example.com", true},
        {"http://127.0.0.1:8080/", true}, {"ftp://example.com/", false},
        {"http:///path", false},          {"http:example.com", false},
        {"about:blank", false},           {"file:///tmp/a.html", false},
        {"ostrel://home", false},         {"", false},
        {" https://example.com", false},  // never trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(SiteIconPolicy::webURL(c.text).has_value(), c.web) << c.text;
}

TEST(SiteIconPolicyTest, ResolvesReferencesAgainstThePage) {
    // Relative references start from /docs/guide/: the last segment and the query fall away, so
    // "../up.png" ends at /docs/up.png. A reference starting with two slashes takes only the
    // scheme from here. Unlike a page address, a reference is trimmed first.
    Url base = page("https://example.com/docs/guide/page.html?x=1");
    struct Case {
        const char* reference;
        const char* expected;  // nullptr: nothing
    } cases[] = {
        {"https://cdn.test/i.png", "https://cdn.test/i.png"},
        {"/root.png", "https://example.com/root.png"},
        {"icon.png", "https://example.com/docs/guide/icon.png"},
        {"../up.png", "https://example.com/docs/up.png"},
        {"//static.test/s.ico", "https://static.test/s.ico"},
        {"  \n/trimmed.png\t ", "https://example.com/trimmed.png"},
        {"data:image/png;base64,AAAA", nullptr},
        {"about:blank", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.com/i.png", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {"http://[bad", nullptr},
    };
    for (const auto& c : cases) {
        auto url = SiteIconPolicy::resolvedWebURL(c.reference, base);
        if (!c.expected) {
            EXPECT_FALSE(url) << c.reference;
        } else {
            ASSERT_TRUE(url) << c.reference;
            EXPECT_EQ(url->absoluteString(), c.expected) << c.reference;
        }
    }
}

// A good declared icon and two link tags are supplied each time, so an empty list shows that the
// page address alone decides.
TEST(SiteIconPolicyTest, PagesThatAreNotWebAddressesHaveNoCandidates) {
    std::string html = iconLinks(2);
    for (const char* pageURL : {"ostrel://home", "about:blank", "file:///tmp/a.html", "http:///nohost", ""}) {
        EXPECT_TRUE(SiteIconPolicy::candidates(pageURL, "https://cdn.test/i.png", html).empty()) << pageURL;
    }
}

TEST(SiteIconPolicyTest, FirstPassTriesDeclaredIconThenTheUsualPaths) {
    // No HTML is passed, as when the page's markup has not been read. The usual paths hang off
    // scheme, host and port, so 8443 stays while /a/b and the query go.
    EXPECT_EQ(strings(SiteIconPolicy::candidates("https://example.com:8443/a/b?q=1", "/brand.png", std::nullopt)),
              (std::vector<std::string>{"https://example.com:8443/brand.png",
                                        "https://example.com:8443/apple-touch-icon.png",
                                        "https://example.com:8443/apple-touch-icon-precomposed.png",
                                        "https://example.com:8443/favicon.ico"}));
    // Relative forms resolve against the page.
    EXPECT_EQ(strings(SiteIconPolicy::candidates("https://example.com/a/b", "logo.ico", std::nullopt))[0],
              "https://example.com/a/logo.ico");
    EXPECT_EQ(strings(SiteIconPolicy::candidates("http://example.com/a/b", "//cdn.test/x.png", std::nullopt))[0],
              "http://cdn.test/x.png");
    // A data icon is dropped: only the three usual paths remain.
    EXPECT_EQ(SiteIconPolicy::candidates("https://example.com/", "data:image/png;base64,AA", std::nullopt).size(), 3u);
    // The declared icon at the usual favicon address is listed once, in the declared place.
    EXPECT_EQ(strings(
                  SiteIconPolicy::candidates("https://example.com/p", "https://example.com/favicon.ico", std::nullopt)),
              (std::vector<std::string>{"https://example.com/favicon.ico", "https://example.com/apple-touch-icon.png",
                                        "https://example.com/apple-touch-icon-precomposed.png"}));
}

TEST(SiteIconPolicyTest, SecondPassPutsThePagesLinkIconsFirst) {
    std::string html = R"(<head><link rel="icon" href="/from-html.png"><link rel="icon" href="/favicon.ico"></head>)";
    // Two link icons, one declared icon and three usual paths make six, but favicon.ico is among
    // the link icons and is listed only there, which leaves five.
    EXPECT_EQ(strings(SiteIconPolicy::candidates("https://example.com/p", "/declared.png", html)),
              (std::vector<std::string>{"https://example.com/from-html.png", "https://example.com/favicon.ico",
                                        "https://example.com/declared.png", "https://example.com/apple-touch-icon.png",
                                        "https://example.com/apple-touch-icon-precomposed.png"}));
}

TEST(SiteIconPolicyTest, LinkTagsCountOnlyForIconRelsAndImageTypes) {
    Url base = page("https://example.com/");
    std::string html = R"(<link rel="stylesheet" href="/style.css">)"
                       R"(<LINK REL="SHORTCUT ICON" HREF="/upper.ico">)"
                       R"(<link rel="icon" type="image/gif" href="/anim.gif">)"
                       R"(<link rel="icon" type="image/svg+xml" href="/vector.svg">)"
                       R"(<link rel="mask-icon" href="/mask.svg">)"
                       R"(<link rel="icon" type="text/plain" href="/text.png">)"
                       R"(<linkage rel="icon" href="/not-a-link.png">)"
                       R"(<link rel="icon" href="data:image/png;base64,AAAA">)";
    // Three of the eight tags remain. The type decides over the file ending: text/plain loses a
    // .png, and gif is left out although it is an image type. A tag without a type is accepted,
    // and "linkage" does not count as "link".
    EXPECT_EQ(strings(SiteIconPolicy::metadataCandidates(html, base)),
              (std::vector<std::string>{"https://example.com/upper.ico", "https://example.com/vector.svg",
                                        "https://example.com/mask.svg"}));
}

TEST(SiteIconPolicyTest, LinkTagsRankBySizeWithAppleTouchBonusAndKeepDocumentOrderOnTies) {
    Url base = page("https://example.com/");
    std::string html =
        R"(<link rel="icon" href="/plain-a.png">)"
        R"(<link rel="icon" sizes="180x180" href="/icon-180.png">)"
        R"(<link rel="apple-touch-icon" sizes="180x180" href="/touch-180.png">)"
        R"(<link rel="apple-touch-icon" href="/touch-nosize.png">)"
        R"(<link rel="icon" href="/plain-b.png">)"
        R"(<link rel="icon" sizes="512x512" href="/icon-180.png">)";  // same URL again: the first tag won
    // The bonus parts the two 180 icons and lifts the touch icon with no size above the plain
    // ones, yet leaves it below 180. So 180 plus the bonus stays under 360, and a counted 512 on
    // the repeated address would have led the list.
    EXPECT_EQ(strings(SiteIconPolicy::metadataCandidates(html, base)),
              (std::vector<std::string>{"https://example.com/touch-180.png", "https://example.com/icon-180.png",
                                        "https://example.com/touch-nosize.png", "https://example.com/plain-a.png",
                                        "https://example.com/plain-b.png"}));
}

TEST(SiteIconPolicyTest, AtMostEightLinkIcons) {
    auto urls = SiteIconPolicy::metadataCandidates(iconLinks(9), page("https://example.com/"));
    ASSERT_EQ(urls.size(), 8u);
    EXPECT_EQ(urls.back().absoluteString(), "https://example.com/i7.png");
}

TEST(SiteIconPolicyTest, HugeDeclaredSizeSaturatesInsteadOfWrapping) {
    std::string html =
        R"(<link rel="icon" sizes="512x512" href="/big.png">)"
        R"(<link rel="apple-touch-icon" sizes="9223372036854775807x9223372036854775807" href="/huge.png">)";
    // The size is the largest signed 64-bit number, so adding the touch bonus would wrap to a
    // negative rank and put this icon behind the 512 one.
    EXPECT_EQ(strings(SiteIconPolicy::metadataCandidates(html, page("https://example.com/"))),
              (std::vector<std::string>{"https://example.com/huge.png", "https://example.com/big.png"}));
}

TEST(SiteIconPolicyTest, LinkScannerHandlesUnclosedAndOversizedTags) {
    Url base = page("https://example.com/");
    // A tag without ">" ends the scan; nothing after it can be a whole tag either.
    EXPECT_TRUE(SiteIconPolicy::metadataCandidates(R"(<link rel="icon" href="/a.png")", base).empty());
    // A tag longer than the cap is not read, and the tags after it still are.
    std::string huge = "<link rel=\"icon\" href=\"/huge.png\" data-x=\"" +
                       std::string(SiteIconPolicy::maximumLinkTagBytes, 'a') + "\">";
    // The attribute value alone is as long as the cap, so the tag goes over it whatever the
    // constant is.
    EXPECT_EQ(strings(SiteIconPolicy::metadataCandidates(huge + iconLinks(1), base)),
              (std::vector<std::string>{"https://example.com/i0.png"}));
    // Icons past the scanned prefix of a page are not looked for.
    std::string padded = std::string(SiteIconPolicy::maximumScannedHTMLBytes, ' ') + iconLinks(1);
    // The spaces fill the scanned prefix exactly, so the tag starts at the first byte that is not
    // read.
    EXPECT_TRUE(SiteIconPolicy::metadataCandidates(padded, base).empty());
}

TEST(SiteIconPolicyTest, AttributeValues) {
    struct Case {
        const char* name;
        const char* tag;
        const char* expected;
    } cases[] = {
        {"href", R"(<link href="/a.png">)", "/a.png"},
        {"href", R"(<link href='/a.png'>)", "/a.png"},
        {"href", R"(<link href=/a.png>)", "/a.png"},
        {"href", "<link href \t=\n \"/a.png\">", "/a.png"},
        {"HREF", R"(<link Href="/a.png">)", "/a.png"},
        {"href", R"(<link href="">)", ""},
        {"href", R"(<link rel="icon">)", ""},
        {"rel", R"(<link prel="x" rel="icon">)", "icon"},     // needs a word boundary before the name
        {"rel", R"(<link data-rel="x" rel="icon">)", "x"},    // "-" is a boundary: the first one wins
        {"rel", R"(<link rel = icon sizes=16x16>)", "icon"},  // a bare value ends at white space
        {"href", R"(<link href="/unclosed>)", ""},
        {"type", "<link type=image/png\xC2\xA0rel=icon>", "image/png"},  // no-break space ends it too
    };
    // An absent attribute, an empty one and an unclosed quote all give "", so a caller cannot tell
    // them apart. Names match in either case.
    for (const auto& c : cases) EXPECT_EQ(SiteIconPolicy::attribute(c.name, c.tag), c.expected) << c.tag;
}

TEST(SiteIconPolicyTest, DeclaredSize) {
    struct Case {
        const char* sizes;
        int64_t expected;
    } cases[] = {
        {"16x16 32x32", 32},
        {"192x180", 180},
        {"48X48", 48},
        {"any", 0},
        {"", 0},
        {"12x", 0},
        {"x12", 0},
        {"99999999999999999999x5 8x8", 8},
        {"1x2x3", 1},
    };
    // Each token counts with its smaller side and the largest token wins: 192x180 gives 180, and
    // 16x16 32x32 gives 32. A number too big for 64 bits drops only its own token, so 8x8 still
    // counts.
    for (const auto& c : cases) EXPECT_EQ(SiteIconPolicy::declaredSize(c.sizes), c.expected) << c.sizes;
}

TEST(SiteIconPolicyTest, CacheFileNamesAreDistinctPerHostAndIgnoreCase) {
    // The exact name is fixed here because a different derivation would no longer find icons saved
    // under the old one.
    EXPECT_EQ(SiteIconPolicy::cacheFileName("example.com"),
              "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947.icon");
    EXPECT_EQ(SiteIconPolicy::cacheFileName("Example.COM"), SiteIconPolicy::cacheFileName("example.com"));
    // Case folding covers letters outside ASCII too. The literals are split because C and c are
    // hex digits and would be read as part of the escape before them.
    EXPECT_EQ(SiteIconPolicy::cacheFileName("B\xC3\x9C"
                                            "CHER.test"),
              SiteIconPolicy::cacheFileName("b\xC3\xBC"
                                            "cher.test"));
    EXPECT_EQ(SiteIconPolicy::cacheFileName(""), "");
    // Hosts that a character-replacing scheme would fold together each keep a file of their own.
    std::set<std::string> names;
    // The bytes FF and FE are not valid UTF-8; turning both into one replacement character would
    // give two hosts the same file.
    const char* hosts[] = {"a_b.test",
                           "a:b.test",
                           "a-b.test",
                           "a\xC3\xA9"
                           "b.test",
                           "a\xC3\xA8"
                           "b.test",
                           "a\xFF"
                           "b.test",
                           "a\xFE"
                           "b.test",
                           "[::1]"};
    for (const char* host : hosts) names.insert(SiteIconPolicy::cacheFileName(host));
    EXPECT_EQ(names.size(), std::size(hosts));
}

TEST(SiteIconPolicyTest, CacheFreshnessIsYoungerThanFourteenDaysAndNotInTheFuture) {
    const double now = 1'800'000'000.0, day = 86'400.0;
    EXPECT_TRUE(SiteIconPolicy::isCacheFresh(now, now));
    // Thirteen days and 23 hours is one hour inside the limit; exactly 14 days, 1,209,600 seconds,
    // is already outside. A time one second ahead is refused too, so a clock that was set back
    // cannot keep an icon fresh for longer.
    EXPECT_TRUE(SiteIconPolicy::isCacheFresh(now - (13 * day + 23 * 3600), now));
    EXPECT_FALSE(SiteIconPolicy::isCacheFresh(now - 14 * day, now));
    EXPECT_FALSE(SiteIconPolicy::isCacheFresh(now + 1, now));
}

TEST(SiteIconPolicyTest, TargetsKeepOnePublicRequestPerHost) {
    std::vector<SiteIconRequest> requests = {
        {"https://secret.test/a", true}, {"https://a.test/one", false},
        {"ostrel://home", false},        {"", false},
        {"https://A.test/two", false},   {"about:blank", false},
        {"https://b.test/", false},      {"https://secret.test/b", false},
    };
    // A request marked true is dropped without using up its host, so the later request for
    // secret.test stays. A.test equals a.test, the first one wins, and the order of first
    // appearance is kept: eight requests become three.
    EXPECT_EQ(SiteIconPolicy::targets(requests), (std::vector<SiteIconRequest>{{"https://a.test/one", false},
                                                                               {"https://b.test/", false},
                                                                               {"https://secret.test/b", false}}));
}
