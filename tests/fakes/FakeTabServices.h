#pragma once
// The services a tab uses, each a real one on nothing: no cookie jar, nothing kept on disk, a
// keyring that fails, the rule lists and page scripts of the source tree, no window. A test hands
// `services` to its host and sets on it what it watches (a dialog presenter, a popup manager, an
// authenticator, a bell); a test of its own keyring or rule lists passes them in.
#include "core/contentblocking/ContentBlocker.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "core/downloads/DownloadManager.h"
#include "core/foundation/Paths.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "core/tabs/TabServices.h"
#include "fakes/InMemorySecretStore.h"

#include <filesystem>
#include <memory>

namespace ostrel::fakes {

struct FakeTabServices {
    explicit FakeTabServices(Scheduler& scheduler, CredentialStore* credentialStore = nullptr,
                             ContentBlocker* contentBlocker = nullptr, WebSessionStorageStore* savedStorage = nullptr)
        : cookies(nullptr, scheduler, false),
          sessionStorage(scheduler, false),
          ownBlocker(paths::resourceDirectory()),
          scripts((paths::resourceDirectory() / "js").string()),
          ownCredentials(lockedKeyring),
          downloads(downloadOptions(scheduler)),
          services{.contentBlocker = contentBlocker ? *contentBlocker : ownBlocker,
                   .cookies = cookies,
                   .sessionStorage = savedStorage ? *savedStorage : sessionStorage,
                   .scripts = scripts,
                   .credentials = credentialStore ? *credentialStore : ownCredentials,
                   .autoFillPanel = autoFillPanel,
                   .downloads = [this]() -> DownloadManager& { return downloads; }} {
        lockedKeyring.failing = true;
    }
    FakeTabServices(const FakeTabServices&) = delete;
    FakeTabServices& operator=(const FakeTabServices&) = delete;

    static DownloadManagerOptions downloadOptions(Scheduler& scheduler) {
        DownloadManagerOptions options;
        options.scheduler = &scheduler;
        return options;
    }

    CookieSessionStore cookies;
    WebSessionStorageStore sessionStorage;
    ContentBlocker ownBlocker;
    InjectedScripts scripts;
    InMemorySecretStore lockedKeyring;
    CredentialStore ownCredentials;
    AutoFillPopoverController autoFillPanel;
    DownloadManager downloads;
    TabServices services;
};

}  // namespace ostrel::fakes
