// The bookmark manager and the library popover as real widgets over a full library (300 bookmarks in
// three folders, 500 visits): they open from the session's flags, list what the session publishes,
// narrow the list as the search field changes, and edits made through the session show at once. The
// batch actions, their questions and the bookmark files are driven through the manager's own buttons,
// menus and dialogs, the file choosers answered here.
#include "core/browser/BrowserSession.h"
#include "core/browser/SessionLibraryViewHost.h"
#include "core/foundation/FileIO.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "ui/BookmarkFilePanels.h"
#include "ui/DrawableLetter.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryPopover.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/RecycledList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace ostrel;
using namespace ostrel::itest;
namespace lv = ostrel::libraryview;

namespace {

std::string firstLabelText(GtkWidget* w) {
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        if (auto t = firstLabelText(c); !t.empty()) return t;
    return {};
}

// The first shown button (or menu button) under `root` whose text is `text`.
GtkWidget* findButton(GtkWidget* root, const std::string& text) {
    if (!gtk_widget_get_visible(root)) return nullptr;
    if ((GTK_IS_BUTTON(root) || GTK_IS_MENU_BUTTON(root)) && firstLabelText(root) == text) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findButton(c, text)) return found;
    return nullptr;
}

// The first shown widget under `root` whose tooltip is `tip`.
GtkWidget* findByTooltip(GtkWidget* root, const std::string& tip) {
    if (!gtk_widget_get_visible(root)) return nullptr;
    if (const char* t = gtk_widget_get_tooltip_text(root); t && tip == t) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findByTooltip(c, tip)) return found;
    return nullptr;
}

// The first widget under `root` with that style class.
GtkWidget* findByClass(GtkWidget* root, const char* cssClass) {
    if (gtk_widget_has_css_class(root, cssClass)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findByClass(c, cssClass)) return found;
    return nullptr;
}

// The opacity of what the widget itself paints at (x, y), drawn alone at its size: 0 where it
// paints nothing; -1 before it has been drawn (it paints nothing anywhere).
int paintedAlpha(GtkWidget* w, int x, int y) {
    const int width = gtk_widget_get_width(w), height = gtk_widget_get_height(w);
    if (width <= x || height <= y) return -1;
    GdkPaintable* paintable = gtk_widget_paintable_new(w);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    int alpha = -1;
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(w));
        const graphene_rect_t viewport =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
        std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
        gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
        alpha = pixels[(static_cast<size_t>(y) * width + x) * 4 + 3];  // premultiplied BGRA
        // Nothing drawn at all: not drawn yet.
        bool any = false;
        for (size_t i = 3; i < pixels.size() && !any; i += 4) any = pixels[i] != 0;
        if (!any) alpha = -1;
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return alpha;
}

// Whether w paints a background at its point (x, y), drawn as part of `within` (which itself paints
// none), once it has been drawn.
bool paintsBackground(GtkWidget* within, GtkWidget* w, int x, int y) {
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t there;
    if (!gtk_widget_compute_point(w, within, &at, &there)) return false;
    int alpha = -1;
    runUntil([&] { return (alpha = paintedAlpha(within, static_cast<int>(there.x), static_cast<int>(there.y))) >= 0; });
    return alpha > 0;
}

GtkWidget* findLabel(GtkWidget* root, const std::string& prefix) {
    if (GTK_IS_LABEL(root) && std::string(gtk_label_get_text(GTK_LABEL(root))).rfind(prefix, 0) == 0) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findLabel(c, prefix)) return found;
    return nullptr;
}

template <typename T>
T* findChild(GtkWidget* root, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return reinterpret_cast<T*>(root);
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (T* found = findChild<T>(c, type)) return found;
    return nullptr;
}

// Runs the click gesture of that mouse button on `w` or below it, as a click there would.
bool clickGesture(GtkWidget* w, guint mouseButton) {
    GListModel* controllers = gtk_widget_observe_controllers(w);
    bool done = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !done; ++i) {
        auto* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == mouseButton) {
            g_signal_emit_by_name(c, mouseButton == GDK_BUTTON_PRIMARY ? "released" : "pressed", 1, 4.0, 4.0);
            done = true;
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    for (GtkWidget* c = gtk_widget_get_first_child(w); c && !done; c = gtk_widget_get_next_sibling(c))
        done = clickGesture(c, mouseButton);
    return done;
}

// The row text under w, if any.
GtkWidget* rowTextIn(GtkWidget* w) {
    if (ui::library::rowTextContent(w)) return w;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = rowTextIn(c)) return found;
    return nullptr;
}

std::optional<BookmarkEntry> bookmarkByID(BrowserSession& session, const std::string& id) {
    for (const auto& b : session.bookmarks.get())
        if (b.id == id) return b;
    return std::nullopt;
}

void click(GtkWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(gtk_widget_is_sensitive(button));
    g_signal_emit_by_name(button, "clicked");
}

// Opens a menu button's menu and chooses the item with that text.
void choose(GtkWidget* menuButton, const std::string& item) {
    ASSERT_NE(menuButton, nullptr);
    gtk_menu_button_popup(GTK_MENU_BUTTON(menuButton));
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menuButton)));
    ASSERT_NE(popover, nullptr);
    click(findButton(popover, item));
}

// A shown toplevel of the given type, whose text starts with the prefix when it is a message dialog.
GtkWidget* toplevel(GType type, const std::string& prefix = "") {
    GListModel* all = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
        auto* w = GTK_WIDGET(g_list_model_get_item(all, i));
        g_object_unref(w);
        if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type) || !gtk_widget_get_visible(w)) continue;
        if (GTK_IS_MESSAGE_DIALOG(w)) {
            gchar* text = nullptr;
            g_object_get(w, "text", &text, nullptr);
            const bool match = text && std::string(text).rfind(prefix, 0) == 0;
            g_free(text);
            if (!match) continue;
        }
        return w;
    }
    return nullptr;
}

// Waits for the question and answers it with the button at that index.
void answer(const std::string& prefix, int choice) {
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = toplevel(GTK_TYPE_MESSAGE_DIALOG, prefix)) != nullptr; })) << prefix;
    gtk_dialog_response(GTK_DIALOG(dialog), choice);
}

// Waits for the file chooser of that kind and accepts the given file in it.
void chooseFile(const std::filesystem::path& path, GtkFileChooserAction action,
                std::filesystem::path* result = nullptr) {
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(runUntil([&] {
        GListModel* all = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
            auto* w = GTK_WIDGET(g_list_model_get_item(all, i));
            g_object_unref(w);
            if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w) &&
                gtk_file_chooser_get_action(GTK_FILE_CHOOSER(w)) == action)
                chooser = w;
        }
        return chooser != nullptr;
    }));
    // Opening: that file. Saving: the place the chooser proposes (the test reads what it handed back).
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* folder = g_file_get_parent(file);
    if (!saving) gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file, nullptr);
    std::filesystem::path taken;
    ASSERT_TRUE(runUntil([&] {
        GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        if (!chosen) return false;
        GFile* parent = g_file_get_parent(chosen);
        const bool ok = saving || g_file_equal(chosen, file);
        if (ok) {
            char* p = g_file_get_path(chosen);
            taken = p;
            g_free(p);
        }
        if (parent) g_object_unref(parent);
        g_object_unref(chosen);
        return ok;
    })) << path;
    g_object_unref(folder);
    g_object_unref(file);
    if (result) *result = taken;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

