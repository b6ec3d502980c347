/*
 * Exercises the cookie archive codec in both directions: cookies are encoded and inspected as a
 * property list, and bytes built by hand are given to the decoder. The decoder takes the current
 * time as an argument, so expiry is checked with fixed numbers instead of a clock. Two outcomes
 * must stay apart throughout: no result, which means the bytes are no usable archive, and an empty
 * list, which is valid. Lists built here follow libplist's ownership, where a node put into an
 * array or dictionary belongs to it, so freeing the root frees the whole tree.
 */
#include "core/cookies/CookieArchive.h"
#include "core/cookies/CookieTestSupport.h"
#include "core/cookies/PlistTestSupport.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testsupport;

namespace {

// The two cookies are opposites: one has an expiry and a same-site policy but no flags, the other
// has the flags and neither of those. Each key is thereby checked once as written and once as
// absent.
TEST(CookieArchiveTest, WritesABinaryListOfPropertyDictionariesWithTheFlags) {
    HTTPCookie persistent = cookie("persistent", 2'000'000'000.0);
    persistent.sameSite = CookieSameSitePolicy::strict;
    HTTPCookie session = cookie("session", std::nullopt, ".example.org");
    session.httpOnly = true;
    session.secure = true;
    session.path = "/account";

    auto bytes = CookieArchive::encodeCookies({persistent, session});
    ASSERT_TRUE(bytes);
    // Searching backwards from position 0 can match at index 0 alone, which makes this a prefix
    // test.
    EXPECT_EQ(bytes->rfind("bplist00", 0), 0u);
    Plist root = parse(*bytes);
    ASSERT_EQ(plist_get_node_type(root.get()), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(root.get()), 2u);

    plist_t first = plist_array_get_item(root.get(), 0);
    EXPECT_EQ(stringAt(first, "Name"), "persistent");
    EXPECT_EQ(stringAt(first, "Value"), "v-persistent");
    EXPECT_EQ(stringAt(first, "Domain"), "example.com");
    EXPECT_EQ(stringAt(first, "SameSite"), "strict");
    plist_t expires = plist_dict_get_item(first, "Expires");
    ASSERT_TRUE(expires);
    ASSERT_EQ(plist_get_node_type(expires), PLIST_DATE);
    int32_t seconds = 0, micros = 0;
    plist_get_date_val(expires, &seconds, &micros);
    // 2'000'000'000 - 978'307'200 = 1'021'692'800, which fits the 32-bit seconds libplist returns.
    EXPECT_EQ(seconds, 2'000'000'000 - 978'307'200);  // property-list dates count from 2001
    // A flag that is off is expressed by leaving its key out, not by a "FALSE" value.
    EXPECT_FALSE(plist_dict_get_item(first, "Discard"));
    EXPECT_FALSE(plist_dict_get_item(first, "Secure"));
    EXPECT_FALSE(plist_dict_get_item(first, "HttpOnly"));

    plist_t second = plist_array_get_item(root.get(), 1);
    EXPECT_EQ(stringAt(second, "Discard"), "TRUE");
    EXPECT_FALSE(plist_dict_get_item(second, "Expires"));
    EXPECT_EQ(stringAt(second, "HttpOnly"), "TRUE");
    EXPECT_EQ(stringAt(second, "Secure"), "TRUE");
    EXPECT_EQ(stringAt(second, "Path"), "/account");
    EXPECT_FALSE(plist_dict_get_item(second, "SameSite"));

    // The reading time 1.8e9 lies before the expiry at 2.0e9, so both cookies survive and the
    // lists can be compared whole.
    auto decoded = CookieArchive::decodeCookies(*bytes, 1'800'000'000.0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<HTTPCookie>{persistent, session}));
}

// An empty input gives no bytes at all, so a caller has to handle "nothing to store" itself, as
// the session store does by removing its file.
TEST(CookieArchiveTest, NeverWritesAnEmptyArchive) { EXPECT_FALSE(CookieArchive::encodeCookies({})); }

TEST(CookieArchiveTest, DropsCookiesExpiredWhenRead) {
    double now = 1'800'000'000.0;
    // A cookie lives only while its expiry is strictly later than the reading time: now - 1 and
    // now are dropped, now + 1 stays, and a cookie without expiry is not subject to the check.
    // Encoding takes no time and therefore writes the expired ones too.
    auto bytes = CookieArchive::encodeCookies(
        {cookie("past", now - 1), cookie("exactlyNow", now), cookie("future", now + 1), cookie("session", {})});
    auto decoded = CookieArchive::decodeCookies(*bytes, now);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].name, "future");
    EXPECT_EQ((*decoded)[1].name, "session");
    // Nothing valid left although there were elements: no cookie list at all.
    EXPECT_FALSE(CookieArchive::decodeCookies(*CookieArchive::encodeCookies({cookie("past", now - 1)}), now));
}

TEST(CookieArchiveTest, RejectsBytesThatAreNoArchive) {
    // A valid cookie next to a string: an element of the wrong type rejects the whole list,
    // whereas a dictionary that merely lacks a field is skipped by itself.
    plist_t mixed = plist_new_array();
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Name", plist_new_string("a"));
    plist_dict_set_item(dict, "Value", plist_new_string("b"));
    plist_dict_set_item(dict, "Domain", plist_new_string("example.com"));
    plist_array_append_item(mixed, dict);
    plist_array_append_item(mixed, plist_new_string("not a dictionary"));
    std::string mixedBytes = toBinary(mixed);
    plist_free(mixed);

    plist_t onlyString = plist_new_array();
    plist_array_append_item(onlyString, plist_new_string("x"));
    std::string onlyStringBytes = toBinary(onlyString);
    plist_free(onlyString);

    // The element has the right type but no domain. With no other cookie beside it nothing valid
    // remains, so the result is no list instead of an empty one.
    plist_t noDomain = plist_new_array();
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "Name", plist_new_string("a"));
    plist_dict_set_item(d, "Value", plist_new_string("b"));
    plist_array_append_item(noDomain, d);
    std::string noDomainBytes = toBinary(noDomain);
    plist_free(noDomain);

    // Has the top-level keys of a keyed archive but names a different archiver.
    plist_t otherDict = plist_new_dict();
    plist_dict_set_item(otherDict, "$archiver", plist_new_string("SomethingElse"));
    plist_dict_set_item(otherDict, "$objects", plist_new_array());
    std::string otherDictBytes = toBinary(otherDict);
    plist_free(otherDict);

    // The truncated case keeps the 8-byte "bplist00" mark and 12 bytes after it. A binary property
    // list ends in a 32-byte trailer that locates its objects, so the start looks right but the
    // rest cannot be parsed.
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"garbage", "definitely not a property list"},
        {"truncated binary", CookieArchive::encodeCookies({cookie("a", {})})->substr(0, 20)},
        {"array with a non-dictionary", mixedBytes},
        {"array of a string only", onlyStringBytes},
        {"no valid cookie", noDomainBytes},
        {"another archiver", otherDictBytes},
    };
    // Reading at time 0 keeps expiry out of play, so a rejection is due to the bytes themselves.
    for (const auto& c : cases) EXPECT_FALSE(CookieArchive::decodeCookies(c.bytes, 0)) << c.label;

    // An array without elements is a valid archive of no cookies, unlike an array whose elements
    // were all unusable.
    plist_t empty = plist_new_array();
    auto decoded = CookieArchive::decodeCookies(toBinary(empty), 0);
    plist_free(empty);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

