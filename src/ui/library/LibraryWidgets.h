#pragma once
// Small builders shared by the bookmark manager and the library popover.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/LibraryRecords.h"
#include "ui/library/DrawnRowParts.h"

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
// Calls f with the folder (or none) each time another is picked in a folder drop-down.
void onFolderPicked(GtkWidget* dropDown, std::vector<BookmarkFolder> folders,
                    std::function<void(const std::optional<std::string>&)> f);
void clearBox(GtkWidget* box);
// True when the widget last showed what `key` describes; otherwise the key is kept for next time.
// A rebuild that would make the same widgets again is skipped with it.
bool showsAlready(GtkWidget* w, std::string key);
// What a folder's widgets show and their actions use, as one string for showsAlready.
std::string folderKey(const BookmarkFolder& f);
// Realizes root and every shown widget under it. Some restyle themselves as they realize (a
// scrolled window's scrollbars become overlay indicators, which the theme animates); done ahead,
// the change is over before the first frame instead of animating through the first ones.
void realizeShown(GtkWidget* root);
// Draws the text of every shown label and row text under root once, off screen, and loads its
// icons, so the first frame that shows them finds their glyphs rendered and pictures loaded.
void renderAhead(GtkWidget* root);
// The width and height a widget asks for, hidden or not: gtk_widget_measure answers nothing for a
// hidden widget, so this asks the widget's class itself.
std::pair<int, int> naturalSize(GtkWidget* w);
// Runs the steps one per idle turn at low priority, stopping early when one returns false, so
// work done ahead of need never holds the main thread for long. *source holds the idle source
// while it runs (0 after), for the owner to remove if it goes first.
void runAtIdle(std::vector<std::function<bool()>> steps, unsigned* source);
// The same margin left and right, and the same top and bottom.
void setMargins(GtkWidget* w, int horizontal, int vertical);
// A modal question; the callback gets the index of the chosen button, or -1 when dismissed.
void ask(GtkWindow* parent, const std::string& title, const std::string& message,
         const std::vector<std::pair<std::string, bool>>& buttons, std::function<void(int)> done);
std::string entryText(GtkWidget* entry);
// A toggle button with that icon that opens the popover under it and shows whether it is open. It
// takes the popover as its own; the popover is placed again only when the button moves or resizes,
// or the popover's size changes. Pressed, it calls `open` where one is given, to open the popover.
GtkWidget* popoverButton(const char* icon, GtkWidget* popover, std::function<void()> open = {});
// The toggle button inside it.
GtkWidget* popoverButtonToggle(GtkWidget* anchor);
// Lets go of the popover, which is destroyed unless held elsewhere; the button stays, closed.
void dropPopover(GtkWidget* anchor);
// A text field holding text, with its placeholder.
GtkWidget* textEntry(const char* placeholder, const std::string& text);
// A text field over field, which follows every edit; field must outlive the entry.
GtkWidget* boundEntry(const char* placeholder, std::string& field);

void installLibraryCSS();

}  // namespace ostrel::ui::library
