#pragma once
// Default applications through GIO: mimeapps.list in the user's config folder, desktop entries in
// the XDG data folders.
#include "platform/DefaultApplications.h"

namespace ostrel::gtk {

class GioDefaultApplications : public DefaultApplications {
public:
    DefaultHandlerInfo defaultHandler(const std::string& contentType) override;
    bool setDefault(const std::string& desktopFile, const std::string& contentType, std::string& error) override;
    bool openDefaultApplicationsSettings() override;
};

}  // namespace ostrel::gtk
