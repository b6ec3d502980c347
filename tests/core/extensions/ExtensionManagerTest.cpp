// The manager over a temporary Extensions folder: registry, installs, settings, storage, the bridge's
// sender checks and the scheme handler's answers.
#include "PackageFixtures.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionRegistry.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/FileIO.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace ostrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder with the files of the shipped extensions. It is not the table extensionid::kBuiltIns,
// which the tests use for their ids and their order.
const fs::path kBuiltIns = fs::path(OSTREL_RESOURCE_DIR) / "extensions" / "builtin";

// Each test gets a manager over its own temporary folder. Timers and main-thread turns wait in a
// manual scheduler until the test advances it, so a test decides when a banner expires or a
// finished package install is adopted.
class ExtensionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ostrel-extmgr-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
        root = dir / "Extensions";
        make();
    }
    void TearDown() override {
        // The manager goes before its folder does, so nothing of it is still at work in the tree
        // that is being removed.
        manager.reset();
        fs::remove_all(dir);
    }
    // Stands for a restart of the application when a manager already exists. The flush brings
    // pending writes to disk for the next manager to read. The reset comes first because
    // make_unique would otherwise build the new manager while the old one still lives on the same
    // folder.
    void make() {
        if (manager) manager->flush();
        manager.reset();
        manager = std::make_unique<ExtensionManager>(root, kBuiltIns, &scoped.scheduler);
    }
    // The folder lies beside the Extensions root and not in it, as a developer's own folder would.
    // Keys of the map are paths relative to it, such as "public/w.txt", and the missing folders
    // come into being with the write.
    fs::path writeExtension(const std::string& name, const std::string& manifest,
                            std::map<std::string, std::string> files = {}) {
        fs::path d = dir / name;
        fileio::writeFileAtomically(d / "manifest.json", manifest);
        for (auto& [k, v] : files) fileio::writeFileAtomically(d / k, v);
        return d;
    }
    // Sends a bridge message and returns the reply.
    json send(const std::string& channel, json body, WebView* view, std::optional<std::string> tab = "tab-1") {
        json answer = "<none>";
        manager->handleScriptMessage(channel, body, view, tab, [&](const json& r) { answer = r; });
        return answer;
    }

    // storage.set from one of the extension's pages.
    json storageSet(const std::string& id, WebView& page, const std::string& area, json items) {
        // The message goes out on the extension's own channel and names the same extension, which
        // the sender check requires of it.
        return send(ExtensionManager::channelName(id),
                    {{"requestId", "1"},
                     {"extensionId", id},
                     {"action", "storage.set"},
                     {"payload", {{"area", area}, {"items", std::move(items)}}}},
                    &page);
    }

    // Declared before the manager because the manager holds a pointer to this scheduler; members
    // are destroyed in reverse order, so the pointer stays valid for the manager's whole life.
    fakes::ScopedManualScheduler scoped;
    fs::path dir, root;
    std::unique_ptr<ExtensionManager> manager;
};

// Many tests lean on what this manifest leaves out: it asks for storage but neither for "tabs" nor
// for host permissions, and its script runs in main frames of a.com and its subdomains only. Files
// under public/ are open to ok.com alone. The files it names need not exist for an install, and
// most tests don't write them.
const char* kStorageManifest = R"({"manifest_version":3,"name":"S","version":"1","permissions":["storage"],
  "action":{"default_popup":"popup.html"},"web_accessible_resources":[{"resources":["public/*"],"matches":["https://ok.com/*"]}],
  "content_scripts":[{"matches":["https://*.a.com/*"],"js":["c.js"],"css":["c.css"],"run_at":"document_start"}]})";

}  // namespace

TEST_F(ExtensionManagerTest, BuiltInsAppendedOnceAndRegistryRoundTrips) {
    ASSERT_EQ(manager->extensions.get().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(manager->extensions.get()[i].id, extensionid::kBuiltIns[i].id);
        EXPECT_EQ(manager->extensions.get()[i].sourceKind, ExtensionSourceKind::builtIn);
    }
    // This built-in starts with access on click, unlike the default of all sites that other
    // records fall back to.
    EXPECT_EQ(manager->extensionItem("fkhienkjbdcknjgihbehkopdldkafhoo")->hostAccessMode,
              ExtensionHostAccessMode::onClick);
    auto night = std::string(extensionid::kBuiltIns[0].id);
    manager->setExtensionEnabled(night, false);
    manager->togglePinToToolbar(night);
    // The entry is reduced to its bare host: blanks, scheme, port and path go and the letters
    // become lower case, which leaves "example.com".
    manager->addAllowedHost(night, "  https://Example.com:8080/x ");
    manager->setDeveloperMode(true);
    auto e = manager->installUnpacked(writeExtension("plain", kStorageManifest));
    // Taken after every change, so one comparison with the list of the next manager covers order,
    // settings and manifests together.
    auto before = manager->extensions.get();
    make();
    EXPECT_EQ(manager->extensions.get(), before);  // nothing duplicated, settings kept
    EXPECT_TRUE(manager->isDeveloperMode.get());
    EXPECT_FALSE(manager->extensionItem(night)->isEnabled);
    EXPECT_EQ(manager->extensionItem(night)->customAllowedHosts, std::vector<std::string>{"example.com"});
    EXPECT_EQ(manager->extensionItem(e.id)->manifest, e.manifest);
}

TEST_F(ExtensionManagerTest, BadRecordSkippedAndDamagedFileKeptAside) {
    // Nothing may be left to write when the damaged file is planted, or the flush inside make()
    // could put the good registry back over it.
    manager->flush();
    auto file = root / "extensions_registry.json";
    auto good = extensionregistry::encode(manager->extensions.get()[0]);
    json bad1 = good, bad2 = good, odd = good;
    // Three entries can't be used: one has a malformed id, one has no manifest and one is a
    // number. The fourth is sound but for an unknown access mode, which falls back to all sites
    // instead of costing the record. It needs an id of its own, as under the copied one it would
    // pass for the built-in and not add to the count.
    bad1["id"] = "not-an-id";
    bad2.erase("manifest");
    odd["hostAccessMode"] = "sometimes";
    odd["id"] = extensionid::idFromBytes("odd");
    fileio::writeFileAtomically(file, json{{"extensions", {bad1, bad2, odd, 7}}}.dump());
    make();
    ASSERT_EQ(manager->extensionItem(odd["id"].get<std::string>())->hostAccessMode,
              ExtensionHostAccessMode::onAllSites);
    EXPECT_EQ(manager->extensions.get().size(), 6u);  // the odd record and the five built-ins

    manager->flush();
    fileio::writeFileAtomically(file, "{ not json");
    make();
    // A file that can't be parsed is moved aside with its bytes intact, and the manager starts
    // over with the five built-ins.
    EXPECT_EQ(fileio::readFile(root / "extensions_registry.json.corrupt"), "{ not json");
    EXPECT_EQ(manager->extensions.get().size(), 5u);
}

