// The runtime half of the manager: the scripts injected into pages, the bridge's sender checks and
// events. The calls themselves are answered by the namespace handlers (ExtensionApi.h).
#include "core/extensions/ExtensionApi.h"
#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionPaths.h"
#include "core/extensions/MatchPattern.h"
#include "core/extensions/ExtensionLocales.h"
#include "core/foundation/Bytes.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/Url.h"

#include <algorithm>

namespace ostrel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace extensionapi {

std::string embed(const json& j) {
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // strict handler would throw, and CSS read from disk can hold arbitrary bytes.
    std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') out += "\\u003c";
        else if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            // The match is three bytes long: two are skipped here and the third by the loop's own
            // increment.
            i += 2;
        } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else out += s[i];
    }
    return out;
}

// Takes the text between the prefix and the next slash, or all the rest when there is no slash,
// and returns it only if it is a valid id. The prefix match is case-sensitive. An empty result
// means "not an extension page", so callers must test for it before they trust a comparison.
std::string extensionIDOfPage(const std::optional<std::string>& url) {
    const std::string prefix = "ostrel-extension://";
    if (!url || !url->starts_with(prefix)) return "";
    std::string rest = url->substr(prefix.size());
    std::string id = rest.substr(0, rest.find('/'));
    return extensionid::isValid(id) ? id : "";
}

}  // namespace extensionapi

