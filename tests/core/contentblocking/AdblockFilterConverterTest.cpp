// Adblock Plus filters to content-blocker rules: what each filter becomes, what is skipped, and
// how a whole list is ordered and capped.
#include "core/contentblocking/AdblockFilterConverter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;
using nlohmann::json;
using Section = AdblockFilterConverter::Section;

namespace {

// Feeds literal filter text to the converter and compares the parsed JSON, so spacing and key
// order in the output don't matter. The single-filter tables go through expectConversions, which
// checks the section as well as the rules, since the section settles where a rule stands once a
// whole list is put together. The list tests call convertList, read its text back through
// listRules and hold the array against the counts in the report. Expected network rules are built
// from kHost and kSep, which must equal the converter's own output character for character.
constexpr const char* kHost = R"(^[^:]+://+([^:/]+\\.)?)";
// What a ^ in a filter turns into: one character that is not a letter, a digit or one of _ . % and
// -. With ||ads.example.com^ the / after the host matches, while ads.example.community does not,
// because an m follows.
constexpr const char* kSep = "[^a-zA-Z0-9_.%-]";

std::string host(const std::string& rest) { return std::string(kHost) + rest; }

struct FilterCase {
    const char* filter;
    Section section;
    // An empty list would mean that no rule may come out. One case below holds two rules, where
    // the second cancels part of the first, so their order counts.
    std::vector<std::string> rules;  // JSON of each rule, in order
};

std::vector<json> parsedRules(const AdblockFilterConverter::Converted& c) {
    std::vector<json> out;
    // Malformed JSON makes parse throw, which fails the running test instead of passing as an
    // empty rule.
    for (const auto& r : c.rules) out.push_back(json::parse(r.json));
    return out;
}

// Each filter lands in its section as exactly these rules.
void expectConversions(const std::vector<FilterCase>& cases) {
    for (const auto& c : cases) {
        // Puts the filter's text into each failure message, as all cases share the same
        // assertions.
        SCOPED_TRACE(c.filter);
        auto converted = AdblockFilterConverter::convertFilter(c.filter);
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it.
        EXPECT_EQ(converted.kind, c.section);
        std::vector<json> expected;
        // Both sides are parsed before they are compared. Object keys may then come in any order,
        // but arrays such as resource-type must match element by element.
        for (const auto& r : c.rules) expected.push_back(json::parse(r));
        EXPECT_EQ(parsedRules(converted), expected);
    }
}

// Naming a resource type is what moves a block from blockingAnyType to blocking. A domain or
// match-case option alone leaves it in blockingAnyType, as with
// -ads-manager/$domain=~wordpress.org.
TEST(AdblockFilterConverter, ConvertsNetworkFilters) {
    // A std::string, because two string literals cannot be joined with + in the cases that don't
    // go through host().
    const std::string sep = kSep;
    const std::vector<FilterCase> cases = {
        // Without type options: every kind of load (pages and popups are let through by the list).
        {"||ads.example.com^",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":")" + host(R"(ads\\.example\\.com)") + sep + R"("},"action":{"type":"block"}})"}},
        {"/banner/*/img^",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"/banner/.*/img()" + sep + R"(.*)?$"},"action":{"type":"block"}})"}},
        {"|https://ad.",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"^https://ad\\."},"action":{"type":"block"}})"}},
        {"swf|", Section::blockingAnyType, {R"({"trigger":{"url-filter":"swf$"},"action":{"type":"block"}})"}},
        {"||x.com^|",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com)") + sep + R"(?$"},"action":{"type":"block"}})"}},
        {"*/ad+(x).php?a=[1]{2}$*",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"/ad\\+\\(x\\)\\.php\\?a=\\[1\\]\\{2\\}\\$"},"action":{"type":"block"}})"}},
        {"||example.com/#ad",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":")" + host(R"(example\\.com/#ad)") + R"("},"action":{"type":"block"}})"}},
        {"/Ads/*$match-case",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"/Ads/","url-filter-is-case-sensitive":true},"action":{"type":"block"}})"}},
        // Types, parties and sites.
        {"&ad_type=$script,third-party",
         Section::blocking,
         {R"({"trigger":{"url-filter":"&ad_type=","resource-type":["script"],"load-type":["third-party"]},"action":{"type":"block"}})"}},
        {"||t.example^$~third-party,image",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(t\\.example)") + sep +
          R"(","resource-type":["image"],"load-type":["first-party"]},"action":{"type":"block"}})"}},
        {"||x.com^$xmlhttprequest,subdocument,stylesheet,font,media,popup",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com)") + sep +
          R"(","resource-type":["child-document","font","media","popup","fetch","style-sheet"]},"action":{"type":"block"}})"}},
        {"||x.com^$~script",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com)") + sep +
          R"(","resource-type":["child-document","font","image","media","raw","style-sheet"]},"action":{"type":"block"}})"}},
        {"||x.com^$script,object",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com)") + sep +
          R"(","resource-type":["script"]},"action":{"type":"block"}})"}},
        {"||x.com^$document",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com)") + sep +
          R"(","resource-type":["document"]},"action":{"type":"block"}})"}},
        {"||cdn.x.com/ads.js$script,domain=A.com|b.org",
         Section::blocking,
         {R"({"trigger":{"url-filter":")" + host(R"(cdn\\.x\\.com/ads\\.js)") +
          R"(","resource-type":["script"],"if-domain":["*a.com","*b.org"]},"action":{"type":"block"}})"}},
        {"-ads-manager/$domain=~wordpress.org",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"-ads-manager/","unless-domain":["*wordpress.org"]},"action":{"type":"block"}})"}},
        {"*$popup,domain=a.com",
         Section::blocking,
         {R"({"trigger":{"url-filter":".*","resource-type":["popup"],"if-domain":["*a.com"]},"action":{"type":"block"}})"}},
        // Included and excluded sites at once: block, then cancel on the excluded ones.
        {"/ads/*$domain=a.com|~b.a.com",
         Section::blockingAnyType,
         {R"({"trigger":{"url-filter":"/ads/","if-domain":["*a.com"]},"action":{"type":"block"}})",
          R"({"trigger":{"url-filter":"/ads/","if-domain":["*b.a.com"]},"action":{"type":"ignore-previous-rules"}})"}},
        // Exceptions.
        {"@@||x.com/ad.js$script",
         Section::exception,
         {R"({"trigger":{"url-filter":")" + host(R"(x\\.com/ad\\.js)") +
          R"(","resource-type":["script"]},"action":{"type":"ignore-previous-rules"}})"}},
        {"@@/advert.",
         Section::exception,
         {R"({"trigger":{"url-filter":"/advert\\.","resource-type":["child-document","font","image","media","raw","script","style-sheet"]},"action":{"type":"ignore-previous-rules"}})"}},
        {"@@||good.com^$document",
         Section::exception,
         {R"({"trigger":{"url-filter":".*","if-domain":["*good.com"]},"action":{"type":"ignore-previous-rules"}})"}},
        {"@@||good.com^$elemhide",
         Section::hidingException,
         {R"({"trigger":{"url-filter":".*","if-domain":["*good.com"],"resource-type":["top-document"]},"action":{"type":"ignore-previous-rules"}})"}},
        {"@@||bing.com/search?$generichide",
         Section::genericHidingException,
         {R"({"trigger":{"url-filter":".*","if-domain":["*bing.com"],"resource-type":["top-document"]},"action":{"type":"ignore-previous-rules"}})"}},
        {"@@$generichide,domain=a.com|b.com",
         Section::genericHidingException,
         {R"({"trigger":{"url-filter":".*","if-domain":["*a.com","*b.com"],"resource-type":["top-document"]},"action":{"type":"ignore-previous-rules"}})"}},
    };
    // Exceptions follow other defaults than blocks. Without options, @@/advert. lists its types
    // and leaves out document and popup, while a host-only $document exception has no type list
    // and so covers all loads on that site. The hiding switches keep just the host: the /search?
    // of the bing.com case is not in its rule.
    expectConversions(cases);
}

