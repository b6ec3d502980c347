#include "app/OstrelApplication.h"
#include "core/browser/BrowserSessionExtensionHost.h"
#include "core/extensions/ExtensionManager.h"

#include "core/account/AccountManager.h"
#include "core/browser/BrowserSession.h"
#include "core/browser/SessionAccountSyncHost.h"
#include "core/settings/BrowserSettings.h"
#include "core/browser/SingleInstanceGuard.h"
#include "core/common/URLPolicy.h"
#include "core/browser/TerminationFlush.h"
#include "core/downloads/DownloadManager.h"
#include "core/foundation/Paths.h"
#include "core/system/DesktopEntry.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/StartupTrace.h"
#include "core/account/AccountManager.h"
#include "core/library/LibraryStore.h"
#include "core/startpage/FavoritesManager.h"
#include "core/startpage/HomeBackgroundManager.h"
#include "core/settings/PreferencesDomain.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "core/omnibox/SiteIconStore.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/tabs/TabServices.h"
#include "core/tabs/TabStateStore.h"
#include "core/credentials/AutoFillBeeper.h"
#include "platform/OwnerAuthenticator.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/PSIMemoryPressureSource.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "platform/gtk/SoupDirectDownloadClient.h"
#include "platform/gtk/PixbufImageEncoder.h"
#include "platform/gtk/SoupHttpClient.h"
#include "platform/gtk/GtkWorkspace.h"
#include "core/contentblocking/ContentBlocker.h"
#include "platform/gtk/WebKitContentRuleListStore.h"
#include "platform/gtk/WebKitCookieJar.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "app/AppMenus.h"
#include "core/downloads/DownloadManager.h"
#include "ui/window/MainWindowView.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "ui/PageDialogs.h"
#include "ui/WebPopupWindow.h"
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "platform/gtk/LibsecretSecretStore.h"
#include "platform/gtk/PamOwnerAuthenticator.h"
#include "ui/AutoFillPopover.h"
#include "ui/ErrorBell.h"
#include "ui/ThemeIcons.h"
#include "core/system/DefaultBrowserManager.h"
#include "platform/gtk/GioDefaultApplications.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/extensions/ExtensionFilePanels.h"
#include "ui/extensions/ExtensionManagerWindow.h"

#include <glib-unix.h>

#include <csignal>
#include <ctime>
#include <cstdlib>

namespace ostrel {

namespace {
// The longest the window waits for the rule lists of the page in front (seconds): stored lists
// answer in milliseconds; a list still to compile does not hold the window up.
constexpr Scheduler::Duration kFirstPageWindowWait{0.15};

// Who answers SIGTERM and SIGINT; none once the application object is gone.
OstrelApplication* gTerminationTarget = nullptr;

TerminationFlush::Steps terminationSteps() {
    return {
        [] { WebPopupWindowManager::shared().closeAllPopups(); },
        [] { BrowserSettings::shared().flushSynchronously(); },
        // WebKit gets 0.6 s to hand over its cookies.
        [] { CookieSessionStore::shared().persistSessionCookiesSynchronously(0.6); },
        [] { WebSessionStorageStore::shared().flushSynchronously(); },
        [] {
            if (BrowserSession::hasShared()) BrowserSession::shared().captureSessionForTermination(true);
        },
        [] {
            LibraryStore::shared().flushSynchronously();
            ExtensionManager::shared().flush();  // storage and registry writes still queued
        },
        [] {
            if (DownloadManager::hasShared()) DownloadManager::shared().flushForTermination();
        },
        // A wallpaper import or cache write still queued is finished, not cut off.
        [] {
            if (HomeBackgroundManager::hasShared()) HomeBackgroundManager::shared().drainBackgroundWork();
        },
    };
}
}  // namespace

OstrelApplication::OstrelApplication(int argc, char** argv)
    : args_(argv, argv + argc), termination_(terminationSteps()) {
    // Shared stores keep delayed work on the main scheduler until the very end of the process, so it
    // is never destroyed.
    auto* scheduler = new gtk::GLibScheduler();
    scheduler->setQuietWaits(true);  // the termination flush's waits run nothing but what they wait for
    scheduler_ = scheduler;
    Scheduler::setMain(scheduler_);
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        paths::setDownloadsDirectory(downloads);
    }
    // One instance per user: the guard answers before any state is read, so a second launch hands its
    // addresses over and exits here. GApplication's own uniqueness is not used.
    if (!RuntimeEnvironment::isRunningUnitTests()) {
        SingleInstanceGuard::shared().enforceSingleInstanceOrExit(args_);
        // Listen at once: a later launch waits only a moment for us. Addresses that arrive now are
        // posted to the main loop and opened once the window stands.
        SingleInstanceGuard::shared().startListening(
            [this](std::vector<std::string> urls) { openHandedOverURLs(urls); });
        // The saved tabs are read on the tab state store's queue while GTK and WebKit start.
        TabStateStore::shared().prefetchTabSession();
    }
    // The library is read on its own, too.
    LibraryStore::installShared(std::make_unique<LibraryStore>(paths::applicationSupportDirectory(),
                                                               !RuntimeEnvironment::isRunningUnitTests(),
                                                               FavoritesManager::defaultLibrarySeed()));
    LibraryStore::shared().prefetchInitialLibrary();
    // The program name is the window's class on X11: the application id, which the desktop entry
    // names as its window class, so a dock ties the window to its launcher.
    const std::string applicationId(desktop_entry::kApplicationId);
    g_set_prgname(applicationId.c_str());
    app_ = gtk_application_new(applicationId.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(onShutdown), this);
}

