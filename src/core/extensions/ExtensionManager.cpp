/*
 * Keeps the list of installed extensions together with their folders, their registry file and
 * their stored data. A change copies the list, edits the copy and hands it to publish, which swaps
 * it in and as a rule queues a registry write; reapply then tells the tabs. Registry and storage
 * writes share one serial queue, so they reach the disk in the order they were asked for. Packages
 * are unpacked on that queue as well, and their records are adopted back on the scheduler. The
 * built-ins' files must be written before the registry is loaded, because loading reads their
 * manifests.
 */
#include "core/extensions/ExtensionManager.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionPaths.h"
#include "core/extensions/ExtensionRegistry.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/extensions/ManifestParser.h"
#include "core/extensions/MatchPattern.h"
#include "core/extensions/PackageReader.h"
#include "core/extensions/UserScriptParser.h"
#include "core/foundation/Base64.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Time.h"
#include "core/foundation/Url.h"
#include "core/foundation/Uuid.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

double now2001() { return timeutil::since1970ToReferenceDate(timeutil::wallClockSince1970()); }

std::string lowerTrim(const std::string& s) {
    std::string t(text::trimWhitespaceAndNewlines(s));
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t;
}

fs::path defaultRoot() {
    if (RuntimeEnvironment::isRunningUnitTests()) {
        // A writable array, since mkdtemp puts the chosen name in place of the X's. Test runs get
        // a folder of their own this way and leave the user's extensions alone.
        char tmpl[] = "/tmp/ostrel-extensions-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl)) return made;
    }
    return paths::applicationSupportDirectory() / "Extensions";
}

std::string randomSuffix() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

}  // namespace

ExtensionManager& ExtensionManager::shared() {
    static ExtensionManager manager(defaultRoot(), paths::resourceDirectory() / "extensions" / "builtin");
    return manager;
}

// scheduler may be null; the places that use it then take Scheduler::main().
ExtensionManager::ExtensionManager(fs::path root, fs::path builtInSources, Scheduler* scheduler)
    : root_(std::move(root)),
      builtInSources_(std::move(builtInSources)),
      scheduler_(scheduler),
      queue_(std::make_unique<SerialQueue>("com.tamsvik.ostrelbrowser.extensions")) {
    for (const char* sub : {"", "Installed", "BuiltIn", "Storage"}) fileio::ensureDirectory(root_ / sub);
    // Staging folders of an install the last run did not finish.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(installedDirectory(), ec))
        if (e.path().filename().string().rfind(".tmp-", 0) == 0) fs::remove_all(e.path(), ec);
    writeBuiltIns();
    loadRegistry();
}

ExtensionManager::~ExtensionManager() {
    *alive_ = false;
    // Jobs on the queue capture this, so the queue goes first, while the other members still
    // exist.
    queue_.reset();
}

void ExtensionManager::flush() { queue_->drain(); }

void ExtensionManager::writeBuiltIns() {
    for (const auto& b : extensionid::kBuiltIns) {
        fs::path source = builtInSources_ / b.slug;
        fs::path target = root_ / "BuiltIn" / b.id;
        std::error_code ec;
        // Without a source folder the copy already in place is kept. The target is removed only
        // after this check.
        if (!fs::is_directory(source, ec)) continue;
        // Emptied before the copy, so files that a built-in no longer has do not linger.
        fs::remove_all(target, ec);
        fs::create_directories(target, ec);
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
}

void ExtensionManager::loadRegistry() {
    auto contents = extensionregistry::load(root_ / "extensions_registry.json");
    // Set before appendMissingBuiltIns, which may publish and so reach persistRegistry; a blocked
    // file must be known as such by then.
    registryWriteBlocked_ = contents.writeBlocked;
    isDeveloperMode.set(contents.isDeveloperMode);
    extensions.set(std::move(contents.extensions));
    appendMissingBuiltIns();
}

// Brings the list in line with the built-ins' folders: a known one gets the manifest and path
// found there, an unknown one a new record at the end. One publish covers them all, and a start
// that finds no difference writes nothing.
void ExtensionManager::appendMissingBuiltIns() {
    auto list = extensions.get();
    bool changed = false;
    for (const auto& b : extensionid::kBuiltIns) {
        fs::path dir = root_ / "BuiltIn" / b.id;
        ExtensionManifest manifest;
        try {
            manifest = manifestparser::load(dir);
        } catch (...) {
            // A built-in whose manifest does not load is passed over; a record it already has
            // stays as it is.
            continue;
        }
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == b.id; });
        if (it != list.end()) {
            // The user's settings stay; the manifest is the fresh one.
            if (it->manifest != manifest || it->directoryPath != dir.string()) {
                it->manifest = manifest;
                it->directoryPath = dir.string();
                changed = true;
            }
            continue;
        }
        InstalledExtension e;
        e.id = b.id;
        e.manifest = std::move(manifest);
        e.sourceKind = ExtensionSourceKind::builtIn;
        e.directoryPath = dir.string();
        e.accentColorHex = accentColorForID(e.id);
        e.hostAccessMode = std::string(b.slug) == "wide-reading" ? ExtensionHostAccessMode::onClick
                                                                 : ExtensionHostAccessMode::onAllSites;
        e.installedAt = e.updatedAt = now2001();
        list.push_back(std::move(e));
        changed = true;
    }
    if (changed) publish(std::move(list));
}

