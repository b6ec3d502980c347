/*
 * Reads compare a partial query with each item, while store() replaces only an item whose
 * attributes are all equal. Searches can be answered later: searchAsync() parks them in held_, and
 * answerHeldSearches() runs those not cancelled. The failing flag is read on each call, so a test
 * can lock and unlock the store midway without losing items. add() puts items in directly, past
 * that flag and the write count.
 */
#pragma once
// The keyring in memory: items with their attributes, label and secret, and a count of writes so a
// test sees whether anything was stored. failing makes every call fail as a locked or absent
// keyring does.
#include "platform/SecretStore.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::fakes {

class InMemorySecretStore : public SecretStore {
public:
    struct Item {
        InternetPasswordAttributes attributes;
        std::string label;
        std::string secret;
    };

    std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes& query) override {
        ++searches;
        // Failure is nullopt and no match is an empty vector, so callers can tell the two apart.
        // The search is counted either way.
        if (failing) return std::nullopt;
        std::vector<InternetPasswordAttributes> found;
        for (const auto& item : items) {
            if (matches(item.attributes, query)) found.push_back(item.attributes);
        }
        return found;
    }

    // With holdSearches the answers wait until answerHeldSearches(), as a slow keyring's do; a
    // cancelled search never answers.
    std::unique_ptr<PendingSecretSearch> searchAsync(const InternetPasswordAttributes& query,
                                                     SearchAnswer answer) override {
        if (!holdSearches) return SecretStore::searchAsync(query, std::move(answer));
        // Shared by held_ and the caller's handle, so either may go first: the handle can still
        // set cancelled after the list has dropped the search.
        auto held = std::make_shared<HeldSearch>(HeldSearch{query, std::move(answer)});
        held_.push_back(held);
        return std::make_unique<Handle>(held);
    }
    void answerHeldSearches() {
        // The list is emptied before any answer runs, because an answer may start another search
        // and append to held_. That new search waits for the next call.
        auto held = std::move(held_);
        held_.clear();
        for (auto& h : held) {
            // The flag is read at each search's turn, so one answer can cancel a later one. The
            // query runs now, so items added since the request are found.
            if (!h->cancelled) h->answer(search(h->query));
        }
    }
    size_t heldSearchCount() const {
        // Cancelled searches remain in held_ until the next answering, so its size would count too
        // many.
        return std::count_if(held_.begin(), held_.end(), [](const auto& h) { return !h->cancelled; });
    }

    std::optional<std::string> lookup(const InternetPasswordAttributes& query) override {
        ++lookups;
        if (failing) return std::nullopt;
        for (const auto& item : items) {
            // With several matches, the item added first wins.
            if (matches(item.attributes, query)) return item.secret;
        }
        return std::nullopt;
    }

    bool store(const InternetPasswordAttributes& attributes, const std::string& label,
               const std::string& secret) override {
        if (failing) return false;
        // A refused server fails before writes is raised, so writes counts successful stores only.
        // Attributes without a server are never refused.
        if (attributes.server &&
            std::find(refusedServers.begin(), refusedServers.end(), *attributes.server) != refusedServers.end())
            return false;
        ++writes;
        for (auto& item : items) {
            // Equality here is over all attributes: the same server and account under another
            // protocol becomes a second item, not an update.
            if (item.attributes == attributes) {
                item.secret = secret;
                item.label = label;
                return true;
            }
        }
        items.push_back({attributes, label, secret});
        return true;
    }

    std::optional<std::string> lookupAccountToken() override {
        if (failing) return std::nullopt;
        return accountToken;
    }
    bool storeAccountToken(const std::string& token) override {
        if (failing) return false;
        ++writes;
        accountToken = token;
        return true;
    }
    bool clearAccountToken() override {
        if (failing) return false;
        // Succeeds even when no token was stored, and does not count as a write.
        accountToken.reset();
        return true;
    }

    std::optional<std::vector<LegacyItem>> legacyItems() override {
        if (failing) return std::nullopt;
        return legacy;
    }
    bool removeLegacyItem(const std::string& account) override {
        if (failing) return false;
        auto before = legacy.size();
        std::erase_if(legacy, [&](const LegacyItem& item) { return item.account == account; });
        // Every item of the account goes, and the result says whether there was one: from 3 items
        // to 1 gives true, from 3 to 3 gives false.
        return legacy.size() != before;
    }
    Availability availability() override { return failing ? Availability::unavailable : state; }

    // An item as another version (or another program using our schema) may have left it.
    void add(std::optional<std::string> server, std::optional<std::string> account, std::string secret,
             std::optional<std::string> protocol = std::string("https")) {
        // No check for an equal item is made, so this can create duplicates that store() would
        // have merged. Pass nullopt as protocol for an item that has none.
        items.push_back({{std::move(server), std::move(account), std::move(protocol)}, "", std::move(secret)});
    }

    std::vector<Item> items;
    std::optional<std::string> accountToken;
    std::vector<LegacyItem> legacy;
    Availability state = Availability::unlocked;
    bool failing = false;
    bool holdSearches = false;
    // Refuses to store under these servers, as a keyring that fails one write does.
    std::vector<std::string> refusedServers;
    int searches = 0;
    int lookups = 0;
    int writes = 0;

private:
    struct HeldSearch {
        InternetPasswordAttributes query;
        SearchAnswer answer;
        bool cancelled = false;
    };
    struct Handle : PendingSecretSearch {
        explicit Handle(std::shared_ptr<HeldSearch> h) : held(std::move(h)) {}
        // Dropping the handle cancels the search, so the caller must keep it for as long as it
        // wants the answer.
        ~Handle() override { held->cancelled = true; }
        void cancel() override { held->cancelled = true; }
        std::shared_ptr<HeldSearch> held;
    };
    std::vector<std::shared_ptr<HeldSearch>> held_;

    static bool matches(const InternetPasswordAttributes& item, const InternetPasswordAttributes& query) {
        auto field = [](const std::optional<std::string>& have, const std::optional<std::string>& want) {
            // A field missing from the query matches anything, but one that is set needs an equal
            // value: asking for protocol "https" skips an item with no protocol, and an empty
            // query matches every item.
            return !want || have == want;
        };
        return field(item.server, query.server) && field(item.account, query.account) &&
               field(item.protocol, query.protocol);
    }
};

}  // namespace ostrel::fakes
