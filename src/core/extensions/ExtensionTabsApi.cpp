// tabs.* and scripting.*: the tabs an extension may see, and the CSS it may put into them.
#include "core/extensions/ExtensionApi.h"
#include "core/extensions/MatchPattern.h"
#include "core/foundation/Url.h"

namespace ostrel::extensionapi {

using nlohmann::json;

namespace {

// A tabs call with the tabs it may see: none in private windows unless the extension is allowed there.
struct TabsCall {
    // Copies the host's list once and filters it. Methods that search tabs inherit the
    // private-window rule, while those that ask the host again have to apply it themselves.
    // Without a host the list is empty.
    explicit TabsCall(ExtensionApiCall& call) : c(call) {
        if (auto* host = c.tabHost()) tabs = host->extensionTabs();
        std::erase_if(tabs, [&](const auto& t) { return t.isPrivate && !c.extension.allowInPrivateBrowsing; });
    }

    // The tab a page-side number names; a missing number names the active tab.
    std::optional<ExtensionTabInfo> byNumber(const json& n) const {
        // The active tab is looked up in the filtered list, so an active private tab the extension
        // may not see gives nullopt, just like an unknown number.
        if (!n.is_number_integer()) {
            if (c.tabHost())
                if (auto a = c.tabHost()->activeTabID())
                    for (const auto& t : tabs)
                        if (t.id == *a) return t;
            return std::nullopt;
        }
        for (const auto& t : tabs)
            if (c.manager.numericTabID(t.id) == n.get<int>()) return t;
        return std::nullopt;
    }

    // Web addresses and the extension's own pages, resolved against its root.
    std::optional<std::string> checkedURL(const std::string& text) const {
        // A relative "page.html" becomes a page under this root, and an https address stays as it
        // is. Other schemes, such as file or javascript, are refused. The trailing slash in base
        // keeps the prefix test below from accepting an extension whose id merely starts with this
        // one.
        std::string base = "ostrel-extension://" + c.id + "/";
        auto resolved = Url::resolve(text, *Url::parseAbsolute(base));
        if (!resolved) return std::nullopt;
        std::string s = resolved->lowercasedScheme();
        if (s == "http" || s == "https") return resolved->absoluteString();
        if (resolved->absoluteString().starts_with(base)) return resolved->absoluteString();
        return std::nullopt;
    }

