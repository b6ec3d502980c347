/*
 * Writes a bookmark library as a Netscape bookmark file and merges such a file into an existing
 * library. On import, importHTML takes tags from the scanner and passes headings, list boundaries
 * and links to an Importer, which holds the merged lists so far, a stack of folders for the open
 * lists and the folder of the latest heading. Order matters: a heading sets the pending folder,
 * the next opened list takes it, and links go to the folder on top of the stack. Each accepted
 * link is merged through LibraryPolicy::addBookmark.
 */
#include "core/library/BookmarkHTMLTransfer.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/library/BookmarkFileEncoding.h"
#include "core/library/BookmarkHTMLScanner.h"
#include "core/library/BookmarkHTMLText.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryText.h"

namespace ostrel {

namespace {

using bookmarkhtml::escapeHTML;

// Whole seconds, with the fraction cut toward zero: 1700000000.9 gives "1700000000". Infinity and
// NaN give "0".
std::string addDate(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    const double whole = std::trunc(seconds);
    // Converting a double outside the int64_t range is undefined, so such values are clamped
    // first. The literal rounds to 2^63 as a double, which is itself one too large, hence ">=".
    if (whole >= 9223372036854775807.0) return std::to_string(std::numeric_limits<int64_t>::max());
    if (whole <= -9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(whole));
}

// Address and title are both escaped, so a quote in the address cannot end the HREF attribute
// early.
std::string bookmarkLine(const BookmarkEntry& b, const char* indent) {
    return std::string(indent) + "<DT><A HREF=\"" + escapeHTML(b.url) + "\" ADD_DATE=\"" + addDate(b.createdAt) +
           "\">" + escapeHTML(b.displayTitle()) + "</A>";
}

// Lowercases both names before comparing, so a heading "News" joins an existing folder "news".
bool sameFolderName(const std::string& a, const std::string& b) {
    return librarytext::canonicallyEqual(librarytext::lowercased(a), librarytext::lowercased(b));
}

bool isHTTPAddress(const std::string& url) {
    const std::string head = bookmarkhtml::asciiLowercased(std::string_view(url).substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// The state of one import while the text is read.
class Importer {
public:
    // Starts from copies of the existing lists; the caller's lists are not changed by the import.
    Importer(const std::vector<BookmarkFolder>& folders, const std::vector<BookmarkEntry>& bookmarks, double now)
        : now_(now) {
        result_.folders = folders;
        result_.bookmarks = bookmarks;
        refreshKeys();
    }

    void heading(std::string_view rawContent) {
        std::string name = librarytext::trim(bookmarkhtml::decodeHTML(rawContent));
        // Trimmed a second time because the cut can leave a space at the end.
        name = librarytext::trim(bookmarkhtml::truncateUTF8(name, BookmarkHTMLTransfer::kMaxTitleBytes));
        if (name.empty()) return;
        // The other browsers' root headings are not folders of ours.
        if (librarytext::lowercased(name) == "bookmarks" || name == "书签栏") return;
        for (const auto& f : result_.folders) {
            if (sameFolderName(f.name, name)) {
                pendingFolder_ = f.id;
                return;
            }
        }
        // Growth of the list is the sign that createFolder made a folder, and the new one is taken
        // from the end of the list.
        const size_t before = result_.folders.size();
        result_.folders =
            LibraryPolicy::createFolder(result_.folders, name, "folder.fill", /*isPinnedToStartPage=*/true, now_);
        if (result_.folders.size() > before) {
            pendingFolder_ = result_.folders.back().id;
            return;
        }
        // No folder was added. One that bears the name is still used if there is one; otherwise
        // the links of this heading's list go to the enclosing folder.
        pendingFolder_.reset();
        for (const auto& f : result_.folders)
            if (sameFolderName(f.name, name)) pendingFolder_ = f.id;
    }

    void listOpened() {
        // A list without a heading inherits the folder of the list around it. After heading "News"
        // the stack goes from [none] to [none, News], and an unnamed list inside makes it [none,
        // News, News].
        folderStack_.push_back(pendingFolder_ ? pendingFolder_ : folderStack_.back());
        pendingFolder_.reset();
    }

    void listClosed() {
        pendingFolder_.reset();
        // Surplus closing tags leave the bottom entry in place, so back() is valid in listOpened
        // and link.
        if (folderStack_.size() >= 2) folderStack_.pop_back();
    }

    void link(std::string_view rawHref, std::string_view rawContent) {
        // Turns away very long raw text before the work of decoding it; the exact limit is applied
        // to the decoded address below.
        if (rawHref.size() > BookmarkHTMLTransfer::kMaxURLBytes * 2) return;
        const std::string url = librarytext::trim(bookmarkhtml::decodeHTML(rawHref));
        if (url.empty() || url.size() > BookmarkHTMLTransfer::kMaxURLBytes || !isHTTPAddress(url)) return;
        // Tags go first and references second, so an escaped "&lt;b&gt;" in a title survives as
        // the text "<b>".
        std::string title = librarytext::trim(bookmarkhtml::decodeHTML(bookmarkhtml::replaceTagsWithSpace(rawContent)));
        title = librarytext::trim(bookmarkhtml::truncateUTF8(title, BookmarkHTMLTransfer::kMaxTitleBytes));

        const std::optional<std::string>& folder = folderStack_.back();
        const std::string key = LibraryPolicy::normalizeComparableURL(url);
        bool knownAddress = false;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] != key) continue;
            knownAddress = true;
            if (result_.bookmarks[i].folderID == folder) return;  // already in this folder
        }
        // A full library takes no new address: adding one would push an existing bookmark out.
        if (!knownAddress && result_.bookmarks.size() >= LibraryPolicy::maxBookmarkCount) {
            ++result_.skippedForCapacityCount;
            return;
        }
        // An address known only elsewhere is not duplicated. addBookmark moves a matching record
        // into this folder or, when the link has no folder, leaves it in its own and pins it.
        auto added = LibraryPolicy::addBookmark(result_.bookmarks, url, title.empty() ? url : title, folder,
                                                /*isPinnedToStartPage=*/!folder.has_value(), std::nullopt, std::nullopt,
                                                std::nullopt, now_ + 0.001 * linkCount_);
        // A known address can still get here if the existing list was already over the limit. The
        // result is dropped, so no bookmark is lost.
        if (!added.evicted.empty()) {
            ++result_.skippedForCapacityCount;
            return;
        }
        if (!added.bookmarkID) return;
        result_.bookmarks = std::move(added.bookmarks);
        ++linkCount_;
        if (added.isNewBookmark) ++result_.importedCount;
        // addBookmark puts the entry at the front, which shifts the indexes, so the keys are
        // rebuilt to match.
        refreshKeys();
    }

