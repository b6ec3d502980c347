/*
 * Appends each request to a list or counter for the test to check, and touches neither the desktop
 * nor the real clipboard.
 */
#pragma once
#include "platform/Workspace.h"

#include <string>
#include <vector>

namespace ostrel::fakes {

class FakeWorkspace : public Workspace {
public:
    void activateMainWindow() override { ++activations; }
    void copyTextToClipboard(const std::string& text) override { clipboard.push_back(text); }
    bool openWithDefaultApplication(const std::string& uri) override {
        opened.push_back(uri);
        // Reports success for any URI, so callers take their path for a successful open.
        return true;
    }
    void openFile(const std::string& path) override { openedFiles.push_back(path); }
    void revealFile(const std::string& path) override { revealed.push_back(path); }
    int activations = 0;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened;
    std::vector<std::string> openedFiles;
    std::vector<std::string> revealed;
};

}  // namespace ostrel::fakes
