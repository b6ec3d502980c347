#pragma once
#include "platform/Workspace.h"

#include <functional>

namespace ostrel::gtk {

class GtkWorkspace : public Workspace {
public:
    // The application tells us how to present its window.
    std::function<void()> presentWindow;

    void activateMainWindow() override;
    void copyTextToClipboard(const std::string& text) override;
    bool openWithDefaultApplication(const std::string& uri) override;
};

}  // namespace ostrel::gtk
