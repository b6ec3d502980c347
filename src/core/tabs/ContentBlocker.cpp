/*
 * Prepares the rule lists once and hands their identifiers to web views. prepare starts one run
 * over the known identifiers; each list is looked up in the store, its rule file is hashed on a
 * background queue, and it is compiled only if the stored copy is missing or outdated. When the
 * last list has answered, finish publishes the result on the main thread and releases the waiting
 * callbacks. A store has to be set before prepare can do any work, and install adds only what has
 * been published by then.
 */
#include "core/tabs/ContentBlocker.h"

#include "core/foundation/SharedInstance.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/TextTrim.h"
#include "platform/Scheduler.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace ostrel {

// One preparation: how many lists are still to answer, what was prepared so far, and who waits.
struct ContentBlocker::Preparation {
    size_t pending = 0;
    std::mutex mutex;  // guards prepared
    std::vector<std::string> prepared;
    // Belongs to the call that started the run; callers that arrive meanwhile wait in
    // waitingCompletions_.
    std::function<void()> completion;

    void add(const std::string& identifier) {
        std::lock_guard lock(mutex);
        prepared.push_back(identifier);
    }
};

namespace {
SharedInstance<ContentBlocker>& sharedSlot() {
    static SharedInstance<ContentBlocker> slot;
    return slot;
}
}  // namespace

ContentBlocker& ContentBlocker::shared() {
    // A blocker made here has no store yet, so prepare completes without lists until
    // setRuleListStore is called.
    return sharedSlot().get([] { return std::make_unique<ContentBlocker>(paths::resourceDirectory()); });
}

void ContentBlocker::installShared(std::unique_ptr<ContentBlocker> blocker) { sharedSlot().install(std::move(blocker)); }
void ContentBlocker::resetShared() { sharedSlot().reset(); }

ContentBlocker::ContentBlocker(std::filesystem::path resourceDirectory)
    : resourceDirectory_(std::move(resourceDirectory)) {}

ContentBlocker::~ContentBlocker() = default;

void ContentBlocker::setRuleListStore(std::shared_ptr<ContentRuleListStore> store) { store_ = std::move(store); }

// Gives the SHA-256 of the text as 64 lower-case hex digits, or an empty string if hashing fails.
std::string ContentBlocker::sourceDigest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes "af".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

// The first file that exists decides. If the one under rules/ is unreadable or not valid UTF-8,
// the result is nullopt and the second place is not tried.
std::optional<std::string> ContentBlocker::loadRuleJSON(const std::string& name) const {
    for (const auto& path : {resourceDirectory_ / "rules" / (name + ".json"), resourceDirectory_ / (name + ".json")}) {
        if (!fileio::exists(path)) continue;
        auto text = fileio::readFile(path);
        if (!text || !text::isValidUTF8(*text)) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

void ContentBlocker::prepare(std::function<void()> completion) {
    // The state below is main-thread state; anything else is a programming error.
    if (std::this_thread::get_id() != mainThread_) std::abort();
    if (hasCompiled_) {
        if (completion) completion();
        return;
    }
    // A second call during a run joins it instead of starting the same compilations again.
    if (isCompiling_) {
        if (completion) waitingCompletions_.push_back(std::move(completion));
        return;
    }
    if (!store_) {
        // hasCompiled_ stays false: a later call, with a store, tries again.
        if (completion) completion();
        return;
    }
    isCompiling_ = true;
    auto run = std::make_shared<Preparation>();
    // The full count is set before the first lookup; counting up list by list would let a store
    // that answers immediately finish the run after its first list.
    run->pending = kRuleListIdentifiers.size();
    run->completion = std::move(completion);
    for (const char* identifier : kRuleListIdentifiers) prepareList(identifier, run);
}

void ContentBlocker::prepareList(const std::string& identifier, const std::shared_ptr<Preparation>& run) {
    // The callbacks hold only a weak reference, so they can tell that the blocker was destroyed
    // before an answer came and leave its members alone.
    std::weak_ptr<bool> alive = alive_;
    // Every path ends here exactly once per list; the last one finishes the preparation.
    auto leave = [this, alive, run] {
        if (--run->pending > 0) return;
        // Posted, not called directly, so that finish touches the main-thread state there,
        // whichever callback came last.
        Scheduler::main().post([this, alive, run] {
            if (alive.lock()) finish(run);
        });
    };
    store_->lookUp(identifier, [this, alive, run, identifier, leave](std::optional<ContentRuleListStore::StoredList> stored) {
        if (!alive.lock()) return leave();
        // The rule file is read and hashed off the main thread, also when a stored list was found:
        // a resource that changed since it was compiled is compiled again.
        queue_.async([this, alive, run, identifier, leave, stored] {
            auto text = loadRuleJSON(identifier);
            std::string digest = text ? sourceDigest(*text) : std::string();
            Scheduler::main().post([this, alive, run, identifier, leave, stored, digest,
                                    text = std::move(text)]() mutable {
                if (!alive.lock()) return leave();
                // A stored list is kept when its digest matches, and also when the rule file can't
                // be loaded: an older list is better than none.
                if (stored && (!text || stored->sourceDigest == digest)) {
                    run->add(identifier);
                    return leave();
                }
                // Without rule text there is nothing to compile. The store is checked again
                // because it may have been replaced by null since the lookup.
                if (!text || !store_) return leave();
                store_->compile(identifier, std::move(*text), digest,
                                [run, identifier, leave](std::optional<std::string> error) {
                                    // A list that fails to compile is left out, but it still
                                    // counts as answered, so the others get published.
                                    if (!error) run->add(identifier);
                                    leave();
                                });
            });
        });
    });
}

// Publishes the lists before any callback runs, so a callback that calls install already sees
// them. The flag is set even if some lists failed, and later prepare calls don't retry those.
void ContentBlocker::finish(const std::shared_ptr<Preparation>& run) {
    {
        std::lock_guard lock(listsMutex_);
        std::lock_guard runLock(run->mutex);
        compiledLists_ = run->prepared;
    }
    isCompiling_ = false;
    hasCompiled_ = true;
    if (run->completion) run->completion();
    // The queue is emptied before the callbacks run, so one that registers more work can't change
    // the vector being walked.
    auto waiting = std::move(waitingCompletions_);
    waitingCompletions_.clear();
    for (auto& completion : waiting) completion();
}

// Doesn't start a preparation itself: if none is running, the work runs at once, with whatever
// lists exist.
void ContentBlocker::performWhenPrepared(std::function<void()> work) {
    if (!work) return;
    if (isCompiling_) {
        waitingCompletions_.push_back(std::move(work));
        return;
    }
    work();
}

// Returns a copy made under the lock, so install calls into the web view without holding it.
std::vector<std::string> ContentBlocker::preparedIdentifiers() const {
    std::lock_guard lock(listsMutex_);
    return compiledLists_;
}

void ContentBlocker::install(WebView& webView) const {
    for (const auto& identifier : preparedIdentifiers()) webView.addContentRuleList(identifier);
}

}  // namespace ostrel
