/*
 * Signs a user in to the account service, restores that sign-in at the next start, signs out, and
 * keeps the profile picture. Calls that need the service's JSON answer go through send(), whose
 * answers return on the main thread and change the published state, followed by a save of the
 * session file. File and picture work goes to ioQueue_ and comes back through scheduler_.
 * requestGeneration_ and alive_ tie those paths together: work begun before a sign-out or the
 * manager's destruction finds one of them changed and is dropped. The shared manager must be
 * configured before its first use.
 */
#include "core/account/AccountManager.h"

#include "core/account/AccountPolicy.h"
#include "core/settings/BrowserSettings.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Time.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageEncoder.h"
#include "platform/SecretStore.h"

#include <system_error>

#ifndef OSTREL_ACCOUNT_BASE_URL
// Used only when the build defines no address; the service is then expected on this same machine.
#define OSTREL_ACCOUNT_BASE_URL "http://127.0.0.1:8765"
#endif

namespace ostrel {

using nlohmann::json;

namespace {

// The unconfigured shared manager's parts: nothing is stored and every request fails as offline.
class OfflineHttpClient : public HttpClient {
public:
    // The failure is posted, not delivered inside get(), so a caller finishes its own work before
    // its completion runs, as with a real request.
    void get(HttpRequest, Completion completion) override {
        HttpResponse response;
        response.error = HttpError::transport;
        Scheduler::main().post([completion = std::move(completion), response] { completion(response); });
    }
};

// With persistence off the manager skips its token reads and writes, but secrets_ is a reference
// and still needs an object to bind to.
class NoSecretStore : public SecretStore {
public:
    std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes&) override {
        return std::nullopt;
    }
    std::optional<std::string> lookup(const InternetPasswordAttributes&) override { return std::nullopt; }
    bool store(const InternetPasswordAttributes&, const std::string&, const std::string&) override { return false; }
};

// A static inside the function is built at the first call, so configuring does not depend on the
// initialization order of other globals.
std::optional<AccountManagerEnvironment>& sharedEnvironment() {
    static std::optional<AccountManagerEnvironment> environment;
    return environment;
}

// The session file counts time from the reference date, the published state from 1970. A missing
// key, the null that saveSessionFile() writes for "never synced", or any other non-number gives no
// date.
std::optional<double> referenceDate(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return timeutil::referenceDateToSince1970(it->get<double>());
}

}  // namespace

const char* AccountManager::serverBaseURL() { return OSTREL_ACCOUNT_BASE_URL; }

// Takes effect only before the first shared() call, which copies the environment once; a later
// call replaces the stored value but not the running manager's parts.
void AccountManager::configureShared(Environment environment) { sharedEnvironment() = std::move(environment); }

AccountManager& AccountManager::shared() {
    // Never destroyed: late callbacks at exit must not meet a dead manager.
    static AccountManager* instance = [] {
        Environment environment;
        if (sharedEnvironment()) {
            environment = *sharedEnvironment();
        } else {
            environment.http = new OfflineHttpClient();
            environment.secrets = new NoSecretStore();
            environment.persistenceEnabled = false;
        }
        return new AccountManager(std::move(environment));
    }();
    return *instance;
}

// http and secrets are dereferenced here and must not be null; the scheduler, settings and base
// address have defaults, and the two picture parts may stay null. With persistence off the folder
// is dropped too, so fileInFolder() returns nothing and the file writes that depend on it are
// skipped.
AccountManager::AccountManager(Environment environment)
    : http_(*environment.http),
      secrets_(*environment.secrets),
      imageDecoder_(environment.imageDecoder),
      imageEncoder_(environment.imageEncoder),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::main()),
      settings_(environment.settings ? *environment.settings : BrowserSettings::shared()),
      baseURL_(environment.baseURL.empty() ? std::string(serverBaseURL()) : environment.baseURL),
      folder_(environment.persistenceEnabled ? environment.applicationFolder : std::nullopt),
      persistenceEnabled_(environment.persistenceEnabled) {
    // Runs in the body because it may already send a request, which needs alive_, the generation
    // counter and the queue to be built.
    restoreStoredSession();
}

