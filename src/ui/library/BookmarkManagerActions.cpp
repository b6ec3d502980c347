/*
 * Lets the user add a bookmark by hand and move, open or delete the selected ones together.
 * Opening the form fills its fields and makes the folder picker anew before it is shown; saving
 * checks the address, hands it to the host and closes the form only on success. The batch actions
 * work out their targets from the selection and the bookmarks on display, and do nothing when
 * there are none. Moving and deleting compare the list before and after to get the number for the
 * banner, then clear the selection and refresh.
 */
#include <array>

#include "core/library/LibraryText.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryWidgets.h"

// The manager's add form and its batch actions.
namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;

// Above the list: the title and address (the current page's offered), the folder and the pin.
GtkWidget* BookmarkManagerWindow::buildAddForm() {
    addCard_ = vbox(10);
    gtk_widget_add_css_class(addCard_, "library-card");
    GtkWidget* a1 = hbox(6);
    gtk_box_append(GTK_BOX(a1), gtk_image_new_from_icon_name("list-add-symbolic"));
    gtk_box_append(GTK_BOX(a1), label("新建书签", "heading"));
    gtk_box_append(GTK_BOX(a1), spacer());
    // The tab is looked up at each click, so the button follows the page shown at that moment.
    // With no tab, or on the home page, the fields keep what was typed.
    addFromTab_ = button(nullptr, "填入当前浏览页", [this] {
        if (auto tab = host_.activeTab(); tab && !tab->isHome()) {
            gtk_editable_set_text(GTK_EDITABLE(addTitle_), tab->displayTitle().c_str());
            gtk_editable_set_text(GTK_EDITABLE(addURL_), tab->url.c_str());
        }
    });
    gtk_box_append(GTK_BOX(a1), addFromTab_);
    gtk_box_append(GTK_BOX(addCard_), a1);
    GtkWidget* a2 = hbox(10);
    gtk_box_set_homogeneous(GTK_BOX(a2), TRUE);
    addTitle_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(addTitle_), "书签名称 (例如：GitHub)");
    addURL_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(addURL_), "网址 URL (例如：https://github.com)");
    // Uses the save button and the error label, which are created further down, so the address
    // must not be changed until the whole form is built. An old error disappears with the first
    // edit.
    onChanged(addURL_, [this] {
        gtk_widget_set_sensitive(addSave_, !librarytext::isBlank(entryText(addURL_)));
        gtk_widget_set_visible(addError_, FALSE);
    });
    gtk_box_append(GTK_BOX(a2), addTitle_);
    gtk_box_append(GTK_BOX(a2), addURL_);
    gtk_box_append(GTK_BOX(addCard_), a2);
    gtk_box_append(GTK_BOX(addCard_), buildAddButtons());
    addError_ = label("", "library-error");
    gtk_box_append(GTK_BOX(addCard_), addError_);
    return addCard_;
}

GtkWidget* BookmarkManagerWindow::buildAddButtons() {
    GtkWidget* a3 = hbox(14);
    gtk_box_append(GTK_BOX(a3), label("所属分组：", "library-secondary"));
    // A placeholder with the root entry alone, replaced each time the form opens. The list must
    // end in a null pointer, and GTK copies the strings, so the temporary array may go after the
    // call.
    addFolder_ = gtk_drop_down_new_from_strings(std::array<const char*, 2>{"未分组 (根目录)", nullptr}.data());
    gtk_widget_set_size_request(addFolder_, 180, -1);
    gtk_box_append(GTK_BOX(a3), addFolder_);
    addPinCheck_ = gtk_check_button_new_with_label("显示在主页个人收藏");
    gtk_box_append(GTK_BOX(a3), addPinCheck_);
    gtk_box_append(GTK_BOX(a3), spacer());
    gtk_box_append(GTK_BOX(a3), button(nullptr, "取消", [this] {
                       state_.adding = false;
                       gtk_widget_set_visible(addCard_, FALSE);
                   }));
    addSave_ = button(nullptr, "保存书签", [this] { commitAdd(); });
    gtk_widget_add_css_class(addSave_, "suggested-action");
    gtk_box_append(GTK_BOX(a3), addSave_);
    return a3;
}

// The add form's folder picker, made again for the folders there are now and the folder chosen.
void BookmarkManagerWindow::replaceAddFolderPicker() {
    // Kept together with the picker: saving turns the chosen position back into a folder through
    // this list, so it must be the one the picker was built from.
    addFolders_ = lists_.bookmarkFolders.get();
    GtkWidget* parent = gtk_widget_get_parent(addFolder_);
    GtkWidget* fresh = folderDropDown(addFolders_, "未分组 (根目录)", state_.addFolderID);
    gtk_widget_set_size_request(fresh, 180, -1);
    // The new picker goes in behind the old one before that is removed, which keeps its place
    // between the caption and the pin box.
    gtk_box_insert_child_after(GTK_BOX(parent), fresh, addFolder_);
    gtk_box_remove(GTK_BOX(parent), addFolder_);
    addFolder_ = fresh;
    onFolderPicked(addFolder_, addFolders_, [this](const std::optional<std::string>& picked) {
        state_.addFolderID = picked;
        gtk_widget_set_visible(addPinCheck_, !picked);
    });
    gtk_widget_set_visible(addPinCheck_, !state_.addFolderID);
}

