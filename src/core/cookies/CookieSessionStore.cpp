/*
 * Saves a cookie jar's contents to one archive file and feeds them back at start-up. Saves begin
 * on the scheduler's thread by asking the jar for its full list; the answer passes through
 * queueWrite to a serial queue, where file tasks run in the order queued. Restoring holds back
 * callers of performWhenReady until the jar has answered for the handed-over cookies or a deadline
 * passes. Callbacks that can outlive the store hold a weak reference to alive_, and a generation
 * counter discards lists requested before a clearing.
 */
#include "core/cookies/CookieSessionStore.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/SharedInstance.h"
#include "core/cookies/CookieArchive.h"
#include "core/cookies/PrivateFolder.h"

#include <sys/stat.h>

#include <algorithm>

namespace ostrel {

namespace {

SharedInstance<CookieSessionStore>& sharedSlot() {
    static SharedInstance<CookieSessionStore> slot;
    return slot;
}

// Whole seconds plus the nanosecond part, as a fraction. A file that cannot be examined gives
// nullopt, so the restore skips the age check and lets the read report what is wrong.
std::optional<double> modificationTimeSince1970(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

CookieSessionStore& CookieSessionStore::shared() {
    // The null jar makes isActive() false, so this fallback neither restores nor saves, even where
    // persistence is on.
    return sharedSlot().get([] {
        return std::make_unique<CookieSessionStore>(nullptr, Scheduler::main(),
                                                    !RuntimeEnvironment::isRunningUnitTests());
    });
}

void CookieSessionStore::installShared(std::unique_ptr<CookieSessionStore> store) {
    sharedSlot().install(std::move(store));
}
void CookieSessionStore::resetShared() { sharedSlot().reset(); }

std::filesystem::path CookieSessionStore::defaultArchivePath() {
    return paths::applicationSupportDirectory() / folderName / archiveFileName;
}

CookieSessionStore::CookieSessionStore(CookieJar* jar, Scheduler& scheduler, bool isPersistenceEnabled,
                                       std::optional<std::filesystem::path> archivePath)
    : jar_(jar),
      scheduler_(scheduler),
      isPersistenceEnabled_(isPersistenceEnabled),
      debounce_(scheduler),
      restoreDeadline_(scheduler) {
    // Leaves archivePath_ empty, creates no folder and connects to no signal.
    if (!isPersistenceEnabled_) return;
    archivePath_ = archivePath ? std::move(archivePath) : std::optional(defaultArchivePath());
    ensurePrivateFolder(archivePath_->parent_path());
    if (jar_) changes_ = jar_->cookiesChanged().connect([this] { cookiesDidChange(); });
}

CookieSessionStore::~CookieSessionStore() {
    // The shared store goes at exit, possibly after the main loop's scheduler: the pending timer tick
    // is left to find the store gone rather than cancelled through it.
    alive_.reset();
    changes_.disconnect();
    // ioQueue_ finishes what is queued when it goes.
}

// --- readiness ---

void CookieSessionStore::performWhenReady(std::function<void()> work) {
    // The restore state belongs to the main thread, so a call from elsewhere is posted there and
    // makes its decision afresh on arrival.
    if (std::this_thread::get_id() != mainThread_) {
        std::weak_ptr<bool> alive = alive_;
        scheduler_.post([this, alive, work = std::move(work)]() mutable {
            if (!alive.expired()) performWhenReady(std::move(work));
        });
        return;
    }
    if (isRestoring_) {
        readyCallbacks_.push_back(std::move(work));
        return;
    }
    work();
}

void CookieSessionStore::restoreArchivedCookies(std::function<void()> completion) {
    // Borrows completion by reference, so it serves the early returns only: further down
    // completion is moved away.
    auto done = [&completion] {
        if (completion) completion();
    };
    if (!isActive()) return done();
    fileio::removeLeftoverTemporaryFiles(*archivePath_);
    double now = scheduler_.wallNow();
    // An archive exactly 2,592,000 seconds old is already deleted. A modification time in the
    // future gives a negative age and passes.
    if (auto modified = modificationTimeSince1970(*archivePath_); modified && now - *modified >= maxArchiveAge) {
        fileio::removeFile(*archivePath_);
        return done();
    }
    auto read = fileio::readFileAtMost(*archivePath_, maxArchiveBytes);
    // No archive is normal, as on a first launch. Any other unsuccessful read leaves decoded empty
    // and ends with the file moved aside.
    if (read.status == fileio::BoundedRead::Status::missing) return done();
    auto decoded =
        read.status == fileio::BoundedRead::Status::read ? CookieArchive::decodeArchive(read.bytes, now) : std::nullopt;
    // With 0 usable and 3 skipped cookies the file is moved aside; with 5 usable and 3 skipped it
    // is copied and the five are restored. 0 and 0 is a valid empty archive.
    if (!decoded || (decoded->cookies.empty() && decoded->skippedCount > 0)) {
        // Nothing usable: kept aside, so the next write does not replace it.
        fileio::moveAsideCorrupt(*archivePath_);
        return done();
    }
    // The skipped cookies would be gone with the rewrite below.
    if (decoded->skippedCount > 0) fileio::copyAsideCorrupt(*archivePath_);
    auto cookies = std::optional(std::move(decoded->cookies));
    // Must return before isRestoring_ is set: with no cookie to confirm, readiness would have to
    // wait for the deadline.
    if (cookies->empty()) return done();

    // Rewriting at once turns an older form into the current one and renews the archive's age.
    if (auto current = CookieArchive::encodeCookies(*cookies)) {
        ioQueue_.async([path = *archivePath_, data = std::move(*current)] { fileio::writeFileAtomically(path, data); });
    }

    // Set before the first addCookie, so the change signals this causes are ignored and new ready
    // callbacks queue up.
    isRestoring_ = true;
    uint64_t token = ++restoreToken_;
    // Starts at the full count, so replies arriving during the loop cannot reach zero early. For
    // three cookies it goes 3, 2, 1, 0 and the third reply finishes.
    auto outstanding = std::make_shared<size_t>(cookies->size());
    auto shared = std::make_shared<std::function<void()>>(std::move(completion));
    std::weak_ptr<bool> alive = alive_;
    restoreDeadline_.schedule(Scheduler::Duration(restoreDeadline),
                              [this, token, shared] { finishRestore(token, std::move(*shared)); });
    for (const auto& cookie : *cookies) {
        // A rejected cookie still counts: readiness does not depend on success.
        jar_->addCookie(cookie, [this, alive, token, outstanding, shared](bool) {
            if (--*outstanding > 0) return;
            // With the store gone its members are out of reach, but the caller still gets its
            // completion.
            if (alive.expired()) {
                if (*shared) (*shared)();
                return;
            }
            finishRestore(token, std::move(*shared));
        });
    }
}

void CookieSessionStore::finishRestore(uint64_t token, std::function<void()> completion) {
    // The deadline and the last confirmation both end the restore; only the first one counts.
    if (token != restoreToken_ || !isRestoring_) return;
    isRestoring_ = false;
    restoreDeadline_.cancel();
    // The list is emptied before the callbacks run. As isRestoring_ is already false, a callback
    // that calls performWhenReady again has its work run at once. The restore's own completion
    // comes last.
    auto waiting = std::exchange(readyCallbacks_, {});
    for (auto& work : waiting) work();
    if (completion) completion();
}

// --- writes ---

void CookieSessionStore::cookiesDidChange() {
    // The cookies the restore puts back are the archive's own: no write for them.
    if (!isPersistenceEnabled_ || isRestoring_) return;
    // One save covers a burst of changes, because it fetches the jar's whole list when it runs.
    debounce_.debounce(Scheduler::Duration(changeDebounceDelay), Scheduler::Duration(DelayedWork::kSaveMaxWait),
                       [this] { persistSessionCookies(); });
}

void CookieSessionStore::startPeriodicFlush() {
    if (!isActive() || flushTimerStarted_) return;
    flushTimerStarted_ = true;
    scheduleFlushTick();
}

void CookieSessionStore::scheduleFlushTick() {
    // Each tick posts the next, so the chain ends by itself once the store is gone.
    // flushTimerStarted_ keeps a second chain from starting.
    std::weak_ptr<bool> alive = alive_;
    scheduler_.postAfter(Scheduler::Duration(flushInterval), [this, alive] {
        if (alive.expired()) return;
        persistSessionCookies();
        scheduleFlushTick();
    });
}

// Callers have checked isActive(), so archivePath_ holds a value. The task takes its own copies of
// path and cookies and never touches the store.
void CookieSessionStore::queueWrite(std::vector<HTTPCookie> cookies, double now) {
    std::erase_if(cookies, [now](const HTTPCookie& c) { return c.isExpired(now); });
    // With no cookie left the archive goes too: an old one would bring back what the engine dropped.
    ioQueue_.async([path = *archivePath_, cookies = std::move(cookies)] {
        if (cookies.empty()) {
            fileio::removeFile(path);
            return;
        }
        // If encoding fails, the previous archive stays in place.
        if (auto bytes = CookieArchive::encodeCookies(cookies)) fileio::writeFileAtomically(path, *bytes);
    });
}

void CookieSessionStore::persistSessionCookies(std::function<void()> completion) {
    if (!isActive() || isClearing_) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    uint64_t generation = clearGeneration_;
    jar_->getAllCookies([this, alive, generation,
                         completion = std::move(completion)](std::optional<std::vector<HTTPCookie>> cookies) mutable {
        // A missing answer leaves the archive alone, whereas an empty list deletes it. The
        // generation check catches a clearing that began and ended in between: a request made at 4
        // is dropped once the counter is 5.
        if (alive.expired() || !cookies || generation != clearGeneration_ || isClearing_) {
            if (completion) completion();
            return;
        }
        queueWrite(std::move(*cookies), scheduler_.wallNow());
        if (completion) {
            // The queued task may outlive the store, so it captures the scheduler's address
            // instead of this. Queued behind the write, it posts the completion after the file
            // work.
            Scheduler* scheduler = &scheduler_;
            ioQueue_.async(
                [scheduler, completion = std::move(completion)]() mutable { scheduler->post(std::move(completion)); });
        }
    });
}

void CookieSessionStore::persistSessionCookiesSynchronously(double timeoutSeconds) {
    if (!isActive()) return;
    debounce_.cancel();
    if (!isClearing_) {
        struct Request {
            bool done = false;
            bool abandoned = false;
        };
        // Shared with the callback, since an answer may come after this function has returned and
        // its locals are gone.
        auto request = std::make_shared<Request>();
        std::weak_ptr<bool> alive = alive_;
        uint64_t generation = clearGeneration_;
        jar_->getAllCookies([this, alive, generation, request](std::optional<std::vector<HTTPCookie>> cookies) {
            // An answer after the deadline is not written: the caller has moved on.
            if (request->abandoned || alive.expired()) return;
            if (cookies && generation == clearGeneration_ && !isClearing_) {
                queueWrite(std::move(*cookies), scheduler_.wallNow());
            }
            // Set even when nothing was written, so a failed or outdated answer ends the wait
            // below without using up the timeout.
            request->done = true;
        });
        scheduler_.runUntil([request] { return request->done; }, Scheduler::Duration(timeoutSeconds));
        if (!request->done) request->abandoned = true;
    }
    // Writes queued earlier run first, so the newest list is the one left on disk.
    drainWrites();
}

void CookieSessionStore::clearArchive() {
    debounce_.cancel();
    // Raised even when the store is inactive, and before anything else can be answered, so lists
    // already requested count as outdated.
    ++clearGeneration_;
    if (!isActive()) return;
    // Runs after writes queued earlier, so none of them can recreate the file.
    ioQueue_.async([path = *archivePath_] { fileio::removeFile(path); });
    isClearing_ = true;
    std::weak_ptr<bool> alive = alive_;
    uint64_t generation = clearGeneration_;
    jar_->deleteAllCookies([this, alive, generation](bool) {
        // With two clearings in quick succession, the first reply carries the older generation and
        // leaves writing blocked until the second arrives. The reply's success flag is not
        // consulted.
        if (alive.expired() || generation != clearGeneration_) return;
        isClearing_ = false;
    });
}

}  // namespace ostrel
