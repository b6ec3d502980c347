// The bookmark manager and the library popover as real widgets over a full library (300 bookmarks in
// three folders, 500 visits): they open from the session's flags, list what the session publishes,
// narrow the list as the search field changes, and edits made through the session show at once.
#include "core/browser/BrowserSession.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryPopover.h"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

int childCount(GtkWidget* box) {
    int n = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) ++n;
    return n;
}

class LibraryViews : public ::testing::Test {
protected:
    void SetUp() override {
        live = std::make_unique<LiveSession>(LiveSessionOptions{.windowWidth = 1000, .windowHeight = 700});
        session = live->session.get();
        std::vector<BookmarkFolder> folders;
        for (int f = 0; f < 3; ++f)
            folders.push_back(BookmarkFolder::make("f" + std::to_string(f), "Folder " + std::to_string(f), "folder.fill",
                                                   1'700'000'000.0, std::nullopt, f, true));
        std::vector<BookmarkEntry> bookmarks;
        for (int i = 0; i < 300; ++i)
            bookmarks.push_back(BookmarkEntry::make("b" + std::to_string(i), "Page " + std::to_string(i), std::nullopt,
                                                    "https://site" + std::to_string(i) + ".example/",
                                                    "f" + std::to_string(i % 3), 1'700'000'000.0 + i, std::nullopt,
                                                    false, "", "", "", 0));
        session->applySyncResult(folders, bookmarks, {});
        for (int i = 0; i < 500; ++i)
            session->recordHistory("https://visit" + std::to_string(i) + ".example/", "Visit " + std::to_string(i));

        manager = std::make_unique<ui::BookmarkManagerWindow>(*session, GTK_WINDOW(live->window));
        popover = std::make_unique<ui::LibraryPopover>(*session, GTK_WINDOW(live->window));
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
        live.reset();
    }

    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;
    std::unique_ptr<ui::BookmarkManagerWindow> manager;
    std::unique_ptr<ui::LibraryPopover> popover;
};

TEST_F(LibraryViews, TheManagerOpensOnAFolderSearchesAndFollowsTheSession) {
    session->openBookmarkManager(std::string("f1"));
    ASSERT_TRUE(runUntil([&] { return manager->window() && gtk_widget_get_mapped(GTK_WIDGET(manager->window())); }));
    EXPECT_FALSE(session->bookmarkManagerSelectedFolderID.get());  // used once
    ASSERT_EQ(manager->displayedBookmarks().size(), 100u);
    // Rows and the dividers between them, filled in slices.
    EXPECT_TRUE(runUntil([&] { return childCount(manager->listBox()) == 100 + 99; }));

    manager->setSearchText("  PAGE 1");  // b1, b10.., b100.. of folder 1 (i % 3 == 1)
    ASSERT_TRUE(runUntil([&] { return manager->displayedBookmarks().size() < 100; }));
    for (const auto& b : manager->displayedBookmarks()) EXPECT_EQ(b.title.rfind("Page 1", 0), 0u) << b.title;
    const size_t found = manager->displayedBookmarks().size();
    ASSERT_TRUE(runUntil([&] { return childCount(manager->listBox()) == static_cast<int>(2 * found - 1); }));

    // A change made elsewhere shows in the open window.
    session->removeBookmark(manager->displayedBookmarks()[0].id);
    ASSERT_TRUE(runUntil([&] { return childCount(manager->listBox()) == static_cast<int>(2 * (found - 1) - 1); }));

    session->setShowingBookmarkManager(false);
    EXPECT_EQ(manager->window(), nullptr);
}

TEST_F(LibraryViews, ThePopoverListsFoldersAndHistoryAndClosesWithTheSession) {
    session->openLibrary(0);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(popover->popover()); }));
    // Grouped: per folder a header, 100 rows with 99 dividers, and a divider; no ungrouped section.
    EXPECT_TRUE(runUntil([&] { return childCount(popover->listBox()) == 3 * (1 + 199 + 1); }))
        << childCount(popover->listBox());

    session->setLibrarySelectedTab(1);
    ASSERT_TRUE(runUntil([&] { return childCount(popover->listBox()) == 500 + 499; }));
    popover->setSearchText("visit 49");  // 49 and 490..499
    ASSERT_TRUE(runUntil([&] { return childCount(popover->listBox()) == 11 + 10; }));

    session->setShowingLibraryManager(false);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(popover->popover()); }));
}

}  // namespace