// Being limited to named sites makes a filter hiding; ~example.com only takes a site away, so that
// filter stays genericHiding. Site names are lowercased and get a leading *, which takes in their
// subdomains.
TEST(AdblockFilterConverter, ConvertsElementHiding) {
    // The last case needs the raw-string delimiter j, because its selector contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    const std::vector<FilterCase> cases = {
        {"##.ad-banner",
         Section::genericHiding,
         {R"({"trigger":{"url-filter":".*","resource-type":["document"]},"action":{"type":"css-display-none","selector":".ad-banner"}})"}},
        {"example.com,Foo.org##div[id^=\"ad-\"]",
         Section::hiding,
         {R"({"trigger":{"url-filter":".*","resource-type":["document"],"if-domain":["*example.com","*foo.org"]},"action":{"type":"css-display-none","selector":"div[id^=\"ad-\"]"}})"}},
        {"~example.com##.ad",
         Section::genericHiding,
         {R"({"trigger":{"url-filter":".*","resource-type":["document"],"unless-domain":["*example.com"]},"action":{"type":"css-display-none","selector":".ad"}})"}},
        {"news.cn##div:has(> .sponsor)",
         Section::hiding,
         {R"j({"trigger":{"url-filter":".*","resource-type":["document"],"if-domain":["*news.cn"]},"action":{"type":"css-display-none","selector":"div:has(> .sponsor)"}})j"}},
    };
    expectConversions(cases);
}

