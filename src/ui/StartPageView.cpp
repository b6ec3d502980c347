#include "ui/StartPageView.h"

#include "core/browser/BrowserSession.h"

namespace ostrel::ui {

GtkWidget* makeStartPageView(BrowserSession&) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<span size='xx-large' weight='bold'>Ostrel</span>");
    GtkWidget* hint = gtk_label_new("在上方地址栏输入网址或搜索内容");
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), hint);
    return box;
}

}  // namespace ostrel::ui
