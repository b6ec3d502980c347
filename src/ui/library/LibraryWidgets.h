#pragma once
// Small builders shared by the bookmark manager and the library popover.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/LibraryRecords.h"

namespace ostrel::ui::library {

GtkWidget* hbox(int spacing);
GtkWidget* vbox(int spacing);
// Takes the free width of a row.
GtkWidget* spacer();
GtkWidget* label(const std::string& text, const char* cssClass = nullptr);
// A button with an optional icon and text; the callback runs on click.
GtkWidget* button(const char* icon, const std::string& text, std::function<void()> onClick,
                  const char* tooltip = nullptr);
void setOnClick(GtkWidget* button, std::function<void()> onClick);
void onActivate(GtkWidget* entry, std::function<void()> f);
void onChanged(GtkWidget* editable, std::function<void()> f);
// A left click on any widget.
void onPrimaryClick(GtkWidget* w, std::function<void()> f);
// A menu that pops up from a right click on the widget; items: label and action (empty label: separator).
struct MenuItem {
    std::string label;
    std::function<void()> action;
    bool enabled = true;
};
void attachContextMenu(GtkWidget* w, std::function<std::vector<MenuItem>()> items);
// A menu button listing the items in a popover.
GtkWidget* menuButton(const char* icon, const std::string& text, std::function<std::vector<MenuItem>()> items);
// The folder choices of the pickers: nil first, then each folder.
GtkWidget* folderDropDown(const std::vector<BookmarkFolder>& folders, const std::string& noneTitle,
                          const std::optional<std::string>& selected);
std::optional<std::string> dropDownFolder(GtkWidget* dropDown, const std::vector<BookmarkFolder>& folders);
// A 22 (or 16) point letter tile in the bookmark's colour.
GtkWidget* letterTile(const BookmarkEntry& b, int size);
void clearBox(GtkWidget* box);
// A modal question; the callback gets the index of the chosen button, or -1 when dismissed.
void ask(GtkWindow* parent, const std::string& title, const std::string& message,
         const std::vector<std::pair<std::string, bool>>& buttons, std::function<void(int)> done);
std::string entryText(GtkWidget* entry);

// Fills a box a slice at a time, so a long list never holds the main thread for a whole frame: the
// first slice at once, the rest on idle turns of about 6 ms each. A new fill or clear replaces it.
class ChunkedFiller {
public:
    ChunkedFiller() = default;
    ~ChunkedFiller() { cancel(); }
    ChunkedFiller(const ChunkedFiller&) = delete;
    ChunkedFiller& operator=(const ChunkedFiller&) = delete;
    void fill(GtkWidget* box, std::vector<std::function<GtkWidget*()>> items);
    void cancel();
    bool busy() const { return source_ != 0; }

private:
    bool step();
    GtkWidget* box_ = nullptr;
    std::vector<std::function<GtkWidget*()>> items_;
    size_t next_ = 0;
    guint source_ = 0;
};
void installLibraryCSS();

}  // namespace ostrel::ui::library
