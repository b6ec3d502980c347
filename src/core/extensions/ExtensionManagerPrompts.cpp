/*
 * Asks the window's layer for a path, passes it to the manager's banner-form loader for folders or
 * for package files, and recognises failure banners purely by their wording.
 */
#include "core/extensions/ExtensionManager.h"

namespace ostrel {

namespace {
constexpr const char* kFailurePrefixes[] = {"加载失败：", "安装失败："};
// The reload-all form when some records failed: "… 个扩展程序，M 个加载失败".
constexpr const char* kFailureSuffix = "个加载失败";
}  // namespace

ExtensionManager::FilePanelOptions ExtensionManager::loadUnpackedPanelOptions() {
    return {"加载已解压的扩展程序 (选择包含 manifest.json 的文件夹)", true, {}};
}

ExtensionManager::FilePanelOptions ExtensionManager::installPackagePanelOptions() {
    return {"安装扩展程序包 (.crx / .zip) 或用户脚本 (.user.js)", false, {"crx", "zip", "js"}};
}

void ExtensionManager::promptLoadUnpackedExtension() {
    if (!presentOpenPanel) return;
    // The panel may answer after the manager is gone; the weak pointer expires with alive_, so the
    // callback returns before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    presentOpenPanel(loadUnpackedPanelOptions(), [this, alive](std::optional<std::string> path) {
        if (alive.expired() || !path || path->empty()) return;
        loadUnpackedExtension(*path);
    });
}

void ExtensionManager::promptInstallExtensionPackage() {
    if (!presentOpenPanel) return;
    std::weak_ptr<bool> alive = alive_;
    presentOpenPanel(installPackagePanelOptions(), [this, alive](std::optional<std::string> path) {
        if (alive.expired() || !path || path->empty()) return;
        installExtensionFile(*path);
    });
}

bool ExtensionManager::isFailureBanner(const std::string& text) {
    for (const char* prefix : kFailurePrefixes)
        if (text.rfind(prefix, 0) == 0) return true;
    // The count stands in front of this text, so the match is made at the end; the size check
    // keeps the subtraction from wrapping on shorter banners.
    const std::string suffix = kFailureSuffix;
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace ostrel
