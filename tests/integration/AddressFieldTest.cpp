// The toolbar's address field in a real window, driven by the real keyboard (xdotool on the test's
// own X display): it takes the focus from Ctrl+L, completes a typed host and shows the panel, and
// Return loads the page from a server on 127.0.0.1 over the scheme its history has.
#include "core/browser/BrowserSession.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "ui/omnibox/OmniboxBookmarkPopover.h"
#include "ui/omnibox/OmniboxSuggestionPanel.h"
#include "ui/omnibox/ToolbarOmnibox.h"
#include "ui/ThemeIcons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

class AddressField : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><meta charset=utf-8><title>Root</title>", "text/html");
        });
        server.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><meta charset=utf-8><title>Slow page</title>", "text/html");
        });
        server.start();
        live = std::make_unique<LiveSession>(LiveSessionOptions{.windowWidth = 1000, .windowHeight = 600});
        session = live->session.get();
        omnibox = std::make_unique<ui::ToolbarOmnibox>(*session);
        // The window: the field above the page area, as the toolbar places it.
        GtkWidget* page = live->container.widget();
        g_object_ref(page);
        gtk_window_set_child(GTK_WINDOW(live->window), nullptr);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_box_append(GTK_BOX(column), omnibox->widget());
        gtk_box_append(GTK_BOX(column), page);
        g_object_unref(page);
        gtk_window_set_child(GTK_WINDOW(live->window), column);
        // Ctrl+L as the menus do it: through the session's focus flag.
        GtkEventController* shortcuts = gtk_shortcut_controller_new();
        gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_GLOBAL);
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(shortcuts),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>l"),
                             gtk_callback_action_new(
                                 [](GtkWidget*, GVariant*, gpointer s) -> gboolean {
                                     static_cast<BrowserSession*>(s)->setOmniboxFocused(true);
                                     return TRUE;
                                 },
                                 session, nullptr)));
        gtk_widget_add_controller(live->window, shortcuts);
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(entry()); }));
        // Keys go to the window under the pointer (no window manager).
        ASSERT_EQ(std::system("xdotool mousemove 500 300"), 0);
    }
    void TearDown() override {
        omnibox.reset();
        live.reset();
    }

    GtkWidget* entry() { return omnibox->entryWidget(); }
    std::string shown() { return gtk_editable_get_text(GTK_EDITABLE(entry())); }
    std::pair<int, int> selection() {
        int start = 0, end = 0;
        if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(entry()), &start, &end)) {
            start = end = gtk_editable_get_position(GTK_EDITABLE(entry()));
        }
        return {start, end};
    }
    static void keys(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }
    bool focused() { return gtk_widget_has_focus(entry()) && omnibox->isEditing(); }

    TestServer server;
    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;
    std::unique_ptr<ui::ToolbarOmnibox> omnibox;
};

TEST_F(AddressField, CtrlLFocusesTypingCompletesAndReturnLoadsTheLocalPage) {
    // A visit makes the history the field completes from; then the start page in a new tab.
    std::string slow = server.url("/slow?s=5#part");
    session->createTab(slow, false, true);
    ASSERT_TRUE(live->waitForTitle("Slow page"));
    ASSERT_TRUE(runUntil([&] { return !session->history.get().empty(); }));
    session->createTab(BrowserSession::kHomeURL, false, true);
    ASSERT_TRUE(runUntil([&] { return shown().empty(); }));

    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return focused(); })) << "Ctrl+L did not focus the field";
    EXPECT_TRUE(session->isOmniboxFocused.get());

    // Typing a host: the rows open under the field and the host completes inline, tail selected.
    keys("type --delay 40 127.0");
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_TRUE(runUntil([&] { return shown() == host && omnibox->panel().isVisible(); })) << "shown: " << shown();
    EXPECT_EQ(selection(), std::make_pair(5, static_cast<int>(host.size())));
    EXPECT_GE(omnibox->panel().rowCount(), 2);  // the site and the page
    EXPECT_EQ(omnibox->model().text.get(), "127.0");

    // Return opens the completed site over http, as its history has it.
    keys("key Return");
    ASSERT_TRUE(runUntil([&] { return server.hits("/") == 1 && live->active().title == "Root"; }));
    EXPECT_EQ(live->active().url, "http://" + host + "/");
    EXPECT_FALSE(omnibox->panel().isVisible());
    EXPECT_FALSE(focused());
    EXPECT_EQ(shown(), "127.0.0.1");  // the short form again

    // Ctrl+L then Return on the page's own address loads exactly that address again.
    session->navigate(slow);
    ASSERT_TRUE(live->waitForTitle("Slow page"));
    int before = server.hits("/slow");
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return focused(); }));
    EXPECT_EQ(shown(), slow);
    EXPECT_EQ(selection(), std::make_pair(0, static_cast<int>(slow.size())));
    keys("key Return");
    ASSERT_TRUE(runUntil([&] { return server.hits("/slow") == before + 1 && !live->active().isLoading; }));
    EXPECT_EQ(live->active().url, slow);
}

TEST_F(AddressField, EscapeDropsTheCompletionAndRowsThenRestoresThePage) {
    session->createTab(server.url("/"), false, true);
    ASSERT_TRUE(live->waitForTitle("Root"));
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return focused(); }));
    keys("type --delay 40 127");
    ASSERT_TRUE(runUntil([&] { return omnibox->panel().isVisible() && shown().size() > 3; }));
    keys("key Escape");
    ASSERT_TRUE(runUntil([&] { return !omnibox->panel().isVisible(); }));
    EXPECT_EQ(shown(), "127");
    EXPECT_TRUE(focused());
    keys("key Escape");
    ASSERT_TRUE(runUntil([&] { return !focused(); }));
    EXPECT_EQ(shown(), "127.0.0.1");
    EXPECT_EQ(server.hits("/"), 1);

    // The first click into the idle field shows the full address, all of it selected.
    graphene_rect_t at;
    ASSERT_TRUE(gtk_widget_compute_bounds(entry(), live->window, &at));
    keys("mousemove " + std::to_string(int(at.origin.x + 40)) + " " +
         std::to_string(int(at.origin.y + at.size.height / 2)) + " click 1");
    std::string root = server.url("/");
    ASSERT_TRUE(runUntil([&] { return focused() && selection() == std::make_pair(0, int(root.size())); }))
        << shown() << " " << selection().first << "-" << selection().second;
    EXPECT_EQ(shown(), root);
}