// Text that is not UTF-8 in one cookie: libplist's binary writer turns such a string into bytes its
// reader then rejects, whole archive and all.
TEST(CookieArchiveTest, ACookieWithTextThatIsNotUTF8IsSkippedAlone) {
    const char* field[] = {CookieArchive::kValue, CookieArchive::kName, CookieArchive::kDomain, CookieArchive::kPath};
    for (const char* key : field) {
        SCOPED_TRACE(key);
        plist_t root = plist_new_array();
        // The bad cookie sits in the middle, so finding "last" proves that decoding went on after
        // it.
        for (const char* name : {"first", "bad", "last"}) {
            plist_t dict = plist_new_dict();
            plist_dict_set_item(dict, "Name", plist_new_string(name));
            plist_dict_set_item(dict, "Value", plist_new_string("v"));
            plist_dict_set_item(dict, "Domain", plist_new_string("example.com"));
            plist_dict_set_item(dict, "Path", plist_new_string("/"));
            // 0xC3 opens a two-byte UTF-8 sequence and the string ends before the second byte.
            // Setting the key again replaces the good value stored above, so one field at a time
            // is broken.
            if (std::string(name) == "bad") plist_dict_set_item(dict, key, plist_new_string("x\xc3"));
            plist_array_append_item(root, dict);
        }
        // Read as libplist's XML form keeps the bytes: the reader must judge them.
        auto decoded = CookieArchive::decodeArchive(toXML(root), 0);
        plist_free(root);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->cookies.size(), 2u);
        EXPECT_EQ(decoded->cookies[0].name, "first");
        EXPECT_EQ(decoded->cookies[1].name, "last");
        // decodeArchive also reports how many cookies were left out, which the plain list from
        // decodeCookies cannot show.
        EXPECT_EQ(decoded->skippedCount, 1u);
    }

    // Written: the bad cookie is left out and the others read back.
    HTTPCookie bad = cookie("bad", {});
    // 0x80 is a continuation byte, which is invalid without a lead byte before it.
    bad.value = "\x80\x80";
    auto bytes = CookieArchive::encodeCookies({cookie("first", {}), bad, cookie("last", {})});
    ASSERT_TRUE(bytes);
    auto back = CookieArchive::decodeCookies(*bytes, 0);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].name, "last");
    // When no cookie can be written, the result is the same as for an empty input.
    EXPECT_FALSE(CookieArchive::encodeCookies({bad}));
}