TEST_F(ExtensionManagerTest, InstallsReplaceKeepingSettingsAndUninstallOnlyItsOwnFolder) {
    auto script =
        "// ==UserScript==\n// @name US\n// @namespace n\n// @match https://a.com/*\n// ==/UserScript==\nx=1;\n";
    auto us = manager->installUserScript(script);
    // A user script is identified by its namespace and name, not by its code. Installing it again
    // therefore finds the same record and keeps the access mode chosen in between.
    EXPECT_EQ(us.id, extensionid::idFromBytes("userscript:n\nUS"));
    EXPECT_EQ(us.sourceKind, ExtensionSourceKind::userScript);
    EXPECT_EQ(us.directoryPath, (root / "Installed" / us.id).string());
    manager->setHostAccessMode(us.id, ExtensionHostAccessMode::onClick);
    manager->installUserScript(script);
    EXPECT_EQ(manager->extensionItem(us.id)->hostAccessMode, ExtensionHostAccessMode::onClick);
    manager->uninstallExtension(us.id);
    EXPECT_FALSE(fs::exists(us.directoryPath));
    EXPECT_EQ(manager->lastOperationBanner.get(), "已卸载扩展「US」");
    // The banner is cleared by a timer on the scheduler, so no real time has to pass.
    scoped.scheduler.advance(std::chrono::seconds(3));
    EXPECT_FALSE(manager->lastOperationBanner.get());

    // An unpacked folder is never touched; a built-in is reset, not removed.
    auto folder = writeExtension("dev", kStorageManifest);
    auto dev = manager->installUnpacked(folder);
    // The id of an unpacked extension comes from the canonical path of its folder, so the same
    // folder reached through a symbolic link keeps its id.
    EXPECT_EQ(dev.id, extensionid::idFromBytes(fs::canonical(folder).string()));
    manager->uninstallExtension(dev.id);
    EXPECT_TRUE(fs::exists(folder / "manifest.json"));
    // A built-in stays in the list and is only switched off, so its record can still be looked up
    // after the uninstall.
    manager->uninstallExtension(extensionid::kBuiltIns[1].id);
    EXPECT_FALSE(manager->extensionItem(extensionid::kBuiltIns[1].id)->isEnabled);
    EXPECT_EQ(manager->lastOperationBanner.get(), "已禁用并重置内置扩展「视频倍速」");

    // This entry point takes a failure itself and reports it in the banner, so the call needs no
    // handler around it.
    manager->loadUnpackedExtension(dir / "missing");
    EXPECT_EQ(manager->lastOperationBanner.get(), "加载失败：未找到 manifest.json");
}

TEST_F(ExtensionManagerTest, PackageInstallRunsOffTheMainThreadAndRefusalsLeaveNothing) {
    using namespace testpkg;
    // The manifest lies one folder down in this archive, yet it has to end up at the top of the
    // installed folder. The id comes from the package's key, so it is known before the install.
    fileio::writeFileAtomically(dir / "good.crx", crx3("key", "", makeZip({{"top/manifest.json", kManifest}})));
    fileio::writeFileAtomically(dir / "bad.zip", makeZip({{"manifest.json", kManifest}, {"../x", "1"}}));
    std::optional<InstalledExtension> installed;
    std::string error = "<pending>";
    manager->installPackageFile(dir / "good.crx", [&](auto e, std::string err) {
        installed = e;
        error = err;
    });
    // The flush waits for the work off the main thread, and only runPending gives the main thread
    // its turn. Both are needed, in this order, before the result may be read.
    manager->flush();
    EXPECT_EQ(error, "<pending>");  // the record is adopted on the main thread's turn
    scoped.scheduler.runPending();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->id, extensionid::idFromBytes("key"));
    EXPECT_TRUE(fs::is_regular_file(root / "Installed" / installed->id / "manifest.json"));
    manager->installExtensionFile(dir / "bad.zip");
    manager->flush();
    scoped.scheduler.runPending();
    EXPECT_EQ(manager->lastOperationBanner.get(), "安装失败：扩展包包含不安全的路径：../x");
    // The listing shows more than the missing record: a refused package leaves no half-unpacked or
    // temporary folder beside the good one.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "Installed")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{installed->id});
    EXPECT_FALSE(fs::exists(root / "x"));

    // An unsigned crx_id naming a built-in does not replace it.
    std::string nightDigest;
    // Turns an id back into the bytes it spells. Each letter from a to p stands for four bits, so
    // two letters give one byte: "fk" is 5 and 10, hence 0x5A, and 32 letters give 16 bytes.
    for (size_t i = 0; i < 32; i += 2)
        nightDigest +=
            char(((extensionid::kBuiltIns[0].id[i] - 'a') << 4) | (extensionid::kBuiltIns[0].id[i + 1] - 'a'));
    fileio::writeFileAtomically(dir / "forged.crx", crx3("", nightDigest, makeZip({{"manifest.json", kManifest}})));
    manager->installExtensionFile(dir / "forged.crx");
    manager->flush();
    scoped.scheduler.runPending();
    EXPECT_EQ(manager->lastOperationBanner.get(), "安装失败：CRX 文件头无效");
    EXPECT_EQ(manager->extensionItem(extensionid::kBuiltIns[0].id)->sourceKind, ExtensionSourceKind::builtIn);
    EXPECT_FALSE(fs::exists(root / "Installed" / extensionid::kBuiltIns[0].id));
}