// The toolkit hands a key over inside a frame it is drawing: the logic (and the rows it asks for)
// must see the edit in that frame, or the list follows the text a frame late.
TEST_F(AddressField, AnEditTakenDuringAFrameReachesTheLogicBeforeThatFrameIsDrawn) {
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return focused(); }));
    struct Frame {
        GtkWidget* entry;
        ui::ToolbarOmnibox* omnibox;
        bool typed = false;
        std::optional<std::string> seenWhenDrawn;
    } frame{entry(), omnibox.get()};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(entry());
    ASSERT_NE(clock, nullptr);
    // Typed as the text widget does it: the change is announced before the caret moves.
    gulong before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Frame* f) {
                                         if (f->typed) return;
                                         f->typed = true;
                                         int at = 0;
                                         gtk_editable_insert_text(GTK_EDITABLE(f->entry), "gi", -1, &at);
                                         gtk_editable_set_position(GTK_EDITABLE(f->entry), at);
                                     }),
                                     &frame);
    gulong after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frame* f) {
                                        if (f->typed && !f->seenWhenDrawn)
                                            f->seenWhenDrawn = f->omnibox->model().text.get();
                                    }),
                                    &frame);
    gtk_widget_queue_draw(entry());
    bool drawn = runUntil([&] { return frame.seenWhenDrawn.has_value(); });
    g_signal_handler_disconnect(clock, before);
    g_signal_handler_disconnect(clock, after);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*frame.seenWhenDrawn, "gi");
}

// The star's popover is built a while after the field first shows; a click before that builds and
// opens it at once.
TEST_F(AddressField, TheStarOpensItsPopoverBeforeItIsBuilt) {
    session->createTab(server.url("/"), false, true);
    ASSERT_TRUE(live->waitForTitle("Root"));
    // A field made now, on the page, as the window makes it: its popover is still to come.
    GtkWidget* column = gtk_widget_get_parent(omnibox->widget());
    gtk_box_remove(GTK_BOX(column), omnibox->widget());
    omnibox = std::make_unique<ui::ToolbarOmnibox>(*session);
    gtk_box_prepend(GTK_BOX(column), omnibox->widget());
    GtkWidget* star = omnibox->starButton();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(star) && gtk_widget_get_width(star) > 0; }));
    GtkWidget* host = gtk_widget_get_parent(star);
    auto popover = [&]() -> GtkWidget* {
        GtkWidget* last = gtk_widget_get_last_child(host);
        return last != star && GTK_IS_POPOVER(last) ? last : nullptr;
    };
    ASSERT_EQ(popover(), nullptr) << "built with the field";

    graphene_rect_t at;
    ASSERT_TRUE(gtk_widget_compute_bounds(star, live->window, &at));
    keys("mousemove " + std::to_string(int(at.origin.x + at.size.width / 2)) + " " +
         std::to_string(int(at.origin.y + at.size.height / 2)) + " click 1");
    ASSERT_TRUE(runUntil([&] { return popover() && gtk_widget_get_mapped(popover()); }));
    EXPECT_EQ(popover(), omnibox->bookmarkPopover().popover());
    EXPECT_TRUE(session->isBookmarked(server.url("/")));
    keys("key Escape");
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(popover()); }));
    EXPECT_FALSE(session->isShowingOmniboxBookmarkPopover.get());
}

TEST_F(AddressField, TheLockFollowsTheConnectionNotTheAddress) {
    // A server on 127.0.0.1 with a certificate of its own making: https, but not a trusted one.
    std::filesystem::path dir = live->dir / "tls";
    std::filesystem::create_directories(dir);
    std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout " +
                           key + " -out " + cert + " 2>/dev/null")
                              .c_str()),
              0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><meta charset=utf-8><title>Secure?</title>", "text/html");
    });
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { tls.listen_after_bind(); });
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), &error);
    ASSERT_NE(certificate, nullptr);
    // The person accepted this certificate once (the engine refuses the page otherwise).
    webkit_network_session_allow_tls_certificate_for_host(live->factory->persistentNetworkSession(), certificate,
                                                          "127.0.0.1");
    g_object_unref(certificate);

    auto leadingIcon = [&] {
        GtkWidget* icon = gtk_widget_get_first_child(omnibox->widget());
        return std::string(ui::themeIconName(GTK_IMAGE(icon)));
    };
    session->createTab("https://127.0.0.1:" + std::to_string(port) + "/", false, true);
    ASSERT_TRUE(live->waitForTitle("Secure?"));
    EXPECT_EQ(live->active().connectionSecurity, ConnectionSecurity::certificateErrors);
    EXPECT_EQ(leadingIcon(), "channel-insecure-symbolic");  // an https address alone earns no lock

    session->navigate(server.url("/"));
    ASSERT_TRUE(live->waitForTitle("Root"));
    EXPECT_EQ(live->active().connectionSecurity, ConnectionSecurity::none);
    EXPECT_EQ(leadingIcon(), "web-browser-symbolic");
    tls.stop();
    serving.join();
}

}  // namespace
