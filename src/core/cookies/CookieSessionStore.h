#pragma once
// Keeps the browser's own copy of the persistent store's cookies, session cookies included, in
// SessionCookies/session-cookies.archive, and puts them back into the engine at the next launch.
// The first page of a normal tab waits for performWhenReady, so nothing loads before the archived
// cookies are back. Writes: 0.5 s after the last change the engine reports, every 30 s, in the
// background when the app loses focus, and synchronously while it terminates. Everything here runs
// on the main thread; the archive is written and deleted on the store's own queue.
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "platform/HTTPCookie.h"
#include "platform/CookieJar.h"
#include "platform/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ostrel {

class CookieSessionStore {
public:
    static constexpr double maxArchiveAge = 2'592'000.0;  // 30 days; an archive this old is deleted
    static constexpr double flushInterval = 30.0;
    static constexpr double changeDebounceDelay = 0.5;
    // Tabs waiting for the restore load anyway after this long: an engine that never confirms the
    // cookies must not leave every tab blank.
    static constexpr double restoreDeadline = 3.0;
    static constexpr const char* folderName = "SessionCookies";
    static constexpr const char* archiveFileName = "session-cookies.archive";
    // The engine keeps a few thousand cookies of at most 4 KB each; a larger archive is kept aside unread.
    static constexpr uint64_t maxArchiveBytes = 32ull << 20;

    // The app installs its store, on the engine's cookie jar, before the first shared() (the session
    // restores the archive while it is built). Without one, shared() builds a store on no jar that
    // keeps nothing, on the Scheduler::main() of the moment; a test resets it before that goes.
    static CookieSessionStore& shared();
    static void installShared(std::unique_ptr<CookieSessionStore> store);
    static void resetShared();
    // applicationSupportDirectory()/SessionCookies/session-cookies.archive
    static std::filesystem::path defaultArchivePath();

    // Without a jar, or with persistence off, nothing is read, written or observed; completions run
    // at once and so do ready callbacks. archivePath: the archive file, else defaultArchivePath().
    CookieSessionStore(CookieJar* jar, Scheduler& scheduler, bool isPersistenceEnabled,
                       std::optional<std::filesystem::path> archivePath = std::nullopt);
    ~CookieSessionStore();
    CookieSessionStore(const CookieSessionStore&) = delete;
    CookieSessionStore& operator=(const CookieSessionStore&) = delete;

    // False while archived cookies are being handed to the engine.
    bool isReady() const { return !isRestoring_; }
    // Runs work at once when the cookies are back, else when they are (in arrival order).
    void performWhenReady(std::function<void()> work);

    // Once per process, at session start-up, before any tab exists. An archive that cannot be read,
    // or is too large, is kept aside ("<name>.corrupt"); one with cookies that had to be skipped is
    // copied aside before it is rewritten.
    void restoreArchivedCookies(std::function<void()> completion = {});
    void startPeriodicFlush();
    // The engine changed its cookies: write them 0.5 s after the last such change.
    void cookiesDidChange();
    // Background write; the completion runs on the main thread afterwards.
    void persistSessionCookies(std::function<void()> completion = {});
    // Termination: waits at most timeoutSeconds for the engine, running the main loop meanwhile,
    // then for the queue to finish writing.
    void persistSessionCookiesSynchronously(double timeoutSeconds);
    // Clearing browsing data: deletes the archive and the engine's cookies; until the engine has
    // confirmed the deletion nothing is written, so the old cookies cannot come back.
    void clearArchive();
    // Waits until the archive writes and deletions queued so far are done.
    void drainWrites() { ioQueue_.drain(); }

    const std::optional<std::filesystem::path>& archivePath() const { return archivePath_; }
    bool isPersistenceEnabled() const { return isPersistenceEnabled_; }

private:
    bool isActive() const { return isPersistenceEnabled_ && jar_ && archivePath_; }
    void finishRestore(uint64_t token, std::function<void()> completion);
    void scheduleFlushTick();
    // Replaces the archive by the unexpired cookies, or deletes it when none is left.
    void queueWrite(std::vector<HTTPCookie> cookies, double now);

    CookieJar* jar_;
    Scheduler& scheduler_;
    bool isPersistenceEnabled_;
    std::optional<std::filesystem::path> archivePath_;
    std::thread::id mainThread_ = std::this_thread::get_id();

    bool flushTimerStarted_ = false;
    DelayedWork debounce_;
    DelayedWork restoreDeadline_;
    bool isRestoring_ = false;
    uint64_t restoreToken_ = 0;
    std::vector<std::function<void()>> readyCallbacks_;
    // Answers to cookie requests made before the last clearing carry the old cookies: dropped.
    uint64_t clearGeneration_ = 0;
    bool isClearing_ = false;
    ScopedConnection changes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue ioQueue_{"com.tamsvik.ostrelbrowser.cookie-session"};
};

}  // namespace ostrel
