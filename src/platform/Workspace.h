#pragma once
// The desktop around the browser: its window, the clipboard, other applications.
#include <string>

namespace ostrel {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Brings the browser's window to the front (de-iconifying it).
    virtual void activateMainWindow() = 0;
    virtual void copyTextToClipboard(const std::string& text) = 0;
    // Opens a file or address with the user's default application.
    virtual bool openWithDefaultApplication(const std::string& uri) = 0;
    // Opens a local file or folder (a path) with its default application, without waiting for it.
    virtual void openFile(const std::string& path) = 0;
    // Shows the file selected in the file manager; where none offers that, opens its folder.
    virtual void revealFile(const std::string& path) = 0;
};

}  // namespace ostrel
