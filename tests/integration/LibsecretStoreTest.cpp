// The credential store over the real login keyring. The test starts its own gnome-keyring inside the
// private session bus that scripts/with-display.sh gives every integration test
// (`gnome-keyring-daemon --unlock` creates and unlocks a login keyring there without a prompt), so
// it never sees the user's own keyring; run outside that wrapper it refuses to start.
#include "core/credentials/CredentialStore.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "integration/support/MainLoop.h"
#include "platform/gtk/LibsecretSecretStore.h"

#include <gio/gio.h>
#include "integration/support/PrivateKeyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

using namespace ostrel;

namespace {

// Drives CredentialStore over LibsecretSecretStore against a keyring daemon started once for the
// whole suite. Most checks go through the store; the tests on foreign and old items also call
// libsecret directly, to plant items the store did not write. Each test gets new secrets and store
// objects, but the keyring behind them is shared and is not emptied between tests. The tests stay
// apart by using host names of their own, and a new test needs to do the same.
class LibsecretStore : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so what the one daemon start reported is
    // kept in statics for SetUp to read.
    static void SetUpTestSuite() {
        auto keyring = itest::startPrivateKeyring();
        isolated = keyring.isolated;
        started = keyring.started;
    }

    // A fatal failure in SetUp makes gtest skip the test body, so no test writes to a keyring
    // unless the private one is up. The bus is checked first, so the message names the earlier
    // cause.
    void SetUp() override {
        ASSERT_TRUE(isolated) << "run under scripts/with-display.sh: it provides the private session bus";
        ASSERT_TRUE(started) << "gnome-keyring-daemon did not start on the private bus";
    }

    static inline bool isolated = false;
    static inline bool started = false;
    // Has to stay above store, whose initializer uses it: members are built in declaration order
    // and destroyed in reverse.
    gtk::LibsecretSecretStore secrets;
    CredentialStore store{secrets};
};

TEST_F(LibsecretStore, SavesListsAndReadsLoginsInTheKeyring) {
    // A quote, a slash, a backslash, a space and non-ASCII text: a layer that escaped or
    // re-encoded the password would hand back something different.
    const std::string password = "pa\"ss/\\ 世界";
    ASSERT_TRUE(store.save(" Shop.Example.COM ", "alice", password));
    ASSERT_TRUE(store.save("example.com", "", "root-pw"));

    // A host's list also holds logins saved for its parent domain, the exact host first. The host
    // saved with spaces and capitals comes back trimmed and in lower case, and the empty username
    // is listed as 未命名账户.
    auto list = store.credentials("shop.example.com");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id(), "shop.example.com|alice");
    EXPECT_EQ(list[1].id(), "example.com|未命名账户");
    EXPECT_EQ(store.password(list[0]), password);
    EXPECT_EQ(store.password(list[1]), "root-pw");
    // Host names match whatever their case, while usernames must match exactly: "Alice" is not
    // "alice".
    EXPECT_TRUE(store.hasCredential("SHOP.example.com", "alice"));
    EXPECT_FALSE(store.hasCredential("shop.example.com", "Alice"));
    // A login that does not exist gives an empty optional, which differs from a login with an
    // empty password.
    EXPECT_FALSE(store.password(SavedCredential("shop.example.com", "nobody")).has_value());
    EXPECT_TRUE(store.credentials("elsewhere.test").empty());
}

TEST_F(LibsecretStore, AChangedPasswordUpdatesTheOneItem) {
    ASSERT_TRUE(store.save("update.test", "bob", "first"));
    ASSERT_TRUE(store.save("update.test", "bob", "first"));
    ASSERT_TRUE(store.save("update.test", "bob", "second"));
    // Asks the layer below the store, where a second item for the same login would show up as a
    // second row. A login saved by bare host name is filed under "https".
    auto rows = secrets.search({std::string("update.test"), std::string("bob"), std::string("https")});
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_EQ(store.password(SavedCredential("update.test", "bob")), "second");
}

TEST_F(LibsecretStore, ItemsOfOtherProgramsAreNeitherListedNorRead) {
    // Same attribute names and values, another schema: someone else's password for the host.
    static const SecretSchema foreign = {.name = "org.example.OtherBrowser",
                                         .flags = SECRET_SCHEMA_NONE,
                                         .attributes = {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                        {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    GError* error = nullptr;
    // The attributes are name and value pairs in a variable argument list, and the final nullptr
    // is what ends it.
    ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "other", "theirs", nullptr, &error,
                                           "server", "foreign.test", "account", "carol", "protocol", "https", nullptr))
        << (error ? error->message : "");
    EXPECT_TRUE(store.credentials("foreign.test").empty());
    EXPECT_FALSE(store.hasCredential("foreign.test", "carol"));
    EXPECT_FALSE(store.password(SavedCredential("foreign.test", "carol")).has_value());

    // Saving ours leaves theirs alone.
    ASSERT_TRUE(store.save("foreign.test", "carol", "ours"));
    // With SECRET_SCHEMA_NONE the schema name is part of the match, so this lookup finds the
    // foreign item and not the one just saved under the same values.
    gchar* theirs = secret_password_lookup_sync(&foreign, nullptr, &error, "server", "foreign.test", "account", "carol",
                                                "protocol", "https", nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_STREQ(theirs, "theirs");
    secret_password_free(theirs);
    EXPECT_EQ(store.password(SavedCredential("foreign.test", "carol")), "ours");
}

}  // namespace

TEST_F(LibsecretStore, PageLoginsAreKeptPerSchemeAndPortAndTheKeyringReportsItsState) {
    // The port becomes part of the login's host, "intranet.test:8080", but the path does not: a
    // login saved from /login is found again from /.
    ASSERT_TRUE(store.saveForPage("http://intranet.test:8080/login", "dave", "plain-pw"));
    ASSERT_TRUE(store.saveForPage("https://intranet.test/login", "dave", "tls-pw"));
    auto plain = store.credentialsForPage("http://intranet.test:8080/");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].id(), "intranet.test:8080|dave");
    EXPECT_EQ(store.password(plain[0]), "plain-pw");
    auto tls = store.credentialsForPage("https://intranet.test/");
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(store.password(tls[0]), "tls-pw");
    // Neither saved login fits: one belongs to port 8080, the other to https.
    EXPECT_TRUE(store.credentialsForPage("http://intranet.test/").empty());
    EXPECT_EQ(secrets.availability(), SecretStore::Availability::unlocked);
}