class LibraryViews : public ::testing::Test {
protected:
    void SetUp() override {
        live = std::make_unique<LiveSession>(LiveSessionOptions{.windowWidth = 1000, .windowHeight = 700});
        session = live->session.get();
        std::vector<BookmarkFolder> folders;
        for (int f = 0; f < 3; ++f)
            folders.push_back(BookmarkFolder::make("f" + std::to_string(f), "Folder " + std::to_string(f),
                                                   "folder.fill", 1'700'000'000.0, std::nullopt, f, true));
        std::vector<BookmarkEntry> bookmarks;
        for (int i = 0; i < 300; ++i)
            bookmarks.push_back(BookmarkEntry::make("b" + std::to_string(i), "Page " + std::to_string(i), std::nullopt,
                                                    "https://site" + std::to_string(i) + ".example/",
                                                    "f" + std::to_string(i % 3), 1'700'000'000.0 + i, std::nullopt,
                                                    false, "", "", "", 0));
        session->applySyncResult(folders, bookmarks, {});
        for (int i = 0; i < 500; ++i)
            session->recordHistory("https://visit" + std::to_string(i) + ".example/", "Visit " + std::to_string(i));

        host = std::make_unique<SessionLibraryViewHost>(*session);
        manager = std::make_unique<ui::BookmarkManagerWindow>(*host, GTK_WINDOW(live->window));
        popover = std::make_unique<ui::LibraryPopover>(*host, GTK_WINDOW(live->window));
        GtkWidget* page = live->container.widget();
        g_object_ref(page);
        gtk_window_set_child(GTK_WINDOW(live->window), nullptr);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_halign(popover->widget(), GTK_ALIGN_END);
        gtk_box_append(GTK_BOX(column), popover->widget());
        gtk_box_append(GTK_BOX(column), page);
        g_object_unref(page);
        gtk_window_set_child(GTK_WINDOW(live->window), column);
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover->widget()); }));
    }
    void TearDown() override {
        manager.reset();
        popover.reset();
        host.reset();
        live.reset();
    }

    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;
    std::unique_ptr<SessionLibraryViewHost> host;
    std::unique_ptr<ui::BookmarkManagerWindow> manager;
    std::unique_ptr<ui::LibraryPopover> popover;
};

TEST_F(LibraryViews, TheManagerOpensOnAFolderSearchesAndFollowsTheSession) {
    session->openBookmarkManager(std::string("f1"));
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    EXPECT_FALSE(session->bookmarkManagerSelectedFolderID.get());  // used once
    ASSERT_EQ(manager->displayedBookmarks().size(), 100u);
    EXPECT_EQ(manager->listedCount(), 100u);
    // Only the rows on screen are made: the first one is, the last one is not.
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b1") != nullptr; }));
    EXPECT_EQ(manager->rowFor("b298"), nullptr);

    manager->setSearchText("  PAGE 1");  // b1, b10.., b100.. of folder 1 (i % 3 == 1)
    ASSERT_TRUE(runUntil([&] { return manager->displayedBookmarks().size() < 100; }));
    for (const auto& b : manager->displayedBookmarks()) EXPECT_EQ(b.title.rfind("Page 1", 0), 0u) << b.title;
    const size_t found = manager->displayedBookmarks().size();
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == found; }));

    // A change made elsewhere shows in the open window.
    const std::string gone = manager->displayedBookmarks()[0].id;
    session->removeBookmark(gone);
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == found - 1; }));
    EXPECT_EQ(manager->rowFor(gone), nullptr);

    // Scrolling to the end makes the last rows, reusing the first ones.
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(
        GTK_SCROLLED_WINDOW(gtk_widget_get_ancestor(manager->listBox(), GTK_TYPE_SCROLLED_WINDOW)));
    manager->setSearchText("");
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == 99; }));
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b4") != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) * 3; }));
    EXPECT_TRUE(runUntil([&] {
        gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));  // the end moves as rows are measured
        return manager->rowFor("b298") != nullptr;
    }));
    EXPECT_EQ(manager->rowFor("b4"), nullptr);

    click(findButton(GTK_WIDGET(manager->window()), "批量管理"));
    session->setShowingBookmarkManager(false);
    EXPECT_EQ(manager->window(), nullptr);

    // Shown again, it starts afresh: all bookmarks, nothing typed, no batch mode, at the top.
    session->openBookmarkManager(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(manager->searchEntry())), "");
    EXPECT_EQ(manager->listedCount(), 299u);
    EXPECT_TRUE(findButton(GTK_WIDGET(manager->window()), "批量管理"));
    EXPECT_EQ(gtk_adjustment_get_value(adj), 0);
    EXPECT_TRUE(runUntil([&] { return manager->rowFor("b0") != nullptr; }));
    session->setShowingBookmarkManager(false);
}

TEST_F(LibraryViews, ThePopoverListsFoldersAndHistoryAndClosesWithTheSession) {
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    // Grouped: per folder its header, its 100 rows and its closing divider; no ungrouped section.
    auto keys = popover->listedKeys();
    ASSERT_EQ(keys.size(), 3u * (1 + 100 + 1));
    EXPECT_EQ(keys[0], "folder:f0");
    EXPECT_EQ(keys[1], "bookmark:b0");
    EXPECT_EQ(keys[101], "end:f0");
    EXPECT_EQ(keys[102], "folder:f1");
    EXPECT_TRUE(runUntil([&] { return popover->rowFor("folder:f0") != nullptr; }));
    EXPECT_EQ(popover->rowFor("end:f2"), nullptr);  // far below: not made

    // Collapsing a section leaves its header and its divider.
    GtkWidget* heading = rowTextIn(popover->rowFor("folder:f0"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(ui::library::rowTextContent(heading)->title, "Folder 0");
    EXPECT_EQ(ui::library::rowTextContent(heading)->detail, "(100)");
    click(gtk_widget_get_ancestor(heading, GTK_TYPE_BUTTON));
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 2u + 2 * (1 + 100 + 1); }));
    EXPECT_EQ(popover->listedKeys()[1], "end:f0");

    session->setLibrarySelectedTab(1);
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 500; }));
    popover->setSearchText("visit 49");  // 49 and 490..499
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 11; }));

    // Opening a visit from its row loads it and closes the popover.
    const auto first = popover->listedKeys()[0];
    ASSERT_TRUE(runUntil([&] { return popover->rowFor(first) != nullptr; }));
    const auto shown = lv::filteredHistory(session->history.get(), "visit 49");
    ASSERT_EQ(first, "history:" + shown[0].id);
    ASSERT_TRUE(clickGesture(popover->rowFor(first), GDK_BUTTON_PRIMARY));
    EXPECT_TRUE(runUntil([&] { return !gtk_widget_get_visible(popover->popover()); }));
    EXPECT_TRUE(runUntil([&] { return session->activeTab() && session->activeTab()->url == shown[0].url; }));

    session->setShowingLibraryManager(false);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(popover->popover()); }));
}