OstrelApplication::~OstrelApplication() {
    // The signal sources stay: removing them would give the signals their default action back, and
    // a late one would turn an exit after a finished flush into a death by signal.
    gTerminationTarget = nullptr;
    if (liveWindow_) g_object_remove_weak_pointer(G_OBJECT(liveWindow_), reinterpret_cast<gpointer*>(&liveWindow_));
    if (app_) g_object_unref(app_);
}

int OstrelApplication::run() {
    // Addresses on the command line are ours to open; GApplication must not treat them as files.
    char* argv0[] = {const_cast<char*>(args_.empty() ? "ostrel" : args_[0].c_str()), nullptr};
    return g_application_run(G_APPLICATION(app_), 1, argv0);
}

void OstrelApplication::onStartup(GApplication*, gpointer self) {
    auto* a = static_cast<OstrelApplication*>(self);
    // Not in the way of the first page: the segment is mapped a second after start-up, by when the
    // page's first frames are drawn (at idle it came while they were).
    g_timeout_add_full(
        G_PRIORITY_LOW, 1000,
        +[](gpointer) -> gboolean {
            gtk::keepFrameUploadMemory(gdk_display_get_default());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    a->workspace_ = std::make_unique<gtk::GtkWorkspace>();
    // The account token is read while the session is built; the account manager takes the answer.
    a->accountSecrets_ = new gtk::LibsecretSecretStore();
    if (!RuntimeEnvironment::isRunningUnitTests()) a->accountSecrets_->prefetchAccountToken();
    // The pressure source first: the monitor listens from the moment the session exists.
    if (!RuntimeEnvironment::isRunningUnitTests()) {
        MemoryPressureMonitor::shared().attach(std::make_unique<gtk::PSIMemoryPressureSource>());
    }
    // Saved site logins: the login keyring (never under the unit-test harness), the owner's
    // confirmation, the login panel and the bell. They live as long as the process.
    auto* loginKeyring = new gtk::LibsecretSecretStore();
    a->loginKeyring_ = loginKeyring;
    if (!RuntimeEnvironment::isRunningUnitTests()) {
        CredentialStore::setShared(new CredentialStore(*loginKeyring));
        // Logins older versions left (some in plain text) move into the keyring at launch, off the
        // main thread, through a connection of their own.
        a->credentialMigration_ = std::make_unique<SerialQueue>("com.tamsvik.ostrelbrowser.mac.credential-migration");
        a->credentialMigration_->async([preferences = PreferencesDomain::standard()] {
            gtk::LibsecretSecretStore keyring;
            CredentialStore(keyring).migrateLegacyData(*preferences);
        });
        // The desktop's default applications; under the test harness the manager asks nobody.
        DefaultBrowserManager::setShared(
            new DefaultBrowserManager(*new gtk::GioDefaultApplications(), desktop_entry::Locations::current()));
    }
    OwnerAuthenticator::setShared(new gtk::PamOwnerAuthenticator());
    AutoFillPopoverController::shared().setPresenter(new ui::AutoFillPopover());
    AutoFillBeeper::setShared(new ui::ErrorBell());
    a->webViewFactory_ = std::make_unique<gtk::WebKitWebViewFactory>();
    // The first page's web process starts now, so its launch runs while the session and the
    // window are built.
    if (!RuntimeEnvironment::isRunningUnitTests() && a->firstWindowShowsAPage())
        a->webViewFactory_->prelaunchPageProcess();
    // The cookie store restores into the engine while the session is built, so it needs the jar first.
    a->cookieJar_ = std::make_unique<gtk::WebKitCookieJar>(a->webViewFactory_->persistentNetworkSession());
    CookieSessionStore::installShared(std::make_unique<CookieSessionStore>(a->cookieJar_.get(), Scheduler::main(),
                                                                           !RuntimeEnvironment::isRunningUnitTests()));
    WebSessionStorageStore::installShared(
        std::make_unique<WebSessionStorageStore>(Scheduler::main(), !RuntimeEnvironment::isRunningUnitTests()));
    // The lists compiled with the build seed a fresh profile, so its first page need not wait for them.
    ContentBlocker::shared().setRuleListStore(
        std::make_shared<gtk::WebKitContentRuleListStore>(a->webViewFactory_->contentFilterStore(),
                                                          a->webViewFactory_->contentFilters(), std::filesystem::path(),
                                                          std::filesystem::path(OSTREL_COMPILED_RULES_DIR)));
    // The rule files' digests are remembered, so an unchanged list is not read and hashed at each start.
    if (!RuntimeEnvironment::isRunningUnitTests()) {
        ContentBlocker::shared().setDigestCacheDirectory(paths::cachesDirectory() / "RuleDigests");
        ContentBlocker::shared().setSeedDigestDirectory(std::filesystem::path(OSTREL_COMPILED_RULES_DIR) /
                                                        "SourceDigests");
    }
    a->iconClient_ = std::make_unique<gtk::SoupHttpClient>(gtk::SoupHttpClient::Options{SiteIconStore::requestTimeout});
    a->imageDecoder_ = std::make_unique<gtk::PixbufImageDecoder>();
    ImageDecoder::setShared(a->imageDecoder_.get());
    SiteIconStore::configureShared(*a->iconClient_, *a->imageDecoder_);
    // The account service: its own client (no redirects are followed on its requests), the token in
    // the login keyring, the profile picture through gdk-pixbuf. The toolbar builds the manager.
    a->accountClient_ =
        std::make_unique<gtk::SoupHttpClient>(gtk::SoupHttpClient::Options{AccountManager::kRequestTimeout});
    a->imageEncoder_ = std::make_unique<gtk::PixbufImageEncoder>();
    AccountManagerEnvironment account;
    account.http = a->accountClient_.get();
    account.secrets = a->accountSecrets_;
    account.imageDecoder = a->imageDecoder_.get();
    account.imageEncoder = a->imageEncoder_.get();
    account.scheduler = a->scheduler_;
    account.applicationFolder = paths::applicationSupportDirectory();
    account.persistenceEnabled = !RuntimeEnvironment::isRunningUnitTests();
    AccountManager::configureShared(account);
    // Shared instances whose collaborators live above them are wired here, once.
    BrowserSettings::shared().setSettingsSyncRequest([] { AccountManager::shared().scheduleSettingsSync(); });
    // The start page's wallpaper: restored before the window exists, so a new tab finds it ready.
    {
        a->wallpaperClient_ = std::make_unique<gtk::SoupHttpClient>(gtk::SoupHttpClient::Options{20.0});
        HomeBackgroundManager::Environment wallpaper;
        wallpaper.storageDirectory = paths::applicationSupportDirectory();
        wallpaper.resourceDirectory = paths::resourceDirectory();
        wallpaper.scheduler = a->scheduler_;
        wallpaper.http = a->wallpaperClient_.get();
        wallpaper.decoder = a->imageDecoder_.get();
        wallpaper.preferences = PreferencesDomain::standard();
        wallpaper.isPersistenceEnabled = !RuntimeEnvironment::isRunningUnitTests();
        // The wallpaper list is the account service's.
        wallpaper.accountServiceBase = AccountManager::serverBaseURL();
        // A developer setting: both feeds from one origin, such as a local test server.
        if (const char* origin = std::getenv("OSTREL_DEV_WALLPAPER_FEED_ORIGIN"); origin && *origin) {
            wallpaper.accountServiceBase = origin;
            wallpaper.archiveOrigin = origin;
        }
        HomeBackgroundManager::installShared(std::make_unique<HomeBackgroundManager>(std::move(wallpaper)));
    }
    // Downloads without a web view run on their own thread; the window's toolbar first asks for the manager.
    a->directDownloads_ = std::make_unique<gtk::SoupDirectDownloadClient>();
    DownloadManager::configureShared(a->directDownloads_.get(), a->workspace_.get());
    // Built once: every tab gets these through its host.
    a->tabServices_ = new TabServices{
        .contentBlocker = ContentBlocker::shared(),
        .cookies = CookieSessionStore::shared(),
        .sessionStorage = WebSessionStorageStore::shared(),
        .scripts = InjectedScripts::shared(),
        .credentials = CredentialStore::shared(),
        .autoFillPanel = AutoFillPopoverController::shared(),
        .downloads = []() -> DownloadManager& { return DownloadManager::shared(); },
        .authenticator = OwnerAuthenticator::shared(),
        .beeper = AutoFillBeeper::shared(),
    };
    BrowserSessionEnvironment env;
    env.settings = &BrowserSettings::shared();
    env.libraryStore = &LibraryStore::shared();
    env.tabServices = a->tabServices_;
    // The session lives on the main thread, where the tiles are published, so the rebuild runs here.
    env.bookmarksSaved = [](const std::vector<BookmarkFolder>& folders, const std::vector<BookmarkEntry>& bookmarks) {
        FavoritesManager::shared().sync(folders, bookmarks);
    };
    env.siteIconStore = &SiteIconStore::shared();
    env.imageDecoder = a->imageDecoder_.get();
    env.webViewFactory = a->webViewFactory_.get();
    env.defaultDataStore = a->webViewFactory_->persistentDataStore().get();
    env.workspace = a->workspace_.get();
    env.scheduler = a->scheduler_;
    env.prewarmsOmnibox = true;
    // The tab state store first, then the pressure monitor, then the extension manager.
    auto& stateStore = TabStateStore::shared();
    auto& monitor = MemoryPressureMonitor::shared();
    auto& extensions = ExtensionManager::shared();
    BrowserSession::configureShared(stateStore, monitor, extensions, env);
    BrowserSession& session = BrowserSession::shared();
    a->extensionHost_ = std::make_unique<BrowserSessionExtensionHost>(session);
    ExtensionManager::shared().tabHost = a->extensionHost_.get();
    a->accountSyncHost_ = std::make_unique<SessionAccountSyncHost>(session);
    AccountManager::shared().setSyncHost(a->accountSyncHost_.get());
    if (RuntimeEnvironment::isRunningUnitTests()) return a->buildWindow();
    a->installTerminationSignalHandlers();
    // The addresses on the command line get their tabs before the window is built, so their
    // first requests go out while it is.
    a->handleInitialLaunchArguments();
    a->buildWindowOnceTheFirstPageLoads();
}

void OstrelApplication::buildWindowOnceTheFirstPageLoads() {
    // The page in front, asked for on the command line or restored, waits for the rule lists, which
    // answer through the main loop: the window is built after that answer (or a short wait), so the
    // page's request goes out first and its web process starts beside the window. Building the
    // window first would hold the answer, and the page, behind it.
    auto active = BrowserSession::shared().activeTab();
    if (!active || active->isHome() || !ContentBlocker::shared().isPreparing()) return buildWindow();
    g_application_hold(G_APPLICATION(app_));
    auto once = std::make_shared<bool>(false);
    auto build = [this, once] {
        if (*once) return;
        *once = true;
        buildWindow();
        g_application_release(G_APPLICATION(app_));
    };
    ContentBlocker::shared().performWhenPrepared([build] { Scheduler::main().post(build); });
    scheduler_->postAfter(kFirstPageWindowWait, build);
}

// An address on the command line, or a restored session with a page in front (taken to be so
// while its file is still being read).
bool OstrelApplication::firstWindowShowsAPage() const {
    if (!SingleInstanceGuard::extractURLs(args_).empty()) return true;
    if (!BrowserSettings::shared().restoreSessionOnLaunch.get()) return false;
    auto front = TabStateStore::shared().prefetchedFrontURL();
    if (!front) return TabStateStore::shared().isPersistenceEnabled();
    return !URLPolicy::isHomeURL(*front);
}

void OstrelApplication::buildWindow() {
    auto* a = this;
    // By now the page in front has its view; a process started for a page that did not come ends.
    webViewFactory_->dropPrelaunchedPageProcess();
    // The theme's first lookups come here, after the first page's request, by when the theme has
    // been read in its thread; the program's own icon is in a folder the theme was started with.
    gtk_window_set_default_icon_name(std::string(desktop_entry::kApplicationId).c_str());
    ui::drawSpinnersFromBitmaps((paths::resourceDirectory() / "icons" / "spinner").c_str());
    BrowserSession& session = BrowserSession::shared();
    ui::MainWindowHooks windowHooks;
    windowHooks.closeRequested = [a] { a->quit(); };
    windowHooks.account = &AccountManager::shared();
    a->window_ = std::make_unique<ui::MainWindowView>(a->app_, session, BrowserSettings::shared(),
                                                      DownloadManager::shared(), windowHooks);
    ui::SettingsSheetEnvironment settingsEnvironment;
    settingsEnvironment.syncNow = [a] { AccountManager::shared().syncWithCloud(*a->accountSyncHost_); };
    settingsEnvironment.keyringState = [keyring = loginKeyring_] { return keyring->availability(); };
    ui::SettingsSheetModels settingsModels{session, session.settings(), DefaultBrowserManager::shared(),
                                           AccountManager::shared(), &HomeBackgroundManager::shared()};
    a->settings_ = std::make_unique<ui::SettingsPresenter>(a->window_->window(), settingsModels, settingsEnvironment);
    // The extension manager window and its install choosers stand over the main window.
    ui::installExtensionFilePanels(ExtensionManager::shared(), a->window_->window());
    a->extensionManagerWindow_ =
        std::make_unique<ui::ExtensionManagerWindow>(session, ExtensionManager::shared(), a->workspace_.get(),
                                                     a->window_->window());
    a->liveWindow_ = a->window_->window();
    g_object_add_weak_pointer(G_OBJECT(a->liveWindow_), reinterpret_cast<gpointer*>(&a->liveWindow_));
    app::AppMenuHooks menuHooks;
    menuHooks.focusAddressField = [a] {
        if (a->window_) a->window_->toolbar().omnibox().focusField();
    };
    menuHooks.quit = [a] { a->quit(); };
    // Only the panels that exist open from the menus; the others come with their own parts.
    app::PanelAvailability panels;
    panels.downloads = true;
    panels.omniboxBookmarkPopover = true;
    panels.library = true;
    panels.bookmarkManager = true;
    panels.settings = true;
    panels.extensionManager = true;
    a->menus_ = std::make_unique<app::AppMenus>(session, DownloadManager::shared(), panels, menuHooks,
                                                a->window_->window(), a->window_->toolbar().menuButton());
    // Page dialogs and sign-in popups stand over this window; both live as long as the process.
    PageDialogPresenter::setShared(new ui::PageDialogs(a->window_->window()));
    WebPopupWindowManager::installShared(
        std::make_unique<WebPopupWindowManager>(a->webViewFactory_.get(), new ui::WebPopupWindowFactory()));
    a->tabServices_->dialogs = PageDialogPresenter::shared();
    a->tabServices_->popups = &WebPopupWindowManager::shared();
    a->workspace_->presentWindow = [a] {
        if (a->window_) a->window_->present();
    };
    gtk::releaseFreedMemoryWhenIdle(GTK_WIDGET(a->window_->window()));
    a->reportFirstFrameWhenAsked();
    a->window_->present();
    // A signed-in user's library and settings are brought up to date once the window is up.
    if (AccountManager::shared().isLoggedIn.get()) AccountManager::shared().syncWithCloud(*a->accountSyncHost_);
    a->watchActivity();
    a->launch();
}

void OstrelApplication::onActivate(GApplication*, gpointer self) {
    auto* a = static_cast<OstrelApplication*>(self);
    if (a->window_) a->window_->present();
}

void OstrelApplication::onShutdown(GApplication*, gpointer self) {
    auto* a = static_cast<OstrelApplication*>(self);
    a->flushAllStateForTermination();
    // Only now may a new instance start: nothing of ours is still being written.
    SingleInstanceGuard::shared().stopListening();
    SingleInstanceGuard::shared().releaseLock();
    a->settings_.reset();
    a->extensionManagerWindow_.reset();
    ExtensionManager::shared().presentOpenPanel = nullptr;
    a->menus_.reset();
    a->window_.reset();
}

void OstrelApplication::quit() {
    // The window stays up through the termination flush, then goes down in order at shutdown.
    g_application_quit(G_APPLICATION(app_));
}

void OstrelApplication::launch() {
    if (RuntimeEnvironment::isRunningUnitTests()) return;
    // Our desktop entry is written (off the main thread) before the status is read.
    DefaultBrowserManager::shared().ensureRegistered([] { DefaultBrowserManager::shared().refreshStatus(); });
    g_idle_add_once(
        [](gpointer) {
            // Both start-page managers exist after launch.
            FavoritesManager::shared();
        },
        nullptr);
}

void OstrelApplication::installTerminationSignalHandlers() {
    gTerminationTarget = this;
    for (int sig : {SIGTERM, SIGINT}) {
        signalSources_.push_back(g_unix_signal_add(sig, &OstrelApplication::onTerminationSignal, nullptr));
    }
}

gboolean OstrelApplication::onTerminationSignal(gpointer) {
    auto* a = gTerminationTarget;
    if (!a) return G_SOURCE_CONTINUE;  // the process is already on its way out
    // A signal that arrives while a flush waits on the main loop changes nothing: the flush under
    // way finishes, and whoever started it ends the process.
    if (a->termination_.isRunning()) return G_SOURCE_CONTINUE;
    a->flushAllStateForTermination();
    // Exiting closes the lock file's descriptor, which releases the lock after the flush.
    std::_Exit(0);
    return G_SOURCE_CONTINUE;
}

void OstrelApplication::handleInitialLaunchArguments() {
    BrowserSession::shared().openExternalURLs(SingleInstanceGuard::extractURLs(args_));
}

void OstrelApplication::openHandedOverURLs(const std::vector<std::string>& urls) {
    if (window_) window_->present();
    BrowserSession::shared().openExternalURLs(urls);
}

void OstrelApplication::flushAllStateForTermination() {
    if (termination_.hasRun()) return;
    // The flush's waits turn the main loop; nothing the user does may reach the model meanwhile,
    // and the window stays until the flush is done.
    if (liveWindow_) {
        // The focused field is told it lost the focus before the window stops taking input.
        gtk_window_set_focus(liveWindow_, nullptr);
        gtk_widget_set_sensitive(GTK_WIDGET(liveWindow_), FALSE);
        g_signal_connect(liveWindow_, "close-request",
                         G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean { return TRUE; }), nullptr);
    }
    termination_.run();
}

namespace {
void onFirstAfterPaint(GdkFrameClock* clock, gpointer file) {
    startup_trace::markOnce("first-frame");
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onFirstAfterPaint), file);
    if (!file) return;
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::string text = std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec);
    g_file_set_contents(static_cast<const char*>(file), text.c_str(), -1, nullptr);
}
}  // namespace

