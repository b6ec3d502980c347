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
    void openFile(const std::string& path) override;
    // org.freedesktop.FileManager1.ShowItems on the session bus; without a file manager that answers,
    // the folder opens instead.
    void revealFile(const std::string& path) override;
};

}  // namespace ostrel::gtk
