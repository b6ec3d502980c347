/*
 * Builds widget trees that work on state the calling view keeps. The edit form is laid over a
 * BookmarkEdit passed by reference, so typing, picking a folder and ticking the pin change that
 * struct directly, and the buttons just run the view's callbacks. The name bar keeps no such
 * struct: it reads its entry when something happens and passes the text to the callbacks. The
 * look, or the presence of an icon, decides how the same pieces are arranged.
 */
#include "ui/library/LibraryForms.h"

#include "core/library/LibraryText.h"
#include "ui/library/LibraryWidgets.h"

namespace ostrel::ui::library {

namespace {

// Once the widget is on screen: taken at once, the focus would go before the view settles.
void focusWhenShown(GtkWidget* w) {
    // The idle call holds its own reference, so the widget still exists if its form is taken down
    // before the call runs. The root check then skips the focus for a widget no longer in a
    // window, and the reference is dropped either way.
    g_idle_add_once(
        [](gpointer e) {
            if (gtk_widget_get_root(GTK_WIDGET(e))) gtk_widget_grab_focus(GTK_WIDGET(e));
            g_object_unref(e);
        },
        g_object_ref(w));
}

GtkWidget* pinCheck(BookmarkEdit& edit, const BookmarkEditLook& look) {
    GtkWidget* pin = gtk_check_button_new_with_label(look.pinLabel);
    if (!look.wide) gtk_widget_add_css_class(pin, "library-secondary");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pin), edit.pin);
    // A chosen folder hides the check but leaves edit.pin as it was. With the pin ticked, picking
    // a folder makes pinned() false, and going back to no folder shows the check still ticked.
    gtk_widget_set_visible(pin, !edit.folderID);
    g_signal_connect(pin, "toggled",
                     G_CALLBACK(+[](GtkCheckButton* c, BookmarkEdit* e) { e->pin = gtk_check_button_get_active(c); }),
                     &edit);
    return pin;
}

// The folder picker, the pin and the buttons, in one row.
GtkWidget* editButtons(BookmarkEdit& edit, const std::vector<BookmarkFolder>& folders, const BookmarkEditLook& look,
                       BookmarkEditActions actions) {
    GtkWidget* row = hbox(look.wide ? 14 : 8);
    gtk_box_append(GTK_BOX(row), label(look.folderLabel, "library-secondary"));
    GtkWidget* picker = folderDropDown(folders, look.noFolderTitle, edit.folderID);
    gtk_widget_set_size_request(picker, look.pickerWidth, -1);
    gtk_box_append(GTK_BOX(row), picker);
    GtkWidget* pin = pinCheck(edit, look);
    gtk_box_append(GTK_BOX(row), pin);
    // A folder id that names no folder stays chosen until another is picked.
    onFolderPicked(picker, folders, [&edit, pin](const std::optional<std::string>& folderID) {
        edit.folderID = folderID;
        gtk_widget_set_visible(pin, !folderID);
    });
    gtk_box_append(GTK_BOX(row), spacer());
    if (actions.remove) {
        GtkWidget* del = button(nullptr, "删除", std::move(actions.remove));
        gtk_widget_add_css_class(del, "destructive-action");
        gtk_box_append(GTK_BOX(row), del);
    }
    gtk_box_append(GTK_BOX(row), button(nullptr, "取消", std::move(actions.cancel)));
    GtkWidget* save = button(nullptr, look.saveTitle, std::move(actions.save));
    gtk_widget_add_css_class(save, "suggested-action");
    gtk_box_append(GTK_BOX(row), save);
    return row;
}

}  // namespace

BookmarkEditLook BookmarkEditLook::popover() {
    return {false, "分组:", "未分组 (主页)", 145, "主页显示", "保存", true};
}

BookmarkEditLook BookmarkEditLook::manager() {
    return {true, "所属分组：", "未分组 (根目录)", 180, "显示在主页个人收藏", "保存修改", false};
}

GtkWidget* bookmarkEditForm(BookmarkEdit& edit, const std::vector<BookmarkFolder>& folders,
                            const BookmarkEditLook& look, BookmarkEditActions actions) {
    GtkWidget* box = vbox(look.wide ? 10 : 8);
    gtk_widget_add_css_class(box, look.wide ? "library-card" : "library-editor");  // padded inside its shade
    GtkWidget* title = boundEntry("书签名称", edit.title);
    GtkWidget* url = boundEntry("网址 URL", edit.url);
    GtkWidget* fields = box;
    // In the wide look the two entries go into a row of their own that gives them equal widths.
    // Otherwise fields is the outer box itself, so they stack above the buttons.
    if (look.wide) {
        fields = hbox(10);
        gtk_box_set_homogeneous(GTK_BOX(fields), TRUE);
        gtk_box_append(GTK_BOX(box), fields);
    }
    gtk_box_append(GTK_BOX(fields), title);
    gtk_box_append(GTK_BOX(fields), url);
    gtk_box_append(GTK_BOX(box), editButtons(edit, folders, look, std::move(actions)));
    // From a row's pencil the focus would be left on a button that is gone.
    if (look.takesFocus) focusWhenShown(title);
    return box;
}

GtkWidget* folderNameBar(FolderNameBar bar) {
    // The icon alone chooses the layout. With one, buttons is the same horizontal box as the
    // entry's; without one, it is a second row under the entry, pushed to the right by the spacer.
    const bool inline_ = bar.icon != nullptr;
    GtkWidget* box = inline_ ? hbox(8) : vbox(6);
    if (inline_) gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(bar.icon));
    GtkWidget* entry = textEntry(bar.placeholder, bar.text);
    gtk_box_append(GTK_BOX(box), entry);
    GtkWidget* buttons = box;
    if (inline_) {
        gtk_widget_set_hexpand(entry, TRUE);
    } else {
        buttons = hbox(6);
        gtk_box_append(GTK_BOX(buttons), spacer());
        gtk_box_append(GTK_BOX(box), buttons);
    }
    gtk_box_append(GTK_BOX(buttons), button(nullptr, "取消", std::move(bar.cancel)));
    // The button and the Enter key each get a copy of this closure, and it reads the entry when it
    // runs, so both pass on the text as it is then.
    auto commit = [entry, f = std::move(bar.commit)] { f(entryText(entry)); };
    GtkWidget* ok = button(nullptr, bar.okTitle, commit);
    gtk_widget_add_css_class(ok, "suggested-action");
    // Changes are reported from the first edit on, so the starting state is set here: a new folder
    // with an empty name begins with OK greyed out.
    if (bar.requiresName) gtk_widget_set_sensitive(ok, !librarytext::isBlank(bar.text));
    onChanged(entry, [entry, ok, requiresName = bar.requiresName, edited = std::move(bar.edited)] {
        // One reading of the text serves both the view's callback and the OK button, so they agree
        // on what was typed.
        const std::string text = entryText(entry);
        if (edited) edited(text);
        if (requiresName) gtk_widget_set_sensitive(ok, !librarytext::isBlank(text));
    });
    onActivate(entry, commit);
    gtk_box_append(GTK_BOX(buttons), ok);
    if (bar.takesFocus) focusWhenShown(entry);
    return box;
}

}  // namespace ostrel::ui::library
