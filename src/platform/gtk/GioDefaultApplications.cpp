/*
 * Asks GIO which application handles a content type, makes a desktop entry the default for one,
 * and opens the desktop's settings. Each call looks its application up afresh and drops the
 * reference before returning, so nothing is kept between calls.
 */
#include "platform/gtk/GioDefaultApplications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

namespace ostrel::gtk {

DefaultHandlerInfo GioDefaultApplications::defaultHandler(const std::string& contentType) {
    DefaultHandlerInfo info;
    GAppInfo* app = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
    if (!app) return info;
    // The strings belong to app, so they are copied into info before it is released; a field GIO
    // has no value for is left as it was.
    if (const char* id = g_app_info_get_id(app)) info.desktopId = id;
    if (const char* name = g_app_info_get_display_name(app)) info.displayName = name;
    if (G_IS_DESKTOP_APP_INFO(app)) {
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app))) info.desktopFile = file;
    }
    g_object_unref(app);
    return info;
}

bool GioDefaultApplications::setDefault(const std::string& desktopFile, const std::string& contentType,
                                        std::string& error) {
    // By id when GIO already knows the entry (so mimeapps.list names it by id), else from the file.
    std::string id = std::filesystem::path(desktopFile).filename().string();
    GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
    if (app) {
        const char* found = g_desktop_app_info_get_filename(app);
        // An entry of the same id in another data folder may hide this one: for /opt/x/app.desktop
        // the id app.desktop may load /usr/share/applications/app.desktop. The paths then differ,
        // and the given file is loaded instead.
        if (!found || std::filesystem::path(found) != std::filesystem::path(desktopFile)) g_clear_object(&app);
    }
    if (!app) app = g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (!app) {
        error = "desktop entry not loadable";
        return false;
    }
    GError* gerror = nullptr;
    bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(app), contentType.c_str(), &gerror);
    if (!ok) {
        error = gerror ? gerror->message : "refused";
        g_clear_error(&gerror);
    }
    g_object_unref(app);
    return ok;
}

bool GioDefaultApplications::openDefaultApplicationsSettings() {
    // GNOME's panel for default applications, then its settings as a whole.
    for (const char* id : {"gnome-default-apps-panel.desktop", "gnome-applications-panel.desktop",
                           "org.gnome.Settings.desktop", "gnome-control-center.desktop"}) {
        GDesktopAppInfo* app = g_desktop_app_info_new(id);
        if (!app) continue;
        // An entry that is installed but fails to launch is passed over like a missing one.
        bool ok = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, nullptr);
        g_object_unref(app);
        if (ok) return true;
    }
    return false;
}

}  // namespace ostrel::gtk