// The toolbar button opens and closes the popover through the session, on a fresh view each time;
// the header shows each tab's own actions, and clearing the history asks first.
TEST_F(LibraryViews, TheButtonOpensAFreshViewWhoseHeaderFollowsTheTab) {
    auto* toggle = GTK_TOGGLE_BUTTON(ui::library::popoverButtonToggle(popover->widget()));
    auto shown = [&] { return gtk_widget_get_visible(popover->popover()); };
    session->openLibrary(0);
    ASSERT_TRUE(runUntil(shown));
    EXPECT_TRUE(gtk_toggle_button_get_active(toggle));
    popover->setSearchText("page 1");
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() < 3u * 102; }));
    click(GTK_WIDGET(toggle));
    ASSERT_TRUE(runUntil([&] { return !shown(); }));
    EXPECT_FALSE(session->isShowingLibraryManager.get());

    click(GTK_WIDGET(toggle));
    ASSERT_TRUE(runUntil(shown));
    EXPECT_TRUE(session->isShowingLibraryManager.get());
    EXPECT_TRUE(gtk_toggle_button_get_active(toggle));
    EXPECT_EQ(ui::library::entryText(popover->searchEntry()), "");
    EXPECT_EQ(popover->listedKeys().size(), 3u * 102);
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(live->window));  // ready for typing a search
    EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, popover->searchEntry()));
    GtkWidget* p = popover->popover();
    EXPECT_TRUE(findButton(p, "管理"));
    EXPECT_FALSE(findButton(p, "清除"));

    session->setLibrarySelectedTab(1);
    ASSERT_TRUE(runUntil([&] { return findButton(p, "清除") != nullptr; }));
    EXPECT_FALSE(findButton(p, "管理"));
    click(findButton(p, "清除"));
    EXPECT_FALSE(findButton(p, "清除"));
    click(findButton(p, "取消"));
    EXPECT_FALSE(findButton(p, "确定清空"));
    EXPECT_EQ(session->history.get().size(), 500u);
    click(findButton(p, "清除"));
    click(findButton(p, "确定清空"));
    ASSERT_TRUE(runUntil([&] { return session->history.get().empty(); }));
    EXPECT_FALSE(findButton(p, "清除"));  // nothing left to clear
    EXPECT_FALSE(findButton(p, "确定清空"));

    session->setLibrarySelectedTab(0);
    ASSERT_TRUE(runUntil([&] { return findButton(p, "管理") != nullptr; }));
    g_signal_emit_by_name(popover->searchEntry(), "stop-search");  // Escape in the search field
    ASSERT_TRUE(runUntil([&] { return !shown(); }));
    EXPECT_FALSE(session->isShowingLibraryManager.get());
    EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
}

// A row's text keeps its shaped lines through a restyle, but is set again in a new font when the
// style gives it one.
TEST_F(LibraryViews, RowTextIsSetAgainInANewFont) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".test-large { font-size: 30px; }", -1);
    GdkDisplay* display = gdk_display_get_default();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* window = gtk_window_new();
    GtkWidget* text = ui::library::rowText();
    ui::library::setRowText(text, {"标题 Title", "https://example.com/", "", ""});
    gtk_window_set_child(GTK_WINDOW(window), text);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(text); }));
    auto height = [&] {
        int h = 0;
        gtk_widget_measure(text, GTK_ORIENTATION_VERTICAL, -1, &h, nullptr, nullptr, nullptr);
        return h;
    };
    const int normal = height();
    ASSERT_GT(normal, 0);
    gtk_widget_add_css_class(text, "test-large");
    EXPECT_TRUE(runUntil([&] { return height() > normal + 20; })) << height() << " against " << normal;
    gtk_window_destroy(GTK_WINDOW(window));
    gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(css));
    g_object_unref(css);
}

// Folder pickers and menus name each folder after a "📁": some face on the machine must draw it.
TEST_F(LibraryViews, SomeFaceDrawsTheFolderSignBeforeFolderNames) {
    BookmarkFolder design;
    design.id = "f-design";
    design.name = "设计";
    GtkWidget* window = gtk_window_new();
    GtkWidget* picker = ui::library::folderDropDown({design}, "未分组 (主页)", design.id);
    gtk_window_set_child(GTK_WINDOW(window), picker);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(picker); }));
    GtkWidget* label = findLabel(picker, "📁 设计");
    ASSERT_NE(label, nullptr);
    // The face the label's font falls back to for the sign.
    PangoContext* context = gtk_widget_get_pango_context(label);
    PangoFontset* faces =
        pango_font_map_load_fontset(pango_context_get_font_map(context), context,
                                    pango_context_get_font_description(context), pango_context_get_language(context));
    ASSERT_NE(faces, nullptr);
    PangoFont* face = pango_fontset_get_font(faces, 0x1F4C1);
    EXPECT_TRUE(face && pango_font_has_char(face, 0x1F4C1)) << "no face on this machine draws the folder sign";
    if (face) g_object_unref(face);
    g_object_unref(faces);
    gtk_window_destroy(GTK_WINDOW(window));
}

// A stored letter no face here draws (the seed's logo in the private-use area, on most machines)
// gives way to the title's first letter.
TEST_F(LibraryViews, ATileLetterNoFaceDrawsGivesWayToTheTitle) {
    GtkWidget* label = g_object_ref_sink(gtk_label_new(""));
    struct Case {
        const char* letter;
        const char* title;
        const char* shown;
    } cases[] = {
        {"\U0010FFFD", "apple HIG", "A"}, {"x\U0010FFFD", "Xcode", "X"}, {"F", "Figma", "F"},
        {"UI", "SwiftUI", "UI"},          {"设", "设计", "设"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::drawableTileLetter(label, c.letter, c.title), c.shown) << c.title;
    g_object_unref(label);
}

// Opening straight on history makes its rows on the spot, a few per turn of the main loop; rows of
// the first turns must not keep the guessed height the list started with (rows would overlap).
TEST_F(LibraryViews, RowsMadeAtOpeningArePlacedAtTheirMeasuredHeight) {
    session->openLibrary(1);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    // The rows on screen, from the top, each with where it sits in the list and its height.
    auto placed = [&] {
        std::vector<std::pair<double, int>> out;
        for (const auto& key : popover->listedKeys())
            if (GtkWidget* row = popover->rowFor(key)) {
                double x = 0, y = 0;
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_widget_translate_coordinates(row, popover->listBox(), 0, 0, &x, &y);
                G_GNUC_END_IGNORE_DEPRECATIONS
                out.emplace_back(y, gtk_widget_get_height(row));
            }
        return out;
    };
    ASSERT_TRUE(runUntil([&] {
        auto rows = placed();
        return rows.size() >= 5 && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.second > 0; });
    }));
    runUntil([] { return false; }, 0.3);  // let every turn of filling finish
    const auto rows = placed();
    for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].first + rows[i].second, rows[i + 1].first) << i;
}

