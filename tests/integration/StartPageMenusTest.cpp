// The favourites section's menus in a real window: the tiles' context menus, the folder popover's
// row menus, and a folder popover that follows its tile when the grid moves. The session is a
// headless one (no web pages): what the menus do shows in its tabs and library.
#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/Paths.h"
#include "core/library/LibraryStore.h"
#include "core/settings/BrowserSettings.h"
#include "core/startpage/FavoritesManager.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/ChromeWindow.h"
#include "integration/support/MainLoop.h"
#include "integration/support/SharedTabServices.h"
#include "integration/support/WidgetQueries.h"
#include "ui/SignalConnect.h"
#include "ui/startpage/FavoritesSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// The popovers shown on the host now.
std::vector<GtkWidget*> openPopovers(GtkWidget* host) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(host); c; c = gtk_widget_get_next_sibling(c))
        if (GTK_IS_POPOVER(c) && gtk_widget_get_visible(c)) out.push_back(c);
    return out;
}

// Runs what is ready now, whatever its priority (the menus place their dividers at idle).
void settle() {
    for (int i = 0; i < 500 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// Right-clicks w: its secondary-button click gesture reports a press, as GTK does for a real one.
void rightClick(GtkWidget* w) {
    GListModel* controllers = gtk_widget_observe_controllers(w);
    bool pressed = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !pressed; ++i) {
        auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == GDK_BUTTON_SECONDARY) {
            g_signal_emit_by_name(c, "pressed", 1, 10.0, 10.0);
            pressed = true;
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(pressed) << gtk_widget_get_name(w) << " has no right-click gesture";
}

bool isMenuItem(GtkWidget* w) { return std::string(G_OBJECT_TYPE_NAME(w)) == "GtkModelButton"; }

std::string itemText(GtkWidget* w) {
    char* text = nullptr;
    g_object_get(w, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// What the menu's first page shows, top to bottom; "-" for a divider.
std::vector<std::string> shownItems(GtkWidget* menu) {
    std::vector<GtkWidget*> stacks;
    collect(
        menu, [](GtkWidget* w) { return GTK_IS_STACK(w); }, stacks);
    std::vector<GtkWidget*> widgets;
    if (!stacks.empty())
        collect(
            gtk_stack_get_visible_child(GTK_STACK(stacks.front())),
            [](GtkWidget* w) { return isMenuItem(w) || (GTK_IS_SEPARATOR(w) && gtk_widget_get_visible(w)); }, widgets);
    std::vector<std::string> out;
    for (GtkWidget* w : widgets) out.push_back(isMenuItem(w) ? itemText(w) : "-");
    return out;
}

// The items of the submenu `title`: its page, after its heading (the way back).
std::vector<std::string> submenuItems(GtkWidget* menu, const std::string& title) {
    std::vector<GtkWidget*> stacks;
    collect(
        menu, [](GtkWidget* w) { return GTK_IS_STACK(w); }, stacks);
    if (stacks.empty()) return {};
    GtkWidget* page = gtk_stack_get_child_by_name(GTK_STACK(stacks.front()), title.c_str());
    if (!page) return {"(no submenu " + title + ")"};
    std::vector<GtkWidget*> items;
    collect(page, isMenuItem, items);
    std::vector<std::string> out;
    for (size_t i = 1; i < items.size(); ++i) out.push_back(itemText(items[i]));
    return out;
}

GtkWidget* menuItem(GtkWidget* menu, const std::string& text) {
    std::vector<GtkWidget*> items;
    collect(
        menu, [&](GtkWidget* w) { return isMenuItem(w) && itemText(w) == text; }, items);
    return items.empty() ? nullptr : items.back();
}

// Chooses an item as a click on it does.
void choose(GtkWidget* menu, const std::string& text) {
    GtkWidget* item = menuItem(menu, text);
    ASSERT_TRUE(item) << "no item " << text;
    g_signal_emit_by_name(item, "clicked");
}

std::string clipboardText(GtkWidget* w) {
    std::string out;
    bool done = false;
    struct Read {
        std::string* out;
        bool* done;
    } read{&out, &done};
    gdk_clipboard_read_text_async(
        gtk_widget_get_clipboard(w), nullptr,
        +[](GObject* clipboard, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
            *r->out = text ? text : "";
            g_free(text);
            *r->done = true;
        },
        &read);
    runUntil([&] { return done; });
    return out;
}

struct Fixture {
    Fixture() {
        dir = fs::path(::mkdtemp(tmpl));
        settings = std::make_unique<BrowserSettings>(false);
        library = std::make_unique<LibraryStore>(dir / "library", false);
        stateStore = std::make_unique<TabStateStore>(dir / "TabState", false);
        extensions = std::make_unique<ExtensionManager>(dir / "Extensions",
                                                        paths::resourceDirectory() / "extensions" / "builtin");
        BrowserSessionEnvironment env;
        env.settings = settings.get();
        env.libraryStore = library.get();
        tabServices = makeSharedTabServices();
        env.tabServices = tabServices.get();
        env.bookmarksSaved = [](const auto& folders, const auto& bookmarks) {
            FavoritesManager::shared().sync(folders, bookmarks);
        };
        session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, false, env);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
        host = gtk_overlay_new();
        section = std::make_unique<ui::startpage::FavoritesSection>(*session, FavoritesManager::shared(), host);
        gtk_overlay_set_child(GTK_OVERLAY(host), section->widget());
        gtk_window_set_child(GTK_WINDOW(window), host);
        gtk_window_present(GTK_WINDOW(window));
    }
    ~Fixture() {
        // Open popovers hold the pointer; they let it go before their window does.
        closeAll();
        gtk_window_destroy(GTK_WINDOW(window));
        runUntil([] { return false; }, 0.1);
        section.reset();
        session.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    GtkWidget* tile(const std::string& id) { return findNamed(section->widget(), "tile-" + id); }
    // Waits until the tile is shown and laid out.
    GtkWidget* shownTile(const std::string& id) {
        GtkWidget* t = nullptr;
        EXPECT_TRUE(runUntil([&] { return (t = tile(id)) && gtk_widget_get_mapped(t) && gtk_widget_get_width(t) > 0; }))
            << id;
        return t;
    }
    BookmarkEntry rootBookmark(const std::string& title, const std::string& url) {
        return *session->addBookmark(url, title, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt);
    }
    BookmarkEntry inFolder(const std::string& folderID, const std::string& title, const std::string& url) {
        return *session->addBookmark(url, title, folderID, false, std::nullopt, std::nullopt, std::nullopt);
    }
    // The one popover open on parent, once it is shown.
    GtkWidget* openPopover(GtkWidget* parent) {
        GtkWidget* p = nullptr;
        EXPECT_TRUE(runUntil([&] {
            auto open = openPopovers(parent);
            p = open.size() == 1 && gtk_widget_get_mapped(open.front()) ? open.front() : nullptr;
            return p != nullptr;
        }));
        settle();
        return p;
    }
    // Right-clicks the item's tile and gives its menu.
    GtkWidget* tileMenu(const std::string& id) {
        GtkWidget* t = shownTile(id);
        if (!t) return nullptr;
        rightClick(t);
        return openPopover(host);
    }
    void closeAll() {
        for (GtkWidget* p : openPopovers(host)) gtk_popover_popdown(GTK_POPOVER(p));
        runUntil([&] { return openPopovers(host).empty(); });
    }
    GtkWidget* folderPopover() {
        GtkWidget* p = findNamed(host, "folder-popover");
        return p && gtk_widget_get_mapped(p) ? p : nullptr;
    }
    size_t tabCount() { return session->tabs.get().size(); }
    std::string activeURL() { return session->activeTab() ? session->activeTab()->url : ""; }

    char tmpl[32] = "/tmp/ostrel-spmenus-XXXXXX";
    fs::path dir;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    std::unique_ptr<TabServices> tabServices;
    std::unique_ptr<BrowserSession> session;
    GtkWidget* window = nullptr;
    GtkWidget* host = nullptr;
    std::unique_ptr<ui::startpage::FavoritesSection> section;
};

}  // namespace

// A handler is connected only when it takes what the signal passes, and gets the signal's values.
TEST(StartPageMenus, SignalHandlersMustTakeTheSignalsParameters) {
    GtkGesture* click = gtk_gesture_click_new();
    g_object_ref_sink(click);
    g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*GtkGestureClick::pressed*gint, gdouble, gdouble*");
    EXPECT_EQ(ui::connectSignal(click, "pressed", [] { ADD_FAILURE() << "called through the wrong shape"; }), 0u);
    g_test_assert_expected_messages();
    int presses = 0;
    double at = 0;
    EXPECT_NE(ui::connectSignal(click, "pressed",
                                [&](int n, double x, double y) {
                                    presses = n;
                                    at = x + y;
                                }),
              0u);
    g_signal_emit_by_name(click, "pressed", 2, 3.5, 4.0);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(at, 7.5);
    g_object_unref(click);

    // A handler's result is the signal's: a window whose close-request handler says "handled" stays.
    GtkWidget* window = gtk_window_new();
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    gtk_window_present(GTK_WINDOW(window));
    ui::connectSignal(window, "close-request", [] { return int(TRUE); });
    gtk_window_close(GTK_WINDOW(window));
    runUntil([] { return false; }, 0.1);
    ASSERT_TRUE(window);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    gtk_window_destroy(GTK_WINDOW(window));
}

// A right-click on a bookmark tile and on a folder tile opens its menu; every entry does what it says.
TEST(StartPageMenus, TileMenus) {
    Fixture f;
    const auto reading = *f.session->createBookmarkFolder("阅读", "folder.fill");
    const auto work = *f.session->createBookmarkFolder("工作_区", "folder.fill");
    int n = 0;
    auto fresh = [&] {
        ++n;
        return f.rootBookmark("Site " + std::to_string(n), "http://127.0.0.1:9/site" + std::to_string(n));
    };

    {
        const auto b = fresh();
        GtkWidget* menu = f.tileMenu(b.id);
        ASSERT_TRUE(menu);
        EXPECT_EQ(shownItems(menu),
                  (std::vector<std::string>{"打开", "在新标签页中打开", "-", "编辑书签...", "移动到分组", "复制链接",
                                            "-", "从主页移除（保留在书签库）", "删除书签"}));
        EXPECT_EQ(submenuItems(menu, "移动到分组"), (std::vector<std::string>{"📁 阅读", "📁 工作_区"}));
        EXPECT_TRUE(gtk_widget_has_css_class(menuItem(menu, "删除书签"), "sp-destructive"));
        EXPECT_FALSE(gtk_widget_has_css_class(menuItem(menu, "打开"), "sp-destructive"));
        f.closeAll();
    }

    // Each entry on a bookmark of its own, and what the session shows after it.
    struct Case {
        std::vector<std::string> path;  // the item, after the submenu it is in
        std::function<void(const BookmarkEntry&)> check;
    };
    const size_t tabsBefore = f.tabCount();
    const std::vector<Case> cases = {
        {{"打开"},
         [&](const BookmarkEntry& b) {
             EXPECT_EQ(f.activeURL(), b.url);
             EXPECT_EQ(f.tabCount(), tabsBefore);
         }},
        {{"在新标签页中打开"},
         [&](const BookmarkEntry& b) {
             EXPECT_EQ(f.tabCount(), tabsBefore + 1);
             EXPECT_EQ(f.activeURL(), b.url);
         }},
        {{"移动到分组", "📁 工作_区"},
         [&](const BookmarkEntry& b) {
             auto now = f.session->bookmarkForID(b.id);
             ASSERT_TRUE(now);
             EXPECT_EQ(now->folderID, work.id);
             EXPECT_FALSE(f.tile(b.id));
         }},
        {{"复制链接"}, [&](const BookmarkEntry& b) { EXPECT_EQ(clipboardText(f.host), b.url); }},
        {{"从主页移除（保留在书签库）"},
         [&](const BookmarkEntry& b) {
             auto now = f.session->bookmarkForID(b.id);
             ASSERT_TRUE(now);
             EXPECT_FALSE(now->isPinnedToStartPage);
             EXPECT_FALSE(f.tile(b.id));
         }},
        {{"删除书签"},
         [&](const BookmarkEntry& b) {
             EXPECT_FALSE(f.session->bookmarkForID(b.id));
             EXPECT_FALSE(f.tile(b.id));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back());
        const auto b = fresh();
        GtkWidget* menu = f.tileMenu(b.id);
        ASSERT_TRUE(menu);
        choose(menu, c.path.back());
        runUntil([] { return false; }, 0.05);
        c.check(b);
        f.closeAll();
    }

    // "编辑书签..." opens the edit popover on the tile, filled in; "保存" and "删除" act on the bookmark.
    {
        const auto b = fresh();
        choose(f.tileMenu(b.id), "编辑书签...");
        GtkWidget* edit = nullptr;
        ASSERT_TRUE(
            runUntil([&] { return (edit = findNamed(f.host, "root-edit-popover")) && gtk_widget_get_mapped(edit); }));
        auto fields = entries(edit);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(fields[0])), b.title);
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(fields[1])), b.url);
        gtk_editable_set_text(GTK_EDITABLE(fields[0]), "  Renamed  ");
        gtk_widget_activate(buttonLabelled(edit, "保存"));
        ASSERT_TRUE(runUntil([&] { return f.session->bookmarkForID(b.id)->title == "Renamed"; }));
        EXPECT_TRUE(f.session->bookmarkForID(b.id)->isPinnedToStartPage);
        f.closeAll();

        choose(f.tileMenu(b.id), "编辑书签...");
        ASSERT_TRUE(
            runUntil([&] { return (edit = findNamed(f.host, "root-edit-popover")) && gtk_widget_get_mapped(edit); }));
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entries(edit)[0])), std::string("Renamed"));
        gtk_widget_activate(buttonLabelled(edit, "删除"));
        ASSERT_TRUE(runUntil([&] { return !f.session->bookmarkForID(b.id) && !f.tile(b.id); }));
        f.closeAll();
    }

    // A folder tile's menu; an empty folder has no "open all".
    auto folderWithTwo = [&](const std::string& name) {
        const auto folder = *f.session->createBookmarkFolder(name, "folder.fill");
        const auto one = f.inFolder(folder.id, "One " + name, "http://127.0.0.1:9/" + name + "/1");
        const auto two = f.inFolder(folder.id, "Two " + name, "http://127.0.0.1:9/" + name + "/2");
        return std::make_tuple(folder, one, two);
    };
    {
        GtkWidget* menu = f.tileMenu(reading.id);
        ASSERT_TRUE(menu);
        EXPECT_EQ(shownItems(menu), (std::vector<std::string>{"打开分组", "-", "在书签管理器中管理此分组...", "-",
                                                              "删除分组（保留书签至主页）", "删除分组及组内所有书签"}));
        f.closeAll();
        auto [folder, one, two] = folderWithTwo("A");
        menu = f.tileMenu(folder.id);
        ASSERT_TRUE(menu);
        EXPECT_EQ(shownItems(menu),
                  (std::vector<std::string>{"打开分组", "在新标签页中打开全部 (2)", "-", "在书签管理器中管理此分组...",
                                            "-", "删除分组（保留书签至主页）", "删除分组及组内所有书签"}));
        EXPECT_TRUE(gtk_widget_has_css_class(menuItem(menu, "删除分组及组内所有书签"), "sp-destructive"));
        EXPECT_FALSE(gtk_widget_has_css_class(menuItem(menu, "删除分组（保留书签至主页）"), "sp-destructive"));

        choose(menu, "打开分组");
        ASSERT_TRUE(runUntil([&] { return f.folderPopover() != nullptr; }));
        f.closeAll();

        // Each child in a new tab, in the tile's order, so the last one ends up active.
        std::string lastChild;
        for (const auto& item : FavoritesManager::shared().items.get())
            if (item.id == folder.id) lastChild = item.children.back().url;
        const size_t tabs = f.tabCount();
        choose(f.tileMenu(folder.id), "在新标签页中打开全部 (2)");
        EXPECT_EQ(f.tabCount(), tabs + 2);
        EXPECT_EQ(f.activeURL(), lastChild);
        f.closeAll();

        choose(f.tileMenu(folder.id), "在书签管理器中管理此分组...");
        EXPECT_TRUE(f.session->isShowingBookmarkManager.get());
        EXPECT_EQ(f.session->bookmarkManagerSelectedFolderID.get(), folder.id);
        f.closeAll();

        choose(f.tileMenu(folder.id), "删除分组（保留书签至主页）");
        runUntil([] { return false; }, 0.05);
        EXPECT_FALSE(f.tile(folder.id));
        for (const auto& b : {one, two}) {
            auto now = f.session->bookmarkForID(b.id);
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->folderID);
            EXPECT_TRUE(now->isPinnedToStartPage);
            EXPECT_TRUE(f.shownTile(b.id));
        }
        f.closeAll();
    }
    {
        auto [folder, one, two] = folderWithTwo("B");
        choose(f.tileMenu(folder.id), "删除分组及组内所有书签");
        runUntil([] { return false; }, 0.05);
        EXPECT_FALSE(f.tile(folder.id));
        EXPECT_FALSE(f.session->bookmarkForID(one.id));
        EXPECT_FALSE(f.session->bookmarkForID(two.id));
    }
}