AccountManager::~AccountManager() {
    // The order matters. Dropping alive_ first makes callbacks still waiting on the scheduler or
    // the network return early; the queue is drained last because its jobs use members such as
    // imageDecoder_ through this.
    alive_.reset();
    if (settingsSyncTask_) scheduler_.cancel(settingsSyncTask_);
    ioQueue_.drain();
}

double AccountManager::now() const { return scheduler_.wallNow(); }

// Gives a path only, whether or not the file exists. The answer is empty exactly when folder_ is,
// so the session and avatar paths are either both present or both absent.
std::optional<std::filesystem::path> AccountManager::fileInFolder(const char* name) const {
    if (!folder_) return std::nullopt;
    return *folder_ / name;
}

std::optional<std::string> AccountManager::resolvedAvatarURL() const {
    if (!currentUser.get()) return std::nullopt;
    return currentUser.get()->resolvedAvatarURL(baseURL_);
}

// MARK: Stored session

void AccountManager::restoreStoredSession() {
    // The token decides everything here: files are read only when the secret store yields a
    // well-formed one.
    if (!persistenceEnabled_) return;
    auto sessionFile = fileInFolder(kSessionFileName);
    auto avatarFile = fileInFolder(kAvatarCacheFileName);
    auto token = secrets_.lookupAccountToken();
    if (!token || !AccountPolicy::isWellFormedToken(*token)) {
        // Without a token nothing of an earlier sign-in may linger.
        if (sessionFile) fileio::removeFile(*sessionFile);
        if (avatarFile) fileio::removeFile(*avatarFile);
        return;
    }
    // The token alone counts as signed in, before the service has confirmed it, so a start without
    // a network keeps the account. verifySession() at the end corrects this if the service answers
    // 401.
    token_ = *token;
    isLoggedIn = true;
    if (sessionFile && fileio::exists(*sessionFile)) {
        auto text = fileio::readFile(*sessionFile);
        // Parsing with exceptions off yields a discarded value for bad text, and an unreadable
        // file yields null. Neither is an object, so both end in the branch that moves the file
        // aside.
        json object = text ? json::parse(*text, nullptr, false) : json();
        if (object.is_object()) {
            if (auto it = object.find("user"); it != object.end()) {
                // A profile that does not parse leaves currentUser empty while still signed in;
                // the answer to verifySession() can fill it later.
                if (auto user = UserProfile::fromJSON(*it)) currentUser = *user;
            }
            lastSyncTime = referenceDate(object, "lastSyncTime");
            if (auto it = object.find("avatarCacheURL"); it != object.end() && it->is_string())
                avatarCacheURL_ = it->get<std::string>();
        } else {
            fileio::moveAsideCorrupt(*sessionFile);
        }
    }
    if (avatarFile && imageDecoder_) {
        std::error_code ec;
        // The size is asked before reading so that an oversized file is never loaded. A missing
        // file sets ec and is skipped without a message.
        auto size = std::filesystem::file_size(*avatarFile, ec);
        if (!ec && size <= kMaxAvatarBytes) {
            if (auto bytes = fileio::readFile(*avatarFile))
                avatarImage = imageDecoder_->decode(*bytes, kAvatarDisplaySide);
        }
    }
    verifySession();
}

void AccountManager::saveSessionFile() {
    auto file = fileInFolder(kSessionFileName);
    // The signed-in check keeps a save after sign-out from bringing the deleted file back. Callers
    // therefore set isLoggedIn before saving.
    if (!file || !isLoggedIn) return;
    json object = {
        {"user", currentUser.get() ? currentUser.get()->toJSON() : json(nullptr)},
        {"savedAt", timeutil::since1970ToReferenceDate(now())},
        {"lastSyncTime",
         lastSyncTime.get() ? json(timeutil::since1970ToReferenceDate(*lastSyncTime.get())) : json(nullptr)},
        {"avatarCacheURL", avatarCacheURL_ ? json(*avatarCacheURL_) : json(nullptr)},
    };
    // The text is built now, on the main thread, and only the writing is queued. Saves run in call
    // order, so the file ends up with the latest state.
    ioQueue_.async([file = *file, text = object.dump()] { fileio::writeFileAtomically(file, text); });
}

// MARK: Requests