TEST(AdblockFilterConverter, SkipsWhatCannotBeExpressed) {
    // Several of these are near misses of filters accepted above. $object alone leaves no type to
    // block, though $script,object converts, and a bare * is refused, though *$popup,domain=a.com
    // is narrow enough to pass.
    for (const char* filter : {
             "/ads\\d+/",                               // regular expressions
             "/banner[0-9]+/$script",                   //
             "example.com#@#.ad",                       // hiding exceptions
             "example.com#?#.ad:-abp-has(.x)",          // extended selectors
             "example.com#$#log hello",                 // snippets
             "example.com#%#window.x = 1",              // scripts
             "##.ad:has-text(Sponsored)",               // procedural selectors behind ##
             "example.com##.x {remove:true;}",          // style injection
             "##+js(nobab)",                            // scriptlets
             "example.com##^script:has-text(ad)",       // HTML filters
             "example.*##.ad",                          // entity domains
             "a.com,~b.a.com##.ad",                     // included and excluded sites in hiding
             "||x.com^$csp=script-src 'none'",          // unsupported options
             "||x.com^$rewrite=abp-resource:blank-js",  //
             "||x.com^$redirect=noopjs",                //
             "||x.com^$removeparam=utm",                //
             "||x.com^$unknownoption",                  //
             "||x.com^$object",                         // only types the engine lacks
             "||x.com^$elemhide",                       // a hiding switch without @@
             "@@||x.com/page$document",                 // whole-page exceptions beyond a host
             "@@||x.com^$document,domain=~y.com",       //
             "@@/ads/*$domain=a.com|~b.a.com",          //
             "||例子.com^",                             // not ASCII
             "*",                                       // matches every address
             "$third-party",                            //
         }) {
        SCOPED_TRACE(filter);
        auto converted = AdblockFilterConverter::convertFilter(filter);
        EXPECT_EQ(converted.kind, Section::unsupported);
        // Nothing partial may come out: a filter stripped of the option that can't be expressed
        // would match more than its author asked for.
        EXPECT_TRUE(converted.rules.empty());
    }
    // These are not filters at all, so they are none rather than unsupported and don't count as
    // failures to convert. The last one is what a blank line with a CRLF ending leaves after a
    // split at the newline.
    for (const char* line : {"! a comment", "[Adblock Plus 2.0]", "", "   \r"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(AdblockFilterConverter::convertFilter(line).kind, Section::none);
    }
}

TEST(AdblockFilterConverter, UrlFiltersStayInTheEngineSubset) {
    // No alternation, no counted repetition, no class escapes: specials in the text are escaped.
    for (const char* pattern : {"a|b", "x{2}", "\\d", "(ads)", "a^b", "||x.com/a|b^"}) {
        SCOPED_TRACE(pattern);
        // Returns an optional: no value means the pattern can't be expressed, which differs from
        // an empty string.
        auto filter = AdblockFilterConverter::urlFilterForPattern(pattern);
        ASSERT_TRUE(filter);
        for (size_t i = 0; i < filter->size(); ++i) {
            char c = (*filter)[i];
            // An escape takes up two characters, so the next one is checked here and skipped.
            // Without the skip, the | of a correct \| would be reported below as an alternation.
            if (c == '\\') {
                ++i;
                // A backslash at the very end would escape nothing, and the read on the next line
                // would run past the text.
                ASSERT_LT(i, filter->size());
                // Only punctuation may be escaped. A \d taken over from the pattern would fail
                // here, since d is not in the set.
                EXPECT_TRUE(std::string(".+?()[]{}\\$^|").find((*filter)[i]) != std::string::npos) << *filter;
                continue;
            }
            // Reached by unescaped characters only. Parentheses are not checked, because the ||
            // prefix brings a group of its own.
            EXPECT_NE(c, '|') << *filter;
            EXPECT_NE(c, '{') << *filter;
        }
    }
    // Nothing is left once the star is dropped, so the result is empty but present. convertFilter
    // then decides whether the options narrow the filter enough to keep it.
    EXPECT_EQ(AdblockFilterConverter::urlFilterForPattern("*"), std::string());
    EXPECT_EQ(AdblockFilterConverter::urlFilterForPattern("**ads**"), std::string("ads"));
    // A control character gives no value at all.
    EXPECT_EQ(AdblockFilterConverter::urlFilterForPattern("ads\x01"), std::nullopt);
}

std::vector<json> listRules(const std::string& text) {
    auto parsed = json::parse(text);
    // EXPECT, since ASSERT macros return without a value and can't be used in a function that
    // returns one.
    EXPECT_TRUE(parsed.is_array());
    return parsed.get<std::vector<json>>();
}

TEST(AdblockFilterConverterList, ALineThatIsNotUTF8IsSkippedNotFatal) {
    AdblockConversionReport report;
    // 0xAF is a UTF-8 continuation byte with no lead byte before it, so the first line is invalid.
    // The good line after it must still be converted.
    auto rules = listRules(AdblockFilterConverter::convertList("##.\xAF\n||ads.example^\n", {}, &report));
    // Counted by action type and not by array size, as a block without types also brings a rule
    // that lets pages through.
    int blocks = 0, hides = 0;
    for (const auto& r : rules) {
        if (r["action"]["type"] == "block") ++blocks;
        if (r["action"]["type"] == "css-display-none") ++hides;
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(report.unsupported, 1u);
}

// An ignore-previous-rules action cancels only rules that stand before it. The generichide
// exception therefore comes between .ad and .promo: on site.com it lifts the generic rule and
// leaves the site's own to the elemhide exception. The input is shuffled on purpose, so keeping
// the input order would fail.
TEST(AdblockFilterConverterList, OrdersSectionsSoExceptionsFollowWhatTheyCancel) {
    const char* list =
        "[Adblock Plus 2.0]\n"
        "! Title: test\n"
        "@@||good.com/ads.js\n"
        "##.ad\n"
        "||typed.com^$script\n"
        "@@||site.com^$elemhide\n"
        "site.com##.promo\n"
        "@@||site.com^$generichide\n"
        "||any.com^\n"
        "/regex[0-9]/\n";
    AdblockConversionReport report;
    auto rules = listRules(AdblockFilterConverter::convertList(list, {}, &report));
    std::vector<std::string> summary;
    for (const auto& r : rules) {
        std::string type = r["action"]["type"];
        // The parsed host prefix is 21 characters long, so this takes the first six of the host
        // itself: any\.com gives any\.c, and typed\.com gives typed\.
        if (type == "block") summary.push_back("block " + r["trigger"]["url-filter"].get<std::string>().substr(21, 6));
        if (type == "css-display-none") summary.push_back("hide " + r["action"]["selector"].get<std::string>());
        if (type == "ignore-previous-rules") {
            const auto& t = r["trigger"];
            // Tested ahead of the other exceptions, because this rule comes from no filter. The
            // converter adds it after the untyped blocks so that they don't stop pages and popups.
            if (t.contains("resource-type") && t["resource-type"] == json({"top-document", "popup"}))
                summary.push_back("let pages through");
            else if (t.contains("if-domain")) summary.push_back("site exception");
            else summary.push_back("exception");
        }
    }
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "block any\\.c",
                           "let pages through",
                           "hide .ad",
                           "site exception",  // generichide
                           "hide .promo",
                           "site exception",  // elemhide
                           "block typed\\",
                           "exception",
                       }));
    // The header and the title comment are not counted. The regular expression is, and it is also
    // the one unsupported filter.
    EXPECT_EQ(report.filters, 8u);
    EXPECT_EQ(report.unsupported, 1u);
    // The total includes the added rule that lets pages through.
    EXPECT_EQ(report.totalRules, rules.size());
}

