// The owner's password prompt in a real window: Escape answers as its cancel button does.
#include "integration/support/MainLoop.h"
#include "platform/gtk/PamOwnerAuthenticator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

// Last: the X headers define names the others use.
#include <gdk/x11/gdkx.h>

using namespace ostrel;

// Opens the owner prompt, finds its window among GTK's toplevels and sends it a key press through
// the X server with xdotool, then turns the main loop until the callback reports failure.
TEST(OwnerDialog, EscapeCancelsThePrompt) {
    gtk::PamOwnerAuthenticator authenticator;
    std::optional<OwnerAuthenticator::Outcome> answer;
    authenticator.evaluate("验证以查看已保存的密码", [&](OwnerAuthenticator::Outcome o) { answer = o; });
    // evaluate can answer before it returns; with cannotEvaluate there is no window to wait for.
    if (answer == OwnerAuthenticator::Outcome::cannotEvaluate) GTEST_SKIP() << "no PAM service to ask here";
    GtkWindow* prompt = nullptr;
    ASSERT_TRUE(itest::runUntil(
        [&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                auto* w = GTK_WINDOW(g_list_model_get_item(toplevels, i));
                // g_list_model_get_item returns a new reference; the toplevel list still holds the
                // window after this one is dropped.
                g_object_unref(w);
                if (gtk_widget_get_mapped(GTK_WIDGET(w))) prompt = w;
            }
            return prompt != nullptr;
        },
        10));
    itest::runUntil([] { return false; }, 0.3);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(prompt));
    ASSERT_TRUE(surface && GDK_IS_X11_SURFACE(surface));
    std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid + " key Escape").c_str()), 0);
    EXPECT_TRUE(itest::runUntil([&] { return answer.has_value(); }, 5)) << "Escape left the prompt open";
    // Success as the fallback makes a missing answer fail here as well.
    EXPECT_EQ(answer.value_or(OwnerAuthenticator::Outcome::success), OwnerAuthenticator::Outcome::failure);
}