TEST(CookieArchiveTest, ReadsTheKeyedArchiveForm) {
    // Four dictionaries go in and three cookies come out: the third has no domain, so "c" moves up
    // to index 2 in the checks below.
    std::vector<std::vector<std::pair<std::string, std::string>>> dicts = {
        {{"Name", "a"}, {"Value", "1"}, {"Domain", "a.example"}, {"Path", "/p"}, {"Secure", "TRUE"}},
        {{"Name", "b"}, {"Value", "2"}, {"Domain", ".b.example"}, {"HttpOnly", "TRUE"}},
        {{"Name", "noDomain"}, {"Value", "3"}},
        {{"Name", "c"}, {"Value", "4"}, {"Domain", "c.example"}, {"SameSite", "lax"}},
    };
    // Binary archives refer to objects by UID nodes and XML ones by small dictionaries; both
    // spellings must give the same cookies.
    for (bool xml : {false, true}) {
        auto decoded = CookieArchive::decodeCookies(legacyArchive(dicts, xml), 0);
        ASSERT_TRUE(decoded) << "xml " << xml;
        ASSERT_EQ(decoded->size(), 3u);
        EXPECT_EQ((*decoded)[0].name, "a");
        EXPECT_EQ((*decoded)[0].path, "/p");
        EXPECT_TRUE((*decoded)[0].secure);
        EXPECT_TRUE((*decoded)[0].isSessionOnly());
        EXPECT_EQ((*decoded)[1].domain, ".b.example");
        EXPECT_TRUE((*decoded)[1].httpOnly);
        EXPECT_EQ((*decoded)[2].sameSite, CookieSameSitePolicy::lax);
    }
}

TEST(CookieArchiveTest, SkipsKeyedArchiveReferencesThatPointNowhere) {
    // One dictionary whose "Domain" value refers past the end of "$objects".
    plist_t objects = plist_new_array();
    // Table indexes: 0 "$null", 1 "Name", 2 "n", 3 "Value", 4 "v", 5 "Domain", and 6 the
    // dictionary appended later. Keys 1, 3, 5 pair by position with values 2, 4, 99, and 99 lies
    // past the last index 6. The domain therefore has no value, the single cookie is invalid and
    // nothing is returned.
    plist_array_append_item(objects, plist_new_string("$null"));
    for (const char* s : {"Name", "n", "Value", "v", "Domain"}) plist_array_append_item(objects, plist_new_string(s));
    plist_t keys = plist_new_array();
    plist_t values = plist_new_array();
    for (uint64_t k : {1, 3, 5}) plist_array_append_item(keys, plist_new_uid(k));
    for (uint64_t v : {2, 4, 99}) plist_array_append_item(values, plist_new_uid(v));
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "NS.keys", keys);
    plist_dict_set_item(dict, "NS.objects", values);
    plist_array_append_item(objects, dict);
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$objects", objects);
    std::string bytes = toBinary(root);
    plist_free(root);
    EXPECT_FALSE(CookieArchive::decodeCookies(bytes, 0));
}

}  // namespace
