// The owner's password dialog in a real window, its check answered here instead of by PAM: a wrong
// password is said so and the owner may try again or cancel; the answer comes once.
#include "integration/support/MainLoop.h"
#include "platform/gtk/PamOwnerAuthenticator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <security/pam_appl.h>

#include <atomic>
#include <optional>
#include <string>

using namespace ostrel;
using namespace ostrel::itest;
using Outcome = OwnerAuthenticator::Outcome;

namespace {

GtkWidget* named(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = named(c, name)) return found;
    return nullptr;
}

// The shown window that holds the password field, if any.
GtkWidget* dialog() {
    GListModel* all = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
        auto* w = GTK_WIDGET(g_list_model_get_item(all, i));
        g_object_unref(w);
        if (gtk_widget_get_visible(w) && named(w, "owner-password")) return w;
    }
    return nullptr;
}

GtkWidget* part(const char* name) { return dialog() ? named(dialog(), name) : nullptr; }

void tryPassword(const char* password) {
    ASSERT_NE(part("owner-password"), nullptr);
    gtk_editable_set_text(GTK_EDITABLE(part("owner-password")), password);
    g_signal_emit_by_name(part("owner-password-confirm"), "clicked");
}

// Waits until the dialog takes input again after a check.
bool readyAgain() {
    return runUntil([] {
        GtkWidget* confirm = part("owner-password-confirm");
        return confirm && gtk_widget_get_sensitive(confirm);
    });
}

}  // namespace

TEST(OwnerPasswordDialog, AWrongPasswordIsSaidAndTheOwnerTriesAgainOrCancels) {
    std::atomic<int> checks{0};
    std::atomic<int> status{PAM_AUTH_ERR};  // what a password other than "right" gets
    gtk::PamOwnerAuthenticator owner("login", [&](const std::string& user, const std::string& password) {
        ++checks;
        EXPECT_FALSE(user.empty());
        return password == "right" ? PAM_SUCCESS : status.load();
    });
    std::optional<Outcome> answer;
    int answers = 0;
    auto ask = [&] {
        answer.reset();
        answers = 0;
        owner.evaluate("Ostrel浏览器 需要验证您的身份以填充已保存的密码", [&](Outcome o) {
            answer = o;
            ++answers;
        });
        ASSERT_TRUE(runUntil([] { return dialog() != nullptr; }));
        EXPECT_FALSE(gtk_widget_get_visible(part("owner-password-message")));
    };

    // Wrong, then right: the dialog says so, stays, and answers once with success.
    ask();
    tryPassword("wrong");
    ASSERT_TRUE(readyAgain());
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(answer) << "no answer while the owner may try again";
    GtkWidget* message = part("owner-password-message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(message));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(message)), gtk::PamOwnerAuthenticator::wrongPasswordMessage);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(part("owner-password"))), "") << "the field forgets it";
    EXPECT_TRUE(gtk_widget_get_sensitive(part("owner-password-cancel")));
    tryPassword("right");
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, Outcome::success);
    EXPECT_TRUE(runUntil([] { return dialog() == nullptr; }));
    EXPECT_EQ(answers, 1);

    // Wrong, then cancel: a failure.
    ask();
    tryPassword("wrong");
    ASSERT_TRUE(readyAgain());
    g_signal_emit_by_name(part("owner-password-cancel"), "clicked");
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, Outcome::failure);
    EXPECT_TRUE(runUntil([] { return dialog() == nullptr; }));

    // PAM ending the tries, or unable to check at all, closes the dialog with that answer.
    for (auto [pam, outcome] :
         {std::pair{PAM_MAXTRIES, Outcome::failure}, std::pair{PAM_SYSTEM_ERR, Outcome::cannotEvaluate}}) {
        status = pam;
        ask();
        tryPassword("wrong");
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); })) << pam;
        EXPECT_EQ(*answer, outcome) << pam;
        EXPECT_TRUE(runUntil([] { return dialog() == nullptr; })) << pam;
        EXPECT_EQ(answers, 1);
    }
}
