/*
 * Shows the download manager's list as rows that are reused by download id. Each change of the
 * list reaches refresh(), which updates rows in place while the ids and their order are unchanged
 * and otherwise calls rebuildRows(). Row actions go back to the manager, and a rebuild they cause
 * is put off until their handler has returned. Whether finished files still exist is asked on a
 * worker thread by checkFiles() and shown by applyFileCheck(). A timer moves the bars of downloads
 * whose size is unknown.
 */
#include "ui/downloads/DownloadsPopoverView.h"

#include "ui/StyleSheet.h"

#include "core/browser/BrowserSession.h"
#include "core/downloads/DownloadManager.h"
#include "core/tabs/TabController.h"
#include "ui/ThemeIcons.h"

#include <algorithm>

namespace ostrel::ui {

namespace {

// The panel's symbols, as icons of the symbolic theme.
const char* iconFor(const std::string& symbol) {
    static const std::map<std::string, const char*> table = {
        {"arrow.down.circle", "folder-download-symbolic"},
        {"xmark.circle.fill", "process-stop-symbolic"},
        {"magnifyingglass.circle.fill", "system-search-symbolic"},
        {"arrow.clockwise.circle.fill", "view-refresh-symbolic"},
    };
    auto it = table.find(symbol);
    // A symbol missing from the table shows the theme's broken-image icon instead of failing.
    return it == table.end() ? "image-missing-symbolic" : it->second;
}

void installStyle() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    addStyleSheet(
        ".ostrel-downloads-title { font-size: 13px; font-weight: 600; }"
        ".ostrel-downloads-clear { font-size: 12px; font-weight: 500; padding: 3.5px 10px;"
        "  border-radius: 6px; background: alpha(currentColor, 0.16); min-height: 0; }"
        // Every row is as tall as the list's height allows for it (53 and a separator),
        // whatever script its texts are in and whether it shows a progress bar.
        ".ostrel-download-row { border-radius: 6px; margin: 0 6px; padding: 8px 8px; min-height: 37px; }"
        ".ostrel-download-row:hover { background: alpha(currentColor, 0.08); }"
        ".ostrel-download-name { font-size: 13px; font-weight: 500; line-height: 14px; }"
        ".ostrel-download-status { font-size: 11px; line-height: 11px; }"
        // The theme spaces separators out in popovers; these are one line between rows.
        ".ostrel-download-separator { margin: 0 14px 0 58px; }"
        ".ostrel-download-status.failed { color: #e66100; }"
        ".ostrel-download-action { opacity: 0.75; min-width: 0; min-height: 0; padding: 2px; }"
        ".ostrel-downloads-empty-icon { opacity: 0.5; }"
        ".ostrel-downloads-empty-text { font-size: 13px; font-weight: 500; }");
}

// The note about a removed file is added only to a completed download with a known path; in other
// states a missing file says nothing.
std::string subtitleText(const DownloadItem& item, bool fileMissing) {
    std::string text = item.statusText();
    if (item.state == DownloadState::completed && !item.destinationPath.empty() && fileMissing)
        text += " · 已从磁盘移除";
    return text;
}

// Returns a reference that the caller must release, in the fallback case too.
GIcon* iconForFile(const std::string& filename) {
    // From the name's type; the file itself is not read to draw a row.
    gboolean uncertain = FALSE;
    char* type = g_content_type_guess(filename.c_str(), nullptr, 0, &uncertain);
    GIcon* icon = type ? g_content_type_get_icon(type) : nullptr;
    g_free(type);
    if (!icon) icon = g_themed_icon_new("text-x-generic");
    return icon;
}

}  // namespace

// One download's widgets together with the item they show. Signal handlers keep a plain pointer to
// the Row, so it must not move in memory; rows_ holds it through a unique_ptr, and a rebuild moves
// only that pointer.
struct DownloadsPopoverView::Row {
    DownloadsPopoverView* owner = nullptr;
    DownloadItem item;
    GtkWidget* box = nullptr;
    GtkWidget* icon = nullptr;
    GtkWidget* name = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* action = nullptr;
    // Null until the first secondary click. The popover is parented to box by hand, so it must be
    // unparented before box goes.
    GtkWidget* menu = nullptr;
    // Our own reference, released when the row is dropped.
    GSimpleActionGroup* actions = nullptr;
    std::string iconName;      // content type last shown
    bool fileMissing = false;  // as last found on disk; present until a check says otherwise

