#pragma once
// A WebKitDownload as the download manager sees it.
//
// WebKit asks for the destination through decide-destination; when no events are set yet, the question
// waits (WebKit lets it be answered later) and is answered by setEvents. WebKit emits 'finished' after
// 'failed' too: a download that failed is never reported as finished. After cancel() nothing more is
// reported. A download whose adapter is destroyed before it ended is cancelled, so no download runs
// on without anyone tracking it.
#include "platform/WebDownload.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <optional>
#include <string>

namespace ostrel::gtk {

class WebKitDownloadAdapter : public WebDownload {
public:
    explicit WebKitDownloadAdapter(WebKitDownload* download);  // takes a reference of its own
    ~WebKitDownloadAdapter() override;
    WebKitDownloadAdapter(const WebKitDownloadAdapter&) = delete;
    WebKitDownloadAdapter& operator=(const WebKitDownloadAdapter&) = delete;

    std::string originalRequestURL() const override;
    void setEvents(Events events) override;
    void cancel() override;

    WebKitDownload* download() const { return download_.get(); }

    // A download the browser asked for itself (webkit_web_view_download_uri) carries this mark, so the
    // session's download-started route leaves it to the one who asked.
    static void markOwn(WebKitDownload* download);
    static bool isOwn(WebKitDownload* download);

private:
    static gboolean onDecideDestination(WebKitDownload* download, const char* suggestedFilename, gpointer self);
    static void onCreatedDestination(WebKitDownload* download, const char* destination, gpointer self);
    static void onReceivedData(WebKitDownload* download, guint64 length, gpointer self);
    static void onFailed(WebKitDownload* download, GError* error, gpointer self);
    static void onFinished(WebKitDownload* download, gpointer self);
    void answerDestination(const std::string& suggestedFilename);

    GObjectPtr<WebKitDownload> download_;
    Events events_;
    bool hasEvents_ = false;
    std::optional<std::string> pendingSuggestedFilename_;
    bool failed_ = false;
    bool ended_ = false;
    SignalConnection decideDestination_, createdDestination_, receivedData_, failedSignal_, finished_;
};

}  // namespace ostrel::gtk