void AccountManager::send(const std::string& method, const std::string& path, std::optional<std::string> body,
                          std::string contentType, bool withToken, AnswerHandler handler) {
    // Remembered at sending time and compared on arrival. A request sent at generation 4 and
    // answered after a sign-out raised it to 5 never reaches its handler, so whoever raises the
    // generation must also reset flags such as isBusy.
    const uint64_t generation = requestGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto deliver = [this, alive, generation, handler = std::move(handler)](const Answer& answer) {
        if (alive.expired() || generation != requestGeneration_) return;
        handler(answer);
    };
    // Checked before every request: a refused base never receives anything, least of all the token.
    if (!AccountPolicy::isAcceptableServiceBase(baseURL_) || (withToken && !token_)) {
        Answer refused;
        refused.kind = Answer::Kind::insecure;
        // The refusal is posted like a real answer, so a handler never runs before send() returns.
        // A request that needs a token when there is none takes this path too.
        scheduler_.post([deliver, refused] { deliver(refused); });
        return;
    }
    HttpRequest request;
    // Plain joining: the base has no trailing slash and each path begins with one.
    request.url = baseURL_ + path;
    request.method = method;
    // A redirect comes back as an ordinary non-200 status, so the token and the body are not
    // carried on to another address.
    request.followRedirects = false;
    request.maximumBytes = kMaxAnswerBytes;
    request.timeout = Scheduler::Duration(kRequestTimeout);
    request.headers.emplace_back("Accept", "application/json");
    if (body) {
        request.body = std::move(*body);
        request.headers.emplace_back("Content-Type", std::move(contentType));
    }
    if (withToken) request.headers.emplace_back("Authorization", "Bearer " + *token_);
    http_.get(std::move(request), [deliver](HttpResponse response) {
        Answer answer;
        answer.status = response.statusCode;
        answer.retryAfterSeconds = AccountPolicy::retryAfterSeconds(response.header("Retry-After"));
        // An answer over the size limit means the service was reached, so it is reported as
        // malformed and not as a network failure.
        if (response.error == HttpError::tooLarge) {
            answer.kind = Answer::Kind::malformed;
        } else if (response.error != HttpError::none) {
            // Only 200 counts as success; a 204 or a 302 becomes a status failure just like a 500.
            // With 200, a body that is not JSON, or is JSON but not an object, such as a list, is
            // malformed.
            answer.kind = Answer::Kind::transport;
        } else if (response.statusCode != 200) {
            answer.kind = Answer::Kind::status;
        } else {
            answer.body = json::parse(response.body, nullptr, false);
            answer.kind = answer.body.is_object() ? Answer::Kind::ok : Answer::Kind::malformed;
        }
        deliver(answer);
    });
}

// Turns an answer into the message shown to the user. Flows with their own meaning for a status,
// such as 401 at login, must handle it before calling this.
std::string AccountManager::failureText(const Answer& answer) const {
    switch (answer.kind) {
        case Answer::Kind::transport: return AccountPolicy::networkMessage;
        case Answer::Kind::malformed: return AccountPolicy::malformedMessage;
        case Answer::Kind::insecure: return AccountPolicy::insecureServiceMessage;
        case Answer::Kind::status:
            if (answer.status == 400) return AccountPolicy::invalidInputMessage;
            // The service's throttle, and its answer when too many sign-ins wait for it.
            if (answer.status == 429) return AccountPolicy::tooManyAttemptsMessage(answer.retryAfterSeconds);
            // A 503 counts as busy only with a readable Retry-After; without one it falls through
            // to the general server error. An ok answer leaves the switch and gets the malformed
            // text, for callers that found its content unusable.
            if (answer.status == 503 && answer.retryAfterSeconds) return AccountPolicy::serviceBusyMessage;
            return AccountPolicy::serverErrorMessage(answer.status);
        case Answer::Kind::ok: break;
    }
    return AccountPolicy::malformedMessage;
}

// MARK: Sign-in