// The list tells the scrolled window around it whether it scrolls before the popover is laid out,
// also once a search leaves too few rows to scroll and once it gives them back: a wrong guess shows
// as a second layout of the window and popover in one frame.
TEST_F(LibraryViews, EachFrameOfThePopoverIsLaidOutOnce) {
    struct Count {
        int inFrame = 0, most = 0, frames = 0;
    } count;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(live->window);
    ASSERT_NE(clock, nullptr);
    const gulong ids[] = {
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, Count* c) { c->inFrame = 0; }), &count),
        g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, Count* c) { ++c->inFrame; }), &count),
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Count* c) {
                             c->most = std::max(c->most, c->inFrame);
                             ++c->frames;
                         }),
                         &count),
    };
    auto settle = [] { runUntil([] { return false; }, 0.4); };
    popover->prepare();  // as the toolbar does once the window shows
    settle();
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover->popover()); }));
    settle();
    popover->setSearchText("page 12");  // 12 and 120..129: a few rows under their folders
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() < 30; }));
    settle();
    popover->setSearchText("");
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 3u * (1 + 100 + 1); }));
    settle();
    session->setLibrarySelectedTab(1);
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 500; }));
    settle();
    for (gulong id : ids) g_signal_handler_disconnect(clock, id);
    EXPECT_GT(count.frames, 4);
    EXPECT_EQ(count.most, 1);
}

// Rows are reused as the list scrolls: each one shown must show its own item, and a title in
// another script must not change a row's height (every row of a kind is placed at one height).
TEST_F(LibraryViews, RowsReusedWhileScrollingShowTheirOwnItem) {
    auto bookmarks = session->bookmarks.get();
    for (auto& b : bookmarks)
        if (b.id == "b150") b.title = "中文标题 150";
    session->applySyncResult(session->bookmarkFolders.get(), bookmarks, {});
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    GtkWidget* scroller = gtk_widget_get_ancestor(popover->listBox(), GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scroller, nullptr);
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));

    // The rows of that kind now shown, with what each shows.
    auto shownRows = [&](bool history) {
        std::vector<std::pair<std::string, ui::library::RowTextContent>> out;
        for (const auto& key : popover->listedKeys()) {
            GtkWidget* row = popover->rowFor(key);
            if (!row || key.rfind(history ? "history:" : "bookmark:", 0) != 0) continue;
            if (const auto* shown = ui::library::rowTextContent(rowTextIn(row))) out.emplace_back(key, *shown);
        }
        return out;
    };
    auto checkShown = [&](bool history) {
        ASSERT_TRUE(runUntil([&] { return shownRows(history).size() >= 3; }, 2)) << gtk_adjustment_get_value(adj);
        // The list scrolls itself: every row it shows sits inside the visible band, none above or below.
        auto inView = [&](const std::string& key) {
            GtkWidget* row = popover->rowFor(key);
            const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
            graphene_point_t at;
            if (!row || gtk_widget_get_height(row) <= 0 || !gtk_widget_compute_point(row, scroller, &origin, &at))
                return false;
            return at.y > -gtk_widget_get_height(row) && at.y < gtk_widget_get_height(scroller);
        };
        EXPECT_TRUE(runUntil(
            [&] {
                for (const auto& [key, shown] : shownRows(history))
                    if (!inView(key)) return false;
                return true;
            },
            2))
            << gtk_adjustment_get_value(adj);
        for (const auto& [key, shown] : shownRows(history)) {
            const std::string id = key.substr(key.find(':') + 1);
            if (history) {
                const auto& all = session->history.get();
                auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.id == id; });
                ASSERT_NE(it, all.end());
                EXPECT_EQ(shown.title, it->displayTitle()) << key;
                EXPECT_EQ(shown.detail, it->url) << key;
                EXPECT_FALSE(shown.trailing.empty()) << key;
            } else {
                auto b = bookmarkByID(*session, id);
                ASSERT_TRUE(b) << key;
                EXPECT_EQ(shown.title, b->displayTitle()) << key;
                EXPECT_EQ(shown.detail, b->url) << key;
            }
        }
        // A folder's header, made for one folder and filled again for another, names its own.
        for (const auto& key : popover->listedKeys()) {
            GtkWidget* row = key.rfind("folder:", 0) == 0 ? popover->rowFor(key) : nullptr;
            if (!row) continue;
            const auto folder = session->folder(key.substr(7));
            ASSERT_TRUE(folder) << key;
            ASSERT_NE(rowTextIn(row), nullptr) << key;
            EXPECT_EQ(ui::library::rowTextContent(rowTextIn(row))->title, folder->name) << key;
        }
    };

    // The list is laid out at its full height first: a value past the end would be cut back.
    auto reaches = [&](double value) {
        return runUntil([&] { return gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) > value; });
    };
    int cjkHeight = 0, latinHeight = 0;
    ASSERT_TRUE(reaches(6000));  // past the second folder's header
    for (double value = 0; value < 6000; value += 240) {
        gtk_adjustment_set_value(adj, value);
        checkShown(false);
        // Once placed: a row just bound is laid out with the next frame.
        auto placedHeight = [&](const char* key) {
            int height = 0;
            runUntil(
                [&] {
                    GtkWidget* row = popover->rowFor(key);
                    return !row || (height = gtk_widget_get_height(row)) > 0;
                },
                2);
            return height;
        };
        if (int h = placedHeight("bookmark:b150")) cjkHeight = h;
        if (int h = placedHeight("bookmark:b147")) latinHeight = h;
    }
    EXPECT_GT(cjkHeight, 0);
    EXPECT_EQ(cjkHeight, latinHeight);

    session->setLibrarySelectedTab(1);
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 500; }));
    ASSERT_TRUE(reaches(2000));
    for (double value = 0; value < 2000; value += 500) {
        gtk_adjustment_set_value(adj, value);
        checkShown(true);
    }
}

