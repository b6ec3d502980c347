#pragma once
// The process's answer to every application-level event: start-up order, URLs handed in from
// outside, losing focus, termination and the two termination signals. It owns no model data.
#include "core/browser/TerminationFlush.h"
#include "core/foundation/SerialQueue.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel {
class Scheduler;
class BrowserSessionExtensionHost;
class SessionAccountSyncHost;
struct TabServices;
namespace gtk {
class GtkWorkspace;
class WebKitCookieJar;
class PixbufImageDecoder;
class PixbufImageEncoder;
class SoupHttpClient;
class SoupDirectDownloadClient;
class WebKitWebViewFactory;
class LibsecretSecretStore;
}  // namespace gtk
namespace ui {
class MainWindowView;
class SettingsPresenter;
class ExtensionManagerWindow;
}
namespace app {
class AppMenus;
}

class OstrelApplication {
public:
    OstrelApplication(int argc, char** argv);
    ~OstrelApplication();
    int run();

    // Every store is written, in order; runs once however often it is asked.
    void flushAllStateForTermination();

private:
    static void onStartup(GApplication*, gpointer self);
    static void onActivate(GApplication*, gpointer self);
    static void onShutdown(GApplication*, gpointer self);
    static gboolean onTerminationSignal(gpointer self);
    void buildWindowOnceTheFirstPageLoads();
    void buildWindow();
    bool firstWindowShowsAPage() const;
    void launch();
    void quit();
    void installTerminationSignalHandlers();
    void handleInitialLaunchArguments();
    void openHandedOverURLs(const std::vector<std::string>& urls);
    void watchActivity();
    void reportFirstFrameWhenAsked();
    void checkResignActive();

    std::vector<std::string> args_;
    GtkApplication* app_ = nullptr;
    Scheduler* scheduler_ = nullptr;                       // lives as long as the process
    gtk::LibsecretSecretStore* loginKeyring_ = nullptr;    // likewise
    gtk::LibsecretSecretStore* accountSecrets_ = nullptr;  // likewise
    std::unique_ptr<gtk::GtkWorkspace> workspace_;
    std::unique_ptr<SerialQueue> credentialMigration_;
    std::unique_ptr<gtk::WebKitWebViewFactory> webViewFactory_;
    std::unique_ptr<gtk::WebKitCookieJar> cookieJar_;
    std::unique_ptr<gtk::SoupHttpClient> iconClient_;
    std::unique_ptr<gtk::SoupHttpClient> wallpaperClient_;
    std::unique_ptr<gtk::SoupDirectDownloadClient> directDownloads_;
    std::unique_ptr<gtk::PixbufImageDecoder> imageDecoder_;
    std::unique_ptr<gtk::SoupHttpClient> accountClient_;
    std::unique_ptr<gtk::PixbufImageEncoder> imageEncoder_;
    std::unique_ptr<SessionAccountSyncHost> accountSyncHost_;
    std::unique_ptr<ui::MainWindowView> window_;
    std::unique_ptr<app::AppMenus> menus_;
    GtkWindow* liveWindow_ = nullptr;  // the window while it exists (a weak pointer)
    std::unique_ptr<BrowserSessionExtensionHost> extensionHost_;
    // What every tab is handed; the window's parts join it once the window stands. It lives as long
    // as the process, like the shared session whose tabs hold it.
    TabServices* tabServices_ = nullptr;
    std::unique_ptr<ui::SettingsPresenter> settings_;
    std::unique_ptr<ui::ExtensionManagerWindow> extensionManagerWindow_;
    std::vector<unsigned> signalSources_;
    TerminationFlush termination_;
    bool wasActive_ = false;
    unsigned resignCheck_ = 0;
};

}  // namespace ostrel