    void build();
    void update(const DownloadItem& next);
    void act(const std::string& what);
    void showMenu(double x, double y);
};

// Creates the widgets without content; update() has to follow before the row is shown. The box is
// still floating afterwards, and rebuildRows() takes the reference.
void DownloadsPopoverView::Row::build() {
    box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(box, "ostrel-download-row");
    icon = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 32);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_hexpand(column, TRUE);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    name = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
    gtk_widget_add_css_class(name, "ostrel-download-name");
    bar = gtk_progress_bar_new();
    status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(status, "ostrel-download-status");
    gtk_widget_add_css_class(status, "dim-label");
    for (GtkWidget* w : {name, bar, status}) gtk_box_append(GTK_BOX(column), w);
    gtk_box_append(GTK_BOX(box), column);
    action = gtk_button_new();
    gtk_widget_add_css_class(action, "flat");
    gtk_widget_add_css_class(action, "circular");
    gtk_widget_add_css_class(action, "ostrel-download-action");
    gtk_widget_set_valign(action, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(action, 8);
    // The button's meaning is read from the item at the moment of the click, so one handler serves
    // the row through all its states.
    g_signal_connect_swapped(action, "clicked", G_CALLBACK(+[](Row* row) {
                                 switch (row->item.state) {
                                     case DownloadState::downloading: row->act("cancel"); break;
                                     case DownloadState::completed: row->act("reveal"); break;
                                     default: row->act("retry"); break;
                                 }
                             }),
                             this);
    gtk_box_append(GTK_BOX(box), action);

    // Double-click opens a finished file; a secondary click opens the row's menu.
    GtkGesture* primary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
    g_signal_connect(primary, "pressed", G_CALLBACK(+[](GtkGestureClick*, int presses, double, double, gpointer r) {
                         auto* row = static_cast<Row*>(r);
                         // Testing for exactly the second press makes a triple click open the file
                         // once.
                         if (presses == 2 && row->item.state == DownloadState::completed) row->act("open");
                     }),
                     this);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(primary));
    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer r) {
                         static_cast<Row*>(r)->showMenu(x, y);
                     }),
                     this);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(secondary));

    actions = g_simple_action_group_new();
    // These names are also the words act() understands, and the menu refers to them as "row.open"
    // and so on.
    for (const char* what : {"open", "reveal", "cancel", "retry", "copy", "remove"}) {
        GSimpleAction* a = g_simple_action_new(what, nullptr);
        g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer r) {
                             static_cast<Row*>(r)->act(g_action_get_name(G_ACTION(action)));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(a));
        g_object_unref(a);
    }
    // The menu's popover is a child of box and finds the "row" group by looking up through its
    // parents.
    gtk_widget_insert_action_group(box, "row", G_ACTION_GROUP(actions));
}

