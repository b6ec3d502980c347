#pragma once
// The form for a small extension of one's own, over the manager window while the manager says so.
// Its fields start afresh with each presentation; one button hands them to the manager.
#include <gtk/gtk.h>

#include "ui/model/ExtensionSheetsModel.h"

namespace ostrel {
class ExtensionManager;
}

namespace ostrel::ui {

class ExtensionCreatorSheet {
public:
    ExtensionCreatorSheet(ExtensionManager& manager, GtkWindow* parent);
    ~ExtensionCreatorSheet();
    ExtensionCreatorSheet(const ExtensionCreatorSheet&) = delete;
    ExtensionCreatorSheet& operator=(const ExtensionCreatorSheet&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    GtkWidget* widgetNamed(const char* name) const;
    // The create button's action (also Return).
    void createExtension();

private:
    GtkWidget* header();
    GtkWidget* form();
    GtkWidget* nameRow();
    GtkWidget* matchRow();
    GtkWidget* footer();
    void readFields();
    void refreshButton();

    ExtensionManager& manager_;
    extensionview::CreatorForm form_;
    GtkWidget* window_ = nullptr;
    GtkWidget* name_ = nullptr;
    GtkWidget* version_ = nullptr;
    GtkWidget* description_ = nullptr;
    GtkWidget* matches_ = nullptr;
    GtkWidget* runAt_ = nullptr;
    GtkWidget* js_ = nullptr;
    GtkWidget* css_ = nullptr;
    GtkWidget* error_ = nullptr;
    GtkWidget* scroll_ = nullptr;
    GtkWidget* create_ = nullptr;
};

}  // namespace ostrel::ui
