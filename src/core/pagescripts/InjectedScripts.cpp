/*
 * Reads script text by name from disk, keeps it in a cache and wraps it as user scripts that
 * differ in injection time and world. The public make methods go through make(), which goes
 * through scriptContent(), so a file that cannot be read comes out as nullopt at the end of that
 * path. One mutex guards the cache and stays held during the file read.
 */
#include "core/pagescripts/InjectedScripts.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"

namespace ostrel {

InjectedScripts& InjectedScripts::shared() {
    static InjectedScripts scripts((paths::resourceDirectory() / "js").string());
    return scripts;
}

InjectedScripts::InjectedScripts(std::string directory) : directory_(std::move(directory)) {}

std::optional<std::string> InjectedScripts::scriptContent(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
    std::filesystem::path dir(directory_);
    auto text = fileio::readFile(dir / (name + ".js"));
    // The directory itself wins and its parent is the fallback: js/x.js is tried before x.js one
    // level up.
    if (!text) text = fileio::readFile(dir.parent_path() / (name + ".js"));
    // A script that could not be read is tried again next time.
    if (text) cache_[name] = text;
    return text;
}

std::optional<UserScript> InjectedScripts::make(const std::string& name, UserScriptInjectionTime time,
                                                const std::string& world) {
    auto source = scriptContent(name);
    if (!source) return std::nullopt;
    UserScript s;
    s.name = name;
    s.source = *source;
    s.injectionTime = time;
    s.forMainFrameOnly = false;
    s.worldName = world;
    return s;
}

std::optional<UserScript> InjectedScripts::makeTrackerBlockScript() {
    return make("tracker-block", UserScriptInjectionTime::atDocumentStart, {});
}

std::optional<UserScript> InjectedScripts::makeCosmeticCleanupScript() {
    return make("content-cleanup-standard", UserScriptInjectionTime::atDocumentEnd, {});
}

std::optional<UserScript> InjectedScripts::makeAutoFillScript() {
    // It posts on a browser channel, so it runs in the browser's world where the page cannot reach.
    return make("autofill-agent", UserScriptInjectionTime::atDocumentEnd, kBrowserWorld);
}

}  // namespace ostrel
