// The account client on its real parts (libsoup, the login keyring, gdk-pixbuf, the GLib loop)
// against the reference service in process. The keyring is a gnome-keyring started on the private
// session bus of scripts/with-display.sh, never the user's own.
#include "AccountServer.h"
#include "core/account/AccountManager.h"
#include "core/settings/BrowserSettings.h"
#include "integration/support/MainLoop.h"
#include "platform/gtk/LibsecretSecretStore.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/PixbufImageEncoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "ui/account/AccountButton.h"
#include "ui/account/AccountSheet.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include "integration/support/PrivateKeyring.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
// Last: the X headers define names the others use.
#include <gdk/x11/gdkx.h>

using namespace ostrel;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Offers the sync no folders or tombstones, and keeps the bookmarks of the last result so that the
// next sync is given them back.
class NoHost : public AccountSyncHost {
public:
    std::vector<BookmarkFolder> syncBookmarkFolders() const override { return {}; }
    std::vector<BookmarkEntry> syncBookmarks() const override { return bookmarks; }
    std::vector<BookmarkTombstone> syncTombstones() const override { return {}; }
    void applySyncResult(std::vector<BookmarkFolder>, std::vector<BookmarkEntry> b,
                         std::vector<BookmarkTombstone>) override {
        bookmarks = std::move(b);
    }
    void applyContentProtectionSettingsToAllTabs() override {}
    void enforceMemoryBudget() override {}
    std::vector<BookmarkEntry> bookmarks;
};

std::string readAll(const fs::path& p) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 600 × 400 picture: red, blue and green thirds from left to right.
void writeStripes(const fs::path& path) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 600, 400);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            // Rows may be padded, so the row offset comes from the stride and not from 600 * 3.
            // Without alpha a pixel takes three bytes.
            guchar* px = pixels + y * stride + x * 3;
            px[0] = x < 200 ? 255 : 0;
            px[1] = x >= 400 ? 255 : 0;
            px[2] = x >= 200 && x < 400 ? 255 : 0;
        }
    gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
}

// The toolbar's tooltips are drawn as one plain line: their text is kept on the widget.
std::string plainTooltip(GtkWidget* widget) {
    const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "ostrel-plain-tooltip"));
    return text ? text : "";
}

// Whether a label (or a button's label) with exactly this text is in the widget's tree.

bool showsText(GtkWidget* widget, const std::string& text) {
    // Hidden children are skipped with everything below them, so text that is built but not shown
    // does not count.
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
        return true;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (gtk_widget_get_visible(c) && showsText(c, text)) return true;
    return false;
}

// Owns the parts that each manager is given as plain pointers. The tests keep their managers in
// locals, which are gone before TearDown and before these members are destroyed.
class AccountOnRealParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the whole suite. The outcome is kept in statics so that SetUp can fail
        // each test with a reason.
        auto keyring = itest::startPrivateKeyring();
        isolated = keyring.isolated;
        started = keyring.started;
    }

    void SetUp() override {
        ASSERT_TRUE(isolated) << "run under scripts/with-display.sh: it provides the private session bus";
        ASSERT_TRUE(started) << "gnome-keyring-daemon did not start on the private bus";
        server.enableTestHooks();
        ASSERT_TRUE(server.start());
        // The process id keeps runs side by side out of each other's folder; the removal clears
        // what an earlier process with the same id left.
        root = fs::temp_directory_path() / ("ostrel-account-itest-" + std::to_string(getpid()));
        fs::remove_all(root);
    }
    void TearDown() override {
        secrets.clearAccountToken();
        fs::remove_all(root);
    }

    // Profiles differ only in their folder under root; keyring, settings, sync host and server are
    // shared. A second manager for the same profile therefore acts as a restart, and one for
    // another profile as a second machine. Call it after SetUp has started the server, since the
    // base URL is copied here.
    std::unique_ptr<AccountManager> manager(const std::string& profile) {
        AccountManager::Environment env;
        env.http = &http;
        env.secrets = &secrets;
        env.imageDecoder = &decoder;
        env.imageEncoder = &encoder;
        env.settings = &settings;
        env.baseURL = server.baseURL();
        env.applicationFolder = root / profile;
        env.persistenceEnabled = true;
        auto m = std::make_unique<AccountManager>(env);
        m->setSyncHost(&host);
        return m;
    }
    // Blocks the calling thread, so the GLib loop stands still until the answer is in. Without an
    // answer the result is a null json.
    json state() {
        httplib::Client c(server.baseURL());
        auto r = c.Get("/__test/state");
        return r ? json::parse(r->body) : json();
    }

    static inline bool isolated = false;
    static inline bool started = false;
    // Port 0 lets the system pick a free port, which is why every address is built from baseURL().
    accountserver::AccountServer server{accountserver::makeMemoryStorage(),
                                        {"127.0.0.1", 0, false, accountserver::AccountServer::HashCost::testOnlyFast}};
    gtk::SoupHttpClient http{gtk::SoupHttpClient::Options{15}};
    gtk::LibsecretSecretStore secrets;
    gtk::PixbufImageDecoder decoder;
    gtk::PixbufImageEncoder encoder;
    BrowserSettings settings{false};
    NoHost host;
    fs::path root;
};

