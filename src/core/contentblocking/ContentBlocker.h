#pragma once
// The ad-block rule lists "supplement" and "easylistchina" (resources/rules/<name>.json).
// Prepared once per process: a list compiled by an earlier run is taken from the engine's store
// unless its resource changed since (a SHA-256 of the source is kept with the compiled list);
// otherwise the resource is compiled and stored. A missing resource or a compilation error
// leaves that list out, silently. Tab controllers then install the prepared lists by name.
#include "core/foundation/SerialQueue.h"
#include "platform/ContentRuleListStore.h"
#include "platform/WebView.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

class ContentBlocker {
public:
    // Looked up and compiled in this order; the identifier is also the resource's base name.
    static constexpr std::array<const char*, 2> kRuleListIdentifiers{"supplement", "easylistchina"};

    static ContentBlocker& shared();
    // Tests put their own in its place and take it away again.
    static void installShared(std::unique_ptr<ContentBlocker> blocker);
    static void resetShared();

    // Reads the rule files from resourceDirectory/rules/ (or resourceDirectory/ itself).
    explicit ContentBlocker(std::filesystem::path resourceDirectory);
    ~ContentBlocker();
    ContentBlocker(const ContentBlocker&) = delete;
    ContentBlocker& operator=(const ContentBlocker&) = delete;

    // The engine's store; the app sets it before the session starts. Without one (unit tests,
    // or no engine) prepare() completes with nothing prepared and may be tried again later.
    void setRuleListStore(std::shared_ptr<ContentRuleListStore> store);

    // Where the digest of each rule file is remembered with the file's size, time and inode, so a
    // start with unchanged resources need not read and hash them. Empty (the default): not kept.
    // Set before prepare().
    void setDigestCacheDirectory(std::filesystem::path directory) { digestCacheDirectory_ = std::move(directory); }
    // Entries in the same form written when the lists were compiled at build time; only read. They
    // stand for the rule files exactly as the build saw them (same size, time and inode).
    void setSeedDigestDirectory(std::filesystem::path directory) { seedDigestDirectory_ = std::move(directory); }
    // The line such a directory keeps for a rule file with this digest ("<identity> <digest>\n"),
    // or empty when the file cannot be examined.
    static std::string digestCacheEntry(const std::filesystem::path& ruleFile, const std::string& digest);

    // Main thread only. The completion runs on the main thread once the lists are ready (at once
    // when they already are); a call during a running preparation waits for that one.
    void prepare(std::function<void()> completion);
    // Runs work on the main thread once a running preparation has finished (at once when none runs),
    // so a page's first request is already under the lists; the work never runs twice.
    void performWhenPrepared(std::function<void()> work);
    // Adds the prepared lists to a web view. The caller removes the old ones first.
    void install(WebView& webView) const;
    // The prepared lists, in the order their answers came; empty before preparation finished.
    std::vector<std::string> preparedIdentifiers() const;

    // Waits until the rule files being read have been handed on to the main thread.
    void drainFileReads() { queue_.drain(); }

    bool isPreparing() const { return isCompiling_; }
    bool hasPrepared() const { return hasCompiled_; }

    // Lower-case hex SHA-256, as kept with each compiled list.
    static std::string sourceDigest(const std::string& text);

private:
    struct Preparation;

    // A rule file's digest; the text too when it had to be read for it. Nothing when the file is
    // missing or unreadable.
    struct Source {
        std::optional<std::string> text;
        std::string digest;
    };
    std::optional<std::filesystem::path> ruleFilePath(const std::string& name) const;
    std::optional<std::string> loadRuleJSON(const std::string& name) const;
    std::optional<Source> readSource(const std::string& name) const;
    void prepareList(const std::string& identifier, const std::shared_ptr<Preparation>& run);
    void finish(const std::shared_ptr<Preparation>& run);

    std::filesystem::path resourceDirectory_;
    std::filesystem::path digestCacheDirectory_;
    std::filesystem::path seedDigestDirectory_;
    std::shared_ptr<ContentRuleListStore> store_;
    std::thread::id mainThread_ = std::this_thread::get_id();
    bool isCompiling_ = false;
    bool hasCompiled_ = false;
    std::vector<std::function<void()>> waitingCompletions_;
    mutable std::mutex listsMutex_;
    std::vector<std::string> compiledLists_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so it is drained before the members its tasks read go away.
    SerialQueue queue_{"com.tamsvik.ostrelbrowser.mac.content-blocker"};
};

}  // namespace ostrel