void BookmarkManagerWindow::openAddForm(const std::optional<std::string>& folderID) {
    state_.addFolderID = folderID;
    // Opened for the root, the pin box starts ticked; opened for a folder, it starts unticked and
    // is hidden by the picker code.
    state_.addPin = !folderID;
    auto tab = host_.activeTab();
    const bool fromPage = tab && !tab->isHome();
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), fromPage ? tab->displayTitle().c_str() : "");
    gtk_editable_set_text(GTK_EDITABLE(addURL_), fromPage ? tab->url.c_str() : "");
    gtk_widget_set_visible(addFromTab_, tab && !tab->isHome());
    replaceAddFolderPicker();
    gtk_check_button_set_active(GTK_CHECK_BUTTON(addPinCheck_), state_.addPin);
    // Set directly as well, since the change handler need not run when the text stays the same,
    // for example empty both before and after.
    gtk_widget_set_sensitive(addSave_, !librarytext::isBlank(entryText(addURL_)));
    gtk_widget_set_visible(addError_, FALSE);
    state_.adding = true;
    gtk_widget_set_visible(addCard_, TRUE);
    // Comes after the card is shown, because GTK does not give focus to a hidden widget.
    gtk_widget_grab_focus(addURL_);
}

void BookmarkManagerWindow::commitAdd() {
    const std::string address = librarytext::trim(entryText(addURL_));
    if (address.empty()) return;
    // An address the library would not keep leaves the form open and says why.
    if (!lv::isBookmarkableAddress(address)) {
        gtk_label_set_text(GTK_LABEL(addError_), "此地址无法添加为书签，请输入网页地址");
        gtk_widget_set_visible(addError_, TRUE);
        return;
    }
    const auto folderID = dropDownFolder(addFolder_, addFolders_);
    // A folder overrides the pin box, which is then hidden but keeps its tick. Ticking it and then
    // choosing a folder therefore saves with pinned false.
    const bool pinned = folderID ? false : gtk_check_button_get_active(GTK_CHECK_BUTTON(addPinCheck_));
    // Asked before adding; afterwards the address would be found in either case and the banner
    // could not tell the two apart.
    const bool existed = lists_.isBookmarked(address);
    auto added = host_.addBookmark(address, entryText(addTitle_), folderID, pinned);
    if (!added) {
        gtk_label_set_text(GTK_LABEL(addError_), "此地址无法添加为书签，请输入网页地址");
        gtk_widget_set_visible(addError_, TRUE);
        return;
    }
    state_.adding = false;
    gtk_widget_set_visible(addCard_, FALSE);
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), "");
    // Clearing the address also runs its change handler, which disables the save button.
    gtk_editable_set_text(GTK_EDITABLE(addURL_), "");
    showBanner(existed ? "书签已存在，已更新并移到最前" : "已添加新书签");
}

void BookmarkManagerWindow::batchMove(const std::optional<std::string>& folderID) {
    const auto targets = lv::idsOf(lv::batchTargets(state_.selected, displayedBookmarks()));
    if (targets.empty()) return;
    const auto before = lists_.bookmarks.get();
    std::optional<std::string> name;
    if (folderID) name = lists_.folderName(folderID);
    lists_.moveBookmarks(targets, folderID);
    // Those already there count as moved too: the move still lands them in the chosen place.
    const size_t n = targets.size() - lv::removedCount(targets, before, lists_.bookmarks.get());
    state_.selected.clear();
    showBanner(lv::movedBanner(n, name));
    refresh();
}

void BookmarkManagerWindow::batchOpen() {
    const auto targets = lv::batchTargets(state_.selected, displayedBookmarks());
    if (targets.empty()) return;
    // Holds its own copy of the targets, since the answer to the question may come after the list
    // or the selection has changed.
    auto openAll = [this, targets] {
        for (const auto& b : targets) host_.openInNewTab(b.url);
        host_.setShowingBookmarkManager(false);
    };
    if (!lv::opensTooManyTabsToAskNot(targets.size())) {
        openAll();
        return;
    }
    ask(GTK_WINDOW(window_), "要打开 " + std::to_string(targets.size()) + " 个标签页吗？", "",
        {{"全部打开", false}, {"取消", false}}, [this, openAll](int choice) {
            // The choice is the button's position, so 0 opens the tabs. The window may have been
            // closed while the question was up, hence the check of open_.
            if (open_ && choice == 0) openAll();
        });
}

void BookmarkManagerWindow::batchDelete() {
    const auto targets = lv::idsOf(lv::batchTargets(state_.selected, displayedBookmarks()));
    if (targets.empty()) return;
    ask(GTK_WINDOW(window_), "删除选中的 " + std::to_string(targets.size()) + " 条书签？",
        "删除会同步到你登录的所有设备。", {{"删除", true}, {"取消", false}}, [this, targets](int choice) {
            if (!open_ || choice != 0) return;
            // Taken after the answer and not when asking, so bookmarks that went away in between
            // are not in the list the count starts from.
            const auto before = lists_.bookmarks.get();
            lists_.removeBookmarks(targets);
            const size_t n = lv::removedCount(targets, before, lists_.bookmarks.get());
            state_.selected.clear();
            showBanner(lv::deletedBanner(n));
            refresh();
        });
}

}  // namespace ostrel::ui
