/*
 * Replaces the titles of the web engine's context-menu items with Chinese ones, in place. One
 * fixed table maps identifiers to titles; localize walks the items, asks title for each
 * identifier, and goes down into submenus by calling itself. Identifiers, order and nesting stay
 * as they were, so the engine's actions still belong to the same items. Nothing is kept between
 * calls but the table.
 */
#include "core/browser/ContextMenuLocalization.h"

#include <map>

namespace ostrel {

std::optional<std::string> ContextMenuLocalization::title(const std::string& identifier) {
    // Built once, on the first call, and only read afterwards; C++ makes that first construction
    // safe across threads. Keys are matched exactly, including case, so a new entry must spell the
    // identifier just as the engine does.
    static const std::map<std::string, std::string> titles = {
        {"WKMenuItemIdentifierOpenLink", "打开链接"},
        {"WKMenuItemIdentifierOpenLinkInNewWindow", "在新标签页中打开链接"},
        {"WKMenuItemIdentifierDownloadLinkedFile", "下载链接文件"},
        {"WKMenuItemIdentifierCopyLink", "拷贝链接"},
        {"WKMenuItemIdentifierCopyLinkWithHighlight", "拷贝带高亮的链接"},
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
        {"WKMenuItemIdentifierStop", "停止"},
        {"WKMenuItemIdentifierCopy", "拷贝"},
        {"WKMenuItemIdentifierCut", "剪切"},
        {"WKMenuItemIdentifierPaste", "粘贴"},
        {"WKMenuItemIdentifierPasteAsPlainText", "粘贴为纯文本"},
        {"WKMenuItemIdentifierSelectAll", "全选"},
        {"WKMenuItemIdentifierDelete", "删除"},
        {"WKMenuItemIdentifierCopyImageURL", "拷贝图像地址"},
        {"WKMenuItemIdentifierOpenFrameInNewWindow", "在新标签页中打开框架"},
        {"WKMenuItemIdentifierInsertEmoji", "插入表情符号"},
        // The control characters keep their standard abbreviations in front.
        {"WKMenuItemIdentifierInsertUnicodeControlCharacter", "插入 Unicode 控制字符"},
        {"WKMenuItemIdentifierUnicodeLRM", "LRM 从左到右标记"},
        {"WKMenuItemIdentifierUnicodeRLM", "RLM 从右到左标记"},
        {"WKMenuItemIdentifierUnicodeLRE", "LRE 从左到右嵌入"},
        {"WKMenuItemIdentifierUnicodeRLE", "RLE 从右到左嵌入"},
        {"WKMenuItemIdentifierUnicodeLRO", "LRO 从左到右覆盖"},
        {"WKMenuItemIdentifierUnicodeRLO", "RLO 从右到左覆盖"},
        {"WKMenuItemIdentifierUnicodePDF", "PDF 弹出方向格式"},
        {"WKMenuItemIdentifierUnicodeZWS", "ZWS 零宽空格"},
        {"WKMenuItemIdentifierUnicodeZWJ", "ZWJ 零宽连接符"},
        {"WKMenuItemIdentifierUnicodeZWNJ", "ZWNJ 零宽非连接符"},
        {"WKMenuItemIdentifierMediaPlay", "播放"},
        {"WKMenuItemIdentifierMediaPause", "暂停"},
        {"WKMenuItemIdentifierMediaMute", "静音"},
        {"WKMenuItemIdentifierShowHideMediaControls", "显示/隐藏控件"},
        {"WKMenuItemIdentifierToggleMediaLoop", "循环播放"},
        {"WKMenuItemIdentifierToggleFullScreen", "全屏"},
        {"WKMenuItemIdentifierNoGuessesFound", "无拼写建议"},
        {"WKMenuItemIdentifierIgnoreSpelling", "忽略拼写"},
        {"WKMenuItemIdentifierLearnSpelling", "学习拼写"},
        {"WKMenuItemIdentifierIgnoreGrammar", "忽略语法"},
        {"WKMenuItemIdentifierFontMenu", "字体"},
        {"WKMenuItemIdentifierBold", "粗体"},
        {"WKMenuItemIdentifierItalic", "斜体"},
        {"WKMenuItemIdentifierUnderline", "下划线"},
        {"WKMenuItemIdentifierOutline", "轮廓"},
    };
    auto it = titles.find(identifier);
    // A miss is reported as no value rather than an empty string, which lets the caller tell it
    // from a translation and leave the item alone.
    if (it == titles.end()) return std::nullopt;
    return it->second;
}

void ContextMenuLocalization::localize(std::vector<ContextMenuItem>& items) {
    for (auto& item : items) {
        if (!item.identifier) continue;
        // An identifier missing from the table leaves the engine's own title in place, so an item
        // the table does not know still reads sensibly.
        if (auto t = title(*item.identifier)) item.title = *t;
        // Done even when the parent's own title was not found, since known items can sit below an
        // unknown one. For a font menu the parent becomes 字体 first, then its bold child 粗体.
        if (!item.submenu.empty()) localize(item.submenu);
    }
}

}  // namespace ostrel
