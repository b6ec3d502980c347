#include "core/startpage/DefaultFavorites.h"

#include <cstdint>

namespace ostrel {

namespace {

// The apple-logo glyph in the private-use area, drawn by fonts that have it.
constexpr const char* kAppleGlyph = "\uF8FF";

struct ChildRow {
    const char* id;
    const char* title;
    const char* url;
    const char* letter;
    const char* color;
};

FavoriteItem folder(const char* id, const char* title, const char* iconName, int64_t order,
                    std::initializer_list<ChildRow> rows) {
    std::vector<FavoriteChild> children;
    children.reserve(rows.size());
    for (const auto& r : rows) children.push_back(FavoriteChild::make(r.id, r.title, r.url, r.letter, r.color));
    return FavoriteItem::make(id, title, std::nullopt, "", true, iconName, std::move(children), order);
}

// A tile title of two lines is the first part, a line feed and the second part.
FavoriteItem bookmark(const char* id, std::string title, const char* fullTitle, const char* url,
                      const char* iconName, int64_t order) {
    return FavoriteItem::make(id, std::move(title), std::string(fullTitle), url, false, iconName, {}, order);
}

std::string twoLines(const char* first, const char* second) { return std::string(first) + "\n" + second; }

std::vector<FavoriteItem> build() {
    std::vector<FavoriteItem> rows;
    rows.reserve(24);
    rows.push_back(folder("folder-design", "设计", "fav_design", 0,
                          {
                              {"bm-design-1", "Figma", "https://www.figma.com/", "F", "#A259FF"},
                              {"bm-design-2", "Dribbble", "https://dribbble.com/", "D", "#EA4C89"},
                              {"bm-design-3", "Behance", "https://www.behance.net/", "B", "#1769FF"},
                              {"bm-design-4", "Canva", "https://www.canva.com/", "C", "#00C4CC"},
                              {"bm-design-5", "UI Garage", "https://uigarage.net/", "U", "#2563EB"},
                              {"bm-design-6", "Mobbin", "https://mobbin.com/", "M", "#111827"},
                              {"bm-design-7", "Iconfont", "https://www.iconfont.cn/", "I", "#FF5000"},
                              {"bm-design-8", "Material Design", "https://m3.material.io/", "M", "#4285F4"},
                              {"bm-design-9", "Apple HIG",
                               "https://developer.apple.com/design/human-interface-guidelines/", kAppleGlyph,
                               "#1D1D1F"},
                          }));
    rows.push_back(bookmark("bm-root-google", "Google", "Google", "https://www.google.com/", "fav_google", 1));
    rows.push_back(folder("folder-android-dev", "Android 开发", "fav_android_dev", 2,
                          {
                              {"bm-android-1", "Android Developers", "https://developer.android.com/", "A",
                               "#3DDC84"},
                              {"bm-android-2", "Kotlin 官方语言", "https://kotlinlang.org/", "K", "#7F52FF"},
                              {"bm-android-3", "Jetpack Compose", "https://developer.android.com/jetpack/compose",
                               "C", "#4285F4"},
                              {"bm-android-4", "AndroidX 核心库", "https://developer.android.com/jetpack/androidx",
                               "X", "#34A853"},
                              {"bm-android-5", "GitHub Android", "https://github.com/android", "G", "#24292E"},
                              {"bm-android-6", "掘金 Android 专栏", "https://juejin.cn/android", "掘", "#1E80FF"},
                              {"bm-android-7", "WanAndroid 社区", "https://www.wanandroid.com/", "玩", "#009688"},
                              {"bm-android-8", "StackOverflow Android",
                               "https://stackoverflow.com/questions/tagged/android", "S", "#F48024"},
                              {"bm-android-9", "微信开放平台", "https://open.weixin.qq.com/", "微", "#07C160"},
                          }));
    rows.push_back(folder("folder-ios-dev", "iOS 开发", "fav_ios_dev", 3,
                          {
                              {"bm-ios-1", "Apple Developer", "https://developer.apple.com/", kAppleGlyph,
                               "#1D1D1F"},
                              {"bm-ios-2", "Swift 语言官网", "https://www.swift.org/", "S", "#F05138"},
                              {"bm-ios-3", "SwiftUI 官方教程", "https://developer.apple.com/tutorials/swiftui", "UI",
                               "#0071E3"},
                              {"bm-ios-4", "CocoaPods", "https://cocoapods.org/", "C", "#EE3322"},
                              {"bm-ios-5", "Swift Package Index", "https://swiftpackageindex.com/", "P", "#FF6B00"},
                              {"bm-ios-6", "objc.io", "https://www.objc.io/", "O", "#10B981"},
                              {"bm-ios-7", "Hacking with Swift", "https://www.hackingwithswift.com/", "H",
                               "#EF4444"},
                              {"bm-ios-8", "iOS Dev Weekly", "https://iosdevweekly.com/", "W", "#8B5CF6"},
                              {"bm-ios-9", "Kodeco (Ray Wenderlich)", "https://www.kodeco.com/", "K", "#0C4B33"},
                          }));
    rows.push_back(bookmark("bm-root-gitmind", "GitMind", "GitMind", "https://gitmind.com/", "fav_gitmind", 4));
    rows.push_back(folder("folder-tools", "工具", "fav_tools", 5,
                          {
                              {"bm-tools-1", "GitHub", "https://github.com/", "G", "#24292E"},
                              {"bm-tools-2", "V2EX", "https://www.v2ex.com/", "V", "#333333"},
                              {"bm-tools-3", "Stack Overflow", "https://stackoverflow.com/", "S", "#F48024"},
                              {"bm-tools-4", "Regex101", "https://regex101.com/", "R", "#1E88E5"},
                              {"bm-tools-5", "TinyPNG", "https://tinypng.com/", "T", "#8CB83C"},
                              {"bm-tools-6", "Carbon 代码截图", "https://carbon.now.sh/", "C", "#121212"},
                              {"bm-tools-7", "Can I use", "https://caniuse.com/", "U", "#BA3C24"},
                              {"bm-tools-8", "DevDocs API 文档", "https://devdocs.io/", "D", "#3F51B5"},
                              {"bm-tools-9", "Whimsical 流程图", "https://whimsical.com/", "W", "#7C3AED"},
                          }));
    rows.push_back(bookmark("bm-root-unix-linux", twoLines("28 个 Unix/", "Linux 的命..."),
                            "28 个 Unix/Linux 的命令行神器", "https://coolshell.cn/articles/7829.html",
                            "fav_unix_linux", 6));
    rows.push_back(
        bookmark("bm-root-leetcode", "LeetCode", "LeetCode", "https://leetcode.com/", "fav_leetcode", 7));
    rows.push_back(bookmark("bm-root-macos-boot", twoLines("Mac OS X: ", "启动期间出..."),
                            "Mac OS X: 启动期间出现的灰色屏幕", "https://support.apple.com/zh-cn/HT204156",
                            "fav_macos_boot", 8));
    rows.push_back(bookmark("bm-root-searchcode", twoLines("searchcode ", "| source co..."),
                            "searchcode | source code search engine", "https://searchcode.com/", "fav_searchcode",
                            9));
    rows.push_back(bookmark("bm-root-uitableview", twoLines("提升 ", "UITableView..."),
                            "提升 UITableView 性能的几种方法",
                            "https://developer.apple.com/documentation/uikit/uitableview", "fav_uitableview", 10));
    rows.push_back(bookmark("bm-root-mvvm", "MVVM 介绍", "MVVM 介绍", "https://objccn.io/issue-13-1/", "fav_mvvm", 11));
    rows.push_back(bookmark("bm-root-swift-book", twoLines("The Swift ", "Programmin..."),
                            "The Swift Programming Language", "https://docs.swift.org/swift-book/",
                            "fav_swift_book", 12));
    rows.push_back(bookmark("bm-root-develop-apps", twoLines("Develop ", "Apps | And..."),
                            "Develop Apps | Android Developers", "https://developer.android.com/develop",
                            "fav_develop_apps", 13));
    rows.push_back(bookmark("bm-root-git-simple", twoLines("git - the ", "simple gui..."), "git - the simple guide",
                            "https://rogerdudler.github.io/git-guide/", "fav_git_simple", 14));
    rows.push_back(bookmark("bm-root-coolshell", twoLines("酷壳 - ", "coolshell.cn"), "酷壳 - coolshell.cn",
                            "https://coolshell.cn/", "fav_coolshell", 15));
    rows.push_back(folder("folder-download-res", "下载&资源", "fav_download_res", 16,
                          {
                              {"bm-dl-1", "GitHub Releases",
                               "https://docs.github.com/repositories/releasing-projects-on-github", "G", "#24292E"},
                              {"bm-dl-2", "SourceForge 开源", "https://sourceforge.net/", "S", "#EE5F26"},
                              {"bm-dl-3", "Internet Archive", "https://archive.org/", "A", "#000000"},
                              {"bm-dl-4", "MacUpdate", "https://www.macupdate.com/", "M", "#007AFF"},
                              {"bm-dl-5", "V2EX 资源分享", "https://www.v2ex.com/go/share", "V", "#333333"},
                              {"bm-dl-6", "少数派 效率资源", "https://sspai.com/", "少", "#D7191A"},
                              {"bm-dl-7", "吾爱破解", "https://www.52pojie.cn/", "吾", "#0076F5"},
                              {"bm-dl-8", "Mac 精品软件", "https://xclient.info/", "X", "#10B981"},
                              {"bm-dl-9", "少数派 导航", "https://sspai.com/matrix", "导", "#6366F1"},
                          }));
    rows.push_back(folder("folder-work", "工作", "fav_work", 17,
                          {
                              {"bm-work-1", "钉钉", "https://im.dingtalk.com/", "钉", "#0089FF"},
                              {"bm-work-2", "飞书", "https://www.feishu.cn/", "飞", "#00D6B9"},
                              {"bm-work-3", "企业微信", "https://work.weixin.qq.com/", "企", "#2680EB"},
                              {"bm-work-4", "语雀 知识库", "https://www.yuque.com/", "语", "#00B96B"},
                              {"bm-work-5", "Notion", "https://www.notion.so/", "N", "#000000"},
                              {"bm-work-6", "Slack", "https://slack.com/", "S", "#4A154B"},
                              {"bm-work-7", "Jira 协同平台", "https://www.atlassian.com/software/jira", "J",
                               "#0052CC"},
                              {"bm-work-8", "腾讯会议", "https://meeting.tencent.com/", "会", "#0052D9"},
                              {"bm-work-9", "Google Calendar", "https://calendar.google.com/", "31", "#4285F4"},
                          }));
    rows.push_back(bookmark("bm-root-writing", "写作", "写作", "https://www.jianshu.com/writer", "fav_writing", 18));
    rows.push_back(bookmark("bm-root-json-tool", twoLines("JSON在线", "工具 - 在线..."),
                            "JSON 在线工具 - 在线解析/格式化", "https://www.json.cn/", "fav_json_tool", 19));
    rows.push_back(bookmark("bm-root-baidu", "百度", "百度", "https://www.baidu.com/", "fav_baidu", 20));
    rows.push_back(bookmark("bm-root-dingtalk", "钉钉", "钉钉", "https://www.dingtalk.com/", "fav_dingtalk", 21));
    rows.push_back(bookmark("bm-root-bt-movie", twoLines("bt 电影下载, ", "网盘电影下..."),
                            "bt 电影下载, 网盘电影下载", "https://archive.org/details/movies", "fav_bt_movie", 22));
    rows.push_back(
        bookmark("bm-root-instagram", "Instagram", "Instagram", "https://www.instagram.com/", "fav_instagram", 23));
    return rows;
}

}  // namespace

const std::vector<FavoriteItem>& DefaultFavorites::items() {
    static const std::vector<FavoriteItem> rows = build();
    return rows;
}

}  // namespace ostrel