// A message is answered on one of two grounds. An extension's own channel vouches for that
// extension alone, so the id in the body must agree with it. The main-world channel is open to
// page scripts as well, so there a token issued to the very view that sends has to come along. A
// sender who fails gets null, not an error object, and learns nothing.
TEST_F(ExtensionManagerTest, BridgeAnswersOnlyTheSenderItsChannelOrTokenNames) {
    auto a = manager->installUnpacked(writeExtension("a", kStorageManifest));
    auto b = manager->installUnpacked(
        writeExtension("b", R"({"manifest_version":3,"name":"B","version":"1","permissions":["storage"]})"));
    fakes::FakeWebView page(WebViewConfiguration{});
    page.currentURL = "https://x.a.com/";
    json set{{"requestId", "1"},
             {"extensionId", a.id},
             {"action", "storage.set"},
             {"payload", {{"area", "local"}, {"items", {{"k", "v"}}}}}};
    EXPECT_EQ(send(ExtensionManager::channelName(a.id), set, &page), (json{{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(manager->storageSnapshot(a.id, "local"), (json{{"k", "v"}}));

    // Another extension's id on a's channel, a web page on the main channel, a wrong token: nothing.
    json forged = set;
    forged["extensionId"] = b.id;
    EXPECT_EQ(send(ExtensionManager::channelName(a.id), forged, &page), nullptr);
    EXPECT_EQ(send(ExtensionManager::kMainWorldChannel, set, &page), nullptr);
    // The popup belongs to no tab, so its messages pass no tab id, and the token alone ties it to
    // its extension.
    fakes::FakeWebView popup(WebViewConfiguration{});
    popup.currentURL = "ostrel-extension://" + a.id + "/popup.html";
    std::string token = manager->issuePageToken(&popup, a.id);
    json withToken = set;
    withToken["pageToken"] = "0000";
    EXPECT_EQ(send(ExtensionManager::kMainWorldChannel, withToken, &popup, std::nullopt), nullptr);
    withToken["pageToken"] = token;
    EXPECT_EQ(send(ExtensionManager::kMainWorldChannel, withToken, &popup, std::nullopt)["ok"], true);
    // The token is still valid at this point, and only the view is a different one.
    page.currentURL = "https://evil.com/";
    EXPECT_EQ(send(ExtensionManager::kMainWorldChannel, withToken, &page), nullptr);  // a token is bound to its view
    // Closing the view ends its token, so the message that was answered a moment ago gets null
    // now.
    manager->webViewClosed(&popup);
    EXPECT_EQ(send(ExtensionManager::kMainWorldChannel, withToken, &popup, std::nullopt), nullptr);
    manager->setExtensionEnabled(a.id, false);
    EXPECT_EQ(send(ExtensionManager::channelName(a.id), set, &page), nullptr);
    manager->setExtensionEnabled(a.id, true);

    // A known sender who asks for something unknown gets a reply with ok set to false, unlike the
    // null above. The view shows another site by now, and the extension's own channel still
    // answers.
    json unsupported{{"requestId", "2"}, {"extensionId", a.id}, {"action", "alarms.create"}};
    EXPECT_EQ(send(ExtensionManager::channelName(a.id), unsupported, &page),
              (json{{"ok", false}, {"error", "Unsupported API: alarms.create"}}));
    json noReceiver{{"requestId", "3"},
                    {"extensionId", a.id},
                    {"action", "runtime.sendMessage"},
                    {"payload", {{"message", 1}}}};
    EXPECT_EQ(send(ExtensionManager::channelName(a.id), noReceiver, &page)["error"],
              "Could not establish connection. Receiving end does not exist.");
}

// Which namespace answers a call, and which of its checks speaks first.
TEST_F(ExtensionManagerTest, ApiCallsAnswerByNamespaceWithTheirChecksInOrder) {
    auto a = manager->installUnpacked(writeExtension("a", kStorageManifest));
    auto n = manager->installUnpacked(writeExtension("n", R"({"manifest_version":3,"name":"N","version":"1"})"));
    fakes::FakeWebView page(WebViewConfiguration{});
    // The channel and the id in the body agree here, so the sender check passes and each answer
    // comes from the namespace itself.
    auto call = [&](const std::string& id, const std::string& action, json payload) {
        return send(ExtensionManager::channelName(id),
                    {{"requestId", "1"}, {"extensionId", id}, {"action", action}, {"payload", payload}}, &page);
    };
    auto failure = [](const std::string& error) { return json{{"ok", false}, {"error", error}}; };
    const json done{{"ok", true}, {"result", nullptr}};
    struct Case {
        std::string who, action;
        json payload, answer;
    };
    // The cases run in order against one manager, and some build on earlier ones: the badge text
    // set through pageAction is read back through action, since the three action namespaces share
    // their state. For storage the permission is checked first, then the area, then the name of
    // the call, so "storage.nope" can fail in three ways. No tab host is attached, so a query
    // finds no tabs and every tab id is unknown.
    const std::vector<Case> cases = {
        {n.id, "storage.get", json::object(), failure("Missing permission: storage")},
        {n.id, "storage.nope", {{"area", "elsewhere"}}, failure("Missing permission: storage")},
        {a.id, "storage.nope", {{"area", "elsewhere"}}, failure("Invalid storage area")},
        {a.id, "storage.nope", json::object(), failure("Unsupported API: storage.nope")},
        {a.id, "storage", json::object(), failure("Unsupported API: storage")},
        {a.id, "", json::object(), failure("Unsupported API: ")},
        {a.id, "runtime.getURL", json::object(), failure("Unsupported API: runtime.getURL")},
        {a.id, "runtime.openOptionsPage", json::object(), done},
        {a.id, "tabs.get", {{"tabId", 1}}, failure("No tab with id")},
        {a.id, "tabs.create", json::object(), failure("Invalid url")},
        {a.id,
         "tabs.insertCSS",
         {{"tabId", 1}, {"details", {{"code", "b{}"}}}},
         failure("Unsupported API: tabs.insertCSS")},
        {a.id, "tabs.query", json::object(), json{{"ok", true}, {"result", json::array()}}},
        {a.id, "scripting.insertCSS", {{"css", "b{}"}}, failure("No tab with id")},
        {a.id, "scripting.executeScript", json::object(), failure("Unsupported API: scripting.executeScript")},
        {a.id, "contextMenus.create", {{"title", "x"}}, done},
        {a.id, "browserAction.getPopup", json::object(), json{{"ok", true}, {"result", "popup.html"}}},
        {a.id, "pageAction.setBadgeText", {{"text", "3"}}, done},
        {a.id, "action.getBadgeText", json::object(), json{{"ok", true}, {"result", "3"}}},
        {a.id, "action.setBadgeBackgroundColor", {{"color", "red"}}, failure("Invalid color")},
        {a.id, "action.setBadgeBackgroundColor", {{"color", "#a0c"}}, done},
        {a.id, "browserAction.nope", json::object(), failure("Unsupported API: browserAction.nope")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.who, c.action, c.payload), c.answer) << c.action;
    // A short color doubles each digit and is stored in upper case, so #a0c becomes #AA00CC. The
    // refused "red" before it left nothing behind.
    EXPECT_EQ(manager->extensionItem(a.id)->actionState.defaultBadgeColorHex, "#AA00CC");

    // Storage reads by one key, a list or defaults; removes report what they took.
    EXPECT_EQ(call(a.id, "storage.set", {{"items", {{"k", "v"}, {"j", 1}}}}), done);
    // A string names one key. A list names several, and absent ones are left out of the result. An
    // object gives defaults: the stored "v" wins over 0 for k, while z isn't stored and comes back
    // as 5. Without keys the whole area is returned.
    EXPECT_EQ(call(a.id, "storage.get", {{"keys", "k"}})["result"], (json{{"k", "v"}}));
    EXPECT_EQ(call(a.id, "storage.get", {{"keys", {"j", "none"}}})["result"], (json{{"j", 1}}));
    EXPECT_EQ(call(a.id, "storage.get", {{"keys", {{"k", 0}, {"z", 5}}}})["result"], (json{{"k", "v"}, {"z", 5}}));
    EXPECT_EQ(call(a.id, "storage.remove", {{"keys", "k"}}), done);
    EXPECT_EQ(call(a.id, "storage.get", json::object())["result"], (json{{"j", 1}}));
    EXPECT_EQ(call(a.id, "storage.set", {{"items", 3}}), failure("Invalid items"));
}

TEST_F(ExtensionManagerTest, StorageQuotasAndClearReportsOldValues) {
    auto a = manager->installUnpacked(writeExtension("a", kStorageManifest));
    fakes::FakeWebView page(WebViewConfiguration{});
    auto set = [&](const std::string& area, json items) { return storageSet(a.id, page, area, std::move(items)); };
    // The sync area limits each item, and 9000 characters are too many for it, while the local
    // area below takes single values of 3 MB.
    EXPECT_EQ(set("sync", {{"big", std::string(9000, 'x')}})["error"], "QUOTA_BYTES_PER_ITEM quota exceeded");
    // Three values of 3 MiB make 9 MiB and fit; the fourth would make 12 MiB and is refused as a
    // whole.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(set("local", {{"big" + std::to_string(i), std::string(3u << 20, 'x')}})["ok"], true);
    EXPECT_EQ(set("local", {{"big3", std::string(3u << 20, 'x')}})["error"], "QUOTA_BYTES quota exceeded");
    EXPECT_EQ(set("sync", {{"s", 1}})["ok"], true);
    EXPECT_EQ(set("session", {{"t", 1}})["ok"], true);
    manager->flush();
    // The file holds "s" alone, so the refused item left no trace in the area.
    EXPECT_EQ(json::parse(*fileio::readFile(root / "Storage" / a.id / "sync.json")), (json{{"s", 1}}));
    // Session data lives in memory only: there is no file for it, and after the restart below the
    // area is empty again while sync has kept its value.
    EXPECT_FALSE(fs::exists(root / "Storage" / a.id / "session.json"));
    make();
    EXPECT_EQ(manager->storageSnapshot(a.id, "sync"), (json{{"s", 1}}));
    EXPECT_EQ(manager->storageSnapshot(a.id, "session"), json::object());
    manager->clearStorage(a.id, "sync");
    manager->flush();
    // Clearing an area removes its file and doesn't leave an empty object on disk.
    EXPECT_FALSE(fs::exists(root / "Storage" / a.id / "sync.json"));
}

TEST_F(ExtensionManagerTest, DamagedOrOversizedStorageIsKeptAsideBeforeTheNextWrite) {
    auto a = manager->installUnpacked(writeExtension("a", kStorageManifest));
    fakes::FakeWebView page(WebViewConfiguration{});
    auto set = [&](const std::string& area, json items) { return storageSet(a.id, page, area, std::move(items)); };
    fs::path folder = root / "Storage" / a.id;
    // Valid JSON, but more than a store reads: kept aside unread, as a damaged one is.
    std::string oversized = R"({"kept": 1})" + std::string(fileio::kMaxStoreFileBytes, ' ');
    // Three different reasons to refuse a file: text cut off in the middle of a string, valid JSON
    // that is an array and not an object, and a file above the size limit.
    struct Case {
        std::string area, bytes;
    } cases[] = {{"local", R"({"count": 41, "name": "trunc)"}, {"sync", "[1, 2]"}, {"local", oversized}};
    for (const auto& c : cases) {
        // The flush keeps a pending write from replacing the planted bytes, and the new manager
        // has to read the file because it holds nothing of the area in memory.
        manager->flush();
        fileio::writeFileAtomically(folder / (c.area + ".json"), c.bytes);
        make();
        // A refused file reads as an empty area. The write that follows must not overwrite the
        // only copy of the old data, so its bytes are moved aside first.
        EXPECT_EQ(manager->storageSnapshot(a.id, c.area), json::object());
        EXPECT_EQ(set(c.area, {{"fresh", true}})["ok"], true);
        manager->flush();
        EXPECT_EQ(fileio::readFile(folder / (c.area + ".json.corrupt")), c.bytes) << c.area;
        EXPECT_EQ(json::parse(*fileio::readFile(folder / (c.area + ".json"))), (json{{"fresh", true}}));
        // The local area comes up twice. Without this removal the copy from the first round could
        // be mistaken for one made in the last.
        fs::remove(folder / (c.area + ".json.corrupt"));
    }
}

TEST_F(ExtensionManagerTest, AnOversizedRegistryIsKeptAsideUnread) {
    manager->flush();
    auto file = root / "extensions_registry.json";
    auto odd = extensionregistry::encode(manager->extensions.get()[0]);
    odd["id"] = extensionid::idFromBytes("odd");
    // The record in front of the padding is sound and would be loaded if the file were read. Its
    // absence afterwards thus shows that the size was checked first.
    std::string bytes = json{{"extensions", {odd}}}.dump() + std::string(fileio::kMaxStoreFileBytes, '\n');
    fileio::writeFileAtomically(file, bytes);
    make();
    EXPECT_FALSE(manager->extensionItem(odd["id"].get<std::string>()));
    EXPECT_EQ(manager->extensions.get().size(), 5u);
    // The fresh registry may still be waiting to be written, so both files are examined only after
    // the flush.
    manager->flush();
    EXPECT_EQ(fs::file_size(root / "extensions_registry.json.corrupt"), bytes.size());
    EXPECT_TRUE(fs::exists(file));  // written afresh with the built-ins
}

TEST_F(ExtensionManagerTest, SchemeHandlerStatusesAndWhoMayLoad) {
    auto a = manager->installUnpacked(writeExtension(
        "a", kStorageManifest,
        {{"popup.html", "<!doctype html><HTML><HEAD lang=x><title>p</title></HEAD><body>hi</body></HTML>"},
         {"secret.js", "s"},
         {"public/w.txt", "w"}}));
    // The link lies inside the extension's folder but points out of it. The answer is 403 even for
    // the extension's own popup, so a path is judged by where it leads.
    fs::create_symlink("/etc/hostname", dir / "a" / "link.txt");
    ExtensionSchemeHandler handler(*manager);
    std::string base = "ostrel-extension://" + a.id + "/";
    // By default the view shows mainFrame and has committed it.
    auto get = [&](const std::string& url, const std::string& mainFrame, const std::string& referer = "",
                   std::optional<std::string> document = std::nullopt) {
        // Besides the address, the request carries the main frame's address, the referer and the
        // document that the view has committed. The last one differs from the main frame while a
        // navigation is under way.
        return handler.resolve({url, mainFrame, referer, nullptr, document.value_or(mainFrame)});
    };
    EXPECT_EQ(get("ostrel-extension:///x", base).status, 400);
    auto missing = get("ostrel-extension://" + extensionid::idFromBytes("none") + "/x", "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Extension not found: " + extensionid::idFromBytes("none"));
    EXPECT_EQ(get(base + "secret.js", base + "popup.html").body, "s");
    EXPECT_EQ(get(base + "link.txt", base + "popup.html").status, 403);
    // %5C is an encoded backslash, so the path is judged after decoding and refused before any
    // file is looked up.
    EXPECT_EQ(get(base + "a%5Cb", base).status, 403);
    auto nope = get(base + "nope.js", base);
    EXPECT_EQ(nope.status, 404);
    EXPECT_EQ(nope.body, "Resource not found: nope.js");

    // A web page gets only web-accessible files for pages the manifest names; the rest looks absent.
    auto probe = get(base + "secret.js", "https://ok.com/");
    EXPECT_EQ(probe.status, 404);
    // The same status and wording as for nope.js, so a web page can't find out from the answer
    // which files an extension has.
    EXPECT_EQ(probe.body, "Resource not found: secret.js");
    EXPECT_EQ(get(base + "public/w.txt", "https://ok.com/").body, "w");
    EXPECT_EQ(get(base + "public/w.txt", "https://other.com/").status, 404);
    // The main frame belongs to the extension, but the referer names a web page, and that is
    // enough to withhold a private file.
    EXPECT_EQ(get(base + "secret.js", base + "popup.html", "https://evil.com/").status, 404);
    // While the view goes from a web page to the extension's page, only that page is the extension's:
    // the old document asking without a Referer gets nothing.
    EXPECT_EQ(get(base + "popup.html?x", base + "popup.html?x#f", "", "https://evil.com/").status, 200);
    EXPECT_EQ(get(base + "secret.js", base + "popup.html", "", "https://evil.com/").status, 404);
    EXPECT_EQ(get(base + "secret.js", base + "popup.html", "", "").status, 404);

    auto page = get(base, base);  // the empty path is the popup
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mimeType, "text/html");
    // The bootstrap goes right behind the opening head tag, which is found in upper case and with
    // attributes too, so it runs before the page's own scripts. The text searched for is 28
    // characters long, and the 32 characters after it are the nonce.
    auto script = page.body.find("<HEAD lang=x><script nonce=\"");
    EXPECT_NE(script, std::string::npos);
    std::string nonce = page.body.substr(script + 28, 32);
    // The inline bootstrap may run only because the policy carries the same nonce as its tag;
    // other inline scripts on the page are not covered.
    EXPECT_EQ(page.headers["Content-Security-Policy"],
              "script-src 'self' 'nonce-" + nonce + "'; object-src 'self'; frame-ancestors 'self'");
    EXPECT_EQ(page.headers["X-Content-Type-Options"], "nosniff");
    // The token is handed over inside the injected script, and with it the page can speak on the
    // main-world channel.
    EXPECT_NE(page.body.find("\"pageToken\":\""), std::string::npos);
    // A disabled extension serves nothing, not even to a page of its own that is still open.
    manager->setExtensionEnabled(a.id, false);
    EXPECT_EQ(get(base + "secret.js", base).status, 404);
}

TEST_F(ExtensionManagerTest, PagesMayOpenOnlyTheirOwnExtensionPagesOrWebAccessibleOnes) {
    auto a =
        manager->installUnpacked(writeExtension("a", kStorageManifest, {{"popup.html", "p"}, {"public/w.html", "w"}}));
    auto b = manager->installUnpacked(writeExtension("b", R"({"manifest_version":2,"name":"B","version":"1"})"));
    std::string base = "ostrel-extension://" + a.id + "/";
    std::string night = std::string("ostrel-extension://") + extensionid::kBuiltIns[0].id + "/popup.html";
    // The source is the page that starts the navigation. An extension may go to its own pages,
    // even from a web-accessible one; others need a web-accessible target and a source that the
    // manifest's patterns name. An empty source is treated as a stranger. Schemes compare without
    // regard to case, so neither spelling gets round the rule or loses an extension its own right.
    // Unknown extensions are refused, and addresses of other schemes pass.
    struct Case {
        std::string url, source;
        bool allowed;
    } cases[] = {
        {"https://a.com/x", "https://evil.com/", true},  // not an extension resource
        {base + "popup.html?x", "https://evil.com/", false},
        {base + "popup.html", "", false},    // a fresh window the page opened
        {base, "https://evil.com/", false},  // the empty path is the popup
        {"OSTREL-EXTENSION://" + a.id + "/popup.html", "https://evil.com/", false},
        {base + "popup.html", "ostrel-extension://" + b.id + "/page.html", false},
        {base + "popup.html", base + "public/w.html", true},
        {base + "popup.html#top", "OSTREL-EXTENSION://" + a.id + "/x.html", true},
        {base + "public/w.html?q", "https://ok.com/page", true},
        {base + "public/w.html", "https://other.com/", false},
        {night, "https://evil.com/", false},  // built-in ids are public
        {"ostrel-extension://" + extensionid::idFromBytes("none") + "/x.html", "https://evil.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionSchemeHandler::pageMayNavigate(*manager, c.url, c.source), c.allowed)
            << c.url << " from " << c.source;
    // Web access from the manifest ends when the extension is disabled, so the case that was
    // allowed above is refused now.
    manager->setExtensionEnabled(a.id, false);
    EXPECT_FALSE(ExtensionSchemeHandler::pageMayNavigate(*manager, base + "public/w.html", "https://ok.com/"));
}

TEST_F(ExtensionManagerTest, UserScriptsForTabsRespectPrivacyModeAndEscapeTheirData) {
    auto a = manager->installUnpacked(
        writeExtension("a", kStorageManifest, {{"c.js", "document.title='</script>\u2028'"}, {"c.css", "b{}"}}));
    // The built-ins contribute scripts as well, so the list is narrowed to the world that belongs
    // to this extension.
    auto names = [&](bool isPrivate) {
        std::vector<std::string> out;
        for (const auto& s : manager->makeUserScripts("t", isPrivate))
            if (s.worldName == ExtensionManager::worldName(a.id)) out.push_back(s.name);
        return out;
    };
    // The bootstrap has to come first, because the content script behind it runs in the same world
    // and finds its API there. The number at the end is the index of the content_scripts entry.
    EXPECT_EQ(names(false), (std::vector<std::string>{"ext-bootstrap:" + a.id, "ext-content:" + a.id + ":0"}));
    EXPECT_EQ(names(true), std::vector<std::string>{});
    manager->setAllowInPrivateBrowsing(a.id, true);
    EXPECT_EQ(names(true).size(), 2u);
    // With access on click nothing is registered up front, not even the bootstrap.
    manager->setHostAccessMode(a.id, ExtensionHostAccessMode::onClick);
    EXPECT_EQ(names(false), std::vector<std::string>{});
    manager->setHostAccessMode(a.id, ExtensionHostAccessMode::onAllSites);
    for (const auto& s : manager->makeUserScripts("t", false)) {
        if (s.name != "ext-content:" + a.id + ":0") continue;
        EXPECT_EQ(s.injectionTime, UserScriptInjectionTime::atDocumentStart);
        EXPECT_TRUE(s.forMainFrameOnly);
        EXPECT_EQ(s.source.find("\"</script"), std::string::npos);  // embedded text is escaped
    }

    // Live evaluation decides natively: never on the start page, only where a pattern matches.
    fakes::FakeWebView view(WebViewConfiguration{});
    view.currentURL = "ostrel://home";
    manager->evaluateEnabledExtensions(view, "t", false);
    // This looks at all scripts and not just those of one world, so it covers the built-ins too.
    EXPECT_TRUE(view.evaluatedScripts.empty());
    auto inWorldOfA = [&] {
        // The view keeps every evaluation, so this count adds up over the calls: it is still 0
        // after b.com, and the match on x.a.com brings it to 2.
        return std::count(view.evaluatedWorlds.begin(), view.evaluatedWorlds.end(), ExtensionManager::worldName(a.id));
    };
    view.currentURL = "https://b.com/";
    manager->evaluateEnabledExtensions(view, "t", false);
    EXPECT_EQ(inWorldOfA(), 0);
    view.currentURL = "https://x.a.com/";
    manager->evaluateEnabledExtensions(view, "t", false);
    EXPECT_EQ(inWorldOfA(), 2);  // its bootstrap and its one entry
}

// An extension's bootstrap comes with its earliest entry and reaches every frame one of them does.
TEST_F(ExtensionManagerTest, BootstrapRunsWhenAndWhereTheFirstEntryDoes) {
    // Two rules combine. The bootstrap takes the earliest time among the entries, and it is
    // limited to main frames only if all of them are. In the last case an early entry for main
    // frames meets a later one for all frames, which gives document start in all frames, a pair
    // neither entry has by itself. An entry without run_at waits for idle and is registered at
    // document end.
    struct Case {
        const char* entries;
        UserScriptInjectionTime time;
        bool mainFrameOnly;
    } cases[] = {
        {R"([{"matches":["<all_urls>"],"js":["c.js"],"all_frames":true}])", UserScriptInjectionTime::atDocumentEnd,
         false},
        {R"([{"matches":["<all_urls>"],"js":["c.js"],"run_at":"document_end","all_frames":true}])",
         UserScriptInjectionTime::atDocumentEnd, false},
        {R"([{"matches":["<all_urls>"],"js":["c.js"],"run_at":"document_idle"},
             {"matches":["<all_urls>"],"js":["c.js"],"run_at":"document_start"}])",
         UserScriptInjectionTime::atDocumentStart, true},
        {R"([{"matches":["<all_urls>"],"js":["c.js"],"run_at":"document_start"},
             {"matches":["<all_urls>"],"js":["c.js"],"all_frames":true}])",
         UserScriptInjectionTime::atDocumentStart, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs its own folder, as the folder's path makes the id. Extensions from
        // earlier cases stay installed, and the check on the name below keeps them out.
        const std::string name = "e" + std::to_string(n++);
        auto e = manager->installUnpacked(writeExtension(name,
                                                         std::string(R"({"manifest_version":3,"name":")") + name +
                                                             R"(","version":"1","content_scripts":)" + c.entries + "}",
                                                         {{"c.js", "1"}}));
        // Without this flag the loop would pass silently if no bootstrap were registered at all.
        bool found = false;
        for (const auto& s : manager->makeUserScripts("t", false)) {
            if (s.name != "ext-bootstrap:" + e.id) continue;
            found = true;
            EXPECT_EQ(s.injectionTime, c.time) << c.entries;
            EXPECT_EQ(s.forMainFrameOnly, c.mainFrameOnly) << c.entries;
        }
        EXPECT_TRUE(found) << c.entries;
    }
}

// An extension that only waits for idle documents' main frames has no user scripts: the tab runs it
// when the page says it is idle, and only there, where it may run.
TEST_F(ExtensionManagerTest, AnExtensionWaitingForIdleMainFramesRunsWhenThePageIsIdle) {
    // Neither run_at nor all_frames is given, so the only entry waits for idle and for main
    // frames. That pair of conditions is what keeps an extension out of the user scripts.
    auto idle = manager->installUnpacked(writeExtension(
        "idle",
        R"({"manifest_version":3,"name":"idle","version":"1","content_scripts":[{"matches":["https://a.com/*"],"js":["c.js"]}]})",
        {{"c.js", "1"}}));
    // One entry at document end is enough to have the whole extension registered, its idle entry
    // included.
    auto mixed = manager->installUnpacked(writeExtension(
        "mixed",
        R"({"manifest_version":3,"name":"mixed","version":"1","content_scripts":[{"matches":["https://a.com/*"],"js":["c.js"]},{"matches":["https://a.com/*"],"js":["c.js"],"run_at":"document_end"}]})",
        {{"c.js", "1"}}));
    auto ofExtension = [](const std::vector<UserScript>& scripts, const std::string& id) {
        return std::count_if(scripts.begin(), scripts.end(),
                             [&](const UserScript& s) { return s.worldName == ExtensionManager::worldName(id); });
    };
    const auto scripts = manager->makeUserScripts("t", false);
    EXPECT_EQ(ofExtension(scripts, idle.id), 0);
    // Both entries are registered with the bootstrap, so evaluating this extension again on idle
    // would run its idle entry twice.
    EXPECT_EQ(ofExtension(scripts, mixed.id), 3);  // its bootstrap and both entries, as before

    fakes::FakeWebView view(WebViewConfiguration{});
    auto inWorldOf = [&](const std::string& id) {
        return std::count(view.evaluatedWorlds.begin(), view.evaluatedWorlds.end(), ExtensionManager::worldName(id));
    };
    view.currentURL = "https://b.com/";
    manager->evaluateIdleExtensions(view, "t", false);
    EXPECT_EQ(inWorldOf(idle.id), 0);
    view.currentURL = "https://a.com/page";
    manager->evaluateIdleExtensions(view, "t", false);
    EXPECT_EQ(inWorldOf(idle.id), 2);  // its bootstrap, then its entry
    // The page matches this extension too, but it already runs through its user scripts and is
    // passed over here.
    EXPECT_EQ(inWorldOf(mixed.id), 0);
    manager->setExtensionEnabled(idle.id, false);
    manager->evaluateIdleExtensions(view, "t", false);
    // The count covers the whole test, so staying at 2 means that the call added nothing. The same
    // holds for each check below, where one condition at a time stands in the way: disabled, on
    // click, private.
    EXPECT_EQ(inWorldOf(idle.id), 2);
    manager->setExtensionEnabled(idle.id, true);
    manager->setHostAccessMode(idle.id, ExtensionHostAccessMode::onClick);
    manager->evaluateIdleExtensions(view, "t", false);
    EXPECT_EQ(inWorldOf(idle.id), 2);
    manager->setHostAccessMode(idle.id, ExtensionHostAccessMode::onAllSites);
    manager->evaluateIdleExtensions(view, "t", true);  // a private tab, not allowed there
    EXPECT_EQ(inWorldOf(idle.id), 2);
}

TEST_F(ExtensionManagerTest, CreatorWritesItsFilesAndRefusesWhatWouldMisfire) {
    // Gives back the message of the refusal, or a marker if nothing was thrown, so an unexpected
    // success shows up as a readable difference.
    auto error = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (const ExtensionPackageError& e) {
            return std::string(e.what());
        }
        return std::string("<created>");
    };
    EXPECT_EQ(error([&] {
                  manager->createCustomExtension("  ", "", "", {}, ExtensionRunAt::documentEnd, "", "", "s", "#000000");
              }),
              "解析 manifest.json 失败：扩展名称不能为空");
    // A list in which no pattern is valid is refused. Were it treated as empty, it would turn into
    // all addresses, far more than was asked for.
    EXPECT_EQ(error([&] {
                  manager->createCustomExtension("X", "", "", {"a.com"}, ExtensionRunAt::documentEnd, "1", "", "s",
                                                 "#000000");
              }),
              "解析 manifest.json 失败：没有有效的匹配规则：a.com");
    // Blank input counts as absent: the version becomes 1.0.0, the description gets a default
    // text, and style text made of blanks adds neither an entry nor a file. Of the two patterns
    // the valid one is trimmed and kept and the other is dropped.
    auto e =
        manager->createCustomExtension(" <Mine> ", " ", "", {" https://a.com/* ", "bad"}, ExtensionRunAt::documentStart,
                                       "document.title='x'", "  ", "star", "#123456");
    auto again = manager->createCustomExtension(" <Mine> ", "", "", {}, ExtensionRunAt::documentEnd, "", "b{}", "star",
                                                "#123456");
    EXPECT_NE(e.id, again.id);  // the same name in the same second gets its own folder
    EXPECT_EQ(e.manifest.name, "<Mine>");
    EXPECT_EQ(e.manifest.version, "1.0.0");
    EXPECT_EQ(e.manifest.contentScripts[0].matches, std::vector<std::string>{"https://a.com/*"});
    EXPECT_EQ(e.manifest.contentScripts[0].css, std::vector<std::string>{});
    // An empty list of patterns, unlike a list of bad ones, means every address.
    EXPECT_EQ(again.manifest.contentScripts[0].matches, std::vector<std::string>{"<all_urls>"});
    EXPECT_TRUE(e.isPinnedToToolbar);
    EXPECT_EQ(e.sourceKind, ExtensionSourceKind::userScript);
    EXPECT_EQ(e.accentColorHex, "#123456");
    EXPECT_FALSE(fs::exists(fs::path(e.directoryPath) / "content.css"));
    auto popup = fileio::readFile(fs::path(e.directoryPath) / "popup.html").value_or("");
    // The name is stored as typed and escaped only where it enters the page.
    EXPECT_NE(popup.find("&lt;Mine&gt;"), std::string::npos);
    EXPECT_NE(popup.find("自定义页面增强扩展"), std::string::npos);
    EXPECT_EQ(manager->lastOperationBanner.get(), "已创建自定义扩展「<Mine>」");
}

