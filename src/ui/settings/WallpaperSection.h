#pragma once
// The settings sheet's wallpaper section: the source picker and, under it, the block of the chosen
// source (the preset strip, the custom-image row, or the daily images with their history). Every
// control calls one operation of the wallpaper manager; the block redraws from what it publishes.
#include "core/foundation/Published.h"
#include "ui/settings/SettingsWidgets.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class HomeBackgroundManager;
struct BingWallpaperItem;
}  // namespace ostrel

namespace ostrel::ui {

class WallpaperSection {
public:
    // Without a manager the picker shows but cannot be used. window: the sheet's, which the file
    // chooser stands over.
    WallpaperSection(HomeBackgroundManager* manager, GtkWindow* window);
    ~WallpaperSection();
    WallpaperSection(const WallpaperSection&) = delete;
    WallpaperSection& operator=(const WallpaperSection&) = delete;

    GtkWidget* widget() const { return section_; }
    // Shows the manager's source in the picker.
    void refresh() { redraws_.run(); }
    // The section is on screen again: the daily history may be due.
    void cameOnScreen();

private:
    GtkWidget* sourcePicker();
    void observeManager();
    void queueRebuild();
    void rebuildBody();
    GtkWidget* presetBlock();
    GtkWidget* customImageRow();
    GtkWidget* dailyBlock();
    GtkWidget* dailyHeader(const std::optional<BingWallpaperItem>& active);
    GtkWidget* dailyStepButtons();
    GtkWidget* dailyHistoryStrip();
    GtkWidget* dailyCard(const BingWallpaperItem& item, const std::string& badgeText, const std::string& subtitleText,
                         bool isSelected, std::function<void()> action);

    HomeBackgroundManager* manager_;
    GtkWindow* window_;
    GtkWidget* section_ = nullptr;
    // The block under the source picker, rebuilt (once per loop turn) from the manager.
    GtkWidget* body_ = nullptr;
    bool rebuildQueued_ = false;
    double stripScroll_ = 0;
    settingswidgets::Redraws redraws_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
