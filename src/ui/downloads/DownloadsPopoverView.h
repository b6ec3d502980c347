#pragma once
// The downloads panel: a header with the title and the clear button, then the empty state or one
// row per record, newest first. Every action is a call on the download manager; the panel redraws
// from the manager's published list, updating the rows in place while only progress changes.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
class DownloadManager;
struct DownloadItem;
}  // namespace ostrel

namespace ostrel::ui {

class DownloadsPopoverView {
public:
    DownloadsPopoverView(DownloadManager& downloadManager, BrowserSession* session);
    ~DownloadsPopoverView();
    DownloadsPopoverView(const DownloadsPopoverView&) = delete;
    DownloadsPopoverView& operator=(const DownloadsPopoverView&) = delete;

    GtkWidget* widget() const { return root_; }

    // The list area's height for n records (the empty state's too).
    static int listHeight(size_t n);

    // For tests: the rows shown, in order.
    std::vector<std::string> shownFilenames() const;

    struct Row;

private:
    void refresh();
    void rebuildRows(const std::vector<DownloadItem>& items);
    void updatePulse();
    // Whether finished downloads' files are still there, asked on a worker thread; the rows follow
    // the answer of the latest question.
    void checkFiles();
    struct FileCheck;
    void applyFileCheck(const FileCheck& check);

    DownloadManager& manager_;
    BrowserSession* session_;
    GtkWidget* root_ = nullptr;
    GtkWidget* clearButton_ = nullptr;
    GtkWidget* stack_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* listBox_ = nullptr;
    GtkWidget* empty_ = nullptr;
    std::vector<std::string> order_;
    std::map<std::string, std::unique_ptr<Row>> rows_;
    guint pulseSource_ = 0;
    guint rebuildSource_ = 0;
    int acting_ = 0;             // inside a row's own action
    bool filesChanged_ = false;  // a row now names a finished file not yet looked for
    unsigned fileCheckGeneration_ = 0;
    GCancellable* fileChecks_ = nullptr;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
