#pragma once
// The user's secret store as the credential store needs it: internet-password items, each with the
// attributes server, account and protocol, a label and a UTF-8 secret. On Linux these are libsecret
// items of the schema com.tamsvik.ostrelbrowser.password in the default (login) collection, so items
// other programs keep for the same host are never seen or touched. Calls are synchronous and come
// on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// In a query an empty field matches any value; in a search result an empty field is an attribute
// the item does not carry.
struct InternetPasswordAttributes {
    std::optional<std::string> server;
    std::optional<std::string> account;
    std::optional<std::string> protocol;
    bool operator==(const InternetPasswordAttributes&) const = default;
};

// A search under way. cancel() (or dropping the handle) stops it; its answer then never arrives.
class PendingSecretSearch {
public:
    virtual ~PendingSecretSearch() = default;
    virtual void cancel() = 0;
};

class SecretStore {
public:
    using SearchAnswer = std::function<void(std::optional<std::vector<InternetPasswordAttributes>>)>;

    virtual ~SecretStore() = default;

    // The attributes of every item matching the query; nullopt when the store cannot be searched.
    virtual std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes& query) = 0;

    // The same search without blocking the calling (main) thread and without ever asking to unlock a
    // locked keyring (a locked one answers with what it shows unlocked, or nullopt). The answer comes
    // on the main thread, at most once. A store without a service of its own answers at once.
    virtual std::unique_ptr<PendingSecretSearch> searchAsync(const InternetPasswordAttributes& query,
                                                             SearchAnswer answer) {
        answer(search(query));
        return nullptr;
    }

    // The secret of one item matching the query; nullopt when there is none, it cannot be read or
    // it is not valid UTF-8.
    virtual std::optional<std::string> lookup(const InternetPasswordAttributes& query) = 0;

    // Stores the secret under exactly these attributes (all three given), replacing the secret of an
    // item that already has them, else creating one with the label. False when nothing was written.
    virtual bool store(const InternetPasswordAttributes& attributes, const std::string& label,
                       const std::string& secret) = 0;

    // The account service's session token: one item of its own schema (com.tamsvik.ostrelbrowser.account,
    // attribute kind = "session"), apart from the site logins above. nullopt / false when the store
    // cannot be reached or holds none.
    virtual std::optional<std::string> lookupAccountToken() { return std::nullopt; }
    virtual bool storeAccountToken(const std::string& token) { return false; }
    virtual bool clearAccountToken() { return false; }

    // Items older versions kept under the schema com.tamsvik.ostrelbrowser.passwords: the attribute
    // account ("host|user name") and the password. Read and removed only by the migration, on a
    // worker thread while the keyring is unlocked. nullopt when they cannot be searched.
    struct LegacyItem {
        std::optional<std::string> account;  // absent when the item carries none
        std::optional<std::string> secret;   // absent when unreadable or not UTF-8
    };
    virtual std::optional<std::vector<LegacyItem>> legacyItems() { return std::vector<LegacyItem>{}; }
    virtual bool removeLegacyItem(const std::string& account) { return false; }

    // The state of the collection logins are stored in. Never asks to unlock; may block on the
    // service, so callers ask from a worker thread.
    enum class Availability { unavailable, locked, unlocked };
    virtual Availability availability() { return Availability::unavailable; }
};

}  // namespace ostrel