// Brings the widgets in line with next. It only notes that files need checking; refresh() then
// starts one check for all changed rows.
void DownloadsPopoverView::Row::update(const DownloadItem& next) {
    bool first = iconName.empty();
    // Has to be worked out before item is overwritten, since it compares the old state and path
    // with the new ones.
    bool fileChanged = first || next.state != item.state || next.destinationPath != item.destinationPath;
    item = next;
    if (fileChanged) {
        // A new state or path makes the last disk answer obsolete, so the file is taken as present
        // until the next check.
        fileMissing = false;
        if (item.state == DownloadState::completed && !item.destinationPath.empty()) owner->filesChanged_ = true;
    }
    gtk_label_set_text(GTK_LABEL(name), item.filename.c_str());
    gtk_widget_set_tooltip_text(name, item.filename.c_str());
    // iconName holds the filename the icon was made for. Progress updates leave the name alone, so
    // they skip the type lookup.
    if (first || iconName != item.filename) {
        iconName = item.filename;
        GIcon* gicon = iconForFile(item.filename);
        gtk_image_set_from_gicon(GTK_IMAGE(icon), gicon);
        g_object_unref(gicon);
    }
    bool running = item.state == DownloadState::downloading;
    gtk_widget_set_visible(bar, running);
    if (running) {
        // With no known progress the fraction is left alone, and the timer from updatePulse()
        // moves the bar.
        if (auto p = item.progress()) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *p);
    }
    gtk_label_set_text(GTK_LABEL(status), subtitleText(item, fileMissing).c_str());
    g_simple_action_set_enabled(G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(actions), "open")),
                                !item.destinationPath.empty() && !fileMissing);
    // The two classes exclude each other, and both are set each time because a retried row can
    // leave the failed state.
    if (item.state == DownloadState::failed) {
        gtk_widget_add_css_class(status, "failed");
        gtk_widget_remove_css_class(status, "dim-label");
    } else {
        gtk_widget_remove_css_class(status, "failed");
        gtk_widget_add_css_class(status, "dim-label");
    }
    // The order of cases matches the click handler in build(): running cancels, completed reveals,
    // and every other state retries. Change them together, or the icon and tooltip will promise a
    // different action.
    const char* symbol = running                                  ? "xmark.circle.fill"
                         : item.state == DownloadState::completed ? "magnifyingglass.circle.fill"
                                                                  : "arrow.clockwise.circle.fill";
    const char* tooltip = running                                  ? "取消下载"
                          : item.state == DownloadState::completed ? "在文件管理器中显示"
                                                                   : "重新下载";
    gtk_button_set_icon_name(GTK_BUTTON(action), iconFor(symbol));
    gtk_widget_set_tooltip_text(action, tooltip);
}

void DownloadsPopoverView::Row::act(const std::string& what) {
    DownloadManager& m = owner->manager_;
    const DownloadItem copy = item;  // the call may replace the list this row shows
    // While this is above zero, refresh() postpones a rebuild that could delete this row. Without
    // it, removing the download could free the Row before the last line of this method uses it.
    ++owner->acting_;
    if (what == "open") m.openDownloadedFile(copy);
    else if (what == "reveal") m.revealInFinder(copy);
    else if (what == "cancel") m.cancelDownload(copy.id);
    else if (what == "remove") m.removeDownload(copy.id);
    else if (what == "copy") {
        gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), copy.sourceURL.c_str());
    } else if (what == "retry") {
        // The active tab's page, read at the moment of the click.
        TabController* controller = owner->session_ ? owner->session_->activeController.get() : nullptr;
        WebView* view = controller ? controller->webView() : nullptr;
        m.retryDownload(copy.id, view, controller && controller->isPrivateTab());
    }
    --owner->acting_;
}

// Builds the menu anew for the item's present state: first the actions of that state, then copying
// the link, if there is one, and removal.
void DownloadsPopoverView::Row::showMenu(double x, double y) {
    GMenu* model = g_menu_new();
    GMenu* first = g_menu_new();
    switch (item.state) {
        case DownloadState::completed:
            g_menu_append(first, "打开", "row.open");
            g_menu_append(first, "在文件管理器中显示", "row.reveal");
            break;
        case DownloadState::downloading: g_menu_append(first, "取消下载", "row.cancel"); break;
        default: g_menu_append(first, "重新下载", "row.retry"); break;
    }
    g_menu_append_section(model, nullptr, G_MENU_MODEL(first));
    g_object_unref(first);
    GMenu* second = g_menu_new();
    if (!item.sourceURL.empty()) g_menu_append(second, "拷贝下载链接", "row.copy");
    g_menu_append(second, "从列表中移除", "row.remove");
    g_menu_append_section(model, nullptr, G_MENU_MODEL(second));
    g_object_unref(second);
    // "打开" follows what is on disk now: the answer updates the open menu.
    if (item.state == DownloadState::completed) owner->checkFiles();
    // The previous popover is dropped only now, when the next one is needed, so its actions never
    // run on a menu that is already gone.
    if (menu) gtk_widget_unparent(menu);
    menu = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
    g_object_unref(model);
    gtk_widget_set_parent(menu, box);
    // A one-pixel rectangle at the click, in the coordinates of box, makes the menu open at the
    // pointer.
    GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(menu), &at);
    gtk_popover_set_has_arrow(GTK_POPOVER(menu), FALSE);
    gtk_popover_popup(GTK_POPOVER(menu));
}