// The list makes 15 rules: 2 exceptions, 3 hiding rules and 10 blocks. With room for 8, the
// exceptions are kept first, which leaves at most 6 places for blocks and none for hiding.
TEST(AdblockFilterConverterList, CapsRulesKeepingExceptionsThenBlockingThenHiding) {
    std::string list = "@@||a.com/x\n@@||b.com/x\n##.g1\n##.g2\nsite.com##.s1\n";
    // The script type keeps these out of the untyped section, so no rule for pages is added and
    // the exception count stays at 2.
    for (int i = 0; i < 10; ++i) list += "||block" + std::to_string(i) + ".com^$script\n";
    AdblockConversionLimits limits;
    limits.maxRules = 8;
    AdblockConversionReport report;
    auto rules = listRules(AdblockFilterConverter::convertList(list, limits, &report));
    // Only an upper bound; the checks below are written against the actual size.
    EXPECT_LE(rules.size(), 8u);
    size_t exceptions = 0, blocks = 0, hides = 0;
    for (const auto& r : rules) {
        std::string type = r["action"]["type"];
        exceptions += type == "ignore-previous-rules";
        blocks += type == "block";
        hides += type == "css-display-none";
    }
    EXPECT_EQ(exceptions, 2u);
    EXPECT_EQ(blocks + exceptions, rules.size());
    EXPECT_EQ(hides, 0u);
    // Each rule left out must be reported: if all 8 places are filled, that is 7.
    EXPECT_EQ(report.droppedForLimits, 15u - rules.size());
}

