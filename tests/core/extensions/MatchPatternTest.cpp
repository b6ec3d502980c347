// The one case table of match patterns and globs (the page-side matcher runs the same table in a web view).
#include "core/extensions/MatchPattern.h"
#include "core/foundation/FileIO.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// If the fixture cannot be read, the expectation fails and an empty object is returned, so the
// parser does not throw on missing text.
nlohmann::json table() {
    auto text = fileio::readFile(std::string(OSTREL_TEST_FIXTURES) + "/extensions/match_patterns.json");
    EXPECT_TRUE(text);
    return nlohmann::json::parse(text.value_or("{}"));
}

}  // namespace

TEST(MatchPattern, CaseTable) {
    auto t = table();
    // Without this floor an empty or renamed list would let the loops pass without testing
    // anything.
    ASSERT_GT(t["matches"].size(), 20u);
    for (const auto& c : t["matches"]) {
        auto p = MatchPattern::parse(c["pattern"].get<std::string>());
        // Stops the test here because the pattern is dereferenced on the next line.
        ASSERT_TRUE(p) << c["pattern"];
        EXPECT_EQ(p->matches(c["url"].get<std::string>()), c["match"].get<bool>()) << c.dump();
    }
    for (const auto& c : t["invalid"]) EXPECT_FALSE(MatchPattern::isValid(c.get<std::string>())) << c;
    for (const auto& c : t["globs"])
        EXPECT_EQ(globMatches(c["glob"].get<std::string>(), urlWithoutFragment(c["url"].get<std::string>())),
                  c["match"].get<bool>())
            << c.dump();
}

TEST(MatchPattern, ContentScriptListsCombine) {
    std::vector<std::string> matches{"*://*.a.com/*"};
    // The lists are matches, exclude matches, include globs and exclude globs. An empty list sets
    // no limit, a filled include list must also match, and a hit in either exclude list decides
    // against the script.
    EXPECT_TRUE(contentScriptMatches(matches, {}, {}, {}, "https://x.a.com/page"));
    EXPECT_FALSE(contentScriptMatches(matches, {"*://x.a.com/*"}, {}, {}, "https://x.a.com/page"));
    EXPECT_FALSE(contentScriptMatches(matches, {}, {"*/only*"}, {}, "https://x.a.com/page"));
    EXPECT_TRUE(contentScriptMatches(matches, {}, {"*/page"}, {}, "https://x.a.com/page"));
    EXPECT_FALSE(contentScriptMatches(matches, {}, {}, {"*page*"}, "https://x.a.com/page"));
    EXPECT_FALSE(contentScriptMatches(matches, {}, {}, {}, "https://b.com/page"));
}

TEST(MatchPattern, CompiledFormForThePageSide) {
    auto p = MatchPattern::parse("*://*.A.com:8080/x*");
    ASSERT_TRUE(p);
    // The page side gets a form with nothing left to interpret: * becomes both web schemes, the
    // host is lowercased, and "*." turns into the subdomains flag.
    EXPECT_EQ(p->compiled(), (nlohmann::json{{"schemes", {"http", "https"}},
                                             {"host", "a.com"},
                                             {"subdomains", true},
                                             {"port", 8080},
                                             {"path", "/x*"}}));
}
