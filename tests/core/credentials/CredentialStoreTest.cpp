/*
 * Drives CredentialStore against an in-memory keyring, from the pure host handling of
 * SavedCredential, through saving and listing by host, to lookup by page address and the listing
 * that answers later. The fixture tests build their store over one fake keyring, so what a test
 * seeds there is what the store finds. The fake's counters and switches show whether the keyring
 * was touched and what happens when it fails or stays silent. The shared-instance test changes
 * process-wide state, so it installs its own store and takes it out again before that store goes
 * out of scope.
 */
#include "core/credentials/CredentialStore.h"
#include "fakes/InMemorySecretStore.h"
#include "fakes/ManualScheduler.h"

#include <functional>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Eight bullets of three UTF-8 bytes each, 24 bytes in all. The store takes exactly this text as
// no password, so a masked field is not saved as a login.
const std::string kPlaceholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Reduces a listing to its ids, so one comparison covers both which logins came back and in what
// order.
std::vector<std::string> ids(const std::vector<SavedCredential>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id());
    return out;
}

class CredentialStoreTest : public ::testing::Test {
protected:
    // Declared before the store, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    fakes::InMemorySecretStore secrets;
    CredentialStore store{secrets};
};

TEST(SavedCredentialTest, RootDomainFollowsThePublicSuffixList) {
    struct Case {
        const char* host;
        const char* root;
    } cases[] = {
        {"www.example.co.uk", "example.co.uk"},
        {"a.b.example.com", "example.com"},
        {"example.com", "example.com"},
        {" WWW.Example.COM\n", "example.com"},
        {"login..example.com", "example.com"},
        {"user.github.io", "user.github.io"},  // github.io is a public suffix itself
        {"co.uk", "co.uk"},
        {"localhost", "localhost"},
        {"192.168.1.10", "192.168.1.10"},
        {"", ""},
    };
    // The host is trimmed and lower-cased first, and an empty label is skipped. What has no
    // registrable domain, such as a bare suffix, a single label or an address, comes back as it is
    // instead of empty.
    for (const auto& c : cases) EXPECT_EQ(SavedCredential::extractRootDomain(c.host), c.root) << c.host;
}

TEST(SavedCredentialTest, CandidateHostsRunFromTheHostDownToItsRootDomain) {
    using V = std::vector<std::string>;
    // Each step drops the leftmost label and stops at the root domain: a.b.example.com, then
    // b.example.com, then example.com, and not com.
    EXPECT_EQ(SavedCredential::candidateHosts("a.b.example.com"),
              (V{"a.b.example.com", "b.example.com", "example.com"}));
    EXPECT_EQ(SavedCredential::candidateHosts("login.shop.example.co.uk"),
              (V{"login.shop.example.co.uk", "shop.example.co.uk", "example.co.uk"}));
    EXPECT_EQ(SavedCredential::candidateHosts("Example.COM"), (V{"example.com"}));
    // The empty label between the two dots counts for nothing, so this gives two candidates, not
    // three.
    EXPECT_EQ(SavedCredential::candidateHosts("a..example.com"), (V{"a.example.com", "example.com"}));
    EXPECT_EQ(SavedCredential::candidateHosts("localhost"), (V{"localhost"}));
    // An address has no parent domains.
    EXPECT_EQ(SavedCredential::candidateHosts("10.0.0.5"), (V{"10.0.0.5"}));
    // Blank input leaves no candidate at all, not one empty host.
    EXPECT_EQ(SavedCredential::candidateHosts("  "), V{});
}

TEST(SavedCredentialTest, FillablePasswordsAndIdentity) {
    EXPECT_TRUE(SavedCredential::isFillablePassword("secret"));
    // Passwords are not trimmed: a single space is a real one.
    EXPECT_TRUE(SavedCredential::isFillablePassword(" "));
    // The placeholder is refused as a whole string, not as a prefix; one more character makes it
    // an ordinary password.
    EXPECT_TRUE(SavedCredential::isFillablePassword(kPlaceholder + "x"));
    EXPECT_FALSE(SavedCredential::isFillablePassword(""));
    EXPECT_FALSE(SavedCredential::isFillablePassword(kPlaceholder));
    EXPECT_EQ(kPlaceholder.size(), 24u);

    // The host is lower-cased, but the user name keeps its case because accounts differ by it. The
    // id joins the two with a bar.
    SavedCredential c("Shop.Example.COM", "Bob");
    EXPECT_EQ(c.domain, "shop.example.com");
    EXPECT_EQ(c.username, "Bob");
    EXPECT_EQ(c.rootDomain, "example.com");
    EXPECT_EQ(c.id(), "shop.example.com|Bob");
}