// A row of the folder popover has a context menu; each entry acts on that row's bookmark.
TEST(StartPageMenus, FolderRowMenus) {
    Fixture f;
    const auto folder = *f.session->createBookmarkFolder("阅读", "folder.fill");
    const auto other = *f.session->createBookmarkFolder("工作", "folder.fill");
    int n = 0;
    auto fresh = [&] {
        ++n;
        return f.inFolder(folder.id, "Child " + std::to_string(n), "http://127.0.0.1:9/child" + std::to_string(n));
    };
    std::vector<BookmarkEntry> children;
    for (int i = 0; i < 8; ++i) children.push_back(fresh());
    GtkWidget* tile = f.shownTile(folder.id);
    ASSERT_TRUE(tile);
    auto openFolder = [&] {
        if (f.folderPopover()) return f.folderPopover();
        gtk_widget_activate(f.tile(folder.id));
        EXPECT_TRUE(runUntil([&] { return f.folderPopover() != nullptr; }));
        return f.folderPopover();
    };
    // Right-clicks the child's row and gives its menu, which hangs on the folder popover.
    auto rowMenu = [&](const BookmarkEntry& b) -> GtkWidget* {
        GtkWidget* popover = openFolder();
        if (!popover) return nullptr;
        GtkWidget* row = nullptr;
        EXPECT_TRUE(
            runUntil([&] { return (row = findNamed(popover, "folder-row-" + b.id)) && gtk_widget_get_mapped(row); }));
        if (!row) return nullptr;
        rightClick(row);
        GtkWidget* menu = nullptr;
        EXPECT_TRUE(runUntil([&] {
            for (GtkWidget* p : openPopovers(f.host))
                if (GTK_IS_POPOVER_MENU(p) && gtk_widget_get_mapped(p)) menu = p;
            return menu != nullptr;
        }));
        settle();
        return menu;
    };

    GtkWidget* menu = rowMenu(children[0]);
    ASSERT_TRUE(menu);
    // It opens at its full height, dividers included: nothing to scroll.
    std::vector<GtkWidget*> scrollers;
    collect(
        menu, [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); }, scrollers);
    ASSERT_FALSE(scrollers.empty());
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrollers.front()));
    runUntil([] { return false; }, 0.2);
    EXPECT_LE(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v) + 0.5);
    EXPECT_EQ(shownItems(menu), (std::vector<std::string>{"打开", "在新标签页中打开", "-", "移动到分组", "编辑书签...",
                                                          "复制链接", "-", "删除书签"}));
    // The submenu marks no folder.
    EXPECT_EQ(submenuItems(menu, "移动到分组"), (std::vector<std::string>{"移出分组到主页", "📁 阅读", "📁 工作"}));
    EXPECT_TRUE(gtk_widget_has_css_class(menuItem(menu, "删除书签"), "sp-destructive"));

    gtk_popover_popdown(GTK_POPOVER(menu));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(menu); }));

    // The row's move button opens its menu under the button, not where the button would be on the page.
    {
        GtkWidget* popover = f.folderPopover();
        std::vector<GtkWidget*> buttons;
        collect(
            findNamed(popover, "folder-row-" + children[0].id),
            [](GtkWidget* w) {
                const char* tip = gtk_widget_get_tooltip_text(w);
                return GTK_IS_BUTTON(w) && tip && std::string(tip) == "移动到其他分组";
            },
            buttons);
        ASSERT_EQ(buttons.size(), 1u);
        gtk_widget_activate(buttons.front());
        GtkWidget* moveMenu = nullptr;
        ASSERT_TRUE(runUntil([&] {
            for (GtkWidget* p : openPopovers(f.host))
                if (p != popover && !GTK_IS_POPOVER_MENU(p) && gtk_widget_get_mapped(p)) moveMenu = p;
            return moveMenu != nullptr;
        }));
        // Both on the screen: the button (in the folder popover's surface) and the menu's target.
        graphene_rect_t b, host;
        ASSERT_TRUE(gtk_widget_compute_bounds(buttons.front(), popover, &b));
        double px = 0, py = 0, wx = 0, wy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(popover), &px, &py);
        gtk_native_get_surface_transform(GTK_NATIVE(f.window), &wx, &wy);
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(popover));
        const double buttonY = gdk_popup_get_position_y(GDK_POPUP(s)) + py + b.origin.y;
        ASSERT_TRUE(gtk_widget_compute_bounds(f.host, f.window, &host));
        GdkRectangle r;
        ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(moveMenu), &r));
        EXPECT_NEAR(wy + host.origin.y + r.y, buttonY, 2);
        gtk_popover_popdown(GTK_POPOVER(moveMenu));
        runUntil([&] { return !gtk_widget_get_mapped(moveMenu); });
    }

    // "在新标签页中打开" and "复制链接" leave the folder popover open.
    const size_t tabs = f.tabCount();
    choose(menu, "在新标签页中打开");
    EXPECT_EQ(f.tabCount(), tabs + 1);
    EXPECT_EQ(f.activeURL(), children[0].url);
    runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(f.folderPopover());
    choose(rowMenu(children[1]), "复制链接");
    EXPECT_EQ(clipboardText(f.host), children[1].url);
    EXPECT_TRUE(f.folderPopover());

    // Moving, out to the start page or into a folder, and deleting take the row out of the list.
    choose(rowMenu(children[2]), "移出分组到主页");
    ASSERT_TRUE(runUntil([&] { return !findNamed(f.folderPopover(), "folder-row-" + children[2].id); }));
    EXPECT_FALSE(f.session->bookmarkForID(children[2].id)->folderID);
    EXPECT_TRUE(f.session->bookmarkForID(children[2].id)->isPinnedToStartPage);
    EXPECT_TRUE(f.shownTile(children[2].id));
    choose(rowMenu(children[3]), "📁 工作");
    ASSERT_TRUE(runUntil([&] { return !findNamed(f.folderPopover(), "folder-row-" + children[3].id); }));
    EXPECT_EQ(f.session->bookmarkForID(children[3].id)->folderID, other.id);
    choose(rowMenu(children[4]), "📁 阅读");
    runUntil([] { return false; }, 0.05);
    EXPECT_EQ(f.session->bookmarkForID(children[4].id)->folderID, folder.id);
    EXPECT_TRUE(findNamed(f.folderPopover(), "folder-row-" + children[4].id));
    choose(rowMenu(children[5]), "删除书签");
    ASSERT_TRUE(runUntil([&] { return !findNamed(f.folderPopover(), "folder-row-" + children[5].id); }));
    EXPECT_FALSE(f.session->bookmarkForID(children[5].id));

    // "编辑书签..." turns the row into its edit card, filled in.
    choose(rowMenu(children[6]), "编辑书签...");
    std::vector<GtkWidget*> fields;
    ASSERT_TRUE(runUntil([&] {
        fields = entries(f.folderPopover());
        return fields.size() == 2 && gtk_editable_get_text(GTK_EDITABLE(fields[0])) == children[6].title;
    }));
    EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(fields[1])), children[6].url);
    EXPECT_FALSE(findNamed(f.folderPopover(), "folder-row-" + children[6].id));

    // "打开" closes the folder popover and opens the bookmark in the current tab.
    choose(rowMenu(children[7]), "打开");
    EXPECT_EQ(f.activeURL(), children[7].url);
    EXPECT_TRUE(runUntil([&] { return !f.folderPopover(); }));
}

