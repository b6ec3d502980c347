// The engine's context menus as a person opens them on a page, read as the window shows them:
// on text, a selection, a link, an image and a text field every item is in Chinese.
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/NativeWidgets.h"
#include "core/tabs/TabController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// Serves a small page, right-clicks five places on it through xdotool and reads the labels from
// the menu model of the popover that opens. The labels, those in sections and submenus included,
// are checked for Latin letters. On the selection, the item that copies a link is also activated
// and its effect read from the clipboard. All places are visited in one window, so each menu must
// be closed, and the double-click time must pass, before the next press.
TestServer& pages() {
    static TestServer* server = [] {
        auto* s = new TestServer();
        s->http().Get("/menu.html", [](const httplib::Request&, httplib::Response& r) {
            // The fixed positions go with the coordinates in the test's places table. The link's
            // box, for example, spans y 80 to 120 and is pressed at y 100; moving one means moving
            // the other.
            r.set_content(
                "<html><head><meta charset='utf-8'><title>菜单</title><style>body{margin:0;font:20px sans-serif}"
                "div{position:absolute;left:20px;width:300px;height:40px}</style></head><body>"
                "<div id='text' style='top:20px'>Some words to select here</div>"
                "<div style='top:80px'><a id='link' href='/menu.html#x'>a link to follow</a></div>"
                "<div style='top:140px'><img id='img' width='40' height='40' src='/dot.png'></div>"
                "<div style='top:200px'><input id='field' value='typed text'></div>"
                "</body></html>",
                "text/html");
        });
        s->http().Get("/dot.png", [](const httplib::Request&, httplib::Response& r) {
            static const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                                0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                                0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                                0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                                0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                                0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
            r.set_content(reinterpret_cast<const char*>(png), sizeof(png), "image/png");
        });
        // Started once both routes are registered. The server is never deleted, so later calls get
        // the same running one.
        s->start();
        return s;
    }();
    return *server;
}

// Goes depth first and takes an item's own label before following its links, so a submenu's title
// is collected along with its contents. Both the label and the linked model belong to the caller
// and are released here.
void collectLabels(GMenuModel* model, std::vector<std::string>& out) {
    for (int i = 0, n = g_menu_model_get_n_items(model); i < n; ++i) {
        char* label = nullptr;
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
            out.push_back(label);
            g_free(label);
        }
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
                collectLabels(inner, out);
                g_object_unref(inner);
            }
        }
    }
}

// The action of the item with this label, as "group.name".
std::string actionOf(GMenuModel* model, const std::string& wanted) {
    // Follows sections but not submenus, so an item inside a submenu is not found. An empty string
    // means no match, or a match without an action.
    for (int i = 0, n = g_menu_model_get_n_items(model); i < n; ++i) {
        char* label = nullptr;
        char* action = nullptr;
        std::string found;
        // The action is read only once the label matches. Both pointers start as null, which
        // g_free accepts, so the cleanup below fits every outcome.
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label) && wanted == label &&
            g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)) {
            found = action;
        }
        g_free(label);
        g_free(action);
        if (!found.empty()) return found;
        if (GMenuModel* inner = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            found = actionOf(inner, wanted);
            g_object_unref(inner);
            if (!found.empty()) return found;
        }
    }
    return "";
}

// Makes the asynchronous read look blocking by turning the main loop until the callback sets done.
// A clipboard without text gives an empty string.
std::string clipboardText(GtkWidget* widget) {
    struct Read {
        bool done = false;
        std::string text;
    } read;
    gdk_clipboard_read_text_async(
        gtk_widget_get_clipboard(widget), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            if (text) r->text = text;
            g_free(text);
            r->done = true;
        },
        &read);
    runUntil([&] { return read.done; }, 5);
    return read.text;
}

// The engine's menu popover while it is shown.
GtkWidget* shownMenu(GtkWidget* web) {
    // Only direct children of the web view are looked at. A popover that is a child but not mapped
    // is closed and does not count.
    for (GtkWidget* c = gtk_widget_get_first_child(web); c; c = gtk_widget_get_next_sibling(c)) {
        if (GTK_IS_POPOVER_MENU(c) && gtk_widget_get_mapped(c)) return c;
    }
    return nullptr;
}

// Latin letters outside a control character's standard abbreviation ("LRM 从左到右标记").
bool hasLatinLetters(std::string s) {
    // Each code carries its trailing space and is cut only from the start of the label: "LRM
    // 从左到右标记" becomes "从左到右标记", while the same letters further in still count as Latin.
    for (const char* code : {"LRM ", "RLM ", "LRE ", "RLE ", "LRO ", "RLO ", "PDF ", "ZWS ", "ZWJ ", "ZWNJ "}) {
        if (s.rfind(code, 0) == 0) s = s.substr(std::string(code).size());
    }
    if (s.rfind("插入 Unicode ", 0) == 0) s = s.substr(std::string("插入 Unicode ").size());
    // Going byte by byte works for UTF-8, since no byte of a multi-byte character falls in the
    // ASCII letter ranges.
    for (char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
}

}  // namespace