DownloadsPopoverView::DownloadsPopoverView(DownloadManager& downloadManager, BrowserSession* session)
    : manager_(downloadManager), session_(session) {
    installStyle();
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes ownership of the floating root, so the panel lives as long as this object whether or
    // not it is placed in a window.
    g_object_ref_sink(root_);
    gtk_widget_set_size_request(root_, 336, -1);

    GtkWidget* header = gtk_overlay_new();
    gtk_widget_set_margin_start(header, 14);
    gtk_widget_set_margin_end(header, 14);
    gtk_widget_set_margin_top(header, 12);
    gtk_widget_set_margin_bottom(header, 8);
    GtkWidget* title = gtk_label_new("下载");
    gtk_widget_add_css_class(title, "ostrel-downloads-title");
    gtk_overlay_set_child(GTK_OVERLAY(header), title);
    clearButton_ = gtk_button_new_with_label("清除");
    gtk_widget_add_css_class(clearButton_, "flat");
    gtk_widget_add_css_class(clearButton_, "ostrel-downloads-clear");
    gtk_widget_set_tooltip_text(clearButton_, "清除已完成的下载记录");
    gtk_widget_set_halign(clearButton_, GTK_ALIGN_END);
    gtk_widget_set_valign(clearButton_, GTK_ALIGN_CENTER);
    g_signal_connect_swapped(clearButton_, "clicked",
                             G_CALLBACK(+[](DownloadsPopoverView* self) { self->manager_.clearCompletedDownloads(); }),
                             this);
    gtk_overlay_add_overlay(GTK_OVERLAY(header), clearButton_);
    gtk_box_append(GTK_BOX(root_), header);

    stack_ = gtk_stack_new();
    empty_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_valign(empty_, GTK_ALIGN_CENTER);
    GtkWidget* emptyIcon = themeIconImage(iconFor("arrow.down.circle"), 30);
    gtk_widget_add_css_class(emptyIcon, "ostrel-downloads-empty-icon");
    GtkWidget* emptyText = gtk_label_new("暂无下载记录");
    gtk_widget_add_css_class(emptyText, "dim-label");
    gtk_widget_add_css_class(emptyText, "ostrel-downloads-empty-text");
    gtk_box_append(GTK_BOX(empty_), emptyIcon);
    gtk_box_append(GTK_BOX(empty_), emptyText);
    gtk_stack_add_named(GTK_STACK(stack_), empty_, "empty");
    scroller_ = gtk_scrolled_window_new();
    // No horizontal scrolling: long names are shortened in the middle, and only the height can
    // overflow.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    listBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(listBox_, 4);
    gtk_widget_set_margin_bottom(listBox_, 4);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), listBox_);
    gtk_stack_add_named(GTK_STACK(stack_), scroller_, "list");
    gtk_box_append(GTK_BOX(root_), stack_);

    connections_.emplace_back(manager_.items.observe([this](const auto&) { refresh(); }));
    // Must exist before the first check can start, as each check's task is tied to it.
    fileChecks_ = g_cancellable_new();
    // A file deleted behind the browser's back is found when the panel is next shown.
    g_signal_connect_swapped(root_, "map", G_CALLBACK(+[](DownloadsPopoverView* self) { self->checkFiles(); }), this);
    // Shows the downloads that are already in the manager.
    refresh();
}

// Everything that could call back is stopped before the rows are released: the observer, the file
// checks, then the two timers.
DownloadsPopoverView::~DownloadsPopoverView() {
    connections_.clear();
    // A check may still be running on its thread. Its task keeps the cancellable alive, and its
    // callback sees the cancellation and leaves this object alone.
    g_cancellable_cancel(fileChecks_);
    g_object_unref(fileChecks_);
    if (pulseSource_) g_source_remove(pulseSource_);
    if (rebuildSource_) g_source_remove(rebuildSource_);
    for (auto& [id, row] : rows_) {
        // A popover parented by hand has to be taken off before its box is released.
        if (row->menu) gtk_widget_unparent(row->menu);
        g_object_unref(row->actions);
        g_object_unref(row->box);
    }
    g_object_unref(root_);
}

