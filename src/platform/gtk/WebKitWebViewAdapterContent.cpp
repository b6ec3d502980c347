// Page content of a WebKitWebViewAdapter: script evaluation, user scripts and style sheets, content
// filters, script message channels and the back-forward state.
#include "platform/gtk/WebKitWebViewAdapter.h"

#include "core/foundation/StartupTrace.h"
#include "platform/gtk/WebKitConversions.h"

namespace ostrel::gtk {

namespace {

// An empty name stands for the page's own world, which WebKit calls NULL. The result points into
// the string and is valid no longer than it.
const char* worldOrNull(const std::string& world) { return world.empty() ? nullptr : world.c_str(); }

// A NULL-terminated view of a list of patterns, or NULL for an empty list (WebKit's "every page").
class PatternList {
public:
    // Borrows the strings' characters without copying them, so the vector passed in must outlive
    // this list and stay unchanged.
    explicit PatternList(const std::vector<std::string>& patterns) {
        for (const auto& p : patterns) pointers_.push_back(p.c_str());
        pointers_.push_back(nullptr);
    }
    // The terminator is there even for an empty list, so size 1 means no patterns and gives NULL.
    // Two patterns make three pointers and give the array.
    const char* const* get() const { return pointers_.size() > 1 ? pointers_.data() : nullptr; }

private:
    std::vector<const char*> pointers_;
};

}  // namespace

namespace {
// Hands a script's value or error to the completion boxed for the call, and frees all three.
void finishJavaScript(gpointer data, JSCValue* value, GError* error) {
    // Owns the box from here on, so it is freed on both paths, even when the function in it is
    // empty.
    std::unique_ptr<std::function<void(const JavaScriptResult&)>> done(
        static_cast<std::function<void(const JavaScriptResult&)>*>(data));
    JavaScriptResult outcome;
    if (error) {
        outcome.error = error->message ? error->message : "JavaScript error";
        g_error_free(error);
    } else {
        outcome.ok = true;
        outcome.value = jsonFromJSCValue(value);
    }
    if (value) g_object_unref(value);
    // The completion comes last and no adapter member is touched after it, so it may destroy the
    // adapter.
    if (*done) (*done)(outcome);
}
}  // namespace

void WebKitWebViewAdapter::evaluateJavaScript(const std::string& script,
                                              std::function<void(const JavaScriptResult&)> completion,
                                              const std::string& worldName) {
    // The completion is WebKit's to call even after this adapter is gone (then with a cancellation error).
    auto* box = new std::function<void(const JavaScriptResult&)>(std::move(completion));
    // The length is passed along, so a NUL inside the script does not cut it short. The callback
    // is a plain C function pointer and can capture nothing: the boxed completion travels as its
    // data, and finishJavaScript frees it.
    webkit_web_view_evaluate_javascript(
        view_.get(), script.c_str(), static_cast<gssize>(script.size()), worldOrNull(worldName), nullptr,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            finishJavaScript(data, value, error);
        },
        box);
}

// Takes two kinds of content: a style sheet is added and the method returns, anything else becomes
// a script. injectionTime counts for scripts only. The pattern lists are named locals because the
// arrays they lend must stay valid through the WebKit constructor calls.
void WebKitWebViewAdapter::addUserScript(const UserScript& script) {
    PatternList allow(script.allowList);
    PatternList block(script.blockList);
    auto frames =
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    if (script.isStyleSheet) {
        WebKitUserStyleSheet* sheet =
            script.worldName.empty()
                ? webkit_user_style_sheet_new(script.source.c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER, allow.get(),
                                              block.get())
                : webkit_user_style_sheet_new_for_world(script.source.c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER,
                                                        script.worldName.c_str(), allow.get(), block.get());
        webkit_user_content_manager_add_style_sheet(contentManager_.get(), sheet);
        // The content manager holds its own reference by now; this gives up the one from creation.
        webkit_user_style_sheet_unref(sheet);
        return;
    }
    auto time = script.injectionTime == UserScriptInjectionTime::atDocumentStart
                    ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    WebKitUserScript* userScript =
        script.worldName.empty() ? webkit_user_script_new(script.source.c_str(), frames, time, allow.get(), block.get())
                                 : webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                                                    script.worldName.c_str(), allow.get(), block.get());
    webkit_user_content_manager_add_script(contentManager_.get(), userScript);
    webkit_user_script_unref(userScript);
}

// WebKit's remove-all calls do not tell scripts apart by who added them, so they clear the
// adapter's too. installBrowserScripts has to come after both calls, or its scripts would be wiped
// with the rest.
void WebKitWebViewAdapter::removeAllUserScripts() {
    webkit_user_content_manager_remove_all_scripts(contentManager_.get());
    webkit_user_content_manager_remove_all_style_sheets(contentManager_.get());
    // The adapter's own scripts (the frame reporter, the idle notice) are not the caller's to remove.
    installBrowserScripts();
}

