#pragma once
// Small builders shared by the bookmark manager and the library popover.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/LibraryRecords.h"

namespace ostrel::ui::library {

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
void installLibraryCSS();

}  // namespace ostrel::ui::library
