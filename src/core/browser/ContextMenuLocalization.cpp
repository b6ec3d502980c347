#include "core/browser/ContextMenuLocalization.h"

#include <map>

namespace ostrel {

std::optional<std::string> ContextMenuLocalization::title(const std::string& identifier) {
    static const std::map<std::string, std::string> titles = {
        {"WKMenuItemIdentifierOpenLink", "打开链接"},
        {"WKMenuItemIdentifierOpenLinkInNewWindow", "在新标签页中打开链接"},
        {"WKMenuItemIdentifierDownloadLinkedFile", "下载链接文件"},
        {"WKMenuItemIdentifierCopyLink", "拷贝链接"},
        {"WKMenuItemIdentifierOpenImageInNewWindow", "在新标签页中打开图像"},
        {"WKMenuItemIdentifierDownloadImage", "下载图像"},
        {"WKMenuItemIdentifierCopyImage", "拷贝图像"},
        {"WKMenuItemIdentifierOpenMediaInNewWindow", "在新标签页中打开视频"},
        {"WKMenuItemIdentifierDownloadMedia", "下载视频"},
        {"WKMenuItemIdentifierCopyMediaLink", "拷贝视频地址"},
        {"WKMenuItemIdentifierReload", "重新加载"},
        {"WKMenuItemIdentifierGoBack", "返回"},
        {"WKMenuItemIdentifierGoForward", "前进"},
        {"WKMenuItemIdentifierInspectElement", "检查元素"},
    };
    auto it = titles.find(identifier);
    if (it == titles.end()) return std::nullopt;
    return it->second;
}

void ContextMenuLocalization::localize(std::vector<ContextMenuItem>& items) {
    for (auto& item : items) {
        if (!item.identifier) continue;
        if (auto t = title(*item.identifier)) item.title = *t;
        if (!item.submenu.empty()) localize(item.submenu);
    }
}

}  // namespace ostrel
