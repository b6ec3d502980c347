#pragma once
// What the library popover's files share: its reusable row and a few small builders. Only the
// popover's own files include it.
#include "ui/library/LibraryPopover.h"

namespace ostrel::ui {

// What one reusable row holds: the kind it was built for, its widgets and what it shows now.
struct LibraryPopover::Row {
    int kind = -1;  // the Item::Kind it was built as; -1: nothing reusable
    std::string key;
    BookmarkEntry bookmark;
    HistoryEntry history;
    BookmarkFolder folder;
    std::optional<bool> collapsed;
    unsigned editing = 0;  // the editing it shows an editor for (LibraryPopover::editing_)
    GtkWidget *outer = nullptr, *tile = nullptr, *text = nullptr, *divider = nullptr;
    GtkWidget *expander = nullptr, *openAll = nullptr;  // a folder header's
};

namespace popoverparts {

// The row kind of the bookmark being edited.
inline constexpr int kEditorKind = 100;

GtkWidget* flatIcon(const char* icon, const char* tip, std::function<void()> f);
inline void padded(GtkWidget* w, int h, int v) { library::setMargins(w, h, v); }
// A row's text with an icon or tile before it and its buttons after: the row, with the text kept in
// r->text.
GtkWidget* rowWithText(LibraryPopover::Row* r, GtkWidget* lead, int vertical);

}  // namespace popoverparts

}  // namespace ostrel::ui