void WebKitWebViewAdapter::addContentRuleList(const std::string& identifier) {
    // An identifier the registry does not know adds nothing, and the caller is not told.
    if (WebKitUserContentFilter* filter = contentFilters_->lookup(identifier))
        webkit_user_content_manager_add_filter(contentManager_.get(), filter);
}

void WebKitWebViewAdapter::removeAllContentRuleLists() {
    webkit_user_content_manager_remove_all_filters(contentManager_.get());
}

// Keeps one Channel and one signal connection per name, however many worlds use it. The signal's
// detail carries the name but not the world, so a second connection would deliver a message twice.
// Registering "log" in "" and then in "tools" connects once and leaves worlds {"", "tools"}.
void WebKitWebViewAdapter::registerScriptMessageChannel(const std::string& name, const std::string& worldName) {
    auto it = channels_.find(name);
    if (it != channels_.end() && it->second->worlds.count(worldName)) return;
    if (it == channels_.end()) {
        // On the heap because the signal handler keeps its raw address: moving the unique_ptr into
        // the map leaves the Channel where it is.
        auto channel = std::make_unique<Channel>();
        channel->owner = this;
        channel->name = name;
        // Connected before registering, so no message can slip through in between.
        std::string signal = "script-message-received::" + name;
        gulong id = g_signal_connect(contentManager_.get(), signal.c_str(),
                                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                                         auto* ch = static_cast<Channel*>(data);
                                         ch->owner->deliverScriptMessage(ch->name, value);
                                     }),
                                     channel.get());
        channel->connection = SignalConnection(contentManager_.get(), id);
        it = channels_.emplace(name, std::move(channel)).first;
    }
    // A world is recorded only when WebKit accepted it. After a refusal, a Channel made just now
    // has no worlds and is dropped with its connection; one that serves other worlds stays.
    if (webkit_user_content_manager_register_script_message_handler(contentManager_.get(), name.c_str(),
                                                                    worldOrNull(worldName)))
        it->second->worlds.insert(worldName);
    else if (it->second->worlds.empty()) channels_.erase(it);
}

void WebKitWebViewAdapter::unregisterScriptMessageChannel(const std::string& name, const std::string& worldName) {
    auto it = channels_.find(name);
    if (it == channels_.end() || !it->second->worlds.count(worldName)) return;
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str(),
                                                                  worldOrNull(worldName));
    it->second->worlds.erase(worldName);
    // The Channel goes with its last world. From {"", "tools"}, removing "tools" keeps the
    // connection for ""; removing "" next erases the entry.
    if (it->second->worlds.empty()) channels_.erase(it);
}

void WebKitWebViewAdapter::deliverScriptMessage(const std::string& channel, JSCValue* value) {
    // During a quiet wait delegate() is null too, so messages arriving then are dropped, not
    // queued.
    if (!delegate()) return;
    ScriptMessageFrame frame;
    // WebKitGTK does not say which frame posted; the main frame is what can be known.
    frame.url = url().value_or("");
    frame.origin = originOf(frame.url);
    frame.isMainFrame = true;
    delegate()->webViewDidReceiveScriptMessage(channel, jsonFromJSCValue(value), frame);
}

void WebKitWebViewAdapter::registerScriptMessageReplyChannel(const std::string& name, const std::string& worldName) {
    auto it = replyChannels_.find(name);
    if (it != replyChannels_.end() && it->second->worlds.count(worldName)) return;
    if (it == replyChannels_.end()) {
        auto channel = std::make_unique<Channel>();
        channel->owner = this;
        channel->name = name;
        std::string signal = "script-message-with-reply-received::" + name;
        gulong id = g_signal_connect(contentManager_.get(), signal.c_str(),
                                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                                         auto* ch = static_cast<Channel*>(data);
                                         ch->owner->deliverScriptMessageWithReply(ch->name, value, reply);
                                         // TRUE tells WebKit the message was taken; the reply may
                                         // come later through the reference
                                         // deliverScriptMessageWithReply holds.
                                         return TRUE;
                                     }),
                                     channel.get());
        channel->connection = SignalConnection(contentManager_.get(), id);
        it = replyChannels_.emplace(name, std::move(channel)).first;
    }
    if (webkit_user_content_manager_register_script_message_handler_with_reply(contentManager_.get(), name.c_str(),
                                                                               worldOrNull(worldName)))
        it->second->worlds.insert(worldName);
    else if (it->second->worlds.empty()) replyChannels_.erase(it);
}

