#pragma once
// The two forms the library popover and the bookmark manager share: a bookmark's edit form and the
// bar that names a folder (new or renamed). Each view gives its look and what its buttons do.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/LibraryRecords.h"

namespace ostrel::ui::library {

// What an open edit form holds. It lives with the view, not the form: a row can be built again
// under an editor without losing what was typed.
struct BookmarkEdit {
    std::string title, url;
    std::optional<std::string> folderID;
    bool pin = false;

    static BookmarkEdit of(const BookmarkEntry& b) { return {b.title, b.url, b.folderID, b.isPinnedToStartPage}; }
    // What saving writes: a chosen folder always unpins.
    bool pinned() const { return folderID ? false : pin; }
};

struct BookmarkEditLook {
    bool wide;  // title and address side by side, in a card; else one over the other
    const char* folderLabel;
    const char* noFolderTitle;
    int pickerWidth;
    const char* pinLabel;
    const char* saveTitle;
    bool takesFocus;  // the title field takes the focus once shown

    static BookmarkEditLook popover();
    static BookmarkEditLook manager();
};

struct BookmarkEditActions {
    std::function<void()> save, cancel;
    std::function<void()> remove;  // none: no delete button
};

// The form over `edit`, which must outlive it; the folder picker lists `folders`.
GtkWidget* bookmarkEditForm(BookmarkEdit& edit, const std::vector<BookmarkFolder>& folders,
                            const BookmarkEditLook& look, BookmarkEditActions actions);

struct FolderNameBar {
    const char* icon = nullptr;  // before the field; none: the field over the buttons
    const char* placeholder = "";
    std::string text;
    const char* okTitle = "";
    bool requiresName = true;  // the OK button waits for a name that is not blank
    bool takesFocus = true;
    std::function<void(const std::string&)> edited;  // each edit; may be empty
    std::function<void(const std::string&)> commit;  // OK or Enter, with what the field holds
    std::function<void()> cancel;
};

GtkWidget* folderNameBar(FolderNameBar bar);

}  // namespace ostrel::ui::library
