/*
 * Reads which applications handle http and https links, publishes whether both are this browser,
 * and asks the desktop to make it so. Status is read directly by the caller, while writing the
 * desktop entry and sending the requests run on a serial queue and report back through the
 * scheduler. Because the queue is serial, a registration queued before a request is finished when
 * the request starts. A shared flag tells posted callbacks whether the manager still exists.
 */
#include "core/system/DefaultBrowserManager.h"

#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "platform/Scheduler.h"

#include <strings.h>

namespace ostrel {

namespace {

// Nobody to ask: no handler is known and every request is refused.
class NoDefaultApplications : public DefaultApplications {
public:
    DefaultHandlerInfo defaultHandler(const std::string&) override { return {}; }
    bool setDefault(const std::string&, const std::string&, std::string& error) override {
        error = "unavailable";
        return false;
    }
    bool openDefaultApplicationsSettings() override { return false; }
};

// Not owned: whoever installs a manager keeps it alive, and must install another or null before
// destroying it.
DefaultBrowserManager* gShared = nullptr;

const char* kHttp = "x-scheme-handler/http";
const char* kHttps = "x-scheme-handler/https";

}  // namespace

DefaultBrowserManager& DefaultBrowserManager::shared() {
    if (gShared) return *gShared;
    // Declared before the fallback manager, which holds a reference to it; statics are destroyed
    // in reverse order, so it outlives that manager.
    static NoDefaultApplications nobody;
    static DefaultBrowserManager fallback(nobody, desktop_entry::Locations{});
    return fallback;
}

void DefaultBrowserManager::setShared(DefaultBrowserManager* manager) { gShared = manager; }

DefaultBrowserManager::DefaultBrowserManager(DefaultApplications& applications, desktop_entry::Locations locations,
                                             Scheduler* scheduler, std::string ownDesktopId)
    : applications_(applications),
      locations_(std::move(locations)),
      scheduler_(scheduler),
      ownDesktopId_(std::move(ownDesktopId)) {
    refreshStatus();
}

DefaultBrowserManager::~DefaultBrowserManager() {
    *alive_ = false;
    // Waits for the jobs already queued, since they use this object. Callbacks they have posted
    // may run later; they hold their own share of the flag and can check it without touching the
    // manager.
    queue_.sync([] {});
}

Scheduler& DefaultBrowserManager::scheduler() const { return scheduler_ ? *scheduler_ : Scheduler::main(); }

bool DefaultBrowserManager::matchesDesktopId(const std::optional<std::string>& candidate, std::string_view target) {
    if (!candidate) return false;
    std::string_view trimmed = text::trimWhitespaceAndNewlines(*candidate);
    if (trimmed.empty()) return false;
    // A string_view need not end in a null character, so the sizes are compared first and the
    // length bounds the comparison. " A.desktop" matches "a.desktop", but "a.desktop2" does not.
    return trimmed.size() == target.size() && strncasecmp(trimmed.data(), target.data(), target.size()) == 0;
}

bool DefaultBrowserManager::refreshStatus() {
    DefaultHandlerInfo https = applications_.defaultHandler(kHttps);
    DefaultHandlerInfo http = applications_.defaultHandler(kHttp);
    // The https handler stands for the default browser; the http one is used when https has none.
    std::optional<std::string> current = https.desktopId ? https.desktopId : http.desktopId;
    bool isDefault =
        matchesDesktopId(https.desktopId, ownDesktopId_) && matchesDesktopId(http.desktopId, ownDesktopId_);
    std::string name;
    if (isDefault) {
        name = "Ostrel浏览器";
    } else {
        // The name falls back from the display name to the desktop id and then to a fixed text. An
        // empty https display name goes on to the id, not to the http name.
        std::optional<std::string> shownName = https.displayName ? https.displayName : http.displayName;
        if (shownName && !shownName->empty()) {
            name = *shownName;
        } else if (current && !current->empty()) {
            name = *current;
        } else {
            name = "系统默认浏览器";
        }
    }
    isDefaultBrowser.setIfChanged(isDefault);
    currentDefaultBundleIdentifier.setIfChanged(current);
    currentDefaultBrowserName.setIfChanged(name);
    // Only replaces a message already present, so an earlier refusal turns into success once the
    // default has changed, and a plain refresh shows nothing new.
    if (isDefault && statusMessage.get()) statusMessage.set(std::string(kDidBecomeDefaultText));
    return isDefault;
}

void DefaultBrowserManager::ensureRegistered(std::function<void()> then) {
    auto where = locations_;
    auto alive = alive_;
    // The callback is posted instead of called here, because this job runs on the queue's thread.
    queue_.async([this, where, alive, then = std::move(then)]() mutable {
        desktop_entry::ensureWritten(where);
        if (!then) return;
        scheduler().post([alive, then = std::move(then)] {
            if (*alive) then();
        });
    });
}

std::filesystem::path DefaultBrowserManager::preferredDesktopEntry() const {
    return desktop_entry::preferredEntry(locations_);
}

void DefaultBrowserManager::setAsDefaultBrowser(std::function<void(bool)> completion) {
    // A call made during a running request is dropped, and its completion is not called.
    if (isRequestingDefault.get()) return;
    // Queued ahead of the request below, so the entry has been written before that job looks it
    // up.
    ensureRegistered();
    if (refreshStatus()) {
        // Set after refreshStatus, which may have put its own text over an earlier message.
        statusMessage.set(std::string(kIsDefaultText));
        if (completion) completion(true);
        return;
    }
    isRequestingDefault.set(true);
    statusMessage.set(std::string(kWaitingText));
    auto alive = alive_;
    auto where = locations_;
    queue_.async([this, alive, where, completion = std::move(completion)]() mutable {
        if (!*alive) return;
        std::string entry = desktop_entry::preferredEntry(where).string();
        bool registered = !entry.empty() && std::filesystem::exists(entry);
        // Without an entry on disk nothing is requested, and the outcome is worded as a refusal.
        bool schemeError = !registered;
        if (registered) {
            std::string error;
            // Web links first; the document types only after both schemes were answered.
            for (const char* scheme : {kHttp, kHttps}) {
                // One refused scheme does not stop the other from being asked. The answers for the
                // document types do not affect the outcome.
                if (!applications_.setDefault(entry, scheme, error)) schemeError = true;
            }
            // Under the test harness the desktop's document handlers are left alone.
            if (!RuntimeEnvironment::isRunningUnitTests())
                for (const char* type : {"text/html", "application/xhtml+xml"})
                    applications_.setDefault(entry, type, error);
        }
        scheduler().post([this, alive, schemeError, completion = std::move(completion)] {
            if (!*alive) return;
            // Cleared before the completion runs, so the completion can start a new request.
            isRequestingDefault.set(false);
            // The desktop's present state decides the result, not the answers to the requests;
            // schemeError only chooses between the two failure texts.
            bool isDefault = refreshStatus();
            if (isDefault) {
                statusMessage.set(std::string(kDidBecomeDefaultText));
            } else {
                statusMessage.set(std::string(schemeError ? kRefusedText : kNotChangedText));
            }
            if (completion) completion(isDefault);
        });
    });
}

void DefaultBrowserManager::openSystemDefaultBrowserSettings() {
    // Registration is only queued here; opening the settings does not wait for it.
    ensureRegistered();
    applications_.openDefaultApplicationsSettings();
}

}  // namespace ostrel