TEST_F(LibsecretStore, OldItemsAndThePlainTextListMoveIntoTheKeyring) {
    // Old items have a single attribute, with host and username joined by a bar, as in
    // "old.test|erin".
    static const SecretSchema old = {.name = gtk::LibsecretSecretStore::legacySchemaName,
                                     .flags = SECRET_SCHEMA_NONE,
                                     .attributes = {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    GError* error = nullptr;
    for (const char* account : {"old.test|erin", "no-bar.test"}) {
        ASSERT_TRUE(secret_password_store_sync(&old, SECRET_COLLECTION_DEFAULT, "old", "old-pw", nullptr, &error,
                                               "account", account, nullptr))
            << (error ? error->message : "");
    }
    ostrel::InMemoryPreferencesDomain preferences;
    // nlohmann::json turns a list of pairs that each start with a string into an object, so this
    // is an array of two objects.
    preferences.set(CredentialStore::legacyMetadataKey,
                    nlohmann::json::array({{{"domain", "plain.test"}, {"username", "fay"}, {"password", "plain-pw"}},
                                           {{"domain", ""}, {"username", "x"}, {"password", "y"}}}));

    auto result = store.migrateLegacyData(preferences);
    EXPECT_TRUE(result.ran);
    // Moved: old.test with erin, and plain.test with fay. Dropped: "no-bar.test", which has no bar
    // to split at, and the entry with an empty domain.
    EXPECT_EQ(result.migrated, 2);
    EXPECT_EQ(result.dropped, 2);
    EXPECT_EQ(store.password(SavedCredential("old.test", "erin")), "old-pw");
    EXPECT_EQ(store.password(SavedCredential("plain.test", "fay")), "plain-pw");
    EXPECT_FALSE(preferences.contains(CredentialStore::legacyMetadataKey));
    // The dropped item is gone from the keyring too, not just the moved one.
    auto left = secrets.legacyItems();
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty());
}

TEST_F(LibsecretStore, ListingOnTheMainLoopMatchesTheBlockingFormAndACancelledOneNeverAnswers) {
    ASSERT_TRUE(store.save("async.test", "gus", "pw1"));
    ASSERT_TRUE(store.save("www.async.test", "hal", "pw2"));
    auto& loop = Scheduler::main();
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // list.
    std::optional<std::optional<std::vector<SavedCredential>>> answer;
    auto listing = store.listCredentialsForPage("https://www.async.test/", loop, std::chrono::seconds(10),
                                                [&](auto credentials) { answer = std::move(credentials); });
    // The answer must not come from inside the call; it arrives when runUntil turns the main loop.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(itest::runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    auto blocking = store.credentialsForPage("https://www.async.test/");
    ASSERT_EQ((*answer)->size(), 2u);
    EXPECT_EQ(**answer, blocking);

    bool cancelledAnswered = false;
    auto cancelled = store.listCredentialsForPage("https://www.async.test/", loop, std::chrono::seconds(10),
                                                  [&](auto) { cancelledAnswered = true; });
    // Cancelled before the loop has turned again, so its callback has had no chance to run yet.
    cancelled->cancel();
    // A fresh listing after it still answers, so the loop has run past the cancelled one's reply.
    answer.reset();
    auto later = store.listCredentialsForPage("https://www.async.test/", loop, std::chrono::seconds(10),
                                              [&](auto credentials) { answer = std::move(credentials); });
    ASSERT_TRUE(itest::runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(cancelledAnswered);
}

TEST_F(LibsecretStore, APrefetchedAccountTokenAnswersOnceAndNeverOutlivesAWrite) {
    ASSERT_TRUE(secrets.storeAccountToken("token-one"));
    secrets.prefetchAccountToken();
    EXPECT_EQ(secrets.lookupAccountToken(), "token-one");
    // A write after the prefetch is what the next lookup sees, not the answer read before it.
    secrets.prefetchAccountToken();
    ASSERT_TRUE(secrets.storeAccountToken("token-two"));
    EXPECT_EQ(secrets.lookupAccountToken(), "token-two");
    secrets.prefetchAccountToken();
    // Clearing counts as a write too: the prefetched "token-two" must not come back afterwards.
    ASSERT_TRUE(secrets.clearAccountToken());
    EXPECT_FALSE(secrets.lookupAccountToken().has_value());
    // The prefetched answer is taken once: later lookups ask the keyring again.
    secrets.prefetchAccountToken();
    EXPECT_FALSE(secrets.lookupAccountToken().has_value());
    ASSERT_TRUE(secrets.storeAccountToken("token-three"));
    EXPECT_EQ(secrets.lookupAccountToken(), "token-three");
    // The token is not tied to a host name, so it is removed here rather than left in the shared
    // keyring.
    EXPECT_TRUE(secrets.clearAccountToken());
}
