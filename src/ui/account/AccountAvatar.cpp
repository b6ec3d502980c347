/*
 * Builds the account picture as a fixed-size box that its rounded style class and hidden overflow
 * clip to a circle. makeAccountAvatar reads the manager's state once and uses the first form that
 * applies: person symbol, decoded image, then initials. The widget observes nothing, so a caller
 * has to replace it when the account changes.
 */
#include "ui/account/AccountAvatar.h"

#include "ui/StyleSheet.h"

#include "core/account/AccountManager.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "ui/ThemeIcons.h"

#include <glib.h>

#include <string>

namespace ostrel::ui::account {

namespace {

// The static flag adds the styles with the first avatar only, however many are made later.
void installStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    addStyleSheet(
        ".ostrel-avatar { border-radius: 9999px; }"
        ".ostrel-avatar-initials { background-color: alpha(@theme_selected_bg_color, 0.2);"
        " color: @theme_selected_bg_color; font-weight: bold; }");
}

std::string initials(const AccountManager& manager) {
    const auto& user = manager.currentUser.get();
    if (!user) return "U";
    const std::string& name = user->displayName;
    if (name.empty()) return "";
    // Steps over one UTF-8 character, so a three-byte "李" is taken whole. Upper-casing can
    // lengthen it: "ß" gives "SS".
    const char* end = g_utf8_next_char(name.c_str());
    char* upper = g_utf8_strup(name.c_str(), end - name.c_str());
    std::string out = upper;
    g_free(upper);
    return out;
}

}  // namespace

GtkWidget* makeAccountAvatar(const AccountManager& manager, int size) {
    installStyles();
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(frame, size, size);
    gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(frame, GTK_ALIGN_CENTER);
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    gtk_widget_add_css_class(frame, "ostrel-avatar");

    if (!manager.isLoggedIn.get()) {
        GtkWidget* icon = themeIconImage("avatar-default-symbolic", size * 14 / 24);
        gtk_widget_set_size_request(icon, size, size);
        gtk_widget_add_css_class(icon, "dim-label");
        gtk_box_append(GTK_BOX(frame), icon);
        return frame;
    }
    if (const auto& image = manager.avatarImage.get()) {
        // If no texture can be made from the image, control falls through to the initials.
        if (GdkTexture* texture = gtk::PixbufImageDecoder::newTexture(*image)) {
            GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
            g_object_unref(texture);
            gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
            gtk_widget_set_size_request(picture, size, size);
            gtk_box_append(GTK_BOX(frame), picture);
            return frame;
        }
    }
    gtk_widget_add_css_class(frame, "ostrel-avatar-initials");
    GtkWidget* label = gtk_label_new(nullptr);
    // Pango counts sizes in 1024ths of a point: size 24 gives 11264, which is 11 points, and size
    // 64 gives 30037. Escaping keeps a name that starts with "<" from being read as markup.
    char* markup =
        g_markup_printf_escaped("<span size='%d'>%s</span>", size * 11 * PANGO_SCALE / 24, initials(manager).c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_widget_set_size_request(label, size, size);
    gtk_box_append(GTK_BOX(frame), label);
    return frame;
}

}  // namespace ostrel::ui::account