namespace {

// Tabs and views are plain data that a test fills in. Only the opening of tabs is recorded; the
// other commands do nothing. A tab without an entry in views counts as having no live view and
// yields null.
struct FakeExtensionTabHost : ExtensionTabHost {
    std::vector<ExtensionTabInfo> tabs;
    std::map<std::string, fakes::FakeWebView*> views;
    std::vector<std::string> created;
    std::vector<ExtensionTabInfo> extensionTabs() const override { return tabs; }
    std::optional<std::string> activeTabID() const override {
        for (const auto& t : tabs)
            if (t.isActive) return t.id;
        return std::nullopt;
    }
    WebView* liveWebView(const std::string& id) const override {
        auto it = views.find(id);
        return it == views.end() ? nullptr : it->second;
    }
    std::string createTab(const std::string& url, bool, bool) override {
        created.push_back(url);
        return "new";
    }
    void selectTab(const std::string&) override {}
    void closeTab(const std::string&) override {}
    void loadInTab(const std::string&, const std::string&) override {}
    void reloadTab(const std::string&) override {}
    void reapplyExtensionScripts(bool) override {}
};

}  // namespace

TEST_F(ExtensionManagerTest, TabsApiShowsOnlyWhatTheExtensionMaySee) {
    FakeExtensionTabHost host;
    // The manager keeps a bare pointer to this local. It has to be cleared at the end of the test,
    // because the manager lives on until TearDown and would otherwise point to a destroyed object.
    manager->tabHost = &host;
    fakes::FakeWebView view(WebViewConfiguration{});
    view.currentURL = "https://x.a.com/p";
    host.tabs = {{"T1", "https://x.a.com/p", "A page", true, false, false, 0},
                 {"T2", "https://b.com/", "B page", false, true, false, 1}};
    host.views["T1"] = &view;
    auto a = manager->installUnpacked(writeExtension("a", kStorageManifest));
    auto call = [&](const std::string& action, json payload) {
        return send(ExtensionManager::channelName(a.id),
                    {{"requestId", "1"}, {"extensionId", a.id}, {"action", action}, {"payload", payload}}, &view, "T1");
    };
    // No "tabs" permission and no host permission for a.com: ids and state, no address or title; the private tab is hidden.
    auto tabs = call("tabs.query", json::object())["result"];
    ASSERT_EQ(tabs.size(), 1u);
    // The whole object is compared, so an added "url" or "title" would fail the test. A content
    // script's pattern lets the script run on a.com but doesn't entitle the extension to read the
    // tab's address.
    EXPECT_EQ(tabs[0], (json{{"id", manager->numericTabID("T1")},
                             {"index", 0},
                             {"windowId", 1},
                             {"active", true},
                             {"pinned", false},
                             {"incognito", false},
                             {"status", "complete"}}));
    EXPECT_EQ(call("tabs.create", {{"url", "javascript:alert(1)"}})["error"], "Invalid url");
    // The target is a real page of another extension, so the refusal is about whose page it is and
    // not about a bad address.
    EXPECT_EQ(call("tabs.create", {{"url", std::string("ostrel-extension://") + extensionid::kBuiltIns[0].id +
                                               "/popup.html"}})["error"],
              "Invalid url");
    EXPECT_EQ(call("tabs.create", {{"url", "options.html"}})["ok"], true);
    // A relative address is resolved against the extension's own root. The list holds this one
    // entry, so the two refused calls opened no tab.
    EXPECT_EQ(host.created, std::vector<std::string>{"ostrel-extension://" + a.id + "/options.html"});

    // CSS goes only where its content scripts may run.
    EXPECT_EQ(call("scripting.insertCSS", {{"target", {{"tabId", manager->numericTabID("T1")}}}, {"css", "b{}"}})["ok"],
              true);
    EXPECT_EQ(view.evaluatedWorlds.back(), ExtensionManager::worldName(a.id));
    // Only the tab's listed address changes, while the view still shows a.com. That is enough to
    // refuse, so the address the host reports is part of the decision.
    host.tabs[0].url = "https://c.com/";
    EXPECT_EQ(call("scripting.insertCSS",
                   {{"target", {{"tabId", manager->numericTabID("T1")}}}, {"css", "b{}"}})["error"],
              "Cannot access contents of the page");
    manager->tabHost = nullptr;
}