// save is false for changes that should last only as long as the process, such as a badge set for
// one tab.
void ExtensionManager::publish(std::vector<InstalledExtension> list, bool save) {
    extensions.set(std::move(list));
    if (save) persistRegistry();
}

void ExtensionManager::persistRegistry() {
    // While this is set, changes live in memory only and the file on disk stays untouched.
    if (registryWriteBlocked_) return;
    extensionregistry::Contents c{isDeveloperMode.get(), extensions.get()};
    // Serialized here and not in the job, so the queue gets finished bytes and does not read the
    // live list from another thread.
    std::string bytes = extensionregistry::serialize(c);
    fs::path file = root_ / "extensions_registry.json";
    queue_->async([file, bytes = std::move(bytes)] { fileio::writeFileAtomically(file, bytes); });
}

void ExtensionManager::setDeveloperMode(bool on) {
    if (isDeveloperMode.setIfChanged(on)) persistRegistry();
}

std::vector<InstalledExtension> ExtensionManager::enabledExtensions() const {
    std::vector<InstalledExtension> out;
    for (const auto& e : extensions.get())
        if (e.isEnabled) out.push_back(e);
    return out;
}

std::vector<InstalledExtension> ExtensionManager::pinnedToolbarExtensions() const {
    std::vector<InstalledExtension> out;
    for (const auto& e : extensions.get())
        if (e.isEnabled && e.isPinnedToToolbar) out.push_back(e);
    return out;
}

// Gives a copy: editing it changes nothing in the list. Changes go through mutate.
std::optional<InstalledExtension> ExtensionManager::extensionItem(const std::string& id) const {
    for (const auto& e : extensions.get())
        if (e.id == id) return e;
    return std::nullopt;
}

// Runs f on the record in a copy of the list and publishes only when f returns true. False comes
// back for an unknown id or when f saw nothing to change, and callers use that to skip the
// reapply.
template <typename F>
bool ExtensionManager::mutate(const std::string& id, F&& f) {
    auto list = extensions.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; });
    if (it == list.end()) return false;
    if (!f(*it)) return false;
    it->updatedAt = now2001();
    publish(std::move(list));
    return true;
}

// Puts a freshly installed record into the list, where the id alone decides between a replacement
// and a new entry. What is not copied from the old record, such as actionState, comes from the
// fresh one.
InstalledExtension ExtensionManager::adopt(InstalledExtension fresh) {
    auto list = extensions.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == fresh.id; });
    fresh.updatedAt = now2001();
    if (it != list.end()) {
        // A replacement keeps what the user chose.
        fresh.isEnabled = it->isEnabled;
        fresh.isPinnedToToolbar = it->isPinnedToToolbar;
        fresh.allowInPrivateBrowsing = it->allowInPrivateBrowsing;
        fresh.hostAccessMode = it->hostAccessMode;
        fresh.customAllowedHosts = it->customAllowedHosts;
        fresh.blockedHosts = it->blockedHosts;
        fresh.installedAt = it->installedAt;
        fresh.lastLoadError.reset();
        *it = fresh;
    } else {
        fresh.installedAt = fresh.updatedAt;
        fresh.accentColorHex = accentColorForID(fresh.id);
        list.push_back(fresh);
    }
    publish(std::move(list));
    // After the publish, so the tabs work from the new list.
    reapply(true);
    return fresh;
}

// The extension runs from the chosen folder itself; nothing is copied, so that folder has to stay
// where it is.
InstalledExtension ExtensionManager::installUnpacked(const fs::path& folder) {
    std::error_code ec;
    // Symlinks and relative parts are resolved because the path may become the source of the id:
    // the same folder reached by two routes must give one id.
    fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real)) throw ExtensionPackageError("未找到 manifest.json");
    InstalledExtension e;
    e.manifest = manifestparser::load(real);
    e.id = idForManifest(e.manifest, real.string());
    e.sourceKind = ExtensionSourceKind::unpacked;
    e.directoryPath = real.string();
    return adopt(std::move(e));
}

