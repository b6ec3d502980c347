#pragma once
// The desktop's default applications (freedesktop mimeapps): who opens a content type, and the
// request to make a desktop entry the one that does.
#include <optional>
#include <string>

namespace ostrel {

struct DefaultHandlerInfo {
    std::optional<std::string> desktopId;  // "org.example.App.desktop"
    std::optional<std::string> displayName;
    std::optional<std::string> desktopFile;  // the entry's path
    bool operator==(const DefaultHandlerInfo&) const = default;
};

class DefaultApplications {
public:
    virtual ~DefaultApplications() = default;
    // The handler of a MIME type ("x-scheme-handler/https", "text/html"); all fields absent when none.
    virtual DefaultHandlerInfo defaultHandler(const std::string& contentType) = 0;
    // Makes the desktop entry at `desktopFile` the default for the type. False with a reason when
    // the desktop refused. May be called off the main thread.
    virtual bool setDefault(const std::string& desktopFile, const std::string& contentType, std::string& error) = 0;
    // Opens the desktop's settings for default applications; false when none could be opened.
    virtual bool openDefaultApplicationsSettings() = 0;
};

}  // namespace ostrel
