#pragma once
// The services a live session's tabs use: the process's shared ones, as the application wires them,
// with no popup manager. A test that watches dialogs, popups or the owner's confirmation sets its
// own on the result.
#include "core/contentblocking/ContentBlocker.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/credentials/AutoFillBeeper.h"
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "core/downloads/DownloadManager.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "core/tabs/TabServices.h"
#include "platform/OwnerAuthenticator.h"

#include <memory>

namespace ostrel::itest {

inline std::unique_ptr<TabServices> makeSharedTabServices() {
    return std::unique_ptr<TabServices>(new TabServices{
        .contentBlocker = ContentBlocker::shared(),
        .cookies = CookieSessionStore::shared(),
        .sessionStorage = WebSessionStorageStore::shared(),
        .scripts = InjectedScripts::shared(),
        .credentials = CredentialStore::shared(),
        .autoFillPanel = AutoFillPopoverController::shared(),
        .downloads = []() -> DownloadManager& { return DownloadManager::shared(); },
        .dialogs = PageDialogPresenter::shared(),
        .authenticator = OwnerAuthenticator::shared(),
        .beeper = AutoFillBeeper::shared(),
    });
}

}  // namespace ostrel::itest