void AccountManager::registerAccount(const std::string& email, const std::string& password,
                                     const std::string& displayName) {
    if (isBusy) return;
    accountErrorMessage = std::nullopt;
    if (auto problem = AccountPolicy::validateSignIn(email, password, std::string_view(displayName))) {
        accountErrorMessage = *problem;
        return;
    }
    // Set only after validation, so rejected input leaves the manager free for another try.
    // finishSignIn() clears it, or clearLocalAccount() when a sign-out drops the answer.
    isBusy = true;
    // Email and display name go out trimmed, so "  Home " is sent as "Home". The password is sent
    // exactly as typed, since spaces may belong to it.
    json body = {{"email", std::string(text::trimWhitespaceAndNewlines(email))},
                 {"password", password},
                 {"displayName", std::string(text::trimWhitespaceAndNewlines(displayName))}};
    send("POST", "/api/auth/register", body.dump(), "application/json; charset=utf-8", false,
         [this](const Answer& answer) { finishSignIn(answer, true); });
}

void AccountManager::login(const std::string& email, const std::string& password) {
    if (isBusy) return;
    accountErrorMessage = std::nullopt;
    // No display name is passed, because a login has none to check; registration passes its name
    // even when it is empty.
    if (auto problem = AccountPolicy::validateSignIn(email, password, std::nullopt)) {
        accountErrorMessage = *problem;
        return;
    }
    isBusy = true;
    json body = {{"email", std::string(text::trimWhitespaceAndNewlines(email))}, {"password", password}};
    send("POST", "/api/auth/login", body.dump(), "application/json; charset=utf-8", false,
         [this](const Answer& answer) { finishSignIn(answer, false); });
}

// The shared end of login and registration. A 401 means wrong credentials only at login and a 409
// a taken email only at registration; the other way round, both get the general server error text.
void AccountManager::finishSignIn(const Answer& answer, bool registering) {
    isBusy = false;
    if (answer.kind == Answer::Kind::status && answer.status == 401 && !registering) {
        accountErrorMessage = std::string(AccountPolicy::wrongCredentialsMessage);
        return;
    }
    if (answer.kind == Answer::Kind::status && answer.status == 409 && registering) {
        accountErrorMessage = std::string(AccountPolicy::emailTakenMessage);
        return;
    }
    if (answer.kind != Answer::Kind::ok) {
        accountErrorMessage = failureText(answer);
        return;
    }
    auto tokenField = answer.body.find("token");
    auto userField = answer.body.find("user");
    // Token and user are both checked before anything is stored, so a half-usable answer leaves
    // the earlier account state untouched.
    std::optional<UserProfile> user = userField != answer.body.end() ? UserProfile::fromJSON(*userField) : std::nullopt;
    if (tokenField == answer.body.end() || !tokenField->is_string() ||
        !AccountPolicy::isWellFormedToken(tokenField->get_ref<const std::string&>()) || !user) {
        accountErrorMessage = std::string(AccountPolicy::malformedMessage);
        return;
    }
    // A keyring that cannot be reached leaves the token in memory for this run only.
    if (persistenceEnabled_) secrets_.storeAccountToken(tokenField->get<std::string>());
    token_ = tokenField->get<std::string>();
    // Signing in over another account must not show that account's picture. For the same id the
    // picture stays, and refreshAvatarIfNeeded() can then skip the download.
    if (currentUser.get() && currentUser.get()->id != user->id) {
        avatarImage = nullptr;
        avatarCacheURL_.reset();
    }
    currentUser = *user;
    isLoggedIn = true;
    saveSessionFile();
    refreshAvatarIfNeeded();
    if (syncHost_) syncWithCloud(*syncHost_);
}

void AccountManager::verifySession() {
    if (!token_) return;
    send("GET", "/api/auth/me", std::nullopt, "", true, [this](const Answer& answer) {
        // Only a 401 ends the session, since it is the service itself refusing the token.
        if (answer.kind == Answer::Kind::status && answer.status == 401) return signOutLocally(false);
        // Offline or a failing service: the stored profile stays in use.
        if (answer.kind != Answer::Kind::ok) return;
        auto it = answer.body.find("user");
        auto user = it != answer.body.end() ? UserProfile::fromJSON(*it) : std::nullopt;
        if (!user) return;
        currentUser = *user;
        saveSessionFile();
        refreshAvatarIfNeeded();
    });
}