TEST_F(ExtensionManagerTest, InstallPromptsGoThroughThePanelAndCancelChangesNothing) {
    std::vector<ExtensionManager::FilePanelOptions> asked;
    std::optional<std::string> answer;
    // The panel answers at once with whatever the variable holds at that moment. No value stands
    // for a cancelled panel, and later steps put a path in it.
    manager->presentOpenPanel = [&](const ExtensionManager::FilePanelOptions& o,
                                    ExtensionManager::FilePanelCompletion done) {
        asked.push_back(o);
        done(answer);
    };
    auto before = manager->extensions.get();
    manager->promptLoadUnpackedExtension();
    manager->promptInstallExtensionPackage();
    EXPECT_EQ(manager->extensions.get(), before);
    EXPECT_EQ(manager->lastOperationBanner.get(), std::nullopt);
    ASSERT_EQ(asked.size(), 2u);
    // The flag asks for a folder here and for a file in the next prompt. The types are matched by
    // last extension, so user scripts are listed as "js" although their names end in ".user.js".
    EXPECT_EQ(asked[0],
              (ExtensionManager::FilePanelOptions{"加载已解压的扩展程序 (选择包含 manifest.json 的文件夹)", true, {}}));
    EXPECT_EQ(asked[1], (ExtensionManager::FilePanelOptions{"安装扩展程序包 (.crx / .zip) 或用户脚本 (.user.js)",
                                                            false,
                                                            {"crx", "zip", "js"}}));

    answer = writeExtension("plain", kStorageManifest).string();
    manager->promptLoadUnpackedExtension();
    EXPECT_EQ(manager->lastOperationBanner.get(), "已加载扩展「S」v1");
    EXPECT_FALSE(ExtensionManager::isFailureBanner(*manager->lastOperationBanner.get()));
    answer = (dir / "nowhere").string();
    manager->promptLoadUnpackedExtension();
    EXPECT_EQ(manager->lastOperationBanner.get(), "加载失败：未找到 manifest.json");
    EXPECT_TRUE(ExtensionManager::isFailureBanner(*manager->lastOperationBanner.get()));
    // A user script without its metadata block has neither a name nor patterns to install under,
    // so the prompt has to end in a failure banner.
    fileio::writeFileAtomically(dir / "bad.user.js", "no block");
    answer = (dir / "bad.user.js").string();
    manager->promptInstallExtensionPackage();
    EXPECT_TRUE(ExtensionManager::isFailureBanner(manager->lastOperationBanner.get().value_or("")));
}

