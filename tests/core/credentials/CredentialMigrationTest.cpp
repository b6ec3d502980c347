// Logins of older versions (the plain-text preferences list, the old keyring items) moving into the
// keyring: entry by entry, each gone once it is a login, worthless ones dropped, refused ones kept.
#include "core/credentials/CredentialStore.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "fakes/InMemorySecretStore.h"

#include <gtest/gtest.h>

#include <map>

using namespace ostrel;
using nlohmann::json;

namespace {

const std::string kPlaceholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
const char* kKey = CredentialStore::legacyMetadataKey;

class CredentialMigration : public ::testing::Test {
protected:
    // server|account -> password, of the items in the current form.
    std::map<std::string, std::string> logins() const {
        std::map<std::string, std::string> out;
        for (const auto& item : secrets.items)
            out[*item.attributes.server + "|" + *item.attributes.account] = item.secret;
        return out;
    }

    fakes::InMemorySecretStore secrets;
    CredentialStore store{secrets};
    InMemoryPreferencesDomain preferences;
};

json entry(const char* domain, const char* username, const std::string& password) {
    return {{"domain", domain}, {"username", username}, {"password", password}};
}

TEST_F(CredentialMigration, PlainTextEntriesMoveOneByOneAndOnlyRefusedOnesStay) {
    secrets.add("taken.test", "carol", "newer");
    secrets.add("unnamed.test", "未命名账户", "newer");
    secrets.refusedServers = {"refused.test"};
    struct Case {
        json entry;
        const char* login;     // server|account it ends up as, or nullptr
        const char* password;  // what the keyring then holds for it
        bool stays;            // still in the plain-text list afterwards
    } cases[] = {
        {entry("a.example", "ann", "pw-a"), "a.example|ann", "pw-a", false},
        {entry(" Shop.Example\n", "Bob", "pw-b"), "shop.example|Bob", "pw-b", false},
        {entry("empty-user.test", "", "pw-e"), "empty-user.test|未命名账户", "pw-e", false},
        // The keyring refuses this one: it stays for the next launch, the entries after it still move.
        {entry("refused.test", "dan", "pw-r"), nullptr, nullptr, true},
        // A login saved since then keeps its newer password.
        {entry("taken.test", "carol", "older"), "taken.test|carol", "newer", false},
        {entry("unnamed.test", "", "older"), "unnamed.test|未命名账户", "newer", false},
        // Never a login, whatever is tried: dropped rather than kept in plain text for ever.
        {entry("placeholder.test", "eve", kPlaceholder), nullptr, nullptr, false},
        {entry("nopass.test", "eve", ""), nullptr, nullptr, false},
        {entry("  ", "eve", "pw"), nullptr, nullptr, false},
        {json{{"domain", "partial.test"}, {"username", "eve"}}, nullptr, nullptr, false},
        {json{{"domain", "typed.test"}, {"username", 7}, {"password", "pw"}}, nullptr, nullptr, false},
        {json("not an object"), nullptr, nullptr, false},
        {entry("z.example", "zed", "pw-z"), "z.example|zed", "pw-z", false},
    };
    json list = json::array();
    for (const auto& c : cases) list.push_back(c.entry);
    preferences.set(kKey, list);

    auto result = store.migrateLegacyData(preferences);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(result.dropped, 6);
    EXPECT_EQ(result.migrated, 6);

    auto now = logins();
    json expectedList = json::array();
    for (const auto& c : cases) {
        if (c.login) {
            EXPECT_EQ(now[c.login], c.password) << c.entry.dump();
        }
        if (c.stays) expectedList.push_back(c.entry);
    }
    EXPECT_EQ(now.size(), 6u);  // the two existing logins and the four moved
    EXPECT_EQ(preferences.value(kKey), expectedList);

    // Next launch the keyring takes it, and the plain-text list is gone.
    secrets.refusedServers.clear();
    result = store.migrateLegacyData(preferences);
    EXPECT_EQ(result.migrated, 1);
    EXPECT_EQ(logins()["refused.test|dan"], "pw-r");
    EXPECT_FALSE(preferences.contains(kKey));
}

TEST_F(CredentialMigration, TheListWrittenAsTextMovesAndAnUndecodableOneIsRemoved) {
    preferences.set(kKey, json::array({entry("text.test", "ann", "pw")}).dump());
    store.migrateLegacyData(preferences);
    EXPECT_EQ(logins()["text.test|ann"], "pw");
    EXPECT_FALSE(preferences.contains(kKey));

    for (json bad : {json("[{\"domain\":"), json({{"domain", "x"}}), json(42)}) {
        preferences.set(kKey, bad);
        store.migrateLegacyData(preferences);
        EXPECT_FALSE(preferences.contains(kKey)) << bad.dump();
    }
    EXPECT_EQ(secrets.items.size(), 1u);
}

TEST_F(CredentialMigration, ALockedOrMissingKeyringIsLeftAloneAndNothingIsLost) {
    json list = json::array({entry("a.example", "ann", "pw")});
    secrets.legacy = {{"a.example|bob", "old"}};
    for (auto state : {SecretStore::Availability::locked, SecretStore::Availability::unavailable}) {
        secrets.state = state;
        preferences.set(kKey, list);
        auto result = store.migrateLegacyData(preferences);
        EXPECT_FALSE(result.ran);
        EXPECT_EQ(secrets.writes, 0);
        EXPECT_EQ(preferences.value(kKey), list);
        EXPECT_EQ(secrets.legacy.size(), 1u);
    }
    secrets.state = SecretStore::Availability::unlocked;
    store.migrateLegacyData(preferences);
    EXPECT_EQ(logins(), (std::map<std::string, std::string>{{"a.example|ann", "pw"}, {"a.example|bob", "old"}}));
    EXPECT_TRUE(secrets.legacy.empty());
    EXPECT_FALSE(preferences.contains(kKey));
}

TEST_F(CredentialMigration, OldKeyringItemsMoveOrGoAndOnlyRefusedOnesStay) {
    secrets.refusedServers = {"refused.test"};
    struct Case {
        std::optional<std::string> account;
        std::optional<std::string> secret;
        const char* login;  // server|account it ends up as, or nullptr
        bool stays;
    } cases[] = {
        {"s.x|bob", "pw1", "s.x|bob", false},
        // Only the first bar separates host and user name.
        {"s.x|bob|x2", "pw2", "s.x|bob|x2", false},
        {"S.X|", "pw3", "s.x|未命名账户", false},
        {"refused.test|ann", "pw4", nullptr, true},
        // No bar, no host, no usable password: removed without a login.
        {"s.x", "pw5", nullptr, false},
        {"|bob", "pw6", nullptr, false},
        {"t.x|bob", std::nullopt, nullptr, false},
        {"t.x|cat", kPlaceholder, nullptr, false},
        // No account to name it by: left alone.
        {std::nullopt, "pw7", nullptr, true},
    };
    for (const auto& c : cases) secrets.legacy.push_back({c.account, c.secret});

    store.migrateLegacyData(preferences);

    auto now = logins();
    size_t expectedLogins = 0, expectedStaying = 0;
    for (const auto& c : cases) {
        if (c.login) {
            ++expectedLogins;
            EXPECT_EQ(now[c.login], *c.secret) << c.login;
        }
        bool stayed = std::any_of(secrets.legacy.begin(), secrets.legacy.end(),
                                  [&](const auto& item) { return item.account == c.account; });
        EXPECT_EQ(stayed, c.stays) << c.account.value_or("(none)");
        if (c.stays) ++expectedStaying;
    }
    EXPECT_EQ(now.size(), expectedLogins);
    EXPECT_EQ(secrets.legacy.size(), expectedStaying);
}

}  // namespace