void AccountManager::logout() {
    if (isBusy) return;
    // Copied first, because clearLocalAccount() erases token_ and the service still needs it to
    // end the session. Signing out here does not wait for the network.
    std::optional<std::string> token = token_;
    clearLocalAccount();
    accountErrorMessage = std::nullopt;
    if (!token || !AccountPolicy::isAcceptableServiceBase(baseURL_)) return;
    // Best effort; its answer changes nothing here.
    HttpRequest request;
    request.url = baseURL_ + "/api/auth/logout";
    request.method = "POST";
    request.body = "{}";
    request.followRedirects = false;
    request.maximumBytes = 64 * 1024;
    request.timeout = Scheduler::Duration(kRequestTimeout);
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json; charset=utf-8"},
                       {"Authorization", "Bearer " + *token}};
    // Sent directly and not through send(), which would refuse now that token_ is gone. The
    // completion captures nothing, so it may run even after the manager is destroyed.
    http_.get(std::move(request), [](HttpResponse) {});
}

void AccountManager::signOutLocally(bool duringSync) {
    // Clearing comes first because it also empties syncErrorMessage; set earlier, the message
    // would be lost.
    clearLocalAccount();
    if (duringSync) syncErrorMessage = std::string(AccountPolicy::sessionExpiredMessage);
    else accountErrorMessage = std::string(AccountPolicy::sessionExpiredMessage);
}

void AccountManager::clearLocalAccount() {
    // Raised before anything else, so answers to requests and picture jobs of the old account are
    // dropped from here on.
    ++requestGeneration_;
    ++settingsSyncGeneration_;
    if (settingsSyncTask_) scheduler_.cancel(settingsSyncTask_);
    settingsSyncTask_ = 0;
    token_.reset();
    avatarCacheURL_.reset();
    if (persistenceEnabled_) secrets_.clearAccountToken();
    auto sessionFile = fileInFolder(kSessionFileName);
    auto avatarFile = fileInFolder(kAvatarCacheFileName);
    if (sessionFile) {
        // Removal uses the same queue as the writes, so a save or picture already waiting is
        // written first and then deleted. Removing the files directly could let such a write
        // recreate them. Testing one path is enough, since both depend on folder_.
        ioQueue_.async([sessionFile, avatarFile] {
            fileio::removeFile(*sessionFile);
            fileio::removeFile(*avatarFile);
        });
    }
    currentUser = std::nullopt;
    avatarImage = nullptr;
    lastSyncTime = std::nullopt;
    syncErrorMessage = std::nullopt;
    isLoggedIn = false;
    // The handlers that would normally reset these flags are dropped by the new generation, so
    // they are reset here; otherwise isBusy would block every later sign-in.
    isBusy = false;
    cycleRunning_ = false;
    rerunRequested_ = false;
    isSyncing = false;
    // The waiters are moved out and called last, so a callback that enters the manager again finds
    // the signed-out state complete and does not disturb the list being walked.
    auto waiters = std::move(cycleWaiters_);
    cycleWaiters_.clear();
    for (auto& done : waiters) done();
}

// MARK: Profile picture

void AccountManager::refreshAvatarIfNeeded() {
    auto url = resolvedAvatarURL();
    if (!url || !imageDecoder_) return;
    // The same address is downloaded again only when no picture is loaded, for instance when the
    // cache file was missing or did not decode at start.
    if (url == avatarCacheURL_ && avatarImage.get()) return;
    // The picture address may be anywhere: it gets no token, and only https or loopback http.
    if (!AccountPolicy::isAcceptablePictureURL(*url)) return;
    HttpRequest request;
    request.url = *url;
    request.followRedirects = false;
    request.maximumBytes = kMaxAvatarBytes;
    request.timeout = Scheduler::Duration(kRequestTimeout);
    const uint64_t generation = requestGeneration_;
    std::weak_ptr<bool> alive = alive_;
    http_.get(std::move(request), [this, alive, generation, url = *url](HttpResponse response) {
        if (alive.expired() || generation != requestGeneration_) return;
        if (response.error != HttpError::none || response.statusCode != 200) return;
        // This job uses the manager without checking alive_, which holds because the destructor
        // drains the queue before the members go.
        ioQueue_.async([this, alive, generation, url, bytes = std::move(response.body)] {
            // Only bytes that decode are cached; a bad download leaves the old picture and its
            // file in place.
            auto image = imageDecoder_->decode(bytes, kAvatarDisplaySide);
            if (!image) return;
            if (auto file = fileInFolder(kAvatarCacheFileName)) fileio::writeFileAtomically(*file, bytes);
            scheduler_.post([this, alive, generation, url, image] {
                // Checked a second time, because a sign-out may have happened while the picture
                // was being decoded.
                if (alive.expired() || generation != requestGeneration_) return;
                avatarImage = image;
                // Saved together with the picture, so that the next start can match the address to
                // the cache file and skip the download.
                avatarCacheURL_ = url;
                saveSessionFile();
            });
        });
    });
}