// The row's pencil puts the editor in the row's place, in the grouped list and in a search's flat
// list alike; saving hands the session what the fields hold (a chosen folder always unpins), and
// the row comes back showing it.
TEST_F(LibraryViews, ThePopoverEditsABookmarkInPlace) {
    session->addBookmark("https://pinned.example/", "Pinned", std::nullopt, true, std::nullopt, std::nullopt,
                         std::nullopt);
    const std::string pinnedID = session->bookmarks.get().front().id;
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    struct Editor {
        GtkWidget *title = nullptr, *url = nullptr, *pin = nullptr, *save = nullptr, *cancel = nullptr;
        GtkDropDown* folder = nullptr;
    };
    auto openEditor = [&](const std::string& id, Editor& e) {
        const std::string key = "bookmark:" + id;
        ASSERT_TRUE(runUntil([&] { return popover->rowFor(key) != nullptr; })) << key;
        click(findByTooltip(popover->rowFor(key), "编辑书签"));
        ASSERT_TRUE(runUntil([&] {
            GtkWidget* row = popover->rowFor(key);
            return row && findChild<GtkEntry>(row, GTK_TYPE_ENTRY) && gtk_widget_get_height(row) > 40;
        })) << "no editor for "
            << key;
        GtkWidget* row = popover->rowFor(key);
        e.title = GTK_WIDGET(findChild<GtkEntry>(row, GTK_TYPE_ENTRY));
        e.url = gtk_widget_get_next_sibling(e.title);
        ASSERT_TRUE(e.url && GTK_IS_ENTRY(e.url));
        e.folder = findChild<GtkDropDown>(row, GTK_TYPE_DROP_DOWN);
        e.pin = GTK_WIDGET(findChild<GtkCheckButton>(row, GTK_TYPE_CHECK_BUTTON));
        e.save = findButton(row, "保存");
        e.cancel = findButton(row, "取消");
        ASSERT_TRUE(e.folder && e.pin && e.save && e.cancel);
        EXPECT_EQ(rowTextIn(row), nullptr) << "the row itself is not shown";
        // The editor lies on its grey, its padding included.
        GtkWidget* editor = findByClass(row, "library-editor");
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(paintsBackground(row, editor, 2, 2));
    };
    auto rowShows = [&](const std::string& id, const std::string& title, const std::string& badge) {
        return runUntil([&] {
            GtkWidget* row = popover->rowFor("bookmark:" + id);
            const auto* shown = row && rowTextIn(row) ? ui::library::rowTextContent(rowTextIn(row)) : nullptr;
            return shown && shown->title == title && shown->badge == badge;
        });
    };

    // Grouped, the folders folded: the pinned bookmark without a folder shows the switch on;
    // turned off and saved.
    for (const char* f : {"folder:f0", "folder:f1", "folder:f2"}) {
        ASSERT_TRUE(runUntil([&] { return popover->rowFor(f) && rowTextIn(popover->rowFor(f)); })) << f;
        click(gtk_widget_get_ancestor(rowTextIn(popover->rowFor(f)), GTK_TYPE_BUTTON));
    }
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 3u * 2 + 1 + 1; }));
    Editor e;
    openEditor(pinnedID, e);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(e.title)), "Pinned");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(e.url)), "https://pinned.example/");
    EXPECT_EQ(gtk_drop_down_get_selected(e.folder), 0u);
    ASSERT_TRUE(gtk_widget_get_visible(e.pin));
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(e.pin)));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(e.pin), FALSE);
    click(e.save);
    auto pinned = bookmarkByID(*session, pinnedID);
    ASSERT_TRUE(pinned);
    EXPECT_FALSE(pinned->isPinnedToStartPage);
    EXPECT_FALSE(pinned->folderID);
    EXPECT_TRUE(rowShows(pinnedID, "Pinned", ""));

    // Searching: b1 of Folder 1 moves to Folder 2 (a long name) with a new title. The switch, ticked
    // while no folder was chosen, is hidden once one is and does not pin.
    const std::string longName = "一个名字很长很长很长的分组，长到一行放不下 A very long folder name";
    session->renameBookmarkFolder("f2", longName);
    popover->setSearchText("site1.");
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 1u; }));
    openEditor("b1", e);
    EXPECT_FALSE(gtk_widget_get_visible(e.pin));
    gtk_editable_set_text(GTK_EDITABLE(e.title), "Renamed");
    gtk_drop_down_set_selected(e.folder, 0);
    ASSERT_TRUE(gtk_widget_get_visible(e.pin));
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(e.pin))) << "the bookmark's own flag";
    gtk_check_button_set_active(GTK_CHECK_BUTTON(e.pin), TRUE);
    gtk_drop_down_set_selected(e.folder, 3);  // "📁 " and the long name
    EXPECT_FALSE(gtk_widget_get_visible(e.pin));
    int pickerWidth = 0;
    gtk_widget_measure(GTK_WIDGET(e.folder), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &pickerWidth, nullptr, nullptr);
    EXPECT_EQ(pickerWidth, 145) << "the picker keeps its width and cuts the name short";
    click(e.save);
    auto moved = bookmarkByID(*session, "b1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->title, "Renamed");
    EXPECT_EQ(moved->folderID, std::optional<std::string>("f2"));
    EXPECT_FALSE(moved->isPinnedToStartPage);
    EXPECT_EQ(popover->listedKeys(), (std::vector<std::string>{"bookmark:b1"}));
    EXPECT_TRUE(rowShows("b1", "Renamed", longName));

    // Cancel saves nothing and brings the row back.
    openEditor("b1", e);
    gtk_editable_set_text(GTK_EDITABLE(e.title), "Not kept");
    click(e.cancel);
    EXPECT_EQ(bookmarkByID(*session, "b1")->title, "Renamed");
    EXPECT_TRUE(rowShows("b1", "Renamed", longName));
    // Opened again, the editor starts from the bookmark, not from what was typed before.
    openEditor("b1", e);
    if (HasFatalFailure()) return;
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(e.title)), "Renamed");
    EXPECT_EQ(gtk_drop_down_get_selected(e.folder), 3u);
}

