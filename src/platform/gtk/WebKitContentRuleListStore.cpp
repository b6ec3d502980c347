#include "platform/gtk/WebKitContentRuleListStore.h"

#include "core/foundation/FileIO.h"
#include "platform/Scheduler.h"

#include <unistd.h>

namespace ostrel::gtk {

namespace {

// Identifiers name files here; anything beyond a plain name gets no digest file (and so is
// simply compiled again next time).
bool isPlainName(const std::string& identifier) {
    if (identifier.empty() || identifier == "." || identifier == "..") return false;
    for (char c : identifier) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

// The engine names a stored list "ContentRuleList-<identifier>".
constexpr std::string_view kStoredListPrefix = "ContentRuleList-";

// A compiled list is tens of megabytes: on the same file system the seed is linked in (the engine
// replaces a stored list by renaming a new file over it, never by writing into it), elsewhere copied.
bool linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::path temporary = to;
    temporary += ".seed";
    ::unlink(temporary.c_str());
    if (::link(from.c_str(), temporary.c_str()) == 0) {
        if (::rename(temporary.c_str(), to.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
    }
    auto bytes = fileio::readFile(from);
    return bytes && fileio::writeFileAtomically(to, *bytes, 0600);
}

// Links in (or copies) the build's compiled list of an identifier, then its digest: a digest never
// vouches for a list that is not there.
bool linkSeed(const std::filesystem::path& seed, const std::filesystem::path& storePath,
              const std::filesystem::path& digestDirectory, const std::string& identifier,
              const std::string& seedDigest) {
    const std::string name = std::string(kStoredListPrefix) + identifier;
    fileio::ensureDirectory(storePath, fileio::kPrivateDirectoryMode);
    fileio::ensureDirectory(digestDirectory, fileio::kPrivateDirectoryMode);
    if (!linkOrCopy(seed / "ContentFilters" / name, storePath / name)) return false;
    return fileio::writeFileAtomically(digestDirectory / (identifier + ".sha256"), seedDigest, 0600);
}

// Copies in the lists compiled at build time that the store lacks. A list the store holds stays,
// whatever its source: one compiled from another rule file than the build's must survive the next
// launch, and an older one is replaced when it is compiled again (from the seed, if it matches).
// The engine checks a stored list's format when it loads it, so a seed it can no longer read is
// recompiled like a missing one.
void seedCompiledLists(const std::filesystem::path& seed, const std::filesystem::path& storePath,
                       const std::filesystem::path& digestDirectory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(seed / "ContentFilters", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kStoredListPrefix)) continue;
        const std::string identifier = name.substr(kStoredListPrefix.size());
        if (fs::exists(storePath / name, ec)) continue;
        auto seedDigest = fileio::readFile(seed / "ContentFilterDigests" / (identifier + ".sha256"));
        if (!seedDigest) continue;
        linkSeed(seed, storePath, digestDirectory, identifier, *seedDigest);
    }
}

std::filesystem::path digestPath(const std::filesystem::path& directory, const std::string& identifier) {
    return directory / (identifier + ".sha256");
}

std::string readDigest(const std::filesystem::path& directory, const std::string& identifier) {
    if (!isPlainName(identifier)) return {};
    auto text = fileio::readFile(digestPath(directory, identifier));
    if (!text) return {};
    // One line of lower-case hex.
    std::string digest = *text;
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r' || digest.back() == ' '))
        digest.pop_back();
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return digest;
}

struct CompileCall {
    std::weak_ptr<void> state;
    SerialQueue* digestQueue;
    std::string identifier;
    std::string digest;
    std::function<void(std::optional<std::string>)> completion;
};

struct RemoveCall {
    std::weak_ptr<void> state;
    std::string identifier;
    std::function<void(bool)> completion;
};

}  // namespace

struct WebKitContentRuleListStore::LookUpCall {
    std::weak_ptr<void> state;
    SerialQueue* digestQueue;
    std::string identifier;
    std::function<void(std::optional<ContentRuleListStore::StoredList>)> completion;
    // The engine's answer and the digest file are fetched at once; the later of the two answers.
    std::optional<bool> found;
    std::optional<std::string> digest;
};

void WebKitContentRuleListStore::answerWhenBoth(const std::shared_ptr<LookUpCall>& call) {
    if (!call->found || !call->digest || !call->completion) return;
    auto completion = std::exchange(call->completion, nullptr);
    if (!*call->found) return completion(std::nullopt);
    completion(ContentRuleListStore::StoredList{call->identifier, *call->digest});
}

WebKitContentRuleListStore::WebKitContentRuleListStore(WebKitUserContentFilterStore* store,
                                                       ContentFilterRegistry& registry,
                                                       std::filesystem::path digestDirectory,
                                                       std::filesystem::path seedDirectory)
    : store_(GObjectPtr<WebKitUserContentFilterStore>::retain(store)), state_(std::make_shared<State>()) {
    state_->registry = &registry;
    if (digestDirectory.empty() && store) {
        std::filesystem::path storePath = webkit_user_content_filter_store_get_path(store);
        storePath = storePath.lexically_normal();
        if (!storePath.has_filename()) storePath = storePath.parent_path();
        digestDirectory = storePath.parent_path() / "ContentFilterDigests";
    }
    state_->digestDirectory = std::move(digestDirectory);
    if (store) state_->seedDirectory = seedDirectory;
    if (!seedDirectory.empty() && store) {
        std::filesystem::path storePath = webkit_user_content_filter_store_get_path(store);
        digestQueue_.async([seed = std::move(seedDirectory), storePath, digests = state_->digestDirectory,
                            state = std::weak_ptr<State>(state_)] {
            seedCompiledLists(seed, storePath, digests);
            if (auto s = state.lock()) s->seeded = true;
        });
    } else {
        state_->seeded = true;
    }
}

WebKitContentRuleListStore::~WebKitContentRuleListStore() = default;

void WebKitContentRuleListStore::lookUp(const std::string& identifier,
                                        std::function<void(std::optional<StoredList>)> completion) {
    if (!store_) {
        if (completion) completion(std::nullopt);
        return;
    }
    auto call = std::make_shared<LookUpCall>(
        LookUpCall{std::static_pointer_cast<void>(state_), &digestQueue_, identifier, std::move(completion)});
    // Once the seeds are in, the engine is asked at once: the first page waits on this answer.
    if (state_->seeded.load()) return startLookUp(store_, call);
    // Otherwise behind the seeding on the queue, then on the main thread.
    std::weak_ptr<State> weakState = state_;
    GObjectPtr<WebKitUserContentFilterStore> store = store_;
    digestQueue_.async([weakState, store, call] {
        Scheduler::main().post([weakState, store, call] {
            if (weakState.expired()) {
                if (auto completion = std::exchange(call->completion, nullptr)) completion(std::nullopt);
                return;
            }
            startLookUp(store, call);
        });
    });
}

void WebKitContentRuleListStore::startLookUp(const GObjectPtr<WebKitUserContentFilterStore>& store,
                                             const std::shared_ptr<LookUpCall>& call) {
    auto state = std::static_pointer_cast<State>(call->state.lock());
    if (!state) return;
    // The digest file is read on the queue; the answer comes back to the main thread.
    call->digestQueue->async([call, directory = state->digestDirectory] {
        std::string digest = readDigest(directory, call->identifier);
        Scheduler::main().post([call, digest = std::move(digest)] {
            call->digest = digest;
            answerWhenBoth(call);
        });
    });
    loadRegistered(store, call->identifier, state, [call](bool found) {
        call->found = found;
        answerWhenBoth(call);
    });
}

void WebKitContentRuleListStore::loadRegistered(const GObjectPtr<WebKitUserContentFilterStore>& store,
                                                const std::string& identifier, std::weak_ptr<State> state,
                                                std::function<void(bool found)> done) {
    struct Loading {
        std::weak_ptr<State> state;
        std::function<void(bool)> done;
    };
    webkit_user_content_filter_store_load(
        store.get(), identifier.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Loading> loading(static_cast<Loading*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (error) g_error_free(error);
            if (filter) {
                if (auto state = loading->state.lock()) state->registry->add(filter);
                webkit_user_content_filter_unref(filter);
            }
            loading->done(filter != nullptr);
        },
        new Loading{std::move(state), std::move(done)});
}

void WebKitContentRuleListStore::compile(const std::string& identifier, std::string json,
                                         const std::string& sourceDigest,
                                         std::function<void(std::optional<std::string> error)> completion) {
    if (!store_) {
        if (completion) completion(std::string("no content filter store"));
        return;
    }
    if (state_->seedDirectory.empty() || sourceDigest.empty() || !isPlainName(identifier))
        return save(store_, state_, &digestQueue_, identifier, std::move(json), sourceDigest, std::move(completion));
    // The build's own list, when it was compiled from this very source, is linked in instead:
    // compiling takes seconds.
    auto call = std::make_shared<SeedCall>(SeedCall{identifier, sourceDigest, std::move(json), std::move(completion)});
    std::filesystem::path storePath = webkit_user_content_filter_store_get_path(store_.get());
    digestQueue_.async([call, storePath, seed = state_->seedDirectory, digests = state_->digestDirectory,
                        weakState = std::weak_ptr<State>(state_), store = store_, queue = &digestQueue_] {
        const bool linked = readDigest(seed / "ContentFilterDigests", call->identifier) == call->digest &&
                            linkSeed(seed, storePath, digests, call->identifier, call->digest + "\n");
        Scheduler::main().post([call, linked, weakState, store, queue] {
            auto state = weakState.lock();
            if (!state) {
                if (call->completion) call->completion(std::string("the store is gone"));
                return;
            }
            if (!linked)
                return save(store, state, queue, call->identifier, std::move(call->json), call->digest,
                            std::move(call->completion));
            loadRegistered(store, call->identifier, weakState, [call, weakState, store, queue](bool found) {
                auto state = weakState.lock();
                if (!state) {
                    if (call->completion) call->completion(std::string("the store is gone"));
                    return;
                }
                // A seed the engine cannot read is compiled after all.
                if (!found)
                    return save(store, state, queue, call->identifier, std::move(call->json), call->digest,
                                std::move(call->completion));
                if (call->completion) call->completion(std::nullopt);
            });
        });
    });
}

void WebKitContentRuleListStore::save(const GObjectPtr<WebKitUserContentFilterStore>& store,
                                      const std::shared_ptr<State>& state, SerialQueue* digestQueue,
                                      const std::string& identifier, std::string json, const std::string& sourceDigest,
                                      std::function<void(std::optional<std::string> error)> completion) {
    // The rule text can be megabytes: hand it over without a copy.
    auto* owned = new std::string(std::move(json));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    auto* call = new CompileCall{std::static_pointer_cast<void>(state), digestQueue, identifier, sourceDigest,
                                 std::move(completion)};
    webkit_user_content_filter_store_save(
        store.get(), identifier.c_str(), bytes, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CompileCall> call(static_cast<CompileCall*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            std::optional<std::string> failure;
            auto state = std::static_pointer_cast<State>(call->state.lock());
            if (filter) {
                if (state) state->registry->add(filter);
                webkit_user_content_filter_unref(filter);
            } else {
                failure = error && error->message ? std::string(error->message) : std::string("compilation failed");
            }
            if (error) g_error_free(error);
            if (!filter || !state || !isPlainName(call->identifier)) {
                if (call->completion) call->completion(std::move(failure));
                return;
            }
            // The digest file is written on the queue; the completion follows it on the main thread,
            // so a look-up after the completion finds the new digest.
            call->digestQueue->async(
                [call = std::shared_ptr<CompileCall>(call.release()), directory = state->digestDirectory] {
                    auto path = digestPath(directory, call->identifier);
                    if (call->digest.empty()) {
                        fileio::removeFile(path);
                    } else {
                        fileio::writeFileAtomically(path, call->digest + "\n");
                    }
                    Scheduler::main().post([call] {
                        if (call->completion) call->completion(std::nullopt);
                    });
                });
        },
        call);
    g_bytes_unref(bytes);
}

void WebKitContentRuleListStore::remove(const std::string& identifier, std::function<void(bool removed)> completion) {
    state_->registry->remove(identifier);
    if (isPlainName(identifier))
        digestQueue_.async([path = digestPath(state_->digestDirectory, identifier)] { fileio::removeFile(path); });
    if (!store_) {
        if (completion) completion(false);
        return;
    }
    auto* call = new RemoveCall{std::static_pointer_cast<void>(state_), identifier, std::move(completion)};
    webkit_user_content_filter_store_remove(
        store_.get(), identifier.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<RemoveCall> call(static_cast<RemoveCall*>(data));
            GError* error = nullptr;
            gboolean removed = webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source),
                                                                              result, &error);
            if (error) g_error_free(error);
            if (call->completion) call->completion(removed);
        },
        call);
}

}  // namespace ostrel::gtk
