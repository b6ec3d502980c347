/*
 * Runs the start page's bookmark form helpers against a recorder and compares the exact sequence
 * of store calls they cause. A helper takes raw form text and either drops it or turns it into one
 * store call, which the recorder writes down as a string. Because the whole list is compared at
 * the end of a test, a rejected input that still reached the store would show up, and so would a
 * changed order.
 */
#include "core/startpage/StartPageBookmarkActions.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ostrel {
namespace {

class RecordingOperations : public StartPageBookmarkOperations {
public:
    void addBookmark(const std::string& url, const std::string& title, const std::optional<std::string>& folderID,
                     bool pinned) override {
        calls.push_back("add " + url + "|" + title + "|" + folderID.value_or("-") + (pinned ? "|pinned" : ""));
    }
    void createBookmarkFolder(const std::string& name, const std::string& icon) override {
        calls.push_back("folder " + name + "|" + icon);
    }
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                        const std::optional<std::string>& folderID, bool pinned) override {
        calls.push_back("update " + id + "|" + title + "|" + url + "|" + folderID.value_or("-") +
                        (pinned ? "|pinned" : ""));
    }
    void removeBookmark(const std::string& id) override { calls.push_back("remove " + id); }
    void moveBookmark(const std::string& id, const std::optional<std::string>& f) override {
        calls.push_back("move " + id + "|" + f.value_or("-"));
    }
    void renameBookmarkFolder(const std::string& id, const std::string& name) override {
        calls.push_back("rename " + id + "|" + name);
    }
    // Keeps a bookmark that is absent (nullopt) apart from one stored with an empty title; the
    // folder row test depends on the second case.
    std::optional<std::string> storedTitle(const std::string& id) const override {
        auto it = titles.find(id);
        return it == titles.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<std::string> calls;
    std::map<std::string, std::string> titles;
};

// The address is trimmed but the title goes through as typed, so " Name " keeps its blanks.
// Pinning follows from the folder argument: nullopt gives a pinned bookmark, "F1" an unpinned one.
TEST(StartPageBookmarkActions, FormsTrimTheAddressAndPinAtTheRootOnly) {
    RecordingOperations ops;
    EXPECT_FALSE(startpageactions::canAddBookmark(" \n "));
    EXPECT_FALSE(startpageactions::addBookmark(ops, "x", "  \n", std::nullopt));
    EXPECT_TRUE(startpageactions::addBookmark(ops, " Name ", "  example.org ", std::nullopt));
    EXPECT_TRUE(startpageactions::addBookmark(ops, "", "https://a.example", std::string("F1")));
    EXPECT_FALSE(startpageactions::createFolder(ops, "   "));
    EXPECT_TRUE(startpageactions::createFolder(ops, "  AI 工具 "));
    EXPECT_TRUE(startpageactions::renameFolder(ops, "F1", "  "));  // closes the row, changes nothing
    EXPECT_TRUE(startpageactions::renameFolder(ops, "F1", " Reading "));
    EXPECT_FALSE(startpageactions::addToFolder(ops, "F1", "n", " "));
    EXPECT_TRUE(startpageactions::addToFolder(ops, "F1", "n ", " b.example "));
    startpageactions::saveRootBookmark(ops, "B1", "t", "u", std::string("F2"));
    // The same edit without a folder now carries the pinned flag, so the folder choice alone
    // decides it.
    startpageactions::saveRootBookmark(ops, "B1", "t", "u", std::nullopt);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{
                             "add example.org| Name |-|pinned",
                             "add https://a.example||F1",
                             "folder AI 工具|folder.fill",
                             "rename F1|Reading",
                             "add b.example|n |F1",
                             "update B1|t|u|F2",
                             "update B1|t|u|-|pinned",
                         }));
}

TEST(StartPageBookmarkActions, AnUnchangedFolderRowEditKeepsTheStoredTitle) {
    RecordingOperations ops;
    ops.titles["B1"] = "";  // shown as its host
    ops.titles["B2"] = "Stored";
    const auto shownAsHost = FavoriteChild::make("B1", "example.org", "https://example.org/", "E", "#112233");
    // The submitted title equals the one shown, so it counts as unedited and the empty stored
    // title is written back. Saving "example.org" instead would freeze the host as a real title.
    startpageactions::saveFolderChild(ops, shownAsHost, "example.org", "https://example.org/", std::string("F1"));
    startpageactions::saveFolderChild(ops, shownAsHost, "New", "https://example.org/", std::nullopt);
    const auto plain = FavoriteChild::make("B2", "Stored", "https://b.example/", "S", "#112233");
    // Only the address differs here, and it is saved while the stored title stays.
    startpageactions::saveFolderChild(ops, plain, "Stored", "https://b.example/x", std::string("F1"));
    EXPECT_EQ(ops.calls, (std::vector<std::string>{
                             "update B1||https://example.org/|F1",
                             "update B1|New|https://example.org/|-|pinned",
                             "update B2|Stored|https://b.example/x|F1",
                         }));
}

}  // namespace
}  // namespace ostrel