// The manager keeps its size with a folder selected, however long the folder's name: the header's
// folder actions fit beside the sort menu and the buttons. Each row's badge shows the folder's
// symbol for a bookmark that has a folder id, also when that folder is gone ("未分组").
TEST_F(LibraryViews, TheManagerKeepsItsSizeAndBadgesShowWhereARowBelongs) {
    auto bookmarks = session->bookmarks.get();
    for (auto& b : bookmarks) {
        if (b.id == "b0") b.folderID = "gone";
        if (b.id == "b3") b.folderID.reset();
    }
    auto folders = session->bookmarkFolders.get();
    folders[1].name = "一个名字很长很长很长的分组，长到一行放不下它的全部文字 A very long folder name";
    session->applySyncResult(folders, bookmarks, {});
    auto width = [&] { return gtk_widget_get_width(GTK_WIDGET(manager->window())); };
    auto minimum = [&] {
        int min = 0;
        gtk_widget_measure(GTK_WIDGET(manager->window()), GTK_ORIENTATION_HORIZONTAL, -1, &min, nullptr, nullptr,
                           nullptr);
        return min;
    };
    for (const char* folder : {"f0", "f1"}) {
        session->openBookmarkManager(std::string(folder));
        ASSERT_TRUE(
            runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
        ASSERT_TRUE(findButton(GTK_WIDGET(manager->window()), "全部打开")) << folder;
        runUntil([] { return false; }, 0.2);
        EXPECT_EQ(width(), 860) << folder;
        EXPECT_LE(minimum(), 860) << folder;
        GtkWidget* sidebar = findByClass(GTK_WIDGET(manager->window()), "library-sidebar");
        ASSERT_NE(sidebar, nullptr);
        EXPECT_EQ(gtk_widget_get_width(sidebar), 225) << folder;
        session->setShowingBookmarkManager(false);
    }

    session->openBookmarkManager(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    // With all bookmarks the header is narrower; the sidebar still does not take the room.
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(width(), 860);
    EXPECT_EQ(gtk_widget_get_width(findByClass(GTK_WIDGET(manager->window()), "library-sidebar")), 225);
    struct Case {
        const char* id;
        const char* icon;
        std::string text;
        const char* style;
    } cases[] = {
        {"b0", "folder-symbolic", "未分组", "in-folder"},  // its folder is gone
        {"b3", "view-list-bullet-symbolic", "未分组", "no-folder"},
        {"b2", "folder-symbolic", "Folder 2", "in-folder"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(runUntil([&] { return manager->rowFor(c.id) != nullptr; })) << c.id;
        GtkWidget* badge = findByTooltip(manager->rowFor(c.id), "点击将此书签移动到其他分组");
        ASSERT_NE(badge, nullptr) << c.id;
        auto* image = findChild<GtkImage>(badge, GTK_TYPE_IMAGE);
        ASSERT_NE(image, nullptr) << c.id;
        EXPECT_STREQ(gtk_image_get_icon_name(image), c.icon) << c.id;
        EXPECT_EQ(firstLabelText(badge), c.text) << c.id;
        EXPECT_TRUE(gtk_widget_has_css_class(gtk_widget_get_parent(GTK_WIDGET(image)), c.style)) << c.id;
    }
    session->setShowingBookmarkManager(false);
}

// Tab goes round inside the open popover, through what it shows (the one row a search leaves, its
// buttons among them), and never to the toolbar behind it.
TEST_F(LibraryViews, TabGoesRoundInsideTheOpenPopover) {
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return popover->rowFor("bookmark:b3") != nullptr; }));  // many rows made
    popover->setSearchText("site1.");
    ASSERT_TRUE(runUntil([&] { return popover->listedKeys().size() == 1u && popover->rowFor("bookmark:b1"); }));
    runUntil([] { return false; }, 0.2);
    GtkWidget* edit = findByTooltip(popover->rowFor("bookmark:b1"), "编辑书签");
    ASSERT_NE(edit, nullptr);
    std::set<GtkWidget*> stops;
    bool reachedEdit = false, cameBack = false;
    for (int i = 0; i < 60 && !cameBack; ++i) {
        // What the window does with Tab.
        g_signal_emit_by_name(live->window, "move-focus", GTK_DIR_TAB_FORWARD);
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(live->window));
        ASSERT_NE(focus, nullptr);
        ASSERT_TRUE(gtk_widget_is_ancestor(focus, popover->popover()))
            << "Tab left the popover for a " << G_OBJECT_TYPE_NAME(focus);
        EXPECT_TRUE(gtk_widget_get_mapped(focus)) << G_OBJECT_TYPE_NAME(focus) << " is not on screen";
        reachedEdit = reachedEdit || focus == edit || gtk_widget_is_ancestor(focus, edit);
        cameBack = !stops.insert(focus).second;
    }
    EXPECT_TRUE(reachedEdit);
    EXPECT_TRUE(cameBack) << "Tab goes round";
}

// Batch mode through the manager's buttons: select rows by their check boxes, select all of what a
// search shows, move, delete after the question, open after the question for more than 20 tabs.
TEST_F(LibraryViews, BatchActionsActOnTheRowsShownAndAskFirst) {
    session->openBookmarkManager(std::string("f1"));
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    GtkWidget* win = GTK_WIDGET(manager->window());
    click(findButton(win, "批量管理"));
    EXPECT_TRUE(findButton(win, "退出批量"));
    auto selectRow = [&](const std::string& id) {
        ASSERT_TRUE(runUntil([&] { return manager->rowFor(id) != nullptr; })) << id;
        auto* check = findChild<GtkCheckButton>(manager->rowFor(id), GTK_TYPE_CHECK_BUTTON);
        ASSERT_NE(check, nullptr);
        gtk_check_button_set_active(check, TRUE);
    };
    selectRow("b1");
    selectRow("b4");
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(findLabel(win, "已选择")))), "已选择 2 项");

    // Select-all takes exactly the rows the search shows, whatever was selected before.
    manager->setSearchText("Page 1");
    ASSERT_TRUE(runUntil([&] { return manager->displayedBookmarks().size() < 100; }));
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == manager->displayedBookmarks().size(); }));
    const auto shown = lv::idsOf(manager->displayedBookmarks());
    ASSERT_FALSE(shown.count("b4"));
    click(findButton(win, "全选当前列表"));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(findLabel(win, "已选择")))),
              "已选择 " + std::to_string(shown.size()) + " 项");
    ASSERT_TRUE(findButton(win, "取消全选"));

    // Move: every shown row lands in the folder, the banner counts them, batch mode stays on.
    choose(findButton(win, "移动到分组..."), "📁 Folder 0");
    for (const auto& id : shown)
        EXPECT_EQ(bookmarkByID(*session, id)->folderID, std::optional<std::string>("f0")) << id;
    EXPECT_EQ(bookmarkByID(*session, "b4")->folderID, std::optional<std::string>("f1"));  // selected once, not shown
    ASSERT_TRUE(runUntil([&] { return findLabel(win, "已将 ") != nullptr; }));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(findLabel(win, "已将 ")))),
              "已将 " + std::to_string(shown.size()) + " 条书签移动到「Folder 0」");
    EXPECT_TRUE(findButton(win, "退出批量"));

    // Delete asks first; cancelling deletes nothing.
    manager->setSearchText("");
    ASSERT_TRUE(runUntil([&] { return manager->displayedBookmarks().size() > shown.size(); }));
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == manager->displayedBookmarks().size(); }));
    const auto rows = manager->displayedBookmarks();
    selectRow(rows[0].id);
    selectRow(rows[1].id);
    click(findButton(win, "批量删除"));
    answer("删除选中的 2 条书签", 1);
    EXPECT_TRUE(bookmarkByID(*session, rows[0].id));
    click(findButton(win, "批量删除"));
    answer("删除选中的 2 条书签", 0);
    EXPECT_FALSE(bookmarkByID(*session, rows[0].id));
    EXPECT_FALSE(bookmarkByID(*session, rows[1].id));
    ASSERT_TRUE(runUntil([&] { return findLabel(win, "已批量删除") != nullptr; }));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(findLabel(win, "已批量删除")))), "已批量删除 2 条书签");

    // More than 20 tabs asks first; cancelling opens none.
    const size_t tabsBefore = session->tabs.get().size();
    ASSERT_TRUE(runUntil([&] { return manager->listedCount() == manager->displayedBookmarks().size(); }));
    click(findButton(win, "全选当前列表"));
    const size_t all = manager->displayedBookmarks().size();
    ASSERT_GT(all, 20u);
    click(findButton(win, "在新标签页打开"));
    answer("要打开 " + std::to_string(all) + " 个标签页吗", 1);
    EXPECT_EQ(session->tabs.get().size(), tabsBefore);
    ASSERT_TRUE(manager->window());

    // A few open without a question, in the order shown, and the manager closes.
    click(findButton(win, "取消全选"));
    const auto order = manager->displayedBookmarks();
    selectRow(order[2].id);
    selectRow(order[0].id);
    click(findButton(win, "在新标签页打开"));
    ASSERT_TRUE(runUntil([&] { return manager->window() == nullptr; }));
    const auto& tabs = session->tabs.get();
    ASSERT_EQ(tabs.size(), tabsBefore + 2);
    EXPECT_EQ(tabs[tabs.size() - 2].url, order[0].url);
    EXPECT_EQ(tabs[tabs.size() - 1].url, order[2].url);
}

