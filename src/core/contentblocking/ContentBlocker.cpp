#include "core/contentblocking/ContentBlocker.h"
#include "core/foundation/StartupTrace.h"

#include "core/foundation/SharedInstance.h"

#include "core/foundation/Bytes.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/TextTrim.h"
#include "platform/Scheduler.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ostrel {

namespace fs = std::filesystem;

// One preparation: how many lists are still to answer, what was prepared so far, and who waits.
struct ContentBlocker::Preparation {
    size_t pending = 0;
    std::mutex mutex;  // guards prepared
    std::vector<std::string> prepared;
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
    return sharedSlot().get([] { return std::make_unique<ContentBlocker>(paths::resourceDirectory()); });
}

void ContentBlocker::installShared(std::unique_ptr<ContentBlocker> blocker) {
    sharedSlot().install(std::move(blocker));
}
void ContentBlocker::resetShared() { sharedSlot().reset(); }

ContentBlocker::ContentBlocker(std::filesystem::path resourceDirectory)
    : resourceDirectory_(std::move(resourceDirectory)) {}

ContentBlocker::~ContentBlocker() = default;

void ContentBlocker::setRuleListStore(std::shared_ptr<ContentRuleListStore> store) { store_ = std::move(store); }

std::string ContentBlocker::sourceDigest(const std::string& text) { return bytes::sha256Hex(text); }

