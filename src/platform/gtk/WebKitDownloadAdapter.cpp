/*
 * Turns the signals of one WebKitDownload into the callbacks of an Events record. The constructor
 * connects five signals with this object as their data, and the destructor cuts them before it
 * cancels an unfinished download. A destination question comes first, then progress, then one
 * outcome; ended_ and failed_ are shared by the handlers so that a cancel, a failure and the
 * finish that follows do not report twice. Callbacks may destroy the adapter, so they are copied
 * to locals before the call and no member is touched after it.
 */
#include "platform/gtk/WebKitDownloadAdapter.h"

#include "core/downloads/DownloadFiles.h"

namespace ostrel::gtk {

namespace {
// The quark is registered on first use and kept; markOwn and isOwn must use the same one as their
// key.
GQuark ownQuark() {
    static GQuark quark = g_quark_from_static_string("ostrel-own-download");
    return quark;
}

// Gives -1 for an unknown length, which covers both no response yet and a response that states 0.
int64_t expectedLength(WebKitDownload* download) {
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        if (guint64 length = webkit_uri_response_get_content_length(response); length > 0)
            return static_cast<int64_t>(length);
    }
    return -1;
}
}  // namespace

void WebKitDownloadAdapter::markOwn(WebKitDownload* download) {
    // The value 1 is only a non-null marker, not memory, so nothing has to be freed with the
    // download.
    g_object_set_qdata(G_OBJECT(download), ownQuark(), GINT_TO_POINTER(1));
}

bool WebKitDownloadAdapter::isOwn(WebKitDownload* download) {
    return g_object_get_qdata(G_OBJECT(download), ownQuark()) != nullptr;
}

WebKitDownloadAdapter::WebKitDownloadAdapter(WebKitDownload* download)
    : download_(GObjectPtr<WebKitDownload>::retain(download)) {
    // Our destinations are files of our own: WebKit must never replace anything.
    webkit_download_set_allow_overwrite(download, FALSE);
    decideDestination_ = SignalConnection(download, g_signal_connect(download, "decide-destination",
                                                                     G_CALLBACK(onDecideDestination), this));
    createdDestination_ = SignalConnection(download, g_signal_connect(download, "created-destination",
                                                                      G_CALLBACK(onCreatedDestination), this));
    receivedData_ =
        SignalConnection(download, g_signal_connect(download, "received-data", G_CALLBACK(onReceivedData), this));
    failedSignal_ = SignalConnection(download, g_signal_connect(download, "failed", G_CALLBACK(onFailed), this));
    finished_ = SignalConnection(download, g_signal_connect(download, "finished", G_CALLBACK(onFinished), this));
}

WebKitDownloadAdapter::~WebKitDownloadAdapter() {
    // With the signals cut first, whatever the cancel below emits cannot reach this half-destroyed
    // object.
    decideDestination_.disconnect();
    createdDestination_.disconnect();
    receivedData_.disconnect();
    failedSignal_.disconnect();
    finished_.disconnect();
    if (!ended_) webkit_download_cancel(download_.get());
}

std::string WebKitDownloadAdapter::originalRequestURL() const {
    WebKitURIRequest* request = webkit_download_get_request(download_.get());
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void WebKitDownloadAdapter::setEvents(Events events) {
    events_ = std::move(events);
    // Kept apart from the record's contents: events without a decideDestination still count as
    // set, and the answer is then a cancel.
    hasEvents_ = true;
    if (pendingSuggestedFilename_) {
        // The name is copied and the slot emptied before answering, so the question is answered
        // once even if the callback sets events again.
        std::string name = *pendingSuggestedFilename_;
        pendingSuggestedFilename_.reset();
        answerDestination(name);
    }
}

void WebKitDownloadAdapter::cancel() {
    // Dropping the callbacks comes first, so they are gone even when the download has already
    // ended.
    events_ = {};
    if (ended_) return;
    // Set before the cancel, so the failed and finished signals it brings find the download
    // already ended and stay silent.
    ended_ = true;
    webkit_download_cancel(download_.get());
}

void WebKitDownloadAdapter::answerDestination(const std::string& suggestedFilename) {
    GObjectPtr<WebKitDownload> download = download_;  // outlives this adapter if the callback ends it
    std::optional<std::string> destination;
    // From this copy on, only locals are used, because the callback may destroy the adapter.
    if (auto decide = events_.decideDestination) {
        DestinationRequest request;
        request.suggestedFilename = suggestedFilename;
        if (WebKitURIResponse* response = webkit_download_get_response(download.get())) {
            if (const char* uri = webkit_uri_response_get_uri(response)) request.responseURL = uri;
        }
        request.expectedContentLength = expectedLength(download.get());
        destination = decide(request);
    }
    // No answer and an empty path both refuse the download. If the adapter still lives, the cancel
    // comes back through onFailed.
    if (destination && !destination->empty()) webkit_download_set_destination(download.get(), destination->c_str());
    else webkit_download_cancel(download.get());
}

gboolean WebKitDownloadAdapter::onDecideDestination(WebKitDownload*, const char* suggestedFilename, gpointer data) {
    auto* self = static_cast<WebKitDownloadAdapter*>(data);
    std::string name = suggestedFilename ? suggestedFilename : "";
    // Handled in every case: WebKit's own answer would write into the Downloads folder unasked.
    if (self->hasEvents_) self->answerDestination(name);
    else self->pendingSuggestedFilename_ = name;
    return TRUE;
}

void WebKitDownloadAdapter::onCreatedDestination(WebKitDownload*, const char* destination, gpointer) {
    // Here, on the thread that later moves the finished file into place, so the two never meet.
    if (destination) downloadfiles::releaseEngineReservation(destination);
}

void WebKitDownloadAdapter::onReceivedData(WebKitDownload* download, guint64, gpointer data) {
    auto* self = static_cast<WebKitDownloadAdapter*>(data);
    auto progress = self->events_.progress;  // a copy: the callback may end this adapter
    if (!progress) return;
    // Reports the running total, not the size of the piece that just arrived, together with the
    // expected length or -1.
    progress(static_cast<int64_t>(webkit_download_get_received_data_length(download)), expectedLength(download));
}

void WebKitDownloadAdapter::onFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitDownloadAdapter*>(data);
    // The earlier state is read before both flags are set: after our own cancel the failure is
    // recorded but not reported.
    bool wasEnded = self->ended_;
    self->failed_ = true;
    self->ended_ = true;
    if (wasEnded) return;
    bool cancelled =
        error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
    std::string message = error && error->message ? error->message : "";
    if (auto failed = self->events_.failed) failed(message, cancelled);
}

void WebKitDownloadAdapter::onFinished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<WebKitDownloadAdapter*>(data);
    bool wasEnded = self->ended_;
    self->ended_ = true;
    // 'finished' also follows 'failed' and a cancel: neither is a success.
    if (wasEnded || self->failed_) return;
    if (auto finished = self->events_.finished) finished();
}

}  // namespace ostrel::gtk
