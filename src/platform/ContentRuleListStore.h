#pragma once
// The engine's store of compiled content-blocker rule lists, kept across launches. A list that
// is stored (looked up or just compiled) can be added to a web view by its identifier
// (WebView::addContentRuleList). Every completion runs on the main thread.
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class ContentRuleListStore {
public:
    struct StoredList {
        std::string identifier;
        // The digest compile() recorded with the list; empty when none was recorded.
        std::string sourceDigest;
        bool operator==(const StoredList&) const = default;
    };

    virtual ~ContentRuleListStore() = default;

    // nullopt: no list of that identifier is stored (or it could not be read).
    virtual void lookUp(const std::string& identifier, std::function<void(std::optional<StoredList>)> completion) = 0;

    // Compiles rule JSON under the identifier, replacing any stored list of that name, and keeps
    // sourceDigest with it. The completion gets an error text, nullopt on success.
    virtual void compile(const std::string& identifier, std::string json, const std::string& sourceDigest,
                         std::function<void(std::optional<std::string> error)> completion) = 0;

    // The completion gets true when a list was removed.
    virtual void remove(const std::string& identifier, std::function<void(bool removed)> completion) = 0;
};

}  // namespace ostrel