TEST_F(CredentialStoreTest, OffersTheHostAndItsParentsDownToTheRootExactHostFirst) {
    secrets.add("example.co.uk", "adam", "p1");
    secrets.add("login.shop.example.co.uk", "zed", "p2");
    secrets.add("shop.example.co.uk", "carl", "p3");
    secrets.add("co.uk", "public", "p4");                 // a public suffix: never a parent to offer
    secrets.add("other.example.co.uk", "sibling", "p5");  // a sibling, not a parent
    secrets.add("example.com", "elsewhere", "p6");

    // The exact host leads although zed would sort last by name. The parents follow in order of
    // domain, with example.co.uk before shop.example.co.uk.
    EXPECT_EQ(ids(store.credentials("login.shop.example.co.uk")),
              (std::vector<std::string>{"login.shop.example.co.uk|zed", "example.co.uk|adam",
                                        "shop.example.co.uk|carl"}));
    // The exact-host test uses the lower-cased host.
    EXPECT_EQ(ids(store.credentials("SHOP.example.co.uk")),
              (std::vector<std::string>{"shop.example.co.uk|carl", "example.co.uk|adam"}));
}

TEST_F(CredentialStoreTest, OrdersUserNamesOfOneDomainByNumberAndWithoutCase) {
    secrets.add("example.com", "user10", "a");
    secrets.add("example.com", "User2", "b");
    secrets.add("example.com", "alice", "c");
    // Plain byte order would put User2 before alice, and comparing digit by digit would put user10
    // before User2. Ignoring case and reading 2 and 10 as numbers gives this order.
    EXPECT_EQ(ids(store.credentials("example.com")),
              (std::vector<std::string>{"example.com|alice", "example.com|User2", "example.com|user10"}));
}

TEST_F(CredentialStoreTest, ListsEachLoginOnceAndSkipsIncompleteOrForeignItems) {
    secrets.add("example.com", "bob", "a");
    secrets.add("example.com", "bob", "b");  // a duplicate item
    secrets.add("example.com", "", "c");
    secrets.add("example.com", std::nullopt, "d");
    secrets.add("example.com", "ftp-user", "e", std::string("ftp"));
    // Asked through a subdomain, so the items are reached as those of a parent. The duplicate
    // collapses into one row, the empty and the missing account give none, and the ftp item is not
    // a web login.
    EXPECT_EQ(ids(store.credentials("www.example.com")), (std::vector<std::string>{"example.com|bob"}));
}

TEST_F(CredentialStoreTest, EmptyHostsAndAddressesFindOnlyWhatIsTheirs) {
    secrets.add("192.168.1.10", "router", "a");
    secrets.add("1.10", "bogus", "b");
    secrets.add("localhost", "dev", "c");
    EXPECT_TRUE(store.credentials("").empty());
    EXPECT_TRUE(store.credentials(" \n").empty());
    // Blank hosts are answered before the keyring is asked: the count of searches has not moved.
    EXPECT_EQ(secrets.searches, 0);
    EXPECT_EQ(ids(store.credentials("192.168.1.10")), (std::vector<std::string>{"192.168.1.10|router"}));
    EXPECT_EQ(ids(store.credentials("localhost")), (std::vector<std::string>{"localhost|dev"}));
}

TEST_F(CredentialStoreTest, SaveRefusesEmptyHostsAndUnfillablePasswords) {
    struct Case {
        const char* domain;
        std::string password;
    } cases[] = {{"", "secret"}, {" \t\n", "secret"}, {"example.com", ""}, {"example.com", kPlaceholder}};
    // The refusal has to come before the keyring is reached, which the untouched write count below
    // confirms.
    for (const auto& c : cases) {
        EXPECT_FALSE(store.save(c.domain, "bob", c.password)) << c.domain << " / " << c.password;
    }
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_TRUE(secrets.items.empty());
}