InstalledExtension ExtensionManager::installUserScript(const std::string& source) {
    auto meta = userscript::parse(source);
    std::string id = extensionid::idFromBytes(userscript::idSource(meta));
    // Written to a staging folder first, so a failed write leaves a script that is already
    // installed alone. The ".tmp-" prefix is what the constructor looks for when it clears
    // leftovers.
    fs::path staging = installedDirectory() / (".tmp-" + randomSuffix());
    fs::path target = installedDirectory() / id;
    fileio::ensureDirectory(staging);
    if (!fileio::writeFileAtomically(staging / userscript::kScriptFileName, source) ||
        !fileio::writeFileAtomically(staging / "manifest.json", userscript::manifestJSON(meta).dump(2))) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw ExtensionPackageError("写入失败");
    }
    InstalledExtension e;
    // Loaded before the old folder is removed: a manifest that is refused throws here, while the
    // installed version is still whole.
    e.manifest = manifestparser::load(staging);
    std::error_code ec;
    fs::remove_all(target, ec);
    // Both folders lie in the same directory, so this is a plain rename and not a copy. The old
    // target has to be gone first, since a rename does not replace a folder that has files in it.
    fs::rename(staging, target, ec);
    if (ec) {
        fs::remove_all(staging, ec);
        throw ExtensionPackageError(ec.message());
    }
    e.id = id;
    e.sourceKind = ExtensionSourceKind::userScript;
    e.sfSymbolFallback = "doc.text";
    e.directoryPath = target.string();
    return adopt(std::move(e));
}

// A key in the manifest fixes the id wherever the extension is loaded from. A key that is missing,
// empty or does not decode falls back to the given source text.
std::string ExtensionManager::idForManifest(const ExtensionManifest& m, const std::string& fallbackSource) {
    if (m.key) {
        std::string k = *m.key;
        // Keys are often pasted with line breaks, which are taken out before decoding.
        std::erase_if(k, [](unsigned char c) { return std::isspace(c); });
        if (auto bytes = base64::decode(k); bytes && !bytes->empty())
            return extensionid::idFromBytes(std::string(bytes->begin(), bytes->end()));
    }
    return extensionid::idFromBytes(fallbackSource);
}

// Runs on the queue: the whole package is read, checked and unpacked into staging there.
ExtensionManager::StagedPackage ExtensionManager::stagePackage(const fs::path& file, const fs::path& installed,
                                                               const std::set<std::string>& taken) {
    StagedPackage out;
    std::error_code ec;
    // The size is checked before the file is read, so an oversized package is never loaded into
    // memory.
    auto size = fs::file_size(file, ec);
    if (ec) throw ExtensionPackageError(ec.message());
    if (size > package::kMaxPackageBytes) throw ExtensionPackageError("扩展包过大");
    auto bytes = fileio::readFile(file);
    if (!bytes) throw ExtensionPackageError("无法读取文件");
    package::CrxInfo crx;
    auto zip = package::zipPayload(*bytes, &crx);
    out.staging = installed / (".tmp-" + randomSuffix());
    fileio::ensureDirectory(out.staging);
    try {
        // The returned folder, not the staging root, is what gets loaded and moved, so the two are
        // kept apart.
        out.folder = package::unzipInto(zip, out.staging);
        out.manifest = manifestparser::load(out.folder);
    } catch (...) {
        fs::remove_all(out.staging, ec);
        throw;
    }
    std::string stem = file.filename().string();
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    // The order of choice is the manifest's key, then the header's id, then the name. With
    // "packaged:" plus the name as source, a later package of the same name gets the same id and
    // replaces the earlier one.
    out.id = !crx.id.empty() ? crx.id : idForManifest(out.manifest, "packaged:" + out.manifest.name);
    if (out.manifest.key) out.id = idForManifest(out.manifest, "packaged:" + out.manifest.name);
    // A CRX3 crx_id is not signed here: it must not take over a built-in, unpacked or userscript id.
    if (taken.count(out.id)) {
        fs::remove_all(out.staging, ec);
        throw ExtensionPackageError("CRX 文件头无效");
    }
    // Into place while still on the queue: the main thread only adopts the record.
    fs::path target = installed / out.id;
    // Reached only after the package was unpacked, its manifest loaded and its id accepted, so a
    // refused package leaves the installed version in place.
    fs::remove_all(target, ec);
    fs::rename(out.folder, target, ec);
    if (ec) {
        fs::remove_all(out.staging, ec);
        throw ExtensionPackageError(ec.message());
    }
    // Clears what is left of the staging folder when the part moved out was a folder within it.
    fs::remove_all(out.staging, ec);
    out.folder = target;
    return out;
}

