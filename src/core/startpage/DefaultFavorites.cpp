/*
 * Turns fixed tables into the starting list of favourites, made of folders and single bookmarks.
 * Six tables hold the folders' children and one holds the tiles, each folder tile pointing at its
 * child table. On first use the tiles are walked in order, a row with an address becoming a
 * bookmark and one without becoming a folder, and the place in the table becomes the sort order.
 * The result is kept for the rest of the program and shared by all callers.
 */
#include "core/startpage/DefaultFavorites.h"

#include <cstdint>
#include <iterator>
#include <span>

namespace ostrel {

namespace {

// The apple-logo glyph in the private-use area, drawn by fonts that have it.
constexpr const char* kAppleGlyph = "\uF8FF";

// One bookmark inside a folder. The fields point at string literals, so the tables need no set-up
// at start-up; folder() passes them on when the list is built.
struct ChildRow {
    // Differs in every row of all the child tables, while letters and colours may repeat.
    const char* id;
    const char* title;
    const char* url;
    // Text, not a single char: it may be a Chinese character of several bytes, the logo glyph, or
    // two characters such as "UI" or "31".
    const char* letter;
    // Written as "#RRGGBB".
    const char* color;
};

// clang-format off
constexpr ChildRow kDesign[] = {
    {"bm-design-1", "Figma", "https://www.figma.com/", "F", "#A259FF"},
    {"bm-design-2", "Dribbble", "https://dribbble.com/", "D", "#EA4C89"},
    {"bm-design-3", "Behance", "https://www.behance.net/", "B", "#1769FF"},
    {"bm-design-4", "Canva", "https://www.canva.com/", "C", "#00C4CC"},
    {"bm-design-5", "UI Garage", "https://uigarage.net/", "U", "#2563EB"},
    {"bm-design-6", "Mobbin", "https://mobbin.com/", "M", "#111827"},
    {"bm-design-7", "Iconfont", "https://www.iconfont.cn/", "I", "#FF5000"},
    {"bm-design-8", "Material Design", "https://m3.material.io/", "M", "#4285F4"},
    {"bm-design-9", "Apple HIG", "https://developer.apple.com/design/human-interface-guidelines/", kAppleGlyph, "#1D1D1F"},
};

// The tile's span takes its length from the array, so a row can be added or removed without
// changing a count elsewhere. The children keep the order of the rows.
constexpr ChildRow kAndroidDev[] = {
    {"bm-android-1", "Android Developers", "https://developer.android.com/", "A", "#3DDC84"},
    {"bm-android-2", "Kotlin 官方语言", "https://kotlinlang.org/", "K", "#7F52FF"},
    {"bm-android-3", "Jetpack Compose", "https://developer.android.com/jetpack/compose", "C", "#4285F4"},
    {"bm-android-4", "AndroidX 核心库", "https://developer.android.com/jetpack/androidx", "X", "#34A853"},
    {"bm-android-5", "GitHub Android", "https://github.com/android", "G", "#24292E"},
    {"bm-android-6", "掘金 Android 专栏", "https://juejin.cn/android", "掘", "#1E80FF"},
    {"bm-android-7", "WanAndroid 社区", "https://www.wanandroid.com/", "玩", "#009688"},
    {"bm-android-8", "StackOverflow Android", "https://stackoverflow.com/questions/tagged/android", "S", "#F48024"},
    {"bm-android-9", "微信开放平台", "https://open.weixin.qq.com/", "微", "#07C160"},
};

// Needs kAppleGlyph, declared above the tables, for its first row. The glyph is in the private-use
// area, so a font without it shows something else or nothing.
constexpr ChildRow kIosDev[] = {
    {"bm-ios-1", "Apple Developer", "https://developer.apple.com/", kAppleGlyph, "#1D1D1F"},
    {"bm-ios-2", "Swift 语言官网", "https://www.swift.org/", "S", "#F05138"},
    {"bm-ios-3", "SwiftUI 官方教程", "https://developer.apple.com/tutorials/swiftui", "UI", "#0071E3"},
    {"bm-ios-4", "CocoaPods", "https://cocoapods.org/", "C", "#EE3322"},
    {"bm-ios-5", "Swift Package Index", "https://swiftpackageindex.com/", "P", "#FF6B00"},
    {"bm-ios-6", "objc.io", "https://www.objc.io/", "O", "#10B981"},
    {"bm-ios-7", "Hacking with Swift", "https://www.hackingwithswift.com/", "H", "#EF4444"},
    {"bm-ios-8", "iOS Dev Weekly", "https://iosdevweekly.com/", "W", "#8B5CF6"},
    {"bm-ios-9", "Kodeco (Ray Wenderlich)", "https://www.kodeco.com/", "K", "#0C4B33"},
};

// Ids carry the table's prefix and a number. The number is only part of the id and is not read as
// a position, so a row that moves can keep its id.
constexpr ChildRow kTools[] = {
    {"bm-tools-1", "GitHub", "https://github.com/", "G", "#24292E"},
    {"bm-tools-2", "V2EX", "https://www.v2ex.com/", "V", "#333333"},
    {"bm-tools-3", "Stack Overflow", "https://stackoverflow.com/", "S", "#F48024"},
    {"bm-tools-4", "Regex101", "https://regex101.com/", "R", "#1E88E5"},
    {"bm-tools-5", "TinyPNG", "https://tinypng.com/", "T", "#8CB83C"},
    {"bm-tools-6", "Carbon 代码截图", "https://carbon.now.sh/", "C", "#121212"},
    {"bm-tools-7", "Can I use", "https://caniuse.com/", "U", "#BA3C24"},
    {"bm-tools-8", "DevDocs API 文档", "https://devdocs.io/", "D", "#3F51B5"},
    {"bm-tools-9", "Whimsical 流程图", "https://whimsical.com/", "W", "#7C3AED"},
};

// The prefix here is bm-dl- while the folder is folder-download-res, so a child's id cannot be
// worked out from its folder's id.
constexpr ChildRow kDownloadRes[] = {
    {"bm-dl-1", "GitHub Releases", "https://docs.github.com/repositories/releasing-projects-on-github", "G", "#24292E"},
    {"bm-dl-2", "SourceForge 开源", "https://sourceforge.net/", "S", "#EE5F26"},
    {"bm-dl-3", "Internet Archive", "https://archive.org/", "A", "#000000"},
    {"bm-dl-4", "MacUpdate", "https://www.macupdate.com/", "M", "#007AFF"},
    {"bm-dl-5", "V2EX 资源分享", "https://www.v2ex.com/go/share", "V", "#333333"},
    {"bm-dl-6", "少数派 效率资源", "https://sspai.com/", "少", "#D7191A"},
    {"bm-dl-7", "吾爱破解", "https://www.52pojie.cn/", "吾", "#0076F5"},
    {"bm-dl-8", "Mac 精品软件", "https://xclient.info/", "X", "#10B981"},
    {"bm-dl-9", "少数派 导航", "https://sspai.com/matrix", "导", "#6366F1"},
};

// Its first row shares its title with the root tile bm-root-dingtalk, but the ids and addresses
// differ, so both entries can stand side by side. Like the other child tables, it must be declared
// before kTiles, which refers to it.
constexpr ChildRow kWork[] = {
    {"bm-work-1", "钉钉", "https://im.dingtalk.com/", "钉", "#0089FF"},
    {"bm-work-2", "飞书", "https://www.feishu.cn/", "飞", "#00D6B9"},
    {"bm-work-3", "企业微信", "https://work.weixin.qq.com/", "企", "#2680EB"},
    {"bm-work-4", "语雀 知识库", "https://www.yuque.com/", "语", "#00B96B"},
    {"bm-work-5", "Notion", "https://www.notion.so/", "N", "#000000"},
    {"bm-work-6", "Slack", "https://slack.com/", "S", "#4A154B"},
    {"bm-work-7", "Jira 协同平台", "https://www.atlassian.com/software/jira", "J", "#0052CC"},
    {"bm-work-8", "腾讯会议", "https://meeting.tencent.com/", "会", "#0052D9"},
    {"bm-work-9", "Google Calendar", "https://calendar.google.com/", "31", "#4285F4"},
};

// A folder names its children; a bookmark its address. A tile title of two lines is the first line,
// a line feed and the second.
struct TileRow {
    // Starts with folder- or bm-root- in the rows below, but the prefix is not what decides the
    // kind; url is.
    const char* id;
    // The whole title, or its first line when secondLine has text. A space at the end, as in "Mac
    // OS X: ", is kept.
    const char* title;
    // Must not be null in a bookmark row, since bookmark() reads its first character. Folder rows
    // also hold "", but folder() does not look at it.
    const char* secondLine;  // "": one line
    // Must be set in a bookmark row, because bookmark() makes a std::string from it and a null
    // pointer is not allowed there. It holds the full wording where the tile title is cut short
    // with dots.
    const char* fullTitle;   // bookmarks: the tooltip
    // build() tests this pointer for null to choose between the two kinds, so an empty string
    // would still make a bookmark.
    const char* url;         // none: a folder
    const char* iconName;
    // A view of one of the static tables above, which outlive it. Bookmark rows leave it empty,
    // and children given to such a row would be ignored.
    std::span<const ChildRow> children;
};

// In display order: a tile's sortOrder is its place here.
constexpr TileRow kTiles[] = {
    {"folder-design", "设计", "", nullptr, nullptr, "fav_design", kDesign},
    {"bm-root-google", "Google", "", "Google", "https://www.google.com/", "fav_google", {}},
    {"folder-android-dev", "Android 开发", "", nullptr, nullptr, "fav_android_dev", kAndroidDev},
    {"folder-ios-dev", "iOS 开发", "", nullptr, nullptr, "fav_ios_dev", kIosDev},
    {"bm-root-gitmind", "GitMind", "", "GitMind", "https://gitmind.com/", "fav_gitmind", {}},
    {"folder-tools", "工具", "", nullptr, nullptr, "fav_tools", kTools},
    {"bm-root-unix-linux", "28 个 Unix/", "Linux 的命...", "28 个 Unix/Linux 的命令行神器", "https://coolshell.cn/articles/7829.html", "fav_unix_linux", {}},
    {"bm-root-leetcode", "LeetCode", "", "LeetCode", "https://leetcode.com/", "fav_leetcode", {}},
    {"bm-root-macos-boot", "Mac OS X: ", "启动期间出...", "Mac OS X: 启动期间出现的灰色屏幕", "https://support.apple.com/zh-cn/HT204156", "fav_macos_boot", {}},
    {"bm-root-searchcode", "searchcode ", "| source co...", "searchcode | source code search engine", "https://searchcode.com/", "fav_searchcode", {}},
    {"bm-root-uitableview", "提升 ", "UITableView...", "提升 UITableView 性能的几种方法", "https://developer.apple.com/documentation/uikit/uitableview", "fav_uitableview", {}},
    {"bm-root-mvvm", "MVVM 介绍", "", "MVVM 介绍", "https://objccn.io/issue-13-1/", "fav_mvvm", {}},
    {"bm-root-swift-book", "The Swift ", "Programmin...", "The Swift Programming Language", "https://docs.swift.org/swift-book/", "fav_swift_book", {}},
    {"bm-root-develop-apps", "Develop ", "Apps | And...", "Develop Apps | Android Developers", "https://developer.android.com/develop", "fav_develop_apps", {}},
    {"bm-root-git-simple", "git - the ", "simple gui...", "git - the simple guide", "https://rogerdudler.github.io/git-guide/", "fav_git_simple", {}},
    {"bm-root-coolshell", "酷壳 - ", "coolshell.cn", "酷壳 - coolshell.cn", "https://coolshell.cn/", "fav_coolshell", {}},
    {"folder-download-res", "下载&资源", "", nullptr, nullptr, "fav_download_res", kDownloadRes},
    {"folder-work", "工作", "", nullptr, nullptr, "fav_work", kWork},
    {"bm-root-writing", "写作", "", "写作", "https://www.jianshu.com/writer", "fav_writing", {}},
    {"bm-root-json-tool", "JSON在线", "工具 - 在线...", "JSON 在线工具 - 在线解析/格式化", "https://www.json.cn/", "fav_json_tool", {}},
    {"bm-root-baidu", "百度", "", "百度", "https://www.baidu.com/", "fav_baidu", {}},
    {"bm-root-dingtalk", "钉钉", "", "钉钉", "https://www.dingtalk.com/", "fav_dingtalk", {}},
    {"bm-root-bt-movie", "bt 电影下载, ", "网盘电影下...", "bt 电影下载, 网盘电影下载", "https://archive.org/details/movies", "fav_bt_movie", {}},
    {"bm-root-instagram", "Instagram", "", "Instagram", "https://www.instagram.com/", "fav_instagram", {}},
};
// clang-format on

FavoriteItem folder(const TileRow& row, int64_t order) {
    // Copies the child rows into owned items in table order. A folder with an empty table would
    // still be built, with no children.
    std::vector<FavoriteChild> children;
    children.reserve(row.children.size());
    for (const auto& r : row.children) children.push_back(FavoriteChild::make(r.id, r.title, r.url, r.letter, r.color));
    // A folder has no full title and an empty address; the flag true marks it as a folder. The
    // child list is moved, so it must not be used after this call.
    return FavoriteItem::make(row.id, row.title, std::nullopt, "", true, row.iconName, std::move(children), order);
}

FavoriteItem bookmark(const TileRow& row, int64_t order) {
    std::string title = row.title;
    // Tests the first character, so "" adds neither a line feed nor text. "JSON在线" with "工具 -
    // 在线..." becomes one string with a line feed between the two parts, while "Google" stays as it
    // is.
    if (*row.secondLine) title += std::string("\n") + row.secondLine;
    // The same call as in folder(), with the full title and address filled in, the flag false and
    // no children.
    return FavoriteItem::make(row.id, std::move(title), std::string(row.fullTitle), row.url, false, row.iconName, {},
                              order);
}

std::vector<FavoriteItem> build() {
    std::vector<FavoriteItem> rows;
    rows.reserve(std::size(kTiles));
    for (const auto& row : kTiles) {
        // The size before the push is the index of the row: the first tile gets 0, folder-tools,
        // the sixth, gets 5, and the last of the 24 gets 23. Putting a row in the middle therefore
        // shifts the order of all tiles after it.
        const auto order = static_cast<int64_t>(rows.size());
        // Folders and bookmarks share one numbering, so they can be mixed freely in the table.
        rows.push_back(row.url ? bookmark(row, order) : folder(row, order));
    }
    return rows;
}

}  // namespace

// The reference stays valid until the program's static objects are destroyed. The list is const; a
// caller that wants to change the favourites has to work on its own copy.
const std::vector<FavoriteItem>& DefaultFavorites::items() {
    // Built on the first call and not again. The language makes this first call safe when several
    // threads arrive together: the others wait until the list is complete.
    static const std::vector<FavoriteItem> rows = build();
    return rows;
}

}  // namespace ostrel