// The folder popover and a root bookmark's edit popover point at their tile wherever the grid puts it.
TEST(StartPageMenus, PopoversFollowTheirTile) {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.rootBookmark("Site " + std::to_string(i), "http://127.0.0.1:9/" + std::to_string(i));
    // Tiles of equal rank stand in the order of their ids: of two folders, one has a tile before it.
    const auto one = *f.session->createBookmarkFolder("阅读", "folder.fill");
    const auto two = *f.session->createBookmarkFolder("稍后", "folder.fill");
    f.inFolder(one.id, "Child", "http://127.0.0.1:9/child");
    f.inFolder(two.id, "Child", "http://127.0.0.1:9/child2");
    f.rootBookmark("Last", "http://127.0.0.1:9/last");
    auto order = [] {
        std::vector<FavoriteItem> items = FavoritesManager::shared().items.get();
        return items;
    };
    // The id of the tile just before this one, and whether it is a folder.
    auto tileBefore = [&](const std::string& id) -> std::optional<FavoriteItem> {
        const auto items = order();
        for (size_t i = 1; i < items.size(); ++i)
            if (items[i].id == id) return items[i - 1];
        return std::nullopt;
    };
    auto removeTile = [&](const FavoriteItem& item) {
        if (item.isFolder) f.session->removeBookmarkFolder(item.id, true);
        else f.session->removeBookmark(item.id);
    };
    const std::string folderID = tileBefore(one.id) ? one.id : two.id;
    auto pointsAtTile = [&](GtkWidget* popover, const std::string& id) {
        GdkRectangle r;
        graphene_rect_t bounds;
        GtkWidget* t = f.tile(id);
        if (!popover || !t || !gtk_popover_get_pointing_to(GTK_POPOVER(popover), &r) ||
            !gtk_widget_compute_bounds(t, f.host, &bounds))
            return false;
        return std::abs(r.x - bounds.origin.x) < 1 && std::abs(r.y - bounds.origin.y) < 1 &&
               std::abs(r.width - bounds.size.width) < 1;
    };
    // A laid-out tile's place; -1 while it has none yet.
    auto tileX = [&](const std::string& id) {
        graphene_rect_t bounds;
        GtkWidget* t = f.tile(id);
        return t && gtk_widget_get_width(t) > 0 && gtk_widget_compute_bounds(t, f.host, &bounds) ? bounds.origin.x
                                                                                                 : -1.f;
    };
    auto movedLeftOf = [&](const std::string& id, float x) {
        const float now = tileX(id);
        return now >= 0 && now < x - 10;
    };

    gtk_widget_activate(f.shownTile(folderID));
    ASSERT_TRUE(runUntil([&] { return f.folderPopover() != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return pointsAtTile(f.folderPopover(), folderID); }));
    // A tile before it goes: the folder tile takes its place.
    f.shownTile(folderID);
    const float x = tileX(folderID);
    removeTile(*tileBefore(folderID));
    ASSERT_TRUE(runUntil([&] { return movedLeftOf(folderID, x); }));
    EXPECT_TRUE(runUntil([&] { return pointsAtTile(f.folderPopover(), folderID); }));
    // The section moves in the page (as when the page around it is laid out anew).
    const float x2 = tileX(folderID);
    gtk_widget_set_margin_top(f.section->widget(), 90);
    gtk_widget_set_margin_start(f.section->widget(), 90);
    ASSERT_TRUE(runUntil([&] { return tileX(folderID) > x2 + 10; }));
    EXPECT_TRUE(runUntil([&] { return pointsAtTile(f.folderPopover(), folderID); }));
    f.closeAll();

    // The root bookmark last in the grid, and the tile before it going.
    std::string lastID;
    for (const auto& item : order())
        if (!item.isFolder) lastID = item.id;
    ASSERT_TRUE(tileBefore(lastID));
    choose(f.tileMenu(lastID), "编辑书签...");
    GtkWidget* edit = nullptr;
    ASSERT_TRUE(
        runUntil([&] { return (edit = findNamed(f.host, "root-edit-popover")) && gtk_widget_get_mapped(edit); }));
    f.shownTile(lastID);
    const float x3 = tileX(lastID);
    removeTile(*tileBefore(lastID));
    ASSERT_TRUE(runUntil([&] { return movedLeftOf(lastID, x3); }));
    EXPECT_TRUE(runUntil([&] { return pointsAtTile(edit, lastID); }));
}