// Returns at once; done is called later on the scheduler, with the record or with an error text.
// If the manager is gone by then, done is not called at all.
void ExtensionManager::installPackageFile(const fs::path& file,
                                          std::function<void(std::optional<InstalledExtension>, std::string)> done) {
    std::weak_ptr<bool> alive = alive_;
    Scheduler* scheduler = scheduler_ ? scheduler_ : &Scheduler::main();
    fs::path installed = installedDirectory();
    // Gathered here because the job must not read the list from the queue's thread. Packaged ids
    // are left out, as a package may replace a package.
    std::set<std::string> taken;
    for (const auto& e : extensions.get())
        if (e.sourceKind != ExtensionSourceKind::packaged) taken.insert(e.id);
    queue_->async([this, file, installed, taken, done = std::move(done), alive, scheduler] {
        // Stays empty on failure. Exceptions are turned into text inside the job, since they could
        // not reach the caller from there.
        std::optional<StagedPackage> staged;
        std::string error;
        try {
            staged = stagePackage(file, installed, taken);
        } catch (const ExtensionPackageError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = e.what();
        }
        scheduler->post([this, staged = std::move(staged), error, done, alive]() mutable {
            if (alive.expired()) return;
            if (!staged) {
                if (done) done(std::nullopt, error);
                return;
            }
            InstalledExtension e;
            e.id = staged->id;
            e.manifest = std::move(staged->manifest);
            e.sourceKind = ExtensionSourceKind::packaged;
            e.directoryPath = staged->folder.string();
            // Done on the scheduler and not on the queue, because adopt edits the shared list and
            // calls the tab host.
            auto record = adopt(std::move(e));
            if (done) done(record, "");
        });
    });
}

namespace {

// Works character by character, so the "&" of an inserted entity is not escaped again: "<b>"
// becomes "&lt;b&gt;".
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string runAtLabel(ExtensionRunAt r) {
    switch (r) {
        case ExtensionRunAt::documentStart: return "document_start";
        case ExtensionRunAt::documentEnd: return "document_end";
        case ExtensionRunAt::documentIdle: return "document_idle";
    }
    return "document_idle";
}

}  // namespace