TEST(PageContextMenu, EveryItemTheEngineShowsIsInChinese) {
    ChromeWindow w;
    std::string url = pages().url("/menu.html");
    w.session->navigate(url);
    // Both conditions are needed: the address alone could match while the page is still loading.
    ASSERT_TRUE(runUntil([&] {
        auto tab = w.session->activeTab();
        return tab && tab->url == url && !tab->isLoading;
    }));
    GtkWidget* web = gtk::nativeWidget(w.session->activeController.get()->webView());
    ASSERT_NE(web, nullptr);
    w.settle(0.5);
    // xdotool wants positions inside the X window. These bounds place the web view within the GTK
    // window, and the surface transform adds the window's own offset within its surface. If the
    // two came to 10 and 0 across, the link's x of 60 would be pressed at 70.
    graphene_rect_t at;
    ASSERT_TRUE(gtk_widget_compute_bounds(web, GTK_WIDGET(w.view->window()), &at));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(w.view->window()), &sx, &sy);

    struct Place {
        const char* what;
        int x, y;
        bool selectFirst;
    };
    // Positions count from the web view's top left corner. The page's boxes end at x 320 and y
    // 240, so 600, 400 is bare page.
    const Place places[] = {
        {"page", 600, 400, false}, {"selection", 60, 40, true}, {"link", 60, 100, false},
        {"image", 40, 160, false}, {"field", 60, 220, false},
    };
    std::vector<std::string> all;
    for (const auto& p : places) {
        int x = static_cast<int>(sx + at.origin.x) + p.x, y = static_cast<int>(sy + at.origin.y) + p.y;
        std::string id = std::to_string(w.xid);
        // A plain click on the empty page first, as a person's hand would leave it.
        ASSERT_TRUE(
            w.xdotool({"mousemove", "--window", id, "--sync", std::to_string(static_cast<int>(sx + at.origin.x) + 700),
                       std::to_string(static_cast<int>(sy + at.origin.y) + 450)}));
        ASSERT_TRUE(w.xdotool({"click", "1"}));
        w.settle(1.6);
        ASSERT_TRUE(w.xdotool({"mousemove", "--window", id, "--sync", std::to_string(x), std::to_string(y)}));
        if (p.selectFirst) {
            ASSERT_TRUE(w.xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));  // a word
        }
        ASSERT_TRUE(w.xdotool({"click", "3"}));
        GtkWidget* menu = nullptr;
        // The condition also stores the popover it finds, for use after the wait.
        ASSERT_TRUE(runUntil([&] { return (menu = shownMenu(web)) != nullptr; }, 5)) << p.what;
        w.settle(0.3);
        std::vector<std::string> labels;
        collectLabels(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(menu)), labels);
        EXPECT_FALSE(labels.empty()) << p.what;
        // The whole menu joined into one line, so that a failure on one label shows its neighbours
        // too.
        std::string shown;
        for (const auto& l : labels) shown += "「" + l + "」";
        for (const auto& l : labels) EXPECT_FALSE(hasLatinLetters(l)) << p.what << ": " << shown;
        all.insert(all.end(), labels.begin(), labels.end());
        w.screenshot(std::string("context-menu-") + p.what);
        if (p.selectFirst) {
            // Retitled, the item still does the engine's work: a link to the selected words.
            std::string action = actionOf(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(menu)), "拷贝带高亮的链接");
            ASSERT_FALSE(action.empty());
            ASSERT_TRUE(gtk_widget_activate_action(menu, action.c_str(), nullptr));
            std::string copied;
            EXPECT_TRUE(
                runUntil([&] { return (copied = clipboardText(web)).find("#:~:text=") != std::string::npos; }, 5))
                << "clipboard: " << copied;
            // The action was activated directly rather than by a click on the item, so the popover
            // is closed explicitly.
            gtk_popover_popdown(GTK_POPOVER(menu));
            ASSERT_TRUE(runUntil([&] { return !shownMenu(web); }, 5));
            w.settle(1.6);
            continue;
        }
        ASSERT_TRUE(w.keys("Escape"));
        ASSERT_TRUE(runUntil([&] { return !shownMenu(web); }, 5)) << p.what;
        w.settle(1.6);  // past the double-click time the window is given: the next press is a new one
    }
    // The selection's own item and the field's submenu came up and read as their titles say.
    EXPECT_NE(std::find(all.begin(), all.end(), "拷贝带高亮的链接"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "插入 Unicode 控制字符"), all.end());
}