void OstrelApplication::reportFirstFrameWhenAsked() {
    // The start-up benchmarks name a file; the monotonic time of the first painted frame goes there,
    // and into the start-up trace when one is kept.
    const char* path = std::getenv("OSTREL_FIRST_FRAME_FILE");
    if ((!path || !*path) && !startup_trace::enabled()) return;
    g_signal_connect(window_->window(), "map", G_CALLBACK(+[](GtkWidget* w, gpointer file) {
                         startup_trace::markOnce("window-mapped");
                         if (GdkFrameClock* clock = gtk_widget_get_frame_clock(w)) {
                             g_signal_connect(clock, "after-paint", G_CALLBACK(onFirstAfterPaint), file);
                         }
                     }),
                     path && *path ? const_cast<char*>(path) : nullptr);
}

void OstrelApplication::watchActivity() {
    g_signal_connect(window_->window(), "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         auto* a = static_cast<OstrelApplication*>(self);
                         if (a->resignCheck_) return;
                         // Focus moving between our own windows passes through "inactive"; decide
                         // once things settle.
                         a->resignCheck_ = g_idle_add(
                             [](gpointer p) -> gboolean {
                                 auto* app = static_cast<OstrelApplication*>(p);
                                 app->resignCheck_ = 0;
                                 app->checkResignActive();
                                 return G_SOURCE_REMOVE;
                             },
                             a);
                     }),
                     this);
}

void OstrelApplication::checkResignActive() {
    if (termination_.hasRun()) return;  // the flush writes everything itself
    bool active = false;
    for (GList* l = gtk_application_get_windows(app_); l; l = l->next) {
        if (gtk_window_is_active(GTK_WINDOW(l->data))) active = true;
    }
    if (wasActive_ && !active) {
        CookieSessionStore::shared().persistSessionCookies();
        WebSessionStorageStore::shared().flushAsync();
        BrowserSession::shared().captureSessionOnResignActive();
    }
    wasActive_ = active;
}

}  // namespace ostrel