// Writes an ordinary extension folder from the typed fields and loads its manifest through the
// same parser as the others. Throws when the name is empty, when none of the typed patterns is
// valid or when a file cannot be written.
InstalledExtension ExtensionManager::createCustomExtension(const std::string& rawName, const std::string& rawVersion,
                                                           const std::string& rawDescription,
                                                           const std::vector<std::string>& rawMatches,
                                                           ExtensionRunAt runAt, const std::string& jsCode,
                                                           const std::string& cssCode, const std::string& sfSymbol,
                                                           const std::string& accentColorHex) {
    auto trim = [](const std::string& s) { return std::string(text::trimWhitespaceAndNewlines(s)); };
    std::string name = trim(rawName);
    if (name.empty()) throw ExtensionPackageError::invalidManifest("扩展名称不能为空");
    // typed holds each pattern that is not blank, matches only the valid ones. The difference
    // tells a list left empty from one that is all mistakes; with at least one valid pattern the
    // bad ones are dropped.
    std::vector<std::string> typed, matches;
    for (const auto& m : rawMatches) {
        std::string t = trim(m);
        if (t.empty()) continue;
        typed.push_back(t);
        if (MatchPattern::isValid(t)) matches.push_back(t);
    }
    // A typo must not silently become every site; only an empty list means all of them.
    if (matches.empty() && !typed.empty()) {
        std::string list;
        for (const auto& t : typed) list += (list.empty() ? "" : ", ") + t;
        throw ExtensionPackageError::invalidManifest("没有有效的匹配规则：" + list);
    }
    if (matches.empty()) matches.push_back("<all_urls>");
    std::string version = trim(rawVersion).empty() ? "1.0.0" : trim(rawVersion);
    std::string description = trim(rawDescription);
    // The time in whole seconds is part of the source, so a name used again later gives a second
    // extension and not a replacement.
    std::string source =
        "custom:" + name + ":" + std::to_string(static_cast<long long>(timeutil::wallClockSince1970()));
    std::string id = extensionid::idFromBytes(source);
    // Two of the same name within one second would collide, so ":2", ":3" and so on are appended
    // until the id is free.
    for (int n = 2; extensionItem(id); ++n) id = extensionid::idFromBytes(source + ":" + std::to_string(n));

    fs::path folder = installedDirectory() / id;
    if (!fileio::ensureDirectory(folder)) throw ExtensionPackageError(std::strerror(errno));
    auto write = [&](const std::string& file, const std::string& bytes) {
        if (!fileio::writeFileAtomically(folder / file, bytes)) throw ExtensionPackageError("无法写入 " + file);
    };
    nlohmann::json cs{{"matches", matches}, {"run_at", runAtLabel(runAt)}};
    // Blank code gets neither a file nor a manifest entry, so the manifest does not name a file
    // that was not written.
    if (!trim(jsCode).empty()) {
        write("content.js", jsCode);
        cs["js"] = {"content.js"};
    }
    if (!trim(cssCode).empty()) {
        write("content.css", cssCode);
        cs["css"] = {"content.css"};
    }
    // Name and description are typed text and land in HTML, hence the escaping.
    write("popup.html", "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + htmlEscape(name) +
                            "</title></head><body style=\"font:14px sans-serif;margin:12px\"><h3>" + htmlEscape(name) +
                            "</h3><p>" + htmlEscape(description.empty() ? "自定义页面增强扩展" : description) +
                            "</p><p>注入时机：" + runAtLabel(runAt) + "</p></body></html>");
    nlohmann::json manifest{{"manifest_version", 3},      {"name", name},
                            {"version", version},         {"action", {{"default_popup", "popup.html"}}},
                            {"permissions", {"storage"}}, {"content_scripts", {cs}}};
    if (!description.empty()) manifest["description"] = description;
    write("manifest.json", manifest.dump(2));

    InstalledExtension e;
    e.id = id;
    e.manifest = manifestparser::load(folder);
    e.sourceKind = ExtensionSourceKind::userScript;
    e.directoryPath = folder.string();
    e.isEnabled = true;
    e.isPinnedToToolbar = true;
    e.hostAccessMode = ExtensionHostAccessMode::onAllSites;
    e.allowInPrivateBrowsing = false;
    e.sfSymbolFallback = sfSymbol;
    e.accentColorHex = accentColorHex;
    e.installedAt = e.updatedAt = now2001();
    // Does not go through adopt, which would replace the chosen accent colour with one made from
    // the id. The id is new, so there are no earlier settings to keep.
    auto list = extensions.get();
    list.push_back(e);
    publish(std::move(list));
    reapply(true);
    showBanner("已创建自定义扩展「" + name + "」");
    return e;
}

// Errors end here as a banner; a caller that wants the exception uses installUnpacked.
void ExtensionManager::loadUnpackedExtension(const fs::path& folder) {
    try {
        auto e = installUnpacked(folder);
        showBanner("已加载扩展「" + e.manifest.name + "」v" + e.manifest.version);
    } catch (const std::exception& err) {
        showBanner(std::string("加载失败：") + err.what());
    }
}

void ExtensionManager::installExtensionFile(const fs::path& file) {
    std::string name = file.filename().string();
    // ".user.js" has eight characters, and the name must be longer than that. The comparison is
    // case-sensitive; any other name is treated as a package.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".user.js") == 0) {
        try {
            auto text = fileio::readFile(file);
            if (!text) throw ExtensionPackageError("无法读取文件");
            auto e = installUserScript(*text);
            showBanner("已导入用户脚本「" + e.manifest.name + "」");
        } catch (const std::exception& err) {
            showBanner(std::string("安装失败：") + err.what());
        }
        return;
    }
    // Finishes later, unlike the userscript branch above. Capturing this is enough, because done
    // is skipped once the manager is gone.
    installPackageFile(file, [this](std::optional<InstalledExtension> e, std::string error) {
        if (e) showBanner("已安装扩展包「" + e->manifest.name + "」v" + e->manifest.version);
        else showBanner("安装失败：" + error);
    });
}

void ExtensionManager::showBanner(const std::string& text) {
    lastOperationBanner.set(text);
    std::weak_ptr<bool> alive = alive_;
    Scheduler& s = scheduler_ ? *scheduler_ : Scheduler::main();
    // The timer clears the banner only if it still shows the same text, so a different message
    // shown in the meantime is not cut short by the earlier one's timer.
    s.postAfter(std::chrono::seconds(3), [this, alive, text] {
        if (!alive.expired() && lastOperationBanner.get() == text) lastOperationBanner.set(std::nullopt);
    });
}