std::optional<fs::path> ContentBlocker::ruleFilePath(const std::string& name) const {
    for (const auto& path : {resourceDirectory_ / "rules" / (name + ".json"), resourceDirectory_ / (name + ".json")}) {
        if (fileio::exists(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> ContentBlocker::loadRuleJSON(const std::string& name) const {
    auto path = ruleFilePath(name);
    if (!path) return std::nullopt;
    auto text = fileio::readFile(*path);
    if (!text || !text::isValidUTF8(*text)) return std::nullopt;
    return text;
}

namespace {
// Size, modification time and inode: a rule file rewritten in any way changes at least one.
std::string fileIdentity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}
}  // namespace

std::string ContentBlocker::digestCacheEntry(const fs::path& ruleFile, const std::string& digest) {
    std::string identity = fileIdentity(ruleFile);
    if (identity.empty() || digest.empty()) return {};
    return identity + " " + digest + "\n";
}

namespace {
// The digest a cache entry keeps for a file of this identity, if it is one.
std::optional<std::string> rememberedDigest(const fs::path& entry, const std::string& identity) {
    auto line = fileio::readFile(entry);
    if (!line || !line->starts_with(identity + " ")) return std::nullopt;
    std::string digest = line->substr(identity.size() + 1);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == ' ')) digest.pop_back();
    if (digest.size() != 64) return std::nullopt;
    return digest;
}
}  // namespace

std::optional<ContentBlocker::Source> ContentBlocker::readSource(const std::string& name) const {
    auto path = ruleFilePath(name);
    if (!path) return std::nullopt;
    const bool remembers = !digestCacheDirectory_.empty();
    std::string identity = remembers || !seedDigestDirectory_.empty() ? fileIdentity(*path) : std::string();
    fs::path cached = digestCacheDirectory_ / (name + ".digest");
    if (!identity.empty()) {
        for (const auto& directory : {digestCacheDirectory_, seedDigestDirectory_}) {
            if (directory.empty()) continue;
            if (auto digest = rememberedDigest(directory / (name + ".digest"), identity))
                return Source{std::nullopt, *digest};
        }
    }
    auto text = loadRuleJSON(name);
    if (!text) return std::nullopt;
    Source source{text, sourceDigest(*text)};
    // Remembered only when the file did not change while it was read.
    if (remembers && !identity.empty() && fileIdentity(*path) == identity && !source.digest.empty() &&
        fileio::ensureDirectory(digestCacheDirectory_, fileio::kPrivateDirectoryMode)) {
        fileio::writeFileAtomically(cached, identity + " " + source.digest + "\n", 0600);
    }
    return source;
}

void ContentBlocker::prepare(std::function<void()> completion) {
    // The state below is main-thread state; anything else is a programming error.
    if (std::this_thread::get_id() != mainThread_) std::abort();
    if (hasCompiled_) {
        if (completion) completion();
        return;
    }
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
    run->pending = kRuleListIdentifiers.size();
    run->completion = std::move(completion);
    for (const char* identifier : kRuleListIdentifiers) prepareList(identifier, run);
}

void ContentBlocker::prepareList(const std::string& identifier, const std::shared_ptr<Preparation>& run) {
    std::weak_ptr<bool> alive = alive_;
    // Every path ends here exactly once per list; the last one finishes the preparation.
    auto leave = [this, alive, run] {
        if (--run->pending > 0) return;
        Scheduler::main().post([this, alive, run] {
            if (alive.lock()) finish(run);
        });
    };
    // The store's answer and the rule file's digest are fetched at the same time; the later of the
    // two decides, on the main thread.
    struct Answers {
        std::optional<std::optional<ContentRuleListStore::StoredList>> stored;
        std::optional<std::optional<Source>> source;
    };
    auto answers = std::make_shared<Answers>();
    auto compile = [this, run, identifier, leave](std::string text, std::string digest) {
        store_->compile(identifier, std::move(text), digest,
                        [run, identifier, leave](std::optional<std::string> error) {
                            if (!error) run->add(identifier);
                            leave();
                        });
    };
    auto decide = [this, alive, run, identifier, leave, answers, compile] {
        if (!answers->stored || !answers->source) return;
        if (!alive.lock()) return leave();
        auto& stored = *answers->stored;
        auto& source = *answers->source;
        if (stored && (!source || stored->sourceDigest == source->digest)) {
            run->add(identifier);
            return leave();
        }
        if (!source || !store_) return leave();
        if (source->text) return compile(std::move(*source->text), source->digest);
        // Known by its digest only: the text is read now, off the main thread.
        queue_.async([this, alive, identifier, leave, compile] {
            auto text = loadRuleJSON(identifier);
            std::string digest = text ? sourceDigest(*text) : std::string();
            Scheduler::main().post(
                [alive, leave, compile, text = std::move(text), digest = std::move(digest)]() mutable {
                    if (!alive.lock() || !text) return leave();
                    compile(std::move(*text), std::move(digest));
                });
        });
    };
    // The rule file is read and hashed off the main thread, also when a stored list is found: a
    // resource that changed since it was compiled is compiled again.
    queue_.async([this, identifier, answers, decide] {
        auto source = readSource(identifier);
        Scheduler::main().post([answers, decide, source = std::move(source)]() mutable {
            answers->source = std::move(source);
            decide();
        });
    });
    store_->lookUp(identifier, [answers, decide](std::optional<ContentRuleListStore::StoredList> stored) {
        answers->stored = std::move(stored);
        decide();
    });
}

void ContentBlocker::finish(const std::shared_ptr<Preparation>& run) {
    {
        std::lock_guard lock(listsMutex_);
        std::lock_guard runLock(run->mutex);
        compiledLists_ = run->prepared;
    }
    isCompiling_ = false;
    hasCompiled_ = true;
    startup_trace::markOnce("rule-lists-ready");
    if (run->completion) run->completion();
    auto waiting = std::move(waitingCompletions_);
    waitingCompletions_.clear();
    for (auto& completion : waiting) completion();
}

void ContentBlocker::performWhenPrepared(std::function<void()> work) {
    if (!work) return;
    if (isCompiling_) {
        waitingCompletions_.push_back(std::move(work));
        return;
    }
    work();
}

std::vector<std::string> ContentBlocker::preparedIdentifiers() const {
    std::lock_guard lock(listsMutex_);
    return compiledLists_;
}

void ContentBlocker::install(WebView& webView) const {
    for (const auto& identifier : preparedIdentifiers()) webView.addContentRuleList(identifier);
}

}  // namespace ostrel