void WebKitWebViewAdapter::unregisterScriptMessageReplyChannel(const std::string& name, const std::string& worldName) {
    auto it = replyChannels_.find(name);
    if (it == replyChannels_.end() || !it->second->worlds.count(worldName)) return;
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str(),
                                                                  worldOrNull(worldName));
    it->second->worlds.erase(worldName);
    if (it->second->worlds.empty()) replyChannels_.erase(it);
}

void WebKitWebViewAdapter::deliverScriptMessageWithReply(const std::string& channel, JSCValue* value,
                                                         WebKitScriptMessageReply* reply) {
    // The references to the reply and to the value's context let the answer come after the signal
    // has returned, when WebKit may have let go of both.
    webkit_script_message_reply_ref(reply);
    auto context = GObjectPtr<JSCContext>::retain(jsc_value_get_context(value));
    // Answered once, now or later; a reply never answered is answered null when its holder goes.
    auto state =
        std::make_shared<std::pair<WebKitScriptMessageReply*, GObjectPtr<JSCContext>>>(reply, std::move(context));
    // A shared_ptr made with a deleter runs it when the last copy goes, even though the pointer is
    // null, so this is a plain end-of-life hook. state->first doubles as the answered flag: null
    // means the reply was sent and released, and nothing is left to do.
    std::shared_ptr<void> guard(nullptr, [state](void*) {
        if (state->first) {
            JSCValue* nullValue = jsc_value_new_null(state->second.get());
            webkit_script_message_reply_return_value(state->first, nullValue);
            g_object_unref(nullValue);
            webkit_script_message_reply_unref(state->first);
            state->first = nullptr;
        }
    });
    // Copies of the answer share state and guard. The first call sends and clears state->first; a
    // later one, from whichever copy, returns at once. Capturing the guard holds back the null
    // fallback while a copy exists.
    ScriptMessageReply answer = [state, guard](const nlohmann::json& result) {
        if (!state->first) return;
        // Invalid UTF-8 in a string becomes the replacement character; the default error handler
        // would throw.
        std::string text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        JSCValue* v = jsc_value_new_from_json(state->second.get(), text.c_str());
        if (!v) v = jsc_value_new_null(state->second.get());
        webkit_script_message_reply_return_value(state->first, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(state->first);
        state->first = nullptr;
    };
    if (!delegate_) {
        answer(nullptr);
        return;
    }
    ScriptMessageFrame frame;
    frame.url = url().value_or("");
    frame.origin = originOf(frame.url);
    // The answer is moved out, so the delegate decides how long it lives. If it is dropped
    // uncalled, the guard sends null.
    delegate_->webViewDidReceiveScriptMessageWithReply(channel, jsonFromJSCValue(value), frame, std::move(answer));
}

// Unlike evaluateJavaScript, the text is the body of an async function: it hands back a value with
// return, and a promise it returns is awaited before the completion runs. The box changes hands in
// the same way.
void WebKitWebViewAdapter::callAsyncJavaScript(const std::string& body,
                                               std::function<void(const JavaScriptResult&)> completion,
                                               const std::string& worldName) {
    auto* box = new std::function<void(const JavaScriptResult&)>(std::move(completion));
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), static_cast<gssize>(body.size()), nullptr, worldOrNull(worldName), nullptr,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            finishJavaScript(data, value, error);
        },
        box);
}

std::optional<std::vector<uint8_t>> WebKitWebViewAdapter::interactionState() const {
    WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view_.get());
    if (!state) return std::nullopt;
    GBytes* bytes = webkit_web_view_session_state_serialize(state);
    webkit_web_view_session_state_unref(state);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    // For zero bytes the pointer may be NULL; the range is then empty and so is the vector, which
    // restoreInteractionState turns down.
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    std::vector<uint8_t> result(data, data + size);
    g_bytes_unref(bytes);
    return result;
}

// False means the bytes were empty or not a session state, and the view is unchanged. True means
// the state was taken, not that a page loaded: without a current entry nothing is requested.
bool WebKitWebViewAdapter::restoreInteractionState(const std::vector<uint8_t>& state) {
    if (state.empty()) return false;
    GBytes* bytes = g_bytes_new(state.data(), state.size());
    WebKitWebViewSessionState* session = webkit_web_view_session_state_new(bytes);
    g_bytes_unref(bytes);
    if (!session) return false;
    webkit_web_view_restore_session_state(view_.get(), session);
    webkit_web_view_session_state_unref(session);
    // Restoring rebuilds the list but loads nothing; show its current entry.
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_.get());
    if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list)) {
        startup_trace::markOnce("first-load-request");
        webkit_web_view_go_to_back_forward_list_item(view_.get(), current);
    }
    // Has to follow the restore, which changes where the view can go back and forward to.
    publishHistoryFlags();
    return true;
}

}  // namespace ostrel::gtk