// Import and export through the sidebar's buttons and the real file choosers. A file of thousands of
// links is read and parsed away from the main thread, and the
// outcome tells how many the cap left out.
TEST_F(LibraryViews, ImportAndExportGoThroughTheFileChoosersAndTellTheOutcome) {
    ScopedConnection panels = ui::installBookmarkFilePanels(*session, GTK_WINDOW(live->window));
    // Note the path the save chooser hands back.
    std::optional<std::string> savedTo;
    auto save = session->presentSavePanel;
    session->presentSavePanel = [&, save](const auto& options, auto completion) {
        save(options, [&, completion](std::optional<std::string> path) {
            savedTo = path;
            completion(path);
        });
    };
    // Room for 100 imported links under the cap.
    std::set<std::string> drop;
    for (int i = 0; i < 100; ++i) drop.insert("b" + std::to_string(i));
    session->removeBookmarks(drop);
    const std::filesystem::path dir = live->dir / "files";
    std::filesystem::create_directories(dir);
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>Imported</H3>\n<DL><p>\n";
    for (int i = 0; i < 5000; ++i)
        html +=
            "<DT><A HREF=\"https://import" + std::to_string(i) + ".example/\">Imported " + std::to_string(i) + "</A>\n";
    html += "</DL><p>\n</DL><p>\n";
    ASSERT_TRUE(fileio::writeFileAtomically(dir / "many.html", html, 0644));
    // The save chooser starts in the working folder: this test's own.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{cwd};

    session->openBookmarkManager(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    GtkWidget* win = GTK_WIDGET(manager->window());
    click(findButton(win, "导入书签"));
    chooseFile(dir / "many.html", GTK_FILE_CHOOSER_ACTION_OPEN);
    // The chooser's answer returns before the file is read: the parse runs on the library's queue.
    const auto countBefore = session->bookmarks.get().size();
    EXPECT_EQ(countBefore, 200u);
    ASSERT_TRUE(runUntil([&] { return session->bookmarks.get().size() != countBefore; }, 60));
    EXPECT_EQ(session->bookmarks.get().size(), 300u);
    size_t imported = 0;
    for (const auto& b : session->bookmarks.get()) imported += b.url.rfind("https://import", 0) == 0;
    EXPECT_EQ(imported, 100u);
    ASSERT_TRUE(runUntil([&] { return toplevel(GTK_TYPE_MESSAGE_DIALOG, "已导入 ") != nullptr; }));
    gchar* text = nullptr;
    g_object_get(toplevel(GTK_TYPE_MESSAGE_DIALOG, "已导入 "), "text", &text, nullptr);
    EXPECT_EQ(std::string(text), "已导入 100 个书签；书签已达上限（300 个），另有 4900 个未导入");
    g_free(text);
    answer("已导入 ", 0);
    ASSERT_TRUE(runUntil([&] { return findLabel(win, "已成功导入") != nullptr; }));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(findLabel(win, "已成功导入")))), "已成功导入 100 条书签");

    click(findButton(win, "导出书签"));
    std::filesystem::path out;
    chooseFile(dir / "out.html", GTK_FILE_CHOOSER_ACTION_SAVE, &out);
    ASSERT_TRUE(runUntil([&] { return findLabel(win, "书签已导出") != nullptr; })) << out;
    ASSERT_TRUE(savedTo);
    EXPECT_EQ(std::filesystem::path(*savedTo), dir / "ostrel-bookmarks.html");
    auto written = fileio::readFile(*savedTo);
    ASSERT_TRUE(written) << *savedTo << " chosen " << out;
    const std::string exported(written->begin(), written->end());
    EXPECT_NE(exported.find("https://import0.example/"), std::string::npos);
    EXPECT_NE(exported.find("Folder 2"), std::string::npos);
}

}  // namespace

