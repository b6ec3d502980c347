#pragma once
// What a tab shows at "ostrel://home": the wallpaper, the logo and tagline, the search box with its
// own suggestion list, the favourites and the wallpaper picker. It reads the session, the
// favourites and the wallpaper manager, and changes them only through their operations.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "core/foundation/Published.h"
#include "core/omnibox/OmniboxSuggestion.h"

namespace ostrel {
class BrowserSession;
class FavoritesManager;
class HomeBackgroundManager;
class StartPageSearchController;
}  // namespace ostrel

namespace ostrel::ui {
class OmniboxSuggestionPanel;
}

namespace ostrel::ui::startpage {

class FavoritesSection;

class StartPageView {
public:
    StartPageView(BrowserSession& session, FavoritesManager& favorites, HomeBackgroundManager& wallpaper);
    ~StartPageView();
    StartPageView(const StartPageView&) = delete;
    StartPageView& operator=(const StartPageView&) = delete;

    GtkWidget* widget() const { return root_; }

private:
    class EntryField;

    GtkWidget* buildBackground();
    GtkWidget* buildContent();
    GtkWidget* buildBrand();
    GtkWidget* buildSearchBox();
    GtkWidget* buildCorner();
    void addPageClicks();
    void observeModels();
    // The search box's steps: its controller, the entry's signals, keys and focus, the dropdown.
    void startSearchController();
    void connectSearchEntry(GtkWidget* go);
    void addSearchKeys();
    void addSearchFocus();
    void attachSuggestionPanel();
    void applyWallpaper();
    void refreshDropdown();
    void showWallpaperPicker();
    void fillWallpaperPicker();
    void chooseCustomImage();
    void showContextMenu(double x, double y);
    void dismissFocus();
    void releasePopovers();
    bool hasWallpaper() const;

    BrowserSession& session_;
    FavoritesManager& favorites_;
    HomeBackgroundManager& wallpaper_;
    GtkWidget* root_ = nullptr;
    GtkWidget* picture_ = nullptr;
    GtkWidget* dim_ = nullptr;
    GtkWidget* content_ = nullptr;
    GtkWidget* entry_ = nullptr;
    GtkWidget* searchBox_ = nullptr;
    GtkWidget* clearButton_ = nullptr;
    GtkWidget* wallpaperButton_ = nullptr;
    GtkWidget* picker_ = nullptr;
    GtkWidget* contextMenu_ = nullptr;
    GtkWidget* logo_ = nullptr;
    GtkWidget* favoritesSlot_ = nullptr;
    std::unique_ptr<FavoritesSection> favoritesSection_;
    std::unique_ptr<EntryField> field_;
    std::unique_ptr<StartPageSearchController> search_;
    std::vector<OmniboxSuggestion> rows_;  // what the controller's rows stand for
    // What the dropdown shows: the rows while it is visible, and the highlighted one.
    Published<std::vector<OmniboxSuggestion>> shownRows_;
    Published<int> shownSelection_{-1};
    std::unique_ptr<OmniboxSuggestionPanel> panel_;
    bool suppressEdits_ = false;
    int lastLength_ = 0;
    bool pendingDeletion_ = false;
    unsigned editIdle_ = 0;
    unsigned pickerIdle_ = 0;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui::startpage
