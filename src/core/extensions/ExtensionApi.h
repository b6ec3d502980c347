#pragma once
// The page-side API: one handler per namespace ("storage", "tabs", …), found by name. Handlers see
// the manager only through the call, which holds what they may use of it.
#include "core/extensions/ExtensionManager.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

class ExtensionApiCall {
public:
    ExtensionApiCall(ExtensionManager& manager, const std::string& id, const std::string& rawAction, std::string method,
                     const nlohmann::json& payload, const std::optional<std::string>& tabID, WebView* source,
                     bool fromContent, ScriptMessageReply reply);

    ExtensionManager& manager;
    const std::string& id;
    const InstalledExtension extension;  // the record as it was when the call came
    const std::string& rawAction;        // as the script named it: error texts repeat it
    const std::string method;            // the part after the namespace
    const nlohmann::json& payload;
    const std::optional<std::string>& tabID;  // the sending tab, for content scripts
    WebView* const source;
    const bool fromContent;

    void ok(nlohmann::json result) const;
    void fail(const std::string& error) const;
    void unsupported() const { fail("Unsupported API: " + rawAction); }

    // The manager's own parts the handlers use.
    ExtensionTabHost* tabHost() const { return manager.tabHost; }
    nlohmann::json tabObject(const ExtensionTabInfo& tab) const { return manager.tabObject(extension, tab); }
    bool isClosedPrivateTab(const std::string& tab) const { return manager.isClosedPrivateTab(extension, tab); }
    bool hasActiveTabGrant(const std::string& tab) const { return manager.activeTabGrants_.count({id, tab}) > 0; }
    // The tab a page-side number names, if it was ever handed out.
    std::optional<std::string> tabWithNumber(int number) const;
    void deliverMessage(WebView* view, const std::string& world, const nlohmann::json& message,
                        const nlohmann::json& sender) const {
        manager.deliverMessage(id, view, world, message, sender, reply_);
    }
    nlohmann::json& storageArea(const std::string& area) const { return manager.storageArea(id, area); }
    void saveStorage(const std::string& area) const { manager.saveStorage(id, area); }
    void dispatchToAllContexts(const std::string& event, const nlohmann::json& payload) const {
        manager.dispatchToContexts(id, event, payload, true, true, true);
    }
    void publish(std::vector<InstalledExtension> list, bool save) const { manager.publish(std::move(list), save); }

private:
    ScriptMessageReply reply_;
};

namespace extensionapi {

using Handler = void (*)(ExtensionApiCall&);

// One per namespace; each answers "Unsupported API" for a method it does not know.
void storage(ExtensionApiCall& call);
void runtime(ExtensionApiCall& call);
void tabs(ExtensionApiCall& call);
void scripting(ExtensionApiCall& call);
void action(ExtensionApiCall& call);
void contextMenus(ExtensionApiCall& call);

// The entry of a name in a small table of (name, value) pairs; value{} when it has none.
template <typename Value, std::size_t N>
Value lookup(const std::pair<std::string_view, Value> (&table)[N], std::string_view name) {
    for (const auto& [key, value] : table)
        if (key == name) return value;
    return Value{};
}

inline constexpr const char* kNoReceiver = "Could not establish connection. Receiving end does not exist.";

// JSON safe inside a <script> element and a JS source: no "</script", no raw line separators.
std::string embed(const nlohmann::json& j);
// The extension whose page the address is, or "".
std::string extensionIDOfPage(const std::optional<std::string>& url);

}  // namespace extensionapi

}  // namespace ostrel