void AccountManager::uploadAvatar(const std::string& path) {
    if (isBusy || !token_ || !imageDecoder_ || !imageEncoder_) return;
    accountErrorMessage = std::nullopt;
    isBusy = true;
    const uint64_t generation = requestGeneration_;
    std::weak_ptr<bool> alive = alive_;
    // Reading and re-encoding a picture of up to 20 MB stays off the main thread.
    ioQueue_.async([this, alive, generation, path] {
        // The first failing test decides the message, with the cheaper ones first: file size
        // before reading, picture dimensions before re-encoding. A side of 8000 pixels passes and
        // 8001 is too large. Names declared in one condition, such as bytes, stay usable in the
        // later branches.
        std::optional<std::string> failure;
        std::string jpeg;
        std::shared_ptr<const DecodedImage> image;
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            failure = AccountPolicy::unreadablePictureMessage;
        } else if (size > kMaxPictureFileBytes) {
            failure = AccountPolicy::pictureTooLargeMessage;
        } else if (auto bytes = fileio::readFile(path); !bytes) {
            failure = AccountPolicy::unreadablePictureMessage;
        } else if (auto pixels = imageDecoder_->pixelSize(*bytes); !pixels) {
            failure = AccountPolicy::unreadablePictureMessage;
        } else if (pixels->width > kMaxPictureSide || pixels->height > kMaxPictureSide) {
            failure = AccountPolicy::pictureTooLargeMessage;
        } else if (auto encoded = imageEncoder_->squareJPEG(*bytes, kAvatarSide, kAvatarJPEGQuality, kMaxPictureSide);
                   !encoded) {
            failure = AccountPolicy::unreadablePictureMessage;
        } else {
            jpeg = std::move(*encoded);
            // Decoded from the encoded result and not from the chosen file, so the picture shown
            // is the square one that is uploaded.
            image = imageDecoder_->decode(jpeg, kAvatarDisplaySide);
        }
        // Published state belongs to the main thread, so the job hands its result back here.
        // isBusy stays set through the upload that follows.
        scheduler_.post([this, alive, generation, failure, jpeg = std::move(jpeg), image] {
            if (alive.expired() || generation != requestGeneration_) return;
            if (failure) {
                isBusy = false;
                accountErrorMessage = *failure;
                return;
            }
            send("POST", "/api/user/avatar", jpeg, "image/jpeg", true, [this, jpeg, image](const Answer& answer) {
                isBusy = false;
                if (answer.kind == Answer::Kind::status && answer.status == 401) return signOutLocally(false);
                std::optional<UserProfile> user;
                if (answer.kind == Answer::Kind::ok) {
                    auto it = answer.body.find("user");
                    if (it != answer.body.end()) user = UserProfile::fromJSON(*it);
                }
                if (!user) {
                    // The answer is const, so a copy is relabelled: a 200 without a usable user is
                    // reported as malformed behind the upload prefix.
                    Answer shown = answer;
                    if (answer.kind == Answer::Kind::ok) shown.kind = Answer::Kind::malformed;
                    accountErrorMessage = std::string(AccountPolicy::uploadFailurePrefix) + failureText(shown);
                    return;
                }
                currentUser = *user;
                avatarImage = image;
                // Resolved after currentUser is replaced, so it is the new picture's address. A
                // later refreshAvatarIfNeeded() then finds a match and does not fetch what was
                // just uploaded.
                avatarCacheURL_ = resolvedAvatarURL();
                if (auto file = fileInFolder(kAvatarCacheFileName))
                    ioQueue_.async([file = *file, jpeg] { fileio::writeFileAtomically(file, jpeg); });
                saveSessionFile();
            });
        });
    });
}

}  // namespace ostrel