// evaluateLive is true after an install, a reload or an enable, and false for changes of settings,
// disabling and removal. Without a tab host there is nothing to tell.
void ExtensionManager::reapply(bool evaluateLive) {
    if (tabHost) tabHost->reapplyExtensionScripts(evaluateLive);
}

void ExtensionManager::setExtensionEnabled(const std::string& id, bool enabled) {
    bool changed = mutate(id, [&](InstalledExtension& e) {
        if (e.isEnabled == enabled) return false;
        e.isEnabled = enabled;
        return true;
    });
    // An unknown id or an unchanged state stops here, so no tab is touched for nothing.
    if (!changed) return;
    if (!enabled) {
        if (activePopupExtensionID.get() == id) activePopupExtensionID.set(std::nullopt);
        // Scripts already running in open pages are switched off by the hook in the extension's
        // own world. The "&&" in the script makes it do nothing in a page that has no such hook.
        if (tabHost)
            for (const auto& t : tabHost->extensionTabs())
                if (auto* v = tabHost->liveWebView(t.id))
                    v->evaluateJavaScript(
                        "window.__ostrelDisable && __ostrelDisable()", [](const JavaScriptResult&) {}, worldName(id));
    }
    reapply(enabled);
}

// No reapply, since the pin decides about the toolbar and not about scripts in pages.
void ExtensionManager::togglePinToToolbar(const std::string& id) {
    mutate(id, [](InstalledExtension& e) {
        e.isPinnedToToolbar = !e.isPinnedToToolbar;
        return true;
    });
}

void ExtensionManager::setAllowInPrivateBrowsing(const std::string& id, bool allowed) {
    if (mutate(id, [&](InstalledExtension& e) {
            e.allowInPrivateBrowsing = allowed;
            return true;
        }))
        reapply(false);
}

void ExtensionManager::setHostAccessMode(const std::string& id, ExtensionHostAccessMode mode) {
    if (mutate(id, [&](InstalledExtension& e) {
            e.hostAccessMode = mode;
            return true;
        }))
        reapply(false);
}

// Accepts a bare host or a whole address and keeps the host alone, in lower case:
// "Example.com/news" is stored as "example.com". Text that yields no host is ignored.
void ExtensionManager::addAllowedHost(const std::string& id, const std::string& typed) {
    std::string text(text::trimWhitespaceAndNewlines(typed));
    // The parser needs an absolute address, so a scheme is put in front of a bare host.
    if (text.find("://") == std::string::npos) text = "https://" + text;
    auto url = Url::parseAbsolute(text);
    std::string host = url ? lowerTrim(url->host()) : "";
    if (host.empty()) return;
    if (mutate(id, [&](InstalledExtension& e) {
            // Returning false for a host already listed avoids a registry write and a reapply.
            if (std::find(e.customAllowedHosts.begin(), e.customAllowedHosts.end(), host) != e.customAllowedHosts.end())
                return false;
            e.customAllowedHosts.push_back(host);
            return true;
        }))
        reapply(false);
}

void ExtensionManager::removeAllowedHost(const std::string& id, const std::string& host) {
    if (mutate(id, [&](InstalledExtension& e) {
            std::erase(e.customAllowedHosts, host);
            return true;
        }))
        reapply(false);
}

void ExtensionManager::toggleBlockHost(const std::string& id, const std::string& host) {
    // Brought to lower case before the search, so "Example.com" finds and removes a stored
    // "example.com".
    std::string h = lowerTrim(host);
    if (h.empty()) return;
    if (mutate(id, [&](InstalledExtension& e) {
            auto it = std::find(e.blockedHosts.begin(), e.blockedHosts.end(), h);
            if (it != e.blockedHosts.end()) e.blockedHosts.erase(it);
            else e.blockedHosts.push_back(h);
            return true;
        }))
        reapply(false);
}

bool ExtensionManager::reloadExtension(const std::string& id) {
    auto item = extensionItem(id);
    if (!item) return false;
    // Built-ins are copied from the application's resources again, so the manifest read below is
    // the shipped one.
    if (item->sourceKind == ExtensionSourceKind::builtIn) writeBuiltIns();
    try {
        // Loaded outside mutate: when it throws, the old manifest stays in use and only
        // lastLoadError is set.
        auto manifest = manifestparser::load(item->directoryPath);
        mutate(id, [&](InstalledExtension& e) {
            e.manifest = manifest;
            e.lastLoadError.reset();
            return true;
        });
    } catch (const std::exception& err) {
        mutate(id, [&](InstalledExtension& e) {
            e.lastLoadError = err.what();
            return true;
        });
        return false;
    }
    reapply(true);
    showBanner("已重新加载「" + item->manifest.name + "」");
    return true;
}