namespace {

using extensionapi::embed;
using extensionapi::extensionIDOfPage;
using extensionapi::kNoReceiver;

// 4 MiB (4 * 1,048,576 bytes), measured on the message body after it is serialized again.
constexpr size_t kMaxMessageBytes = 4u << 20;
// 64 KiB for the local and sync areas together, not for each.
constexpr size_t kMaxEmbeddedStorage = 64u << 10;

std::string readTemplate(const std::string& name) {
    return fileio::readFile(paths::resourceDirectory() / "js" / name).value_or("");
}

// Patterns that fail to parse are dropped, so the result can be shorter than the input, and empty
// even when the manifest listed some.
json compiledList(const std::vector<std::string>& patterns) {
    json out = json::array();
    for (const auto& p : patterns)
        if (auto m = MatchPattern::parse(p)) out.push_back(m->compiled());
    return out;
}

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

// A path that resolveInside refuses and a file that cannot be read both give an empty string;
// contentWrapper relies on this to leave such scripts out.
std::string ExtensionManager::readExtensionFile(const InstalledExtension& e, const std::string& rel) const {
    auto path = extensionpaths::resolveInside(e.directoryPath, rel);
    if (!path) return "";
    return fileio::readFile(*path).value_or("");  // a missing file is skipped
}

// Builds the object that replaces the placeholder in the bootstrap. The order of "scripts"
// matters: contentWrapper names an entry by its index in manifest.contentScripts, so no entry may
// be skipped or moved here, even if none of its patterns parse.
json ExtensionManager::pageConfig(const InstalledExtension& e, const std::string& channel, const std::string& context,
                                  const std::string& pageToken) const {
    auto locales = ExtensionLocales::load(e.directoryPath, e.manifest.defaultLocale);
    json scripts = json::array();
    for (const auto& cs : e.manifest.contentScripts)
        scripts.push_back({{"matches", compiledList(cs.matches)},
                           {"excludeMatches", compiledList(cs.excludeMatches)},
                           {"includeGlobs", cs.includeGlobs},
                           {"excludeGlobs", cs.excludeGlobs},
                           {"runAt", rawValue(cs.runAt)}});
    auto* self = const_cast<ExtensionManager*>(this);
    json local = self->storageArea(e.id, "local"), sync = self->storageArea(e.id, "sync");
    // Storage is embedded whole or not at all: 40 KiB of local plus 30 KiB of sync exceeds the
    // limit, and the page then gets an empty object rather than one of the two areas.
    json storage = json::object();
    if (local.dump().size() + sync.dump().size() <= kMaxEmbeddedStorage) storage = {{"local", local}, {"sync", sync}};
    json manifest = e.manifest.toJSON();
    // Only this copy loses the "key" field; the stored manifest is untouched.
    manifest.erase("key");
    return {{"id", e.id},
            {"channel", channel},
            {"context", context},
            {"pageToken", pageToken},
            {"manifest", manifest},
            {"messages", locales.table()},
            {"storage", storage},
            {"grants", e.sourceKind == ExtensionSourceKind::userScript ? json(true) : json(false)},
            {"access",
             {{"mode", rawValue(e.hostAccessMode)},
              {"allowedHosts", e.customAllowedHosts},
              {"blockedHosts", e.blockedHosts},
              {"allowPrivate", e.allowInPrivateBrowsing}}},
            {"scripts", scripts}};
}

// Joins the two template files once, keeps the text under "bootstrap" and fills in a fresh
// configuration on each call. An empty result means the placeholder was not found, and
// makeUserScripts then skips the extension.
std::string ExtensionManager::bootstrapFor(const InstalledExtension& e, const std::string& channel,
                                           const std::string& context, const std::string& pageToken) const {
    auto& cache = const_cast<std::map<std::string, std::string>&>(scriptTemplates_);
    if (!cache.count("bootstrap"))
        cache["bootstrap"] = readTemplate("ext-match.js") + "\n" + readTemplate("ext-bootstrap.js");
    // Works on a copy, since the cached text must keep its placeholder for the next extension or
    // page.
    std::string source = cache["bootstrap"];
    auto at = source.find("__OSTREL_CONFIG__");
    if (at == std::string::npos) return "";
    // 17 is the length of the placeholder, and only its first occurrence is replaced.
    source.replace(at, 17, embed(pageConfig(e, channel, context, pageToken)));
    return source;
}

// Wraps one manifest entry into a single script: its CSS files joined into one string and its JS
// files in manifest order inside a function handed to x.run. The index must be valid for
// contentScripts, as no bounds check is made.
std::string ExtensionManager::contentWrapper(const InstalledExtension& e, size_t index) const {
    const auto& cs = e.manifest.contentScripts[index];
    std::string css;
    for (const auto& f : cs.css) css += readExtensionFile(e, f) + "\n";
    std::string js;
    for (const auto& f : cs.js) {
        std::string code = readExtensionFile(e, f);
        if (code.empty()) continue;
        // Each file has its own try block, so an exception thrown by one does not stop those after
        // it. The line break after the code keeps a trailing line comment from swallowing the
        // closing brace.
        js += "try {\n" + code + "\n} catch (e) { console.error(e); }\n";
    }
    // Does nothing when window.__ostrelExt is absent, so the bootstrap must have run earlier in
    // the same world. The claim call decides in the page whether this entry runs there.
    return "(function(){const x=window.__ostrelExt;if(!x||!x.claim(" + std::to_string(index) + "))return;x.run(" +
           std::to_string(index) + "," + embed(css) + ",function(){\n" + js + "\n});})();";
}

// Produces, for each extension that qualifies, one bootstrap followed by one wrapper per content
// script entry, all in that extension's world. On-click extensions are left to
// triggerExtensionAction, and those that wait for idle to evaluateIdleExtensions.
std::vector<UserScript> ExtensionManager::makeUserScripts(const std::string& tabID, bool isPrivate) const {
    std::vector<UserScript> out;
    for (const auto& e : extensions.get()) {
        if (!e.isEnabled || e.manifest.contentScripts.empty()) continue;
        if (isPrivate && !e.allowInPrivateBrowsing) continue;
        if (e.hostAccessMode == ExtensionHostAccessMode::onClick) continue;
        if (waitsForIdle(e)) continue;
        std::string world = worldName(e.id);
        UserScript boot;
        boot.name = "ext-bootstrap:" + e.id;
        // The page token stays empty because a content script is identified by its channel, not by
        // a token.
        boot.source = bootstrapFor(e, channelName(e.id), "content", "");
        if (boot.source.empty()) continue;
        // The bootstrap goes only where and when the extension's first entry runs: one that waits for
        // the document's end does not hold a page's first paint, nor run in frames it never enters.
        const auto& entries = e.manifest.contentScripts;
        const bool atStart = std::any_of(entries.begin(), entries.end(),
                                         [](const auto& cs) { return cs.runAt == ExtensionRunAt::documentStart; });
        boot.injectionTime =
            atStart ? UserScriptInjectionTime::atDocumentStart : UserScriptInjectionTime::atDocumentEnd;
        // One entry with allFrames is enough to put the bootstrap into every frame; otherwise that
        // entry's wrapper would find no __ostrelExt in the subframes.
        boot.forMainFrameOnly =
            std::none_of(entries.begin(), entries.end(), [](const auto& cs) { return cs.allFrames; });
        boot.worldName = world;
        // The bootstrap must be added before the wrappers, which depend on it when both share an
        // injection time.
        out.push_back(std::move(boot));
        for (size_t i = 0; i < e.manifest.contentScripts.size(); ++i) {
            const auto& cs = e.manifest.contentScripts[i];
            UserScript s;
            s.name = "ext-content:" + e.id + ":" + std::to_string(i);
            s.source = contentWrapper(e, i);
            // There are only two injection times here, so an idle entry runs at the document's end
            // when another entry keeps the extension from waiting for idle.
            s.injectionTime = cs.runAt == ExtensionRunAt::documentStart ? UserScriptInjectionTime::atDocumentStart
                                                                        : UserScriptInjectionTime::atDocumentEnd;
            s.forMainFrameOnly = !cs.allFrames;
            s.worldName = world;
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Enabled extensions without content scripts get a channel as well. handleScriptMessage reads the
// sender's id back from the channel name, after the main-world name and an underscore.
std::vector<ExtensionScriptChannel> ExtensionManager::scriptChannels() const {
    std::vector<ExtensionScriptChannel> out;
    for (const auto& e : extensions.get())
        if (e.isEnabled) out.push_back({channelName(e.id), worldName(e.id)});
    return out;
}

// True only if every entry is idle and main-frame only. Two such entries give true; adding one
// with allFrames or an earlier runAt gives false, and the whole extension is injected by
// makeUserScripts instead. The empty check is needed because all_of is true for an empty list.
bool ExtensionManager::waitsForIdle(const InstalledExtension& e) {
    const auto& entries = e.manifest.contentScripts;
    return !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const auto& cs) {
        return cs.runAt == ExtensionRunAt::documentIdle && !cs.allFrames;
    });
}

void ExtensionManager::evaluateEnabledExtensions(WebView& view, const std::string& tabID, bool isPrivate) {
    evaluateExtensions(view, tabID, isPrivate, false);
}

void ExtensionManager::evaluateIdleExtensions(WebView& view, const std::string& tabID, bool isPrivate) {
    evaluateExtensions(view, tabID, isPrivate, true);
}

// Injects into a document that is already loaded, by evaluating the same bootstrap and wrappers
// that makeUserScripts would register. With idleOnly it handles just the extensions that
// makeUserScripts left out for waiting on idle; without it, every extension that may run on the
// address.
void ExtensionManager::evaluateExtensions(WebView& view, const std::string& tabID, bool isPrivate, bool idleOnly) {
    auto url = view.url();
    if (!url || url->empty() || *url == "ostrel://home") return;
    for (const auto& e : extensions.get()) {
        if (e.manifest.contentScripts.empty()) continue;
        if (idleOnly && (!waitsForIdle(e) || e.hostAccessMode == ExtensionHostAccessMode::onClick)) continue;
        bool grant = activeTabGrants_.count({e.id, tabID}) > 0;
        // An on-click extension needs a grant for this very tab, which triggerExtensionAction
        // records.
        if (e.hostAccessMode == ExtensionHostAccessMode::onClick && !grant) continue;
        if (!e.canRunOn(*url, isPrivate, grant)) continue;
        // Without a matching entry not even the bootstrap goes in, so the page's world is left
        // alone.
        bool any = std::any_of(e.manifest.contentScripts.begin(), e.manifest.contentScripts.end(), [&](const auto& cs) {
            return contentScriptMatches(cs.matches, cs.excludeMatches, cs.includeGlobs, cs.excludeGlobs, *url);
        });
        if (!any) continue;
        std::string world = worldName(e.id);
        std::string boot = bootstrapFor(e, channelName(e.id), "content", "");
        // The flag is set in front of the bootstrap so that it is already there when the bootstrap
        // runs.
        if (grant) boot = "window.__ostrelGrant=true;\n" + boot;
        view.evaluateJavaScript(
            boot, [](const JavaScriptResult&) {}, world);
        // All entries are sent, including those that do not match this address, since each wrapper
        // asks x.claim in the page before it runs.
        for (size_t i = 0; i < e.manifest.contentScripts.size(); ++i)
            view.evaluateJavaScript(
                contentWrapper(e, i), [](const JavaScriptResult&) {}, world);
    }
}

// Records a new token for an extension page in this view; handleScriptMessage later looks for the
// same id and token pair. Several stay valid at once because a view can hold more than one
// extension document.
std::string ExtensionManager::issuePageToken(WebView* view, const std::string& id) {
    std::string token = bytes::randomHex(16);
    auto& list = pageTokens_[view];
    list.emplace_back(id, token);
    // Keeps the newest 16 per view: the seventeenth token pushes out the first, and the document
    // holding that one can no longer send messages.
    if (list.size() > 16) list.erase(list.begin());
    return token;
}

// Must be called before the view is destroyed. Tokens are keyed by its address, and a later view
// at the same address would otherwise inherit them.
void ExtensionManager::webViewClosed(WebView* view) {
    pageTokens_.erase(view);
    if (activePopupWebView == view) activePopupWebView = nullptr;
}

// True only if the tab is found, is private and the extension is not allowed there. A tab that is
// no longer listed gives false.
bool ExtensionManager::isClosedPrivateTab(const InstalledExtension& e, const std::string& tabID) const {
    if (e.allowInPrivateBrowsing || !tabHost) return false;
    for (const auto& t : tabHost->extensionTabs())
        if (t.id == tabID) return t.isPrivate;
    return false;
}

// Builds the tab description an extension receives. Address and title are added only with the
// "tabs" permission, a host pattern that matches the tab, or a click grant for it; otherwise both
// fields are absent, not empty.
json ExtensionManager::tabObject(const InstalledExtension& e, const ExtensionTabInfo& t) {
    json tab{{"id", numericTabID(t.id)},
             {"index", t.index},
             {"windowId", 1},
             {"active", t.isActive},
             {"pinned", false},
             {"incognito", t.isPrivate},
             {"status", t.isLoading ? "loading" : "complete"}};
    bool hostMatch = false;
    std::vector<std::string> hosts = e.manifest.hostPermissions;
    // Host patterns may also stand among the plain permissions, so entries that look like one are
    // tested along with hostPermissions.
    for (const auto& p : e.manifest.permissions)
        if (p.find("://") != std::string::npos || p == "<all_urls>") hosts.push_back(p);
    for (const auto& p : hosts)
        if (auto m = MatchPattern::parse(p); m && m->matches(t.url)) hostMatch = true;
    if (e.manifest.hasPermission("tabs") || hostMatch || activeTabGrants_.count({e.id, t.id})) {
        tab["url"] = t.url;
        tab["title"] = t.title;
    }
    return tab;
}

// Sends an event to the contexts the three flags select: the open popup, the extension's own pages
// in tabs, and its content worlds. Tabs without a live web view are passed over, and nothing is
// queued for them.
void ExtensionManager::dispatchToContexts(const std::string& id, const std::string& event, const json& payload,
                                          bool popup, bool pages, bool worlds) {
    // The guard makes this a no-op where no dispatcher is installed, and the closing void 0 keeps
    // the dispatcher's return value from becoming the script's result.
    std::string script =
        "window.__ostrelDispatch && __ostrelDispatch(" + embed(event) + "," + embed(payload) + ");void 0;";
    if (popup && activePopupWebView && activePopupExtensionID.get() == id)
        activePopupWebView->evaluateJavaScript(script, [](const JavaScriptResult&) {});
    if (!tabHost) return;
    auto item = extensionItem(id);
    for (const auto& t : tabHost->extensionTabs()) {
        WebView* v = tabHost->liveWebView(t.id);
        if (!v) continue;
        if (pages && extensionIDOfPage(v->url()) == id) v->evaluateJavaScript(script, [](const JavaScriptResult&) {});
        if (worlds && !(t.isPrivate && item && !item->allowInPrivateBrowsing))
            v->evaluateJavaScript(
                script, [](const JavaScriptResult&) {}, worldName(id));
    }
}

// Delivers runtime.onMessage to one world of one view and waits for the answer. A failed call, a
// result that is not an object, and the "none" or "noListener" marks all become the same
// kNoReceiver error. A listener that answers without a "response" gives success with a null
// result.
void ExtensionManager::deliverMessage(const std::string& id, WebView* view, const std::string& world,
                                      const json& message, const json& sender, ScriptMessageReply reply) {
    std::string body =
        "if (!window.__ostrelDispatch) return {none:true};return await __ostrelDispatch(\"runtime.onMessage\"," +
        embed(json{{"message", message}, {"sender", sender}}) + ");";
    view->callAsyncJavaScript(
        body,
        [reply](const JavaScriptResult& r) {
            if (!r.ok || !r.value.is_object() || r.value.value("none", false) || r.value.value("noListener", false)) {
                reply(json{{"ok", false}, {"error", kNoReceiver}});
                return;
            }
            reply(json{{"ok", true}, {"result", r.value.contains("response") ? r.value["response"] : json(nullptr)}});
        },
        world);
}

// Checks a message in stages before runAction sees it: shape and size, the sender's identity, then
// whether that extension is enabled and may still act for the tab. Each rejection replies with
// null, so the caller is not left waiting.
void ExtensionManager::handleScriptMessage(const std::string& channel, const json& body, WebView* source,
                                           const std::optional<std::string>& tabID, ScriptMessageReply reply) {
    if (!reply) reply = [](const json&) {};
    if (!body.is_object() || !body.contains("requestId") || !body["requestId"].is_string() ||
        !body.contains("extensionId") || !body["extensionId"].is_string() || !body.contains("action") ||
        !body["action"].is_string() || body["requestId"].get<std::string>().size() > 64 ||
        body.dump().size() > kMaxMessageBytes) {
        reply(nullptr);
        return;
    }
    // The sender is what the channel (or the page's origin and live token) says, never the body.
    std::string sender;
    bool fromContent = false;
    const std::string prefix = std::string(kMainWorldChannel) + "_";
    // A channel made of the main-world name plus "_abc" gives the sender "abc" and marks the
    // message as coming from a content script.
    if (startsWith(channel, prefix)) {
        sender = channel.substr(prefix.size());
        fromContent = true;
    } else if (channel == kMainWorldChannel && source) {
        std::string pageID = extensionIDOfPage(source->url());
        std::string token =
            body.contains("pageToken") && body["pageToken"].is_string() ? body["pageToken"].get<std::string>() : "";
        auto it = pageTokens_.find(source);
        // The token must have been issued to this view for the very extension whose page it now
        // shows. A token from another view or for another id leaves the sender empty, which is
        // rejected below.
        if (!pageID.empty() && !token.empty() && it != pageTokens_.end() &&
            std::any_of(it->second.begin(), it->second.end(),
                        [&](const auto& p) { return p.first == pageID && p.second == token; }))
            sender = pageID;
    }
    auto item = extensionItem(sender);
    // The id in the body is only compared with the established sender; a mismatch rejects the
    // message.
    if (sender.empty() || body["extensionId"].get<std::string>() != sender || !item || !item->isEnabled) {
        reply(nullptr);
        return;
    }
    // A script left in a private tab the extension may no longer enter speaks for nobody: nothing of that
    // tab reaches the extension's popup, pages or storage.
    if (fromContent && tabID && isClosedPrivateTab(*item, *tabID)) {
        reply(nullptr);
        return;
    }
    json payload = body.contains("payload") && body["payload"].is_object() ? body["payload"] : json::object();
    // Only content scripts carry a sender tab; for the popup and other extension pages the tab is
    // dropped here.
    std::optional<std::string> senderTab = fromContent ? tabID : std::nullopt;
    runAction(sender, body["action"].get<std::string>(), payload, senderTab, source, fromContent, std::move(reply));
}

// Handles a click on the extension's button: record the grant for the active tab, then toggle the
// popup if there is one, or else send action.onClicked to the tab's content world.
void ExtensionManager::triggerExtensionAction(const std::string& id) {
    auto item = extensionItem(id);
    if (!item || !item->isEnabled || !tabHost) return;
    auto active = tabHost->activeTabID();
    std::optional<ExtensionTabInfo> tab;
    if (active)
        for (const auto& t : tabHost->extensionTabs())
            if (t.id == *active) tab = t;
    // Nothing is granted or clicked in a private tab the extension may not enter.
    if (tab && !item->canRunOn(tab->url, tab->isPrivate, true)) tab.reset();
    // The grant is recorded before the popup branch, so an extension with a popup gains access to
    // the tab too. evaluateExtensions and tabObject both read it.
    if (tab) activeTabGrants_.insert({id, tab->id});
    if (item->effectivePopupRelativePath()) {
        if (activePopupExtensionID.get() == id) activePopupExtensionID.set(std::nullopt);
        else {
            isShowingToolbarPuzzlePopover.set(false);
            activePopupExtensionID.set(id);
        }
        return;
    }
    if (!tab) return;
    WebView* v = tabHost->liveWebView(tab->id);
    if (!v) return;
    // Only on-click extensions still need their scripts at this point. They go in before the
    // event, because without the dispatcher from the bootstrap the click would be lost.
    if (item->hostAccessMode == ExtensionHostAccessMode::onClick)
        evaluateEnabledExtensions(*v, tab->id, tab->isPrivate);
    json tabJSON = tabObject(*item, *tab);
    v->evaluateJavaScript(
        "window.__ostrelDispatch && __ostrelDispatch(\"action.onClicked\"," + embed(tabJSON) + ");void 0;",
        [](const JavaScriptResult&) {}, worldName(id));
}

}  // namespace ostrel