// Both views are made and laid out ahead, while hidden; what changes before they open still shows
// when they do: a renamed folder in the sidebar, the chips and the section header, a bookmark
// added or removed in the lists.
TEST_F(LibraryViews, ViewsMadeReadyAheadShowTheLibraryAsItIsWhenOpened) {
    manager->prepare();
    popover->prepare();
    ASSERT_TRUE(
        runUntil([&] { return manager->rowFor("b0") && popover->rowFor("folder:f0") && !manager->preparing(); }));
    EXPECT_EQ(manager->window(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(popover->popover()));

    session->renameBookmarkFolder("f0", "Renamed");  // its count stays: only the name tells
    session->removeBookmark("b1");                   // from another folder
    ASSERT_TRUE(session->addBookmark("https://added.example/", "Added", std::nullopt, false, std::nullopt, std::nullopt,
                                     std::nullopt));

    // Opened on a busy machine: the rows on screen cannot all be filled in one pass.
    ui::library::RecycledList::setRowBudget(300);
    struct Restore {
        ~Restore() { ui::library::RecycledList::setRowBudget(6000); }
    } restore;
    session->openBookmarkManager(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    GtkWidget* win = GTK_WIDGET(manager->window());
    EXPECT_TRUE(findLabel(win, "Renamed"));
    EXPECT_FALSE(findLabel(win, "Folder 0"));
    EXPECT_EQ(manager->listedCount(), 300u);
    EXPECT_EQ(manager->rowFor("b1"), nullptr);
    EXPECT_TRUE(runUntil([&] { return manager->rowFor("b2") != nullptr; }));
    session->setShowingBookmarkManager(false);

    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    const auto keys = popover->listedKeys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "ungrouped"), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "bookmark:b1"), keys.end());
    EXPECT_TRUE(findButton(popover->popover(), "Renamed (100)"));
    ASSERT_TRUE(runUntil([&] { return popover->rowFor("folder:f0") != nullptr; }));
    GtkWidget* heading = rowTextIn(popover->rowFor("folder:f0"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(ui::library::rowTextContent(heading)->title, "Renamed");
    session->setShowingLibraryManager(false);
}

// Memory for the first frame is made ready at the size the popover will open at, worked out
// while it is still hidden.
TEST_F(LibraryViews, AHiddenPopoverIsMeasuredAtTheSizeItOpensAt) {
    popover->prepare();
    ASSERT_TRUE(runUntil([&] { return popover->rowFor("folder:f0") != nullptr; }));
    ASSERT_FALSE(gtk_widget_get_visible(popover->popover()));
    const auto [width, height] = ui::library::naturalSize(popover->popover());

    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover->popover()); }));
    runUntil([] { return false; }, 0.4);  // placed and drawn
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover->popover()));
    EXPECT_EQ(width, gdk_surface_get_width(surface));
    EXPECT_EQ(height, gdk_surface_get_height(surface));
    session->setShowingLibraryManager(false);
}

// The manager and the popover name folders and edit bookmarks with the same forms, each with its own
// rules: a new folder's name must not be blank and is trimmed; the manager keeps a folder's name when
// a rename is left blank, the popover does not offer to save one; the manager's editor also deletes.
TEST_F(LibraryViews, BothViewsNameFoldersAndEditBookmarksThroughTheSameForms) {
    // The entry of the folder-name bar whose OK button this is.
    auto barEntry = [](GtkWidget* ok) {
        return GTK_WIDGET(findChild<GtkEntry>(gtk_widget_get_parent(gtk_widget_get_parent(ok)), GTK_TYPE_ENTRY));
    };
    auto folderNamed = [&](const std::string& name) -> std::optional<BookmarkFolder> {
        for (const auto& f : session->bookmarkFolders.get())
            if (f.name == name) return f;
        return std::nullopt;
    };

    session->openBookmarkManager(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    GtkWidget* win = GTK_WIDGET(manager->window());
    click(findButton(win, "新建"));
    GtkWidget* create = findButton(win, "创建");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(create));
    gtk_editable_set_text(GTK_EDITABLE(barEntry(create)), "  Reading  ");
    click(create);
    const auto reading = folderNamed("Reading");
    ASSERT_TRUE(reading);
    EXPECT_TRUE(runUntil([&] { return findLabel(win, "已创建分组「Reading」") != nullptr; }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(findLabel(win, "Reading"))), "Reading") << "the new folder is shown";

    click(findButton(win, "重命名"));
    GtkWidget* save = findButton(win, "保存");
    ASSERT_NE(save, nullptr);
    GtkWidget* name = barEntry(save);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(name)), "Reading");
    gtk_editable_set_text(GTK_EDITABLE(name), " ");
    click(save);
    EXPECT_TRUE(folderNamed("Reading")) << "a blank rename keeps the name";
    click(findButton(win, "重命名"));
    gtk_editable_set_text(GTK_EDITABLE(barEntry(findButton(win, "保存"))), "Read later");
    g_signal_emit_by_name(barEntry(findButton(win, "保存")), "activate");
    EXPECT_EQ(session->folder(reading->id)->name, "Read later");

    // The manager's editor: moved out of its folder, the pin offered and taken.
    click(findButton(win, "所有书签"));
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b0") != nullptr; }));
    click(findByTooltip(manager->rowFor("b0"), "编辑书签名称、网址或所属分组"));
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b0") && findButton(manager->rowFor("b0"), "保存修改"); }));
    GtkWidget* row = manager->rowFor("b0");
    GtkWidget* title = GTK_WIDGET(findChild<GtkEntry>(row, GTK_TYPE_ENTRY));
    ASSERT_NE(title, nullptr);
    // The pin is the check beside the folder picker (the row's own check is for batch mode).
    auto* pin = findChild<GtkCheckButton>(gtk_widget_get_parent(findButton(row, "保存修改")), GTK_TYPE_CHECK_BUTTON);
    ASSERT_NE(pin, nullptr);
    EXPECT_STREQ(gtk_check_button_get_label(pin), "显示在主页个人收藏");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pin))) << "in a folder nothing is pinned";
    gtk_editable_set_text(GTK_EDITABLE(title), "Edited");
    gtk_drop_down_set_selected(findChild<GtkDropDown>(row, GTK_TYPE_DROP_DOWN), 0);
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
    gtk_check_button_set_active(pin, TRUE);
    click(findButton(row, "保存修改"));
    auto edited = bookmarkByID(*session, "b0");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->title, "Edited");
    EXPECT_FALSE(edited->folderID);
    EXPECT_TRUE(edited->isPinnedToStartPage);
    EXPECT_TRUE(runUntil([&] { return findLabel(win, "已保存书签修改") != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b2") != nullptr; }));
    click(findByTooltip(manager->rowFor("b2"), "编辑书签名称、网址或所属分组"));
    ASSERT_TRUE(runUntil([&] { return manager->rowFor("b2") && findButton(manager->rowFor("b2"), "删除"); }));
    click(findButton(manager->rowFor("b2"), "删除"));
    EXPECT_FALSE(bookmarkByID(*session, "b2"));
    session->setShowingBookmarkManager(false);

    // The popover's bars, under its header.
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    GtkWidget* pop = popover->popover();
    click(findByTooltip(pop, "新建书签分组"));
    create = findButton(pop, "创建");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(create));
    gtk_editable_set_text(GTK_EDITABLE(barEntry(create)), "  Later  ");
    g_signal_emit_by_name(barEntry(create), "activate");
    const auto later = folderNamed("Later");
    ASSERT_TRUE(later);
    ASSERT_TRUE(runUntil([&] { return findButton(pop, "重命名") != nullptr; })) << "the new folder is chosen";
    click(findButton(pop, "重命名"));
    save = findButton(pop, "保存");
    ASSERT_NE(save, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(barEntry(save)), "  ");
    EXPECT_FALSE(gtk_widget_is_sensitive(save));
    gtk_editable_set_text(GTK_EDITABLE(barEntry(save)), "Later on");
    click(save);
    EXPECT_EQ(session->folder(later->id)->name, "Later on");
    session->setShowingLibraryManager(false);
}