    ExtensionApiCall& c;
    std::vector<ExtensionTabInfo> tabs;
};
using TabsMethod = void (*)(TabsCall&);

// The filters add up: a tab is listed only if it passes each one given. An active value that is
// not a boolean, or a url or title that is not a string, is ignored instead of failing the call.
void query(TabsCall& tc) {
    const json& p = tc.c.payload;
    json out = json::array();
    for (const auto& t : tc.tabs) {
        if (p.contains("active") && p["active"].is_boolean() && p["active"].get<bool>() != t.isActive) continue;
        json tab = tc.c.tabObject(t);
        if (p.contains("url") && p["url"].is_string()) {
            auto m = MatchPattern::parse(p["url"].get<std::string>());
            // The filter requires that the url is in the object handed to the extension. Otherwise
            // an extension could learn a hidden address by trying patterns and watching which tabs
            // come back. The title filter below follows the same rule.
            if (!tab.contains("url") || !m || !m->matches(t.url)) continue;
        }
        if (p.contains("title") && p["title"].is_string() &&
            (!tab.contains("title") || !globMatches(p["title"].get<std::string>(), t.title)))
            continue;
        out.push_back(std::move(tab));
    }
    tc.c.ok(out);
}

void get(TabsCall& tc) {
    auto t = tc.byNumber(tc.c.payload.value("tabId", json(nullptr)));
    if (!t) return tc.c.fail("No tab with id");
    tc.c.ok(tc.c.tabObject(*t));
}

void create(TabsCall& tc) {
    const json& p = tc.c.payload;
    ExtensionTabHost* host = tc.c.tabHost();
    // Without a url the new tab opens the extension's root, which the scheme handler maps to the
    // popup page.
    auto url = tc.checkedURL(p.value("url", std::string("ostrel-extension://" + tc.c.id + "/")));
    if (!url || !host) return tc.c.fail("Invalid url");
    bool active = p.value("active", true);
    std::string newID = host->createTab(*url, false, active);
    // Asks the host again because tc.tabs was copied before the tab existed. If the new id is not
    // listed, the call still succeeds, with null.
    for (const auto& t : host->extensionTabs())
        if (t.id == newID) return tc.c.ok(tc.c.tabObject(t));
    tc.c.ok(nullptr);
}

// The methods on one named tab: it must be one the extension sees.
std::optional<ExtensionTabInfo> namedTab(TabsCall& tc) {
    // A returned tab also means that there is a tab host, so callers use tabHost() without
    // checking it. On nullopt the failure has already been answered and callers just return.
    auto t = tc.byNumber(tc.c.payload.value("tabId", json(nullptr)));
    if (!t || !tc.c.tabHost()) {
        tc.c.fail("No tab with id");
        return std::nullopt;
    }
    return t;
}

void update(TabsCall& tc) {
    auto t = namedTab(tc);
    if (!t) return;
    const json& p = tc.c.payload;
    // The address is checked before anything is done to the tab, so an invalid one neither loads
    // nor selects. A url that is not a string is checked as an empty one.
    if (p.contains("url")) {
        auto url = tc.checkedURL(p["url"].is_string() ? p["url"].get<std::string>() : "");
        if (!url) return tc.c.fail("Invalid url");
        tc.c.tabHost()->loadInTab(t->id, *url);
    }
    if (p.value("active", false)) tc.c.tabHost()->selectTab(t->id);
    tc.c.ok(tc.c.tabObject(*t));
}

void remove(TabsCall& tc) {
    auto t = namedTab(tc);
    if (!t) return;
    tc.c.tabHost()->closeTab(t->id);
    tc.c.ok(nullptr);
}

void reload(TabsCall& tc) {
    auto t = namedTab(tc);
    if (!t) return;
    tc.c.tabHost()->reloadTab(t->id);
    tc.c.ok(nullptr);
}

void sendMessage(TabsCall& tc) {
    auto t = namedTab(tc);
    if (!t) return;
    WebView* v = tc.c.tabHost()->liveWebView(t->id);
    // A sleeping tab has no view to receive the message, and the view that sent the call is not
    // accepted as its own receiver.
    if (!v || v == tc.c.source) return tc.c.fail(kNoReceiver);
    json sender{{"id", tc.c.id}};
    const json& p = tc.c.payload;
    tc.c.deliverMessage(v, ExtensionManager::worldName(tc.c.id), p.contains("message") ? p["message"] : json(nullptr),
                        sender);
}

constexpr std::pair<std::string_view, TabsMethod> kTabsMethods[] = {
    {"query", query},   {"get", get},       {"create", create},           {"update", update},
    {"remove", remove}, {"reload", reload}, {"sendMessage", sendMessage},
};

// The tab a scripting call targets: {target: {tabId}} or {tabId}; none names the active tab.
std::optional<ExtensionTabInfo> scriptingTarget(const ExtensionApiCall& c) {
    const json& p = c.payload;
    // A target object takes precedence: when it is present, a tabId beside it is ignored, even if
    // the target holds none.
    json tabNumber = p.contains("target") && p["target"].is_object() ? p["target"].value("tabId", json(nullptr))
                                                                     : p.value("tabId", json(nullptr));
    std::optional<ExtensionTabInfo> tab;
    // This is the host's unfiltered list, so private tabs can be found here; mayAccess passes
    // isPrivate on to canRunOn for that decision. The host is used unchecked, so the caller must
    // have tested it first.
    for (const auto& t : c.tabHost()->extensionTabs())
        if ((tabNumber.is_number_integer() && c.manager.numericTabID(t.id) == tabNumber.get<int>()) ||
            (!tabNumber.is_number_integer() && t.isActive))
            tab = t;
    return tab;
}

// Host permissions, content scripts that match, or a grant from a click; and never where it may not run.
bool mayAccess(const ExtensionApiCall& c, const ExtensionTabInfo& tab) {
    const auto& manifest = c.extension.manifest;
    bool hostMatch = false;
    std::vector<std::string> hosts = manifest.hostPermissions;
    for (const auto& perm : manifest.permissions)
        if (perm.find("://") != std::string::npos || perm == "<all_urls>") hosts.push_back(perm);
    for (const auto& h : hosts)
        if (auto m = MatchPattern::parse(h); m && m->matches(tab.url)) hostMatch = true;
    for (const auto& cs : manifest.contentScripts)
        if (contentScriptMatches(cs.matches, cs.excludeMatches, cs.includeGlobs, cs.excludeGlobs, tab.url))
            hostMatch = true;
    // A grant stands in for a missing host match, but it does not settle the matter: canRunOn is
    // told of it and can still refuse the tab.
    bool grant = c.hasActiveTabGrant(tab.id);
    return (hostMatch || grant) && c.extension.canRunOn(tab.url, tab.isPrivate, grant);
}

}  // namespace

void tabs(ExtensionApiCall& c) {
    TabsCall tc(c);
    if (auto method = lookup(kTabsMethods, c.method)) return method(tc);
    c.unsupported();
}

void scripting(ExtensionApiCall& c) {
    const bool insert = c.method == "insertCSS";
    if (!insert && c.method != "removeCSS") return c.unsupported();
    // {css} or the older {details: {code}}.
    const json& p = c.payload;
    std::string css = p.value("css", std::string());
    // When details has no code, the css read above stays as the fallback.
    if (p.contains("details") && p["details"].is_object()) css = p["details"].value("code", css);
    if (!c.tabHost()) return c.fail("No tab with id");
    auto tab = scriptingTarget(c);
    if (!tab) return c.fail("No tab with id");
    // Access is settled before the view is looked up, so no script reaches a page the extension
    // may not touch.
    if (!mayAccess(c, *tab)) return c.fail("Cannot access contents of the page");
    WebView* v = c.tabHost()->liveWebView(tab->id);
    if (!v) return c.fail("No tab with id");
    const std::string world = ExtensionManager::worldName(c.id);
    std::string fn = insert ? "__ostrelInsertCSS" : "__ostrelRemoveCSS";
    // The world may not have the bootstrap yet (a click-only extension): it comes first.
    if (insert)
        v->evaluateJavaScript(
            c.manager.bootstrapFor(c.extension, ExtensionManager::channelName(c.id), "content", ""),
            [](const JavaScriptResult&) {}, world);
    // The window test makes this a no-op where the function is not defined, as may happen for
    // removeCSS, which does not install the bootstrap first. The final void 0 keeps the call's own
    // value from becoming the script's result.
    v->evaluateJavaScript(
        "window." + fn + " && " + fn + "(" + embed(css) + ");void 0;", [](const JavaScriptResult&) {}, world);
    // Answers without waiting for the scripts, whose results are discarded, so success means that
    // they were handed to the view and not that the page's style has changed.
    c.ok(nullptr);
}

}  // namespace ostrel::extensionapi
