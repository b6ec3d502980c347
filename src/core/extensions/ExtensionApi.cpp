// The bridge's calls: finding the namespace's handler, and the small namespaces (runtime, contextMenus).
#include "core/extensions/ExtensionApi.h"

namespace ostrel {

using nlohmann::json;

// id, rawAction, payload and tabID are kept as references to the caller's arguments, so the call
// must not outlive them. The record, the method name and the reply are its own; a handler that
// finishes later has to copy whatever else it needs.
ExtensionApiCall::ExtensionApiCall(ExtensionManager& manager, const std::string& id, const std::string& rawAction,
                                   std::string method, const json& payload, const std::optional<std::string>& tabID,
                                   WebView* source, bool fromContent, ScriptMessageReply reply)
    : manager(manager),
      id(id),
      extension(*manager.extensionItem(id)),
      rawAction(rawAction),
      method(std::move(method)),
      payload(payload),
      tabID(tabID),
      source(source),
      fromContent(fromContent),
      reply_(std::move(reply)) {}

void ExtensionApiCall::ok(json result) const { reply_(json{{"ok", true}, {"result", std::move(result)}}); }
void ExtensionApiCall::fail(const std::string& error) const { reply_(json{{"ok", false}, {"error", error}}); }

// The map is keyed by the tab's own id with the number as value, so this direction needs a scan of
// the entries.
std::optional<std::string> ExtensionApiCall::tabWithNumber(int number) const {
    std::optional<std::string> tab;
    for (const auto& [uuid, n] : manager.numericTabIDs_)
        if (n == number) tab = uuid;
    return tab;
}

namespace extensionapi {

namespace {

// browserAction and pageAction are absent because runAction rewrites them to action before the
// lookup.
constexpr std::pair<std::string_view, Handler> kNamespaces[] = {
    {"storage", storage}, {"runtime", runtime},     {"tabs", tabs},
    {"action", action},   {"scripting", scripting}, {"contextMenus", contextMenus},
};

// A content script's message goes to the extension's open popup, else to the first live tab
// showing one of its pages. A message from an extension page goes to the active tab, into the
// world named for the extension. deliverMessage takes the reply along, so each path ends in one
// delivery or one failure.
void sendMessage(ExtensionApiCall& c) {
    const json& p = c.payload;
    json message = p.contains("message") ? p["message"] : json(nullptr);
    json sender{{"id", c.id}};
    if (c.source && c.source->url()) sender["url"] = *c.source->url();
    ExtensionTabHost* host = c.tabHost();
    ExtensionManager& m = c.manager;
    if (c.fromContent) {
        // The sender gets a tab only while the host still lists it.
        if (c.tabID && host)
            for (const auto& t : host->extensionTabs())
                if (t.id == *c.tabID) sender["tab"] = c.tabObject(t);
        // The open popup may belong to another extension, so its owner is compared as well.
        if (m.activePopupWebView && m.activePopupExtensionID.get() == c.id)
            return c.deliverMessage(m.activePopupWebView, "", message, sender);
        if (host)
            for (const auto& t : host->extensionTabs())
                if (WebView* v = host->liveWebView(t.id); v && extensionIDOfPage(v->url()) == c.id)
                    return c.deliverMessage(v, "", message, sender);
        return c.fail(kNoReceiver);
    }
    // The source view is left out, so an extension page open in the active tab does not get its
    // own message back.
    if (host)
        if (auto active = host->activeTabID(); active && !c.isClosedPrivateTab(*active))
            if (WebView* v = host->liveWebView(*active); v && v != c.source)
                return c.deliverMessage(v, ExtensionManager::worldName(c.id), message, sender);
    c.fail(kNoReceiver);
}

void openOptionsPage(ExtensionApiCall& c) {
    c.manager.openOptionsPage(c.id);
    c.ok(nullptr);
}

constexpr std::pair<std::string_view, Handler> kRuntimeMethods[] = {
    {"sendMessage", sendMessage},
    {"openOptionsPage", openOptionsPage},
};

}  // namespace

void runtime(ExtensionApiCall& c) {
    if (auto method = lookup(kRuntimeMethods, c.method)) return method(c);
    c.unsupported();
}

// Kept for the menu; nothing to show yet.
void contextMenus(ExtensionApiCall& c) { c.ok(nullptr); }

}  // namespace extensionapi

void ExtensionManager::runAction(const std::string& id, const std::string& rawAction, const json& p,
                                 const std::optional<std::string>& tabID, WebView* source, bool fromContent,
                                 ScriptMessageReply reply) {
    std::string action = rawAction;
    // "browserAction.setTitle" becomes "action.setTitle". Only the copy is changed, since error
    // texts repeat rawAction.
    for (std::string_view alias : {"browserAction.", "pageAction."})
        if (action.starts_with(alias)) action = "action." + action.substr(alias.size());
    // The first dot splits the name: "storage.local.get" gives "storage" and the method
    // "local.get".
    const auto dot = action.find('.');
    const std::string space = action.substr(0, dot);
    // Made before the handler is looked up, so that an unknown namespace can be answered through
    // it too.
    ExtensionApiCall call(*this, id, rawAction, dot == std::string::npos ? "" : action.substr(dot + 1), p, tabID,
                          source, fromContent, std::move(reply));
    // Without the check for a dot, a bare "tabs" would find its namespace and run it with an empty
    // method.
    auto handler = dot == std::string::npos ? nullptr : extensionapi::lookup(extensionapi::kNamespaces, space);
    if (!handler) return call.unsupported();
    handler(call);
}

}  // namespace ostrel
