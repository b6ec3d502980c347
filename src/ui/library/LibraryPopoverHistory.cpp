/*
 * Narrows the visits to the search and describes each as an Item in items_, which fillHistoryRow()
 * later puts into a reusable row. The row's callbacks read the visit it holds when they run; the
 * context menu copies it, so its actions keep to the visit it was opened on.
 */
#include "ui/library/LibraryPopover.h"
#include "ui/library/LibraryPopoverParts.h"
#include "ui/library/LibraryWidgets.h"

// The popover's history tab: the visits, newest first, narrowed by the search.
namespace ostrel::ui {

using namespace library;
using namespace popoverparts;
namespace lv = libraryview;

std::vector<MenuItem> LibraryPopover::historyMenu(const HistoryEntry& entry) {
    std::vector<MenuItem> items = openItems(entry.url);
    // Saved without a folder and with the flag the add form also passes when no folder is picked.
    items.push_back(
        {"收藏到书签", [this, entry] { host_.addBookmark(entry.url, entry.displayTitle(), std::nullopt, true); }});
    items.push_back(
        {"拷贝链接", [this, entry] { gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str()); }});
    items.push_back({"", {}});
    items.push_back({"删除此记录", [this, entry] { lists_.removeHistoryItem(entry.id); }});
    return items;
}

// Made once per row and filled again for each visit it shows: its actions read the row's visit.
GtkWidget* LibraryPopover::historyRow(Row* r) {
    // The icon is the same for every visit, so refilling a row changes only its text.
    GtkWidget* row = rowWithText(r, gtk_image_new_from_icon_name("web-browser-symbolic"), 8);
    gtk_box_append(GTK_BOX(row), flatIcon("user-trash-symbolic", "删除此记录",
                                          [this, r] { lists_.removeHistoryItem(r->history.id); }));
    onPrimaryClick(r->text, [this, r] {
        host_.openInActiveTab(r->history.url);
        close();
    });
    attachContextMenu(row, [this, r] { return historyMenu(r->history); });
    return row;
}

void LibraryPopover::fillHistoryRow(Row* r, const Item& item) {
    r->history = item.history;
    setRowText(r->text, {item.history.displayTitle(),
                         item.history.url,
                         {},
                         lv::formattedTime(item.history.visitedAt, Scheduler::main().wallNow())});
}

// Only appends, so the caller must have emptied items_ and emptyBox_. With no visits to show, just
// the empty state is added.
void LibraryPopover::fillHistory() {
    const auto shown = lv::filteredHistory(lists_.history.get(), state_.search);
    if (shown.empty()) {
        const bool searching = !state_.search.empty();
        gtk_box_append(GTK_BOX(emptyBox_),
                       emptyState("document-open-recent-symbolic", searching ? "未找到匹配历史记录" : "暂无浏览历史",
                                  searching ? "尝试更换搜索关键词" : "正常浏览的网页会自动在此按时间倒序记录"));
        return;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        // The last visit has no divider: of two rows only the first gets one.
        Item item{Item::Kind::history, {}, 0, false, {}, false, i + 1 < shown.size(), shown[i]};
        items_.push_back(std::move(item));
    }
}

}  // namespace ostrel::ui