// In the browser's window, with a real pointer and keyboard: a tile's menu closed with Escape leaves
// the window working as the pointer moves on; another one opens and takes its choice from the keys.
TEST(StartPageMenus, MenusWithThePointerAndKeys) {
    ChromeWindow w;
    GtkWidget* root = GTK_WIDGET(w.view->window());
    auto tileOf = [&](const std::string& title) -> GtkWidget* {
        for (const auto& item : FavoritesManager::shared().items.get())
            if (item.title == title) return findNamed(root, "tile-" + item.id);
        return nullptr;
    };
    // The popover menu shown in the window now, if any.
    auto shownMenu = [&]() -> GtkWidget* {
        std::vector<GtkWidget*> menus;
        collect(
            root, [](GtkWidget* m) { return GTK_IS_POPOVER_MENU(m) && gtk_widget_get_mapped(m); }, menus);
        return menus.empty() ? nullptr : menus.front();
    };
    GtkWidget* tile = nullptr;
    ASSERT_TRUE(runUntil([&] { return (tile = tileOf("Google")) && gtk_widget_get_mapped(tile); }));
    for (const char* title : {"Google", "GitMind", "LeetCode"}) {
        SCOPED_TRACE(title);
        tile = tileOf(title);
        ASSERT_TRUE(tile);
        ASSERT_TRUE(w.click(tile, 1, 3));
        ASSERT_TRUE(runUntil([&] { return shownMenu() != nullptr; }));
        ASSERT_TRUE(w.xdotool({"key", "Escape"}));
        ASSERT_TRUE(runUntil([&] { return shownMenu() == nullptr; }));
        w.settle(0.3);
        ASSERT_TRUE(w.xdotool({"mousemove", "--sync", "640", "300"}));
        w.settle(0.3);
    }
    // A row's menu in a folder popover: chosen from, it leaves the folder popover open and still
    // taking the keys, so Escape closes it.
    auto folderPopover = [&]() -> GtkWidget* {
        GtkWidget* p = findNamed(root, "folder-popover");
        return p && gtk_widget_get_mapped(p) ? p : nullptr;
    };
    ASSERT_TRUE(w.click(tileOf("设计"), 1, 1));
    ASSERT_TRUE(runUntil([&] { return folderPopover() != nullptr; }));
    w.settle(0.3);
    std::vector<GtkWidget*> rows;
    collect(
        folderPopover(), [](GtkWidget* r) { return gtk_widget_has_css_class(r, "sp-row"); }, rows);
    ASSERT_FALSE(rows.empty());
    {
        graphene_rect_t b;
        ASSERT_TRUE(gtk_widget_compute_bounds(rows.front(), folderPopover(), &b));
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(folderPopover()));
        double px = 0, py = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(folderPopover()), &px, &py);
        const int x = int(gdk_popup_get_position_x(GDK_POPUP(s)) + px + b.origin.x + 40);
        const int y = int(gdk_popup_get_position_y(GDK_POPUP(s)) + py + b.origin.y + b.size.height / 2);
        ASSERT_TRUE(w.xdotool(
            {"mousemove", "--window", std::to_string(w.xid), "--sync", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(w.xdotool({"click", "3"}));
    }
    ASSERT_TRUE(runUntil([&] { return shownMenu() != nullptr; }));
    w.settle(0.2);
    // From "打开" down to "复制链接".
    ASSERT_TRUE(w.xdotool({"key", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(runUntil([&] { return shownMenu() == nullptr; }));
    w.settle(0.3);
    std::string firstChild;
    for (const auto& item : FavoritesManager::shared().items.get())
        if (item.title == "设计") firstChild = item.children.front().url;
    EXPECT_EQ(clipboardText(root), firstChild);
    EXPECT_TRUE(folderPopover());
    ASSERT_TRUE(w.xdotool({"key", "Escape"}));
    EXPECT_TRUE(runUntil([&] { return folderPopover() == nullptr; }, 3));

    // The keyboard's menu keys open the focused tile's menu.
    gtk_widget_grab_focus(tileOf("GitMind"));
    ASSERT_TRUE(w.xdotool({"key", "shift+F10"}));
    ASSERT_TRUE(runUntil([&] { return shownMenu() != nullptr; }));
    ASSERT_TRUE(w.xdotool({"key", "Escape"}));
    ASSERT_TRUE(runUntil([&] { return shownMenu() == nullptr; }));

    ASSERT_TRUE(w.click(tileOf("Google"), 1, 3));
    ASSERT_TRUE(runUntil([&] { return shownMenu() != nullptr; }));
    const size_t tabs = w.tabIDs().size();
    ASSERT_TRUE(w.xdotool({"key", "Down"}));
    w.settle(0.2);
    ASSERT_TRUE(w.xdotool({"key", "Return"}));
    EXPECT_TRUE(runUntil([&] { return w.tabIDs().size() == tabs + 1; }));
    EXPECT_EQ(w.session->activeTab()->url, "https://www.google.com/");
}

// The folder popover: its rename row stands in for the title row and "取消" gives it back; the
// footer's "删除分组" menu deletes the folder, keeping its bookmarks on the start page.
TEST(StartPageMenus, FolderPopoverRenameAndDeleteMenu) {
    Fixture f;
    const auto folder = *f.session->createBookmarkFolder("阅读", "folder.fill");
    const auto child = f.inFolder(folder.id, "Child", "http://127.0.0.1:9/child");
    gtk_widget_activate(f.shownTile(folder.id));
    ASSERT_TRUE(runUntil([&] { return f.folderPopover() != nullptr; }));
    auto renameButton = [&]() -> GtkWidget* {
        std::vector<GtkWidget*> out;
        collect(
            f.folderPopover(),
            [](GtkWidget* w) {
                const char* tip = gtk_widget_get_tooltip_text(w);
                return GTK_IS_BUTTON(w) && tip && std::string(tip) == "重命名分组";
            },
            out);
        return out.empty() ? nullptr : out.front();
    };
    ASSERT_TRUE(renameButton());
    gtk_widget_activate(renameButton());
    ASSERT_TRUE(runUntil([&] { return entries(f.folderPopover()).size() == 1; }));
    EXPECT_FALSE(renameButton());
    EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entries(f.folderPopover())[0])), std::string("阅读"));
    gtk_widget_activate(buttonLabelled(f.folderPopover(), "取消"));
    ASSERT_TRUE(runUntil([&] { return renameButton() && entries(f.folderPopover()).empty(); }));

    gtk_widget_activate(buttonLabelled(f.folderPopover(), "删除分组"));
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (GtkWidget* p : openPopovers(f.host))
            if (GTK_IS_POPOVER_MENU(p) && gtk_widget_get_mapped(p)) menu = p;
        return menu != nullptr;
    }));
    settle();
    EXPECT_EQ(shownItems(menu), (std::vector<std::string>{"仅删除分组（保留书签至主页）", "删除分组及组内所有书签"}));
    choose(menu, "仅删除分组（保留书签至主页）");
    EXPECT_TRUE(runUntil([&] { return !f.folderPopover() && !f.tile(folder.id); }));
    auto now = f.session->bookmarkForID(child.id);
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->folderID);
    EXPECT_TRUE(f.shownTile(child.id));
}