void ExtensionManager::reloadAllExtensions() {
    writeBuiltIns();
    auto list = extensions.get();
    size_t failed = 0;
    // Works on the copy and publishes once after the loop, so observers see a single change. A
    // record that fails to load keeps its old manifest.
    for (auto& e : list) {
        try {
            e.manifest = manifestparser::load(e.directoryPath);
            e.lastLoadError.reset();
        } catch (const std::exception& err) {
            // The card shows why; the banner must not read as if all went well.
            e.lastLoadError = err.what();
            ++failed;
        }
        e.updatedAt = now2001();
    }
    // Counted before the list is moved away. With five records and two failures the banner reports
    // three and two.
    size_t n = list.size();
    publish(std::move(list));
    reapply(true);
    if (failed == 0) showBanner("已重新加载全部 " + std::to_string(n) + " 个扩展程序");
    else
        showBanner("已重新加载 " + std::to_string(n - failed) + " 个扩展程序，" + std::to_string(failed) +
                   " 个加载失败");
}

// Closes what the user interface shows of the extension, switches off its scripts in live tabs and
// clears its storage, then removes the record. An unknown id does nothing.
void ExtensionManager::uninstallExtension(const std::string& id) {
    auto item = extensionItem(id);
    if (!item) return;
    if (activePopupExtensionID.get() == id) activePopupExtensionID.set(std::nullopt);
    if (inspectingExtensionID.get() == id) inspectingExtensionID.set(std::nullopt);
    if (tabHost)
        for (const auto& t : tabHost->extensionTabs())
            if (auto* v = tabHost->liveWebView(t.id))
                v->evaluateJavaScript(
                    "window.__ostrelDisable && __ostrelDisable()", [](const JavaScriptResult&) {}, worldName(id));
    // Cleared while the record is still in the list, because storageChanged looks it up to see
    // whether it is a userscript.
    clearStorage(id, "local");
    clearStorage(id, "sync");
    // A built-in is only disabled and its button state reset: with its record removed,
    // appendMissingBuiltIns would add it again at the next start. Its other settings stay.
    if (item->sourceKind == ExtensionSourceKind::builtIn) {
        mutate(id, [](InstalledExtension& e) {
            e.isEnabled = false;
            e.actionState = ExtensionActionState{};
            return true;
        });
        reapply(false);
        showBanner("已禁用并重置内置扩展「" + item->manifest.name + "」");
        return;
    }
    auto list = extensions.get();
    std::erase_if(list, [&](const auto& e) { return e.id == id; });
    publish(std::move(list));
    if (item->sourceKind == ExtensionSourceKind::packaged || item->sourceKind == ExtensionSourceKind::userScript) {
        // Only the exact folder of a valid id: never a prefix match or the folder an unpacked one points at.
        fs::path expected = installedDirectory() / id;
        if (extensionid::isValid(id) && fs::path(item->directoryPath) == expected) {
            std::error_code ec;
            fs::remove_all(expected, ec);
        }
    }
    reapply(false);
    showBanner("已卸载扩展「" + item->manifest.name + "」");
}

void ExtensionManager::openOptionsPage(const std::string& id) {
    auto item = extensionItem(id);
    if (!item) return;
    // Without an options page the extension manager opens on this extension's details instead.
    if (!item->manifest.optionsPage || item->manifest.optionsPage->empty()) {
        inspectingExtensionID.set(id);
        isShowingExtensionManager.set(true);
        return;
    }
    isShowingExtensionManager.set(false);
    isShowingToolbarPuzzlePopover.set(false);
    activePopupExtensionID.set(std::nullopt);
    std::string path = *item->manifest.optionsPage;
    // The address below adds its own slash, so "/options.html" must lose its leading one.
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (tabHost) tabHost->createTab("ostrel-extension://" + id + "/" + path, false, true);
}

// --- storage ---

nlohmann::json& ExtensionManager::storageArea(const std::string& id, const std::string& area) {
    // An area is read from disk on first use and served from memory afterwards; later calls do not
    // look at the file again.
    auto& areas = storage_[id];
    auto it = areas.find(area);
    if (it != areas.end()) return it->second;
    nlohmann::json value = nlohmann::json::object();
    // "session" lives in memory only. The id becomes a folder name below, so only one of the valid
    // form gets that far.
    if (area != "session" && extensionid::isValid(id)) {
        fs::path file = root_ / "Storage" / id / (area + ".json");
        auto read = fileio::readFileAtMost(file, fileio::kMaxStoreFileBytes);
        if (read.status != fileio::BoundedRead::Status::missing) {
            nlohmann::json parsed;
            // A file that is too large or cannot be read leaves parsed null and is then handled
            // like one with broken JSON.
            if (read.status == fileio::BoundedRead::Status::read)
                parsed = nlohmann::json::parse(read.bytes, nullptr, false);
            if (parsed.is_object()) {
                value = std::move(parsed);
            } else if (!fileio::moveAsideCorrupt(file)) {
                // Read before any write of this area is queued; what cannot be kept aside is not overwritten.
                storageWriteBlocked_.insert(file);
            }
        }
    }
    // An empty result is kept as well, so a missing file is looked for just once.
    return areas[area] = std::move(value);
}

