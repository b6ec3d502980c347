#pragma once
// Rule lists compiled into a WebKitUserContentFilterStore (which keeps them across launches).
// Every list looked up or compiled is registered in the ContentFilterRegistry, so web views can
// add it by identifier. The SHA-256 of each list's source is kept beside the store, one file per
// list ("<identifier>.sha256"), so the caller can tell a stale compiled list from a current one.
// The digest files are read and written on the store's own queue, never on the main thread; the
// completions still run on the main thread.
#include "core/foundation/SerialQueue.h"
#include "platform/ContentRuleListStore.h"
#include "platform/gtk/ContentFilterRegistry.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <atomic>
#include <filesystem>
#include <memory>

namespace ostrel::gtk {

class WebKitContentRuleListStore : public ContentRuleListStore {
public:
    // Takes a reference on the store. The registry must outlive this object. Without a digest
    // folder the digests go to "ContentFilterDigests" beside the store's own folder.
    // With a seed folder (the lists compiled at build time: ContentFilters/ and ContentFilterDigests/),
    // every list the store lacks is linked (or copied) in from it on the store's queue before the
    // first look-up answers, and a list to be compiled from the source the seed was compiled from is
    // linked in the same way instead.
    WebKitContentRuleListStore(WebKitUserContentFilterStore* store, ContentFilterRegistry& registry,
                               std::filesystem::path digestDirectory = {}, std::filesystem::path seedDirectory = {});
    ~WebKitContentRuleListStore() override;
    WebKitContentRuleListStore(const WebKitContentRuleListStore&) = delete;
    WebKitContentRuleListStore& operator=(const WebKitContentRuleListStore&) = delete;

    void lookUp(const std::string& identifier, std::function<void(std::optional<StoredList>)> completion) override;
    void compile(const std::string& identifier, std::string json, const std::string& sourceDigest,
                 std::function<void(std::optional<std::string> error)> completion) override;
    void remove(const std::string& identifier, std::function<void(bool removed)> completion) override;

    const std::filesystem::path& digestDirectory() const { return state_->digestDirectory; }

private:
    // What the asynchronous callbacks may still reach once this object is gone: nothing.
    struct State {
        ContentFilterRegistry* registry = nullptr;
        std::filesystem::path digestDirectory;
        std::filesystem::path seedDirectory;
        std::atomic<bool> seeded{false};  // set on the queue once the seeds are in
    };
    struct LookUpCall;
    struct SeedCall {
        std::string identifier;
        std::string digest;
        std::string json;
        std::function<void(std::optional<std::string>)> completion;
    };
    static void save(const GObjectPtr<WebKitUserContentFilterStore>& store, const std::shared_ptr<State>& state,
                     SerialQueue* digestQueue, const std::string& identifier, std::string json,
                     const std::string& sourceDigest, std::function<void(std::optional<std::string> error)> completion);
    static void startLookUp(const GObjectPtr<WebKitUserContentFilterStore>& store,
                            const std::shared_ptr<LookUpCall>& call);
    static void answerWhenBoth(const std::shared_ptr<LookUpCall>& call);
    // Loads a stored list and registers it (while the store lives); done says whether it was there.
    static void loadRegistered(const GObjectPtr<WebKitUserContentFilterStore>& store, const std::string& identifier,
                               std::weak_ptr<State> state, std::function<void(bool found)> done);
    GObjectPtr<WebKitUserContentFilterStore> store_;
    std::shared_ptr<State> state_;
    // Last, so it is drained before the rest goes.
    SerialQueue digestQueue_{"com.tamsvik.ostrelbrowser.content-filter-digests"};
};

}  // namespace ostrel::gtk