TEST_F(CredentialStoreTest, SaveNormalisesTheHostNamesTheEmptyAccountAndLabelsTheItem) {
    // Saving trims and lower-cases the host and gives the empty account a fixed name, so the item
    // is stored under a name that can be listed and looked up.
    ASSERT_TRUE(store.save(" Example.COM ", "", "secret"));
    ASSERT_EQ(secrets.items.size(), 1u);
    const auto& item = secrets.items[0];
    EXPECT_EQ(item.attributes.server, "example.com");
    EXPECT_EQ(item.attributes.account, "未命名账户");
    EXPECT_EQ(item.attributes.protocol, "https");
    EXPECT_EQ(item.label, "OstrelBrowser — example.com");
    EXPECT_EQ(ids(store.credentials("example.com")), (std::vector<std::string>{"example.com|未命名账户"}));

    // Reading lower-cases the host but neither trims it nor renames an empty account.
    EXPECT_TRUE(store.hasCredential("EXAMPLE.com", "未命名账户"));
    EXPECT_FALSE(store.hasCredential(" example.com ", "未命名账户"));
    EXPECT_FALSE(store.hasCredential("example.com", ""));
    // The stored name has to be used to read the password back; the empty account it was saved
    // from finds nothing.
    EXPECT_EQ(store.password(SavedCredential("example.com", "未命名账户")), "secret");
    EXPECT_FALSE(store.password(SavedCredential("example.com", "")).has_value());
}

TEST_F(CredentialStoreTest, SaveWritesOnlyAChangedPassword) {
    // The write count is what tells a skipped write from a repeated one, since save returns true
    // in both cases.
    ASSERT_TRUE(store.save("example.com", "bob", "one"));
    EXPECT_EQ(secrets.writes, 1);
    EXPECT_TRUE(store.save("example.com", "bob", "one"));
    EXPECT_EQ(secrets.writes, 1);  // unchanged: not rewritten
    EXPECT_TRUE(store.save("example.com", "bob", "two"));
    EXPECT_EQ(secrets.writes, 2);
    ASSERT_EQ(secrets.items.size(), 1u);  // updated in place, never a second item
    EXPECT_EQ(store.password(SavedCredential("example.com", "bob")), "two");
    // Another account on the same host is a login of its own.
    EXPECT_TRUE(store.save("example.com", "Bob", "three"));
    EXPECT_EQ(secrets.items.size(), 2u);
    // Account names are matched with their case, although listings sort without it: saving Bob
    // left the password of bob alone.
    EXPECT_EQ(store.password(SavedCredential("example.com", "bob")), "two");
}

TEST_F(CredentialStoreTest, AnUnavailableKeyringAnswersQuietly) {
    secrets.add("example.com", "bob", "secret");
    // With the keyring failing, the store answers with an empty list, no password and false, the
    // same as for a login that does not exist. Callers need no error handling, but cannot tell the
    // two apart.
    secrets.failing = true;
    EXPECT_TRUE(store.credentials("example.com").empty());
    EXPECT_FALSE(store.password(SavedCredential("example.com", "bob")).has_value());
    EXPECT_FALSE(store.hasCredential("example.com", "bob"));
    EXPECT_FALSE(store.save("example.com", "bob", "other"));
}

TEST(CredentialStoreSharedTest, WithoutAnInstalledKeyringNothingIsFoundOrSaved) {
    // The shared store is process-wide, so the test first clears what may have been installed.
    // Without a keyring, shared() still returns a usable object that finds nothing and refuses to
    // save.
    CredentialStore::setShared(nullptr);
    EXPECT_TRUE(CredentialStore::shared().credentials("example.com").empty());
    EXPECT_FALSE(CredentialStore::shared().save("example.com", "bob", "secret"));

    fakes::InMemorySecretStore secrets;
    CredentialStore installed(secrets);
    CredentialStore::setShared(&installed);
    EXPECT_TRUE(CredentialStore::shared().save("example.com", "bob", "secret"));
    EXPECT_EQ(secrets.items.size(), 1u);
    // The installed store and its keyring are locals of this test. Left in place, the shared
    // pointer would dangle for whatever uses it next.
    CredentialStore::setShared(nullptr);
}

}  // namespace

