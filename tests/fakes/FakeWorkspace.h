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
        return true;
    }
    int activations = 0;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened;
};

}  // namespace ostrel::fakes