    // Moves the lists out, so it has to be the last call on an importer.
    BookmarkHTMLImportResult finish() { return std::move(result_); }

private:
    void refreshKeys() {
        keys_.clear();
        keys_.reserve(result_.bookmarks.size());
        for (const auto& b : result_.bookmarks) keys_.push_back(LibraryPolicy::normalizeComparableURL(b.url));
    }

    double now_;
    BookmarkHTMLImportResult result_;
    std::vector<std::string> keys_;  // comparison keys of result_.bookmarks, index for index
    // The folder each open list belongs to; the first entry (no folder) is never removed.
    std::vector<std::optional<std::string>> folderStack_{std::nullopt};
    // Set by heading, taken by the next listOpened, and cleared by listClosed so that it cannot
    // reach a later list.
    std::optional<std::string> pendingFolder_;
    int64_t linkCount_ = 0;  // links taken so far; spaces their times 1 ms apart
};

}  // namespace

std::string BookmarkHTMLTransfer::exportHTML(const std::vector<BookmarkFolder>& folders,
                                             const std::vector<BookmarkEntry>& bookmarks) {
    std::string out =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
        "<TITLE>Bookmarks</TITLE>\n"
        "<H1>Bookmarks</H1>\n"
        "<DL><p>";
    // Collects the ids of the folders written, so the second loop can tell which bookmarks still
    // have no place.
    std::unordered_set<std::string> folderIDs;
    for (const auto& folder : folders) {
        folderIDs.insert(folder.id);
        out += "\n    <DT><H3 ADD_DATE=\"" + addDate(folder.createdAt) + "\">" + escapeHTML(folder.name) + "</H3>";
        out += "\n    <DL><p>";
        for (const auto& b : bookmarks)
            if (b.folderID && *b.folderID == folder.id) out.append("\n").append(bookmarkLine(b, "        "));
        out += "\n    </DL><p>";
    }
    // Bookmarks without a folder, or with a folder id that is not in the list, go to the top
    // level, so neither kind is left out of the file.
    for (const auto& b : bookmarks)
        if (!b.folderID || !folderIDs.count(*b.folderID)) out.append("\n").append(bookmarkLine(b, "    "));
    out += "\n</DL><p>";
    return out;
}

BookmarkHTMLImportResult BookmarkHTMLTransfer::importHTML(std::string_view text,
                                                          const std::vector<BookmarkFolder>& existingFolders,
                                                          const std::vector<BookmarkEntry>& existingBookmarks,
                                                          double now) {
    Importer importer(existingFolders, existingBookmarks, now);
    BookmarkHTMLScanner scanner(text.substr(0, kMaxImportBytes));
    // A heading or link text ends at its closing tag; a structural tag before it means it never closed.
    while (auto tag = scanner.next()) {
        // Only the end of a list matters here; other end tags, such as a stray "</a>", are passed
        // over.
        if (tag->isEndTag) {
            if (tag->is("dl")) importer.listClosed();
            continue;
        }
        if (tag->is("h3")) {
            if (auto content = scanner.contentUntilEndTag("h3", kMaxContentBytes, {"a", "dt", "dl", "h3"}, {"dl"}))
                importer.heading(*content);
        } else if (tag->is("dl")) {
            importer.listOpened();
        } else if (tag->is("a")) {
            auto href = tag->attribute("href");
            auto content = scanner.contentUntilEndTag("a", kMaxContentBytes, {"a", "dt", "dl", "h3"}, {"dl"});
            // An anchor without an address, or one whose text never closed, adds nothing.
            if (href && content) importer.link(*href, *content);
        }
    }
    return importer.finish();
}

std::string BookmarkHTMLTransfer::textFromFileData(std::string_view bytes) {
    // Cuts the raw bytes before decoding to bound the work. importHTML applies the same limit
    // again to the text, which can be longer after conversion to UTF-8.
    return bookmarkfile::decodeToUTF8(bytes.substr(0, kMaxImportBytes));
}

}  // namespace ostrel