// A row is 37 pixels of content plus 8 of padding above and below, 53 in all, and its separator
// makes 54; the extra 8 are the list's two margins. One row gives 62, raised to 120; five give
// 278; eight give 440, cut to 420, and the list scrolls. An empty list gets 160 for its
// placeholder.
int DownloadsPopoverView::listHeight(size_t n) {
    if (n == 0) return 160;
    return static_cast<int>(std::min<size_t>(420, std::max<size_t>(120, 54 * n + 8)));
}

// Follows order_, because rows_ is a map sorted by id and does not know the order on screen.
std::vector<std::string> DownloadsPopoverView::shownFilenames() const {
    std::vector<std::string> names;
    for (const auto& id : order_) names.push_back(rows_.at(id)->item.filename);
    return names;
}

void DownloadsPopoverView::refresh() {
    const auto& items = manager_.items.get();
    gtk_widget_set_visible(clearButton_, manager_.hasClearableItems());
    gtk_widget_set_size_request(stack_, -1, listHeight(items.size()));
    gtk_stack_set_visible_child(GTK_STACK(stack_), items.empty() ? empty_ : scroller_);
    std::vector<std::string> ids;
    for (const auto& d : items) ids.push_back(d.id);
    // Comparing the id lists catches additions, removals and a changed order at once.
    if (ids != order_) {
        // A row's own menu or button may have caused this: its widgets go on a later turn, not while
        // their handler still runs.
        if (order_.empty() || !acting_) {
            // Rebuilding now makes a waiting rebuild pointless, so it is cancelled.
            if (rebuildSource_) g_source_remove(rebuildSource_);
            rebuildSource_ = 0;
            rebuildRows(items);
        } else if (!rebuildSource_) {
            // Only one rebuild waits at a time. It reads the manager's list when it runs, so
            // changes made in between are included. It also repeats the pulse and file steps, as
            // the new rows did not exist when refresh() did them.
            rebuildSource_ = g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* view = static_cast<DownloadsPopoverView*>(self);
                    view->rebuildSource_ = 0;
                    view->rebuildRows(view->manager_.items.get());
                    view->updatePulse();
                    if (view->filesChanged_) view->checkFiles();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
    } else {
        for (const auto& d : items) {
            // at() finds every id here: order_ equals the new list, and rebuildRows() fills order_
            // and rows_ together.
            Row& row = *rows_.at(d.id);
            if (!(row.item == d)) row.update(d);
        }
    }
    updatePulse();
    if (filesChanged_) checkFiles();
}

// Lays the list out again while reusing rows. Going from a, b to c, a builds c, keeps a with its
// widgets and file state, and releases b. Emptying the box first does not destroy kept rows,
// because each holds its own reference to its widgets.
void DownloadsPopoverView::rebuildRows(const std::vector<DownloadItem>& items) {
    while (GtkWidget* child = gtk_widget_get_first_child(listBox_)) gtk_box_remove(GTK_BOX(listBox_), child);
    std::map<std::string, std::unique_ptr<Row>> kept;
    order_.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& d = items[i];
        std::unique_ptr<Row> row;
        // Moving the row out leaves a null entry in rows_, which the cleanup loop reads as "still
        // in use".
        if (auto it = rows_.find(d.id); it != rows_.end()) row = std::move(it->second);
        if (!row) {
            row = std::make_unique<Row>();
            row->owner = this;
            row->build();
            // Turns the floating reference into ours, so the box survives being taken out of the
            // list in later rebuilds.
            g_object_ref_sink(row->box);
            row->update(d);
        } else if (!(row->item == d)) {
            row->update(d);
        }
        gtk_box_append(GTK_BOX(listBox_), row->box);
        // Separators stand between rows only, none after the last. They are not kept but made
        // afresh with each rebuild.
        if (i + 1 < items.size()) {
            GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            gtk_widget_add_css_class(separator, "ostrel-download-separator");
            gtk_box_append(GTK_BOX(listBox_), separator);
        }
        order_.push_back(d.id);
        kept[d.id] = std::move(row);
    }
    // What is left here belongs to downloads no longer in the list.
    for (auto& [id, row] : rows_) {
        if (!row) continue;
        if (row->menu) gtk_widget_unparent(row->menu);
        g_object_unref(row->actions);
        g_object_unref(row->box);
    }
    rows_ = std::move(kept);
}

