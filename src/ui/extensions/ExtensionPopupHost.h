#pragma once
// The content of the popover an open extension popup shows in: a header with the extension's symbol,
// its name and its options, reload and details buttons, and below it the popup page in a web view of
// its own, or a card when the extension has no popup page.
#include "core/extensions/ExtensionModel.h"
#include "core/extensions/ExtensionPopupPage.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class ExtensionPopupHost {
public:
    // close: the presenter's way of closing the popover (its binding set to false).
    ExtensionPopupHost(BrowserSession& session, std::string extensionID, std::function<void()> close);
    ~ExtensionPopupHost();
    ExtensionPopupHost(const ExtensionPopupHost&) = delete;
    ExtensionPopupHost& operator=(const ExtensionPopupHost&) = delete;

    GtkWidget* widget() const { return root_; }
    const std::string& extensionID() const { return id_; }
    // The popup's page; none while the fallback card shows.
    ExtensionPopupPage* page() const { return page_.get(); }
    // Redraws from the record and the session's active tab.
    void update();

private:
    BrowserSession& session_;
    std::string id_;
    std::function<void()> close_;
    GtkWidget* root_;
    GtkWidget* symbol_ = nullptr;
    GtkWidget* name_ = nullptr;
    GtkWidget* options_ = nullptr;
    GtkWidget* content_ = nullptr;
    GtkWidget* card_ = nullptr;
    GtkWidget* cardName_ = nullptr;
    GtkWidget* cardText_ = nullptr;
    std::unique_ptr<ExtensionPopupPage> page_;
    std::optional<InstalledExtension> shownRecord_;
    std::optional<std::string> shownTabID_;
    bool shownPrivate_ = false;
};

}  // namespace ostrel::ui