nlohmann::json ExtensionManager::storageSnapshot(const std::string& id, const std::string& area) {
    // Unknown names are turned away before storageArea, which would otherwise create an area for
    // them.
    if (area != "local" && area != "sync" && area != "session") return nlohmann::json::object();
    return storageArea(id, area);
}

void ExtensionManager::storageChanged(const std::string& id) {
    // Only userscripts read the copy their bootstrap carries (GM_getValue): theirs goes stale.
    if (auto e = extensionItem(id); e && e->sourceKind == ExtensionSourceKind::userScript) ++embeddedStorageGeneration_;
}

void ExtensionManager::saveStorage(const std::string& id, const std::string& area) {
    if (area == "session" || !extensionid::isValid(id)) return;
    // Comes before the check for a blocked file, as the values in memory have changed whether or
    // not they can be written.
    storageChanged(id);
    fs::path file = root_ / "Storage" / id / (area + ".json");
    // Fetched before the blocked check on purpose: this may be the first read of the file, and
    // that read is what marks it as blocked. The text is made here so that later changes do not
    // reach the queued write.
    std::string bytes = storageArea(id, area).dump();
    if (storageWriteBlocked_.count(file)) return;
    queue_->async([file, bytes = std::move(bytes)] {
        fileio::ensureDirectory(file.parent_path());
        fileio::writeFileAtomically(file, bytes);
    });
}

void ExtensionManager::clearStorage(const std::string& id, const std::string& area) {
    if (area != "local" && area != "sync" && area != "session") return;
    // A copy, because the old values are needed for the change event after the area has been
    // emptied.
    nlohmann::json old = storageArea(id, area);
    storage_[id].erase(area);
    storage_[id][area] = nlohmann::json::object();
    if (area != "session") storageChanged(id);
    if (area != "session" && extensionid::isValid(id)) {
        fs::path file = root_ / "Storage" / id / (area + ".json");
        // Removed on the queue, behind any save still waiting there; a direct removal could be
        // undone by such a save.
        queue_->async([file] { fileio::removeFile(file); });
    }
    nlohmann::json changes = nlohmann::json::object();
    // Only oldValue is given, which marks a removal: {"a": 1} is reported as {"a": {"oldValue":
    // 1}}. An area that was already empty sends no event.
    for (auto& [k, v] : old.items()) changes[k] = {{"oldValue", v}};
    if (!changes.empty())
        dispatchToContexts(id, "storage.onChanged", {{"changes", changes}, {"areaName", area}}, true, true, true);
}

int ExtensionManager::numericTabID(const std::string& tabID) {
    auto it = numericTabIDs_.find(tabID);
    if (it != numericTabIDs_.end()) return it->second;
    // Numbers count up from 1 in the order tabs are first asked about. This relies on entries
    // staying in the map: with one erased, the size would lead to a number already in use.
    int n = int(numericTabIDs_.size()) + 1;
    numericTabIDs_[tabID] = n;
    return n;
}

// Grants and badges set for a tab belong to the document it showed, so they are dropped when that
// changes.
void ExtensionManager::tabDocumentChanged(const std::string& tabID) {
    std::erase_if(activeTabGrants_, [&](const auto& g) { return g.second == tabID; });
    auto list = extensions.get();
    bool changed = false;
    for (auto& e : list) {
        // "|=" evaluates its right side whatever changed already holds, so both maps are cleaned
        // for each extension.
        changed |= e.actionState.badgeTextByTab.erase(tabID) > 0;
        changed |= e.actionState.badgeColorHexByTab.erase(tabID) > 0;
    }
    // Set directly and not through publish with saving, since values for a single tab are not kept
    // in the registry.
    if (changed) extensions.set(std::move(list));
}

std::shared_ptr<ExtensionSchemeHandler> ExtensionManager::makeSchemeHandler() {
    return std::make_shared<ExtensionSchemeHandler>(*this);
}

}  // namespace ostrel