namespace {

// The scheme is put in front because id() holds only host and user name; without it an http and an
// https login would look alike here.
std::vector<std::string> offeredOn(const CredentialStore& store, const char* page) {
    std::vector<std::string> out;
    for (const auto& c : store.credentialsForPage(page)) out.push_back(c.scheme + "://" + c.id());
    return out;
}

}  // namespace

TEST_F(CredentialStoreTest, PageLoginsKeepSchemeAndPortAndStayOnTheirOrigin) {
    ASSERT_TRUE(store.saveForPage("https://login.example.com/signin", "ann", "s1"));
    ASSERT_TRUE(store.saveForPage("http://intranet.example.com:8080/", "bob", "s2"));
    ASSERT_TRUE(store.saveForPage("https://[::1]:8443/", "cat", "s3"));
    // Scheme and host are lower-cased and the default port is dropped, so this is stored as https
    // and shop.example.com.
    ASSERT_TRUE(store.saveForPage("HTTPS://Shop.Example.com:443/", "dan", "s4"));
    // Pages that are neither http nor https have no login to save, so both calls are refused.
    EXPECT_FALSE(store.saveForPage("ftp://example.com/", "eve", "s5"));
    EXPECT_FALSE(store.saveForPage("file:///tmp/login.html", "eve", "s5"));
    struct Case {
        const char* page;
        std::vector<std::string> offered;
    } cases[] = {
        {"https://login.example.com/", {"https://login.example.com|ann"}},
        // Never on plain http, and not on another port.
        {"http://login.example.com/", {}},
        {"https://login.example.com:8443/", {}},
        {"http://intranet.example.com:8080/x", {"http://intranet.example.com:8080|bob"}},
        {"http://intranet.example.com/", {}},
        {"https://intranet.example.com:8080/", {}},
        {"https://[::1]:8443/", {"https://[::1]:8443|cat"}},
        {"https://[::1]/", {}},
        // The default port written out is the default port.
        {"https://shop.example.com/", {"https://shop.example.com|dan"}},
        {"https://www.shop.example.com/", {"https://shop.example.com|dan"}},
        {"not a url", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(offeredOn(store, c.page), c.offered) << c.page;

    auto bob = store.credentialsForPage("http://intranet.example.com:8080/");
    ASSERT_EQ(bob.size(), 1u);
    // The listed credential carries its scheme and its port, and both are needed to find the item
    // again: passing it on unchanged reads the http login on port 8080.
    EXPECT_EQ(store.password(bob[0]), "s2");
    EXPECT_TRUE(store.hasCredentialForPage("http://intranet.example.com:8080/", "bob"));
    EXPECT_FALSE(store.hasCredentialForPage("https://intranet.example.com:8080/", "bob"));
    // The host form and the https page form name the same items.
    EXPECT_TRUE(store.hasCredential("login.example.com", "ann"));
}

TEST_F(CredentialStoreTest, AFailedKeyringWriteIsReportedAsNotSaved) {
    secrets.failing = true;
    EXPECT_FALSE(store.saveForPage("https://example.com/", "ann", "secret"));
    // Cleared before listing, so that an empty list means nothing was stored and not merely that
    // the search failed too.
    secrets.failing = false;
    EXPECT_TRUE(store.credentialsForPage("https://example.com/").empty());
}

namespace {

TEST_F(CredentialStoreTest, ListingWithoutBlockingAnswersLikeTheBlockingFormOrNotAtAll) {
    fakes::ManualScheduler clock;
    secrets.add("a.b.example.com", "zed", "1");
    secrets.add("example.com", "amy", "2");
    secrets.add("b.example.com", "bob", "3");
    secrets.add("other.test", "eve", "4");
    // The fake now holds searches open until answerHeldSearches, which lets a test place the
    // deadline or a cancel before the answer.
    secrets.holdSearches = true;
    using Answer = std::optional<std::vector<SavedCredential>>;
    // Two layers of optional keep three outcomes apart: the callback never ran, it ran without an
    // answer in time, or it ran with a list that may be empty. The callback writes through a
    // reference, so the target has to outlive the listing.
    auto start = [&](const char* page, std::optional<Answer>& into) {
        return store.listCredentialsForPage(page, clock, std::chrono::seconds(2), [&into](Answer a) { into = a; });
    };

    std::optional<Answer> answer;
    // The handle has to be kept: dropping it cancels the listing, as the last case below shows.
    auto listing = start("https://a.b.example.com/login", answer);
    secrets.answerHeldSearches();
    EXPECT_FALSE(answer.has_value());  // never during the keyring's own call
    clock.runPending();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(ids(**answer), ids(store.credentialsForPage("https://a.b.example.com/login")));
    // With the exact host in front, the rest go by domain and not by user name: bob of
    // b.example.com comes before amy of example.com.
    EXPECT_EQ(ids(**answer), (std::vector<std::string>{"a.b.example.com|zed", "b.example.com|bob", "example.com|amy"}));

    struct Case {
        const char* name;
        const char* page;
        // Takes the handle by reference, so that a case can drop the very one the loop holds.
        std::function<void(std::shared_ptr<CredentialListing>&)> then;
        std::optional<Answer> expected;
    } cases[] = {
        {"keyring fails", "https://example.com/",
         [&](auto&) {
             // Failing is on only while the held searches are answered, so the cases after this
             // one start with a working keyring.
             secrets.failing = true;
             secrets.answerHeldSearches();
             secrets.failing = false;
         },
         Answer(std::vector<SavedCredential>{})},
        {"not a web page", "file:///login.html", [](auto&) {}, Answer(std::vector<SavedCredential>{})},
        {"deadline passes", "https://example.com/", [&](auto&) { clock.advance(std::chrono::seconds(2)); },
         Answer(std::nullopt)},
        {"answer after the deadline", "https://example.com/",
         [&](auto&) {
             clock.advance(std::chrono::seconds(3));
             secrets.answerHeldSearches();
         },
         Answer(std::nullopt)},
        {"cancelled", "https://example.com/",
         [&](auto& l) {
             l->cancel();
             secrets.answerHeldSearches();
             clock.advance(std::chrono::seconds(3));
         },
         std::nullopt},
        {"handle dropped", "https://example.com/",
         [&](auto& l) {
             // Releasing the last handle has to act like cancel(): neither the late answer nor the
             // passing deadline may reach the callback.
             l.reset();
             secrets.answerHeldSearches();
             clock.advance(std::chrono::seconds(3));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Answer> got;
        auto l = start(c.page, got);
        c.then(l);
        // Answers are delivered through the scheduler, so they show up only once it has run.
        clock.runPending();
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got && c.expected) {
            EXPECT_EQ(got->has_value(), c.expected->has_value()) << c.name;
            if (*got && *c.expected) {
                EXPECT_EQ(ids(**got), ids(**c.expected)) << c.name;
            }
        }
        // However a listing ends, it leaves no search open and no timer waiting. That includes the
        // deadline case, where the keyring never answers.
        EXPECT_EQ(secrets.heldSearchCount(), 0u) << c.name;
        EXPECT_EQ(clock.pendingCount(), 0u) << c.name;
    }
}

TEST(CredentialStoreStaticTest, ALoginBelongsToPagesOfItsSchemePortAndSite) {
    SavedCredential parent("example.com", "amy");
    // The port is part of the stored host, while the scheme is a field of its own that starts out
    // as https.
    SavedCredential plain("intranet.test:8080", "bob");
    plain.scheme = "http";
    struct Case {
        const SavedCredential* login;
        const char* page;
        bool belongs;
    } cases[] = {
        {&parent, "https://example.com/", true},
        {&parent, "https://www.example.com/x", true},
        {&parent, "http://example.com/", false},
        {&parent, "https://example.com:8443/", false},
        {&parent, "https://example.org/", false},
        {&parent, "https://notexample.com/", false},
        {&plain, "http://intranet.test:8080/", true},
        {&plain, "http://intranet.test/", false},
        {&plain, "not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CredentialStore::belongsToPage(*c.login, c.page), c.belongs) << c.page;
}

}  // namespace