TEST_F(ExtensionManagerTest, ReloadAllRecordsEachFailureAndSaysHowManyFailed) {
    // All three share one manifest and differ only by folder, which is enough for three ids and
    // three records.
    auto good = manager->installUnpacked(writeExtension("good", kStorageManifest));
    auto broken = manager->installUnpacked(writeExtension("broken", kStorageManifest));
    auto gone = manager->installUnpacked(writeExtension("gone", kStorageManifest));
    // Two kinds of failure: a manifest that is readable but lacks its version, and a folder that
    // is gone.
    fileio::writeFileAtomically(dir / "broken" / "manifest.json", R"({"manifest_version":3,"name":"S"})");
    fs::remove_all(dir / "gone");
    manager->reloadAllExtensions();
    size_t total = manager->extensions.get().size();
    // The built-ins are reloaded and counted as well. With five of them and three unpacked ones
    // the total is 8, so the banner says 6 reloaded and 2 failed. One failure doesn't stop the
    // rest.
    EXPECT_EQ(manager->lastOperationBanner.get(),
              "已重新加载 " + std::to_string(total - 2) + " 个扩展程序，2 个加载失败");
    EXPECT_TRUE(ExtensionManager::isFailureBanner(*manager->lastOperationBanner.get()));
    EXPECT_EQ(manager->extensionItem(broken.id)->lastLoadError, "解析 manifest.json 失败：缺少 version");
    EXPECT_TRUE(manager->extensionItem(gone.id)->lastLoadError.has_value());
    EXPECT_FALSE(manager->extensionItem(good.id)->lastLoadError.has_value());
    // A failed reload only notes the error on the record. The extension keeps its last good
    // manifest and can recover at a later reload.
    EXPECT_EQ(manager->extensionItem(broken.id)->manifest, broken.manifest);  // the old manifest stays

    fileio::writeFileAtomically(dir / "broken" / "manifest.json", kStorageManifest);
    fileio::writeFileAtomically(dir / "gone" / "manifest.json", kStorageManifest);
    manager->reloadAllExtensions();
    EXPECT_EQ(manager->lastOperationBanner.get(), "已重新加载全部 " + std::to_string(total) + " 个扩展程序");
    EXPECT_FALSE(ExtensionManager::isFailureBanner(*manager->lastOperationBanner.get()));
    // A reload that succeeds has to clear the error as well, or the record would go on showing a
    // failure that is over.
    EXPECT_FALSE(manager->extensionItem(broken.id)->lastLoadError.has_value());
}

TEST_F(ExtensionManagerTest, CreatorPageEscapesNameAndDescription) {
    auto e = manager->createCustomExtension("<img src=x onerror=alert(1)>", "", "<script>alert(\"d\")</script> & 'q'",
                                            {}, ExtensionRunAt::documentIdle, "", "", "s", "#10B981");
    auto popup = fileio::readFile(fs::path(e.directoryPath) / "popup.html").value_or("");
    // The search covers the whole page, so the text from outside appears nowhere unescaped and the
    // template has no script of its own.
    EXPECT_EQ(popup.find("<img"), std::string::npos);
    EXPECT_EQ(popup.find("<script"), std::string::npos);
    // All five special characters are replaced, both kinds of quote included. The ampersand has to
    // be handled before the others, or "&lt;" would itself turn into "&amp;lt;".
    EXPECT_NE(popup.find("&lt;script&gt;alert(&quot;d&quot;)&lt;/script&gt; &amp; &#39;q&#39;"), std::string::npos);
    EXPECT_NE(popup.find("document_idle"), std::string::npos);
}