TEST_F(AccountOnRealParts, TheTokenIsInTheKeyringAndInNoProfileFile) {
    auto m = manager("one");
    m->registerAccount("ring@b.cn", "password1", "环");
    // Registration and the first sync finish on the main loop, so both are awaited before the
    // keyring is read.
    ASSERT_TRUE(itest::runUntil([&] { return m->isLoggedIn.get() && m->lastSyncTime.get(); }, 10));
    auto token = secrets.lookupAccountToken();
    ASSERT_TRUE(token);
    // It is the live session's token.
    httplib::Client c(server.baseURL());
    // Shows that the service accepts this token; searching the files for some other string would
    // prove nothing.
    auto me = c.Get("/api/auth/me", {{"Authorization", "Bearer " + *token}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    // Waits for the session file so that the scan below has at least one file to read.
    ASSERT_TRUE(itest::runUntil([&] { return fs::exists(root / "one" / "account-session.json"); }, 5));
    for (const auto& f : fs::recursive_directory_iterator(root))
        if (f.is_regular_file()) {
            EXPECT_EQ(readAll(f.path()).find(*token), std::string::npos) << f.path();
        }

    // The next start reads it back from the keyring; signing out removes it there.
    m = manager("one");
    // Checked before the loop turns again, so the stored token alone has to restore the sign-in,
    // with no answer from the service.
    EXPECT_TRUE(m->isLoggedIn.get());
    ASSERT_TRUE(itest::runUntil([&] { return state()["requestCounts"].value("me", 0) == 1; }, 5));
    m->logout();
    EXPECT_FALSE(secrets.lookupAccountToken());
}

TEST_F(AccountOnRealParts, APictureIsCroppedScaledUploadedAndFetchedWithoutAToken) {
    auto m = manager("one");
    m->registerAccount("pic@b.cn", "password1", "图");
    // Waits until registration and sync are both idle, so that the next change of isBusy belongs
    // to the upload.
    ASSERT_TRUE(itest::runUntil([&] { return m->isLoggedIn.get() && !m->isBusy.get() && !m->isSyncing.get(); }, 10));
    fs::create_directories(root);
    writeStripes(root / "stripes.png");
    m->uploadAvatar((root / "stripes.png").string());
    // Relies on uploadAvatar raising isBusy before it returns; otherwise this wait could end
    // before the upload began.
    ASSERT_TRUE(itest::runUntil([&] { return !m->isBusy.get(); }, 10));
    ASSERT_FALSE(m->accountErrorMessage.get()) << *m->accountErrorMessage.get();
    ASSERT_TRUE(m->avatarImage.get());
    // The 600 × 400 source is cut to its 400 px square and then scaled down to 256.
    EXPECT_EQ(m->avatarImage.get()->width(), 256);
    EXPECT_EQ(m->avatarImage.get()->height(), 256);

    // The service holds a 256 px JPEG of the centred square: red, blue, green from 100 to 500.
    auto url = m->resolvedAvatarURL();
    ASSERT_TRUE(url);
    httplib::Client c(server.baseURL());
    // The client already holds the host, so the base URL is cut off and only the path is
    // requested.
    auto got = c.Get(url->substr(server.baseURL().size()).c_str());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200);
    // Naming the type makes the loader accept JPEG data alone; a PNG would leave no pixbuf for the
    // check below.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(got->body.data()), got->body.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf belongs to the loader, so the loader is released only after the last pixel is
    // read.
    GdkPixbuf* jpeg = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(gdk_pixbuf_get_width(jpeg), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(jpeg), 256);
    auto pixel = [&](int x, int y) {
        const guchar* p =
            gdk_pixbuf_get_pixels(jpeg) + y * gdk_pixbuf_get_rowstride(jpeg) + x * gdk_pixbuf_get_n_channels(jpeg);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // JPEG is lossy, so the colours are compared with some slack. The other two channels are found
    // by wrapping round: for channel 2 they are 0 and 1.
    auto isMostly = [](std::array<int, 3> rgb, int channel) {
        return rgb[channel] > 200 && rgb[(channel + 1) % 3] < 60 && rgb[(channel + 2) % 3] < 60;
    };
    // One output pixel covers 400 / 256 = 1.5625 source pixels, starting at x = 100. So 20 samples
    // about x = 131 (red), 128 samples x = 300 (blue) and 236 about x = 469 (green). The borders
    // fall at 64 and 192, well away from all three.
    EXPECT_TRUE(isMostly(pixel(20, 128), 0));   // red quarter on the left
    EXPECT_TRUE(isMostly(pixel(128, 128), 2));  // blue half in the middle
    EXPECT_TRUE(isMostly(pixel(236, 128), 1));  // green quarter on the right
    g_object_unref(loader);

    // Another machine fetches the picture from its address, and sends no token for it.
    auto other = manager("two");
    // This profile has a folder of its own, so it finds no file there that the first one wrote.
    other->login("pic@b.cn", "password1");
    ASSERT_TRUE(itest::runUntil([&] { return other->avatarImage.get() != nullptr; }, 10));
    EXPECT_EQ(other->avatarImage.get()->width(), 256);
    json seen = state()["authorizationSeen"];
    EXPECT_EQ(seen["avatar-image"], false);
    // The pull did carry a token, so the false above is not just a service that records none.
    EXPECT_EQ(seen["pull"], true);
}

TEST_F(AccountOnRealParts, TheButtonAndSheetFollowTheSignIn) {
    auto m = manager("one");
    GtkWidget* window = gtk_window_new();
    {
        // The inner block destroys the button before the window and before the manager it was
        // built on.
        ui::account::AccountButton button(*m, GTK_WINDOW(window));
        gtk_window_set_child(GTK_WINDOW(window), button.widget());
        gtk_window_present(GTK_WINDOW(window));
        EXPECT_EQ(plainTooltip(button.widget()), "登录 / 注册账号");
        // Emitting the signal needs no pointer and no focused window.
        g_signal_emit_by_name(button.widget(), "clicked");
        ASSERT_TRUE(button.isShowingAccount());
        // The sheet is found as the toplevel that is transient for the test's window. The list
        // itself must be freed, but its windows are not ours to release.
        GList* toplevels = gtk_window_list_toplevels();
        GtkWindow* dialog = nullptr;
        for (GList* l = toplevels; l; l = l->next)
            if (GTK_WINDOW(l->data) != GTK_WINDOW(window) &&
                gtk_window_get_transient_for(GTK_WINDOW(l->data)) == GTK_WINDOW(window))
                dialog = GTK_WINDOW(l->data);
        g_list_free(toplevels);
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(gtk_window_get_modal(dialog));
        EXPECT_STREQ(gtk_window_get_title(dialog), "账号中心");
        EXPECT_TRUE(showsText(GTK_WIDGET(dialog), "登录后，书签与设置将在您的设备之间自动同步。"));
        EXPECT_FALSE(showsText(GTK_WIDGET(dialog), "退出登录"));

        // Registers through the manager and not through the sheet, so the open sheet and the
        // button have to follow the manager's state by themselves.
        m->registerAccount("sheet@b.cn", "password1", "小林");
        ASSERT_TRUE(itest::runUntil([&] { return m->isLoggedIn.get() && m->lastSyncTime.get(); }, 10));
        // The condition is never true, so this simply runs the loop for 0.2 s and lets the widgets
        // catch up; the result is ignored on purpose.
        itest::runUntil([] { return false; }, 0.2);
        EXPECT_EQ(plainTooltip(button.widget()), "账号中心 (小林)");
        EXPECT_TRUE(showsText(GTK_WIDGET(dialog), "sheet@b.cn"));
        EXPECT_TRUE(showsText(GTK_WIDGET(dialog), "立即同步"));
        EXPECT_TRUE(showsText(GTK_WIDGET(dialog), "小"));  // the initials badge
        // Searches inside the button alone, so the badge in the sheet cannot satisfy it.
        EXPECT_TRUE(showsText(GTK_WIDGET(gtk_button_get_child(GTK_BUTTON(button.widget()))), "小"));

        // Escape closes the sheet, as its close button does.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(dialog));
        // xdotool addresses windows by X id, which only an X11 surface has.
        ASSERT_TRUE(surface && GDK_IS_X11_SURFACE(surface));
        std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
        // --sync waits until the window has the focus before the key is sent; otherwise Escape
        // could go elsewhere. The call blocks the loop, so the sheet handles the key in the wait
        // below.
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid + " key Escape").c_str()), 0);
        EXPECT_TRUE(itest::runUntil([&] { return !button.isShowingAccount(); }, 5)) << "Escape left the sheet open";
        // Closing a sheet that is already closed must leave it closed.
        button.setShowingAccount(false);
        EXPECT_FALSE(button.isShowingAccount());
        // Takes the button's widget out of the window while the button still exists.
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
    }
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(AccountOnRealParts, TheClientSendsBodiesAndFollowsNoRedirectWhenAskedNotTo) {
    httplib::Server peer;
    // An idle kept-alive connection can hold up the server's shutdown, and with it the join at the
    // end, so its lifetime is short.
    peer.set_keep_alive_timeout(1);
    std::string received;
    peer.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        // Written on the server's thread; the test reads it only after the response has arrived.
        received = req.get_header_value("Content-Type") + "|" + req.body;
        res.set_content("{}", "application/json");
    });
    peer.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere"); });
    // A real answer here means that a followed redirect would show up as a 200 and not as an
    // error.
    peer.Get("/elsewhere",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
    // Binding before the thread starts makes the port known and lets early connections queue.
    int port = peer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { peer.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::optional<HttpResponse> posted, redirected;
    HttpRequest post{base + "/echo", "POST", "{\"a\":1}", false, {{"Content-Type", "application/json"}}, 1024};
    // The method comes from the request, so get sends a POST here. Both callbacks write to locals,
    // and the two requests may finish in either order.
    http.get(post, [&](HttpResponse r) { posted = r; });
    HttpRequest moved{base + "/moved", "GET", "", false, {}, 1024};
    http.get(moved, [&](HttpResponse r) { redirected = r; });
    ASSERT_TRUE(itest::runUntil([&] { return posted && redirected; }, 10));
    EXPECT_EQ(posted->statusCode, 200);
    EXPECT_EQ(received, "application/json|{\"a\":1}");
    EXPECT_EQ(redirected->statusCode, 302);
    // The final address is still the one asked for, which together with the 302 shows that the
    // redirect was handed back and not followed.
    EXPECT_EQ(redirected->finalURL, base + "/moved");
    // Ends listen_after_bind so that the join can return; the thread uses peer and received, which
    // must outlive it.
    peer.stop();
    serving.join();
}

}  // namespace
