/*
 * Keeps compiled lists in a map by identifier and records look-ups and compiles for tests to
 * inspect. Each call does its work on the map at once and posts only the answer, so a completion
 * reports the state at the time of the call, even if the map has changed since.
 */
#pragma once
// A rule-list store in memory. Answers arrive on the main scheduler, as the engine's do.
#include "platform/ContentRuleListStore.h"
#include "platform/Scheduler.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrel::fakes {

class FakeContentRuleListStore : public ContentRuleListStore {
public:
    struct Entry {
        std::string json;
        std::string digest;
    };

    void lookUp(const std::string& identifier, std::function<void(std::optional<StoredList>)> completion) override {
        lookUps.push_back(identifier);
        std::optional<StoredList> found;
        if (auto it = stored.find(identifier); it != stored.end()) found = StoredList{identifier, it->second.digest};
        Scheduler::main().post([completion = std::move(completion), found] { completion(found); });
    }

    // An identifier in failingCompiles gets an error and leaves an earlier entry under that name
    // as it was. The attempt is recorded either way, with json copied before it is moved into the
    // map.
    void compile(const std::string& identifier, std::string json, const std::string& sourceDigest,
                 std::function<void(std::optional<std::string>)> completion) override {
        compiles.push_back({identifier, json, sourceDigest});
        std::optional<std::string> error;
        if (failingCompiles.count(identifier)) {
            error = "invalid rule list";
        } else {
            stored[identifier] = {std::move(json), sourceDigest};
        }
        Scheduler::main().post([completion = std::move(completion), error] { completion(error); });
    }

    void remove(const std::string& identifier, std::function<void(bool)> completion) override {
        // erase returns the number of entries removed, so an unknown identifier answers false.
        bool removed = stored.erase(identifier) > 0;
        Scheduler::main().post([completion = std::move(completion), removed] { completion(removed); });
    }

    struct Compile {
        std::string identifier;
        std::string json;
        std::string digest;
    };
    std::map<std::string, Entry> stored;
    std::set<std::string> failingCompiles;
    std::vector<std::string> lookUps;
    std::vector<Compile> compiles;
};

}  // namespace ostrel::fakes
