#pragma once
// The services a tab uses besides its owner. The application builds one set and hands it to every
// tab through TabHost::tabServices(), so a tab test names everything the tab touches.
#include <functional>

namespace ostrel {

class AutoFillBeeper;
class AutoFillPopoverController;
class ContentBlocker;
class CookieSessionStore;
class CredentialStore;
class DownloadManager;
class InjectedScripts;
class OwnerAuthenticator;
class PageDialogPresenter;
class WebPopupWindowManager;
class WebSessionStorageStore;

struct TabServices {
    ContentBlocker& contentBlocker;
    CookieSessionStore& cookies;
    WebSessionStorageStore& sessionStorage;
    InjectedScripts& scripts;
    CredentialStore& credentials;
    AutoFillPopoverController& autoFillPanel;
    // Asked for at a tab's first download: the manager reads its records when it is first built,
    // which the application leaves until the window's toolbar or a download needs it.
    std::function<DownloadManager&()> downloads;
    // These stand over the window, so the application sets them once it is built; until then (and
    // in headless tests) a page's dialogs are cancelled and it opens no popup.
    PageDialogPresenter* dialogs = nullptr;
    WebPopupWindowManager* popups = nullptr;
    // None: an autofill that needs the owner's confirmation cannot run, and nothing beeps.
    OwnerAuthenticator* authenticator = nullptr;
    AutoFillBeeper* beeper = nullptr;
};

}  // namespace ostrel