// A keyed selector names a class or an id, as a > .two, #three does in both its parts. The generic
// limit of 2 is used up by .one and that one, so .four is dropped. The attribute selector and the
// repeated .one take no place.
TEST(AdblockFilterConverterList, LimitsGenericHidingToKeyedSelectors) {
    const char* list =
        "##.one\n"
        "##div[id^=\"ad\"]\n"  // attribute-only: tried on every element
        "##a > .two, #three\n"
        "##.four\n"
        "##.one\n"                // duplicate
        "shop.com##[data-ad]\n";  // site-specific hiding has no such limit
    AdblockConversionLimits limits;
    limits.maxGenericHidingRules = 2;
    AdblockConversionReport report;
    auto rules = listRules(AdblockFilterConverter::convertList(list, limits, &report));
    std::vector<std::string> selectors;
    // Works because the list holds hiding filters only; a block rule has no selector to read.
    for (const auto& r : rules) selectors.push_back(r["action"]["selector"]);
    EXPECT_EQ(selectors, (std::vector<std::string>{".one", "a > .two, #three", "[data-ad]"}));
    EXPECT_EQ(report.genericHidingRules, 2u);
    EXPECT_EQ(report.duplicates, 1u);

    // Turns off site-specific hiding too, so [data-ad] goes as well. The output must still be a
    // valid, empty array.
    limits.elementHiding = false;
    EXPECT_EQ(listRules(AdblockFilterConverter::convertList(list, limits)).size(), 0u);
}

}  // namespace