// A question to the disk and its answer. It holds copies of the items, so the worker thread never
// touches rows or widgets; missing gets one entry per item, in the same order.
struct DownloadsPopoverView::FileCheck {
    unsigned generation = 0;
    std::vector<DownloadItem> items;
    std::vector<char> missing;
};

// Asks in the background which finished files are gone, so that a slow disk can't stall the
// interface. It needs the main thread, since it reads widgets and rows.
void DownloadsPopoverView::checkFiles() {
    // Cleared even when the panel is hidden: the "map" handler checks all rows anyway once it is
    // shown.
    filesChanged_ = false;
    if (!gtk_widget_get_mapped(root_)) return;  // asked again when the panel is shown
    // Each new question takes the next number, which makes the answers to earlier ones outdated,
    // even if this one turns out to have nothing to check.
    auto* check = new FileCheck{++fileCheckGeneration_, {}, {}};
    for (const auto& [id, row] : rows_) {
        if (row->item.state == DownloadState::completed && !row->item.destinationPath.empty())
            check->items.push_back(row->item);
    }
    if (check->items.empty()) {
        delete check;
        return;
    }
    GTask* task = g_task_new(
        nullptr, fileChecks_,
        +[](GObject*, GAsyncResult* result, gpointer self) {
            // The view may be gone: the task's cancellable says so before the pointer is used.
            GTask* done = G_TASK(result);
            if (g_cancellable_is_cancelled(g_task_get_cancellable(done))) return;
            static_cast<DownloadsPopoverView*>(self)->applyFileCheck(
                *static_cast<FileCheck*>(g_task_get_task_data(done)));
        },
        this);
    // From here the task owns the check and deletes it when the task itself is released.
    g_task_set_task_data(
        task, check, +[](gpointer c) { delete static_cast<FileCheck*>(c); });
    g_task_run_in_thread(
        task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
            auto* c = static_cast<FileCheck*>(data);
            // Runs on a worker thread and works on the task's own data only.
            for (const auto& item : c->items) c->missing.push_back(!item.fileExistsOnDisk());
            g_task_return_boolean(t, TRUE);
        });
    // The running task keeps itself alive until its callback has been called.
    g_object_unref(task);
}

// Runs back on the main thread and changes only what depends on the file: the status text and the
// "open" action, which an open menu follows.
void DownloadsPopoverView::applyFileCheck(const FileCheck& check) {
    if (check.generation != fileCheckGeneration_) return;  // a later question is on its way
    for (size_t i = 0; i < check.items.size(); ++i) {
        auto it = rows_.find(check.items[i].id);
        // The download was removed from the list while the check ran.
        if (it == rows_.end()) continue;
        Row& row = *it->second;
        bool missing = check.missing[i];
        // A different path means the answer is about another file, and an unchanged result needs
        // no redraw.
        if (row.item.destinationPath != check.items[i].destinationPath || row.fileMissing == missing) continue;
        row.fileMissing = missing;
        gtk_label_set_text(GTK_LABEL(row.status), subtitleText(row.item, missing).c_str());
        g_simple_action_set_enabled(G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(row.actions), "open")),
                                    !missing);
    }
}

// Runs one timer for all rows, only while some download needs it. It must be called again whenever
// states or rows change, as refresh() does.
void DownloadsPopoverView::updatePulse() {
    // A running download of unknown size shows a moving bar.
    bool any = std::any_of(rows_.begin(), rows_.end(), [](const auto& r) {
        return r.second->item.state == DownloadState::downloading && !r.second->item.progress();
    });
    if (any && !pulseSource_) {
        pulseSource_ = g_timeout_add(
            120,
            [](gpointer self) -> gboolean {
                auto* view = static_cast<DownloadsPopoverView*>(self);
                // Stays scheduled while the panel is hidden but does no work, so the movement
                // resumes when it is shown.
                if (!gtk_widget_get_mapped(view->root_)) return G_SOURCE_CONTINUE;
                for (auto& [id, row] : view->rows_) {
                    if (row->item.state == DownloadState::downloading && !row->item.progress())
                        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(row->bar));
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    } else if (!any && pulseSource_) {
        g_source_remove(pulseSource_);
        // Zero means no timer is running, which lets the next call start one.
        pulseSource_ = 0;
    }
}

}  // namespace ostrel::ui
