#pragma once
// The user's saved site logins, kept as internet-password items of the secret store (the login
// keyring), one item per host and account. Passwords leave the keyring only as the answer of
// password(); what the rest of the program sees (SavedCredential) carries none. Failures are quiet:
// no login, no password, false. Nothing is logged. Main thread (the launch migration runs on a worker
// with an instance of its own); every call asks the keyring afresh.
#include "core/credentials/SavedCredential.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class PreferencesDomain;

// A listing of logins under way. cancel(), or dropping the last handle, means its answer never comes.
class CredentialListing : public std::enable_shared_from_this<CredentialListing> {
public:
    // The logins in display order; nullopt when the deadline passed before the keyring answered.
    using Answer = std::function<void(std::optional<std::vector<SavedCredential>>)>;
    ~CredentialListing();
    void cancel();

private:
    friend class CredentialStore;
    CredentialListing(Scheduler& scheduler, Answer answer) : scheduler_(scheduler), answer_(std::move(answer)) {}
    void finish(std::optional<std::vector<SavedCredential>> result);

    Scheduler& scheduler_;
    Answer answer_;
    bool finished_ = false;
    Scheduler::TaskId deadline_ = 0;
    std::vector<std::unique_ptr<PendingSecretSearch>> searches_;
};

class CredentialStore {
public:
    static constexpr std::string_view protocol = "https";
    static constexpr std::string_view labelPrefix = "OstrelBrowser — ";
    // Where older versions kept logins with their passwords in plain text: a JSON array of
    // {"domain", "username", "password"} objects in the preferences domain.
    static constexpr const char* legacyMetadataKey = "OstrelBrowser_CredentialStore_Metadata_v1";

    // The store the app installed over the login keyring. Until then (and always under the unit-test
    // harness, where the app installs none) a store that holds nothing and saves nothing.
    static CredentialStore& shared();
    static void setShared(CredentialStore* store);

    explicit CredentialStore(SecretStore& secrets);

    // Where a login is used: the page's scheme (http or https only), host and a non-default port.
    struct PageOrigin {
        std::string scheme;
        std::string host;
        std::optional<int> port;
        // host, with ":port" when the port is not the scheme's default: the keyring's server.
        std::string server() const;
    };
    static std::optional<PageOrigin> originOf(std::string_view pageURL);

    // The page forms: a login is kept with the page's scheme and port and offered only on pages of
    // the same scheme and port (a login saved on https never appears on http).
    std::vector<SavedCredential> credentialsForPage(std::string_view pageURL) const;
    bool hasCredentialForPage(std::string_view pageURL, std::string_view username) const;
    bool saveForPage(std::string_view pageURL, std::string_view username, std::string_view password);

    // credentialsForPage without blocking: the keyring is searched in the background and never asked
    // to unlock; the answer comes on the scheduler's (main) thread, never during this call, and at
    // the latest when the deadline passes (then with nullopt, the searches cancelled).
    std::shared_ptr<CredentialListing> listCredentialsForPage(std::string_view pageURL, Scheduler& scheduler,
                                                              Scheduler::Duration deadline,
                                                              CredentialListing::Answer answer) const;
    // Whether the login may be filled into the page: saved for the page's scheme and port, on its
    // host or a parent domain down to the root domain. Asks the keyring nothing.
    static bool belongsToPage(const SavedCredential& credential, std::string_view pageURL);

    // The host forms mean https on the default port.
    // Logins usable on the host: saved for it or for a parent domain down to its root domain, each
    // login once, the exact host's first. Empty for an empty host.
    std::vector<SavedCredential> credentials(std::string_view host) const;
    std::optional<std::string> password(const SavedCredential& credential) const;
    // An item exists for the lower-cased host (not trimmed) and exactly that account.
    bool hasCredential(std::string_view domain, std::string_view username) const;
    // False for a host empty after trimming and for a password that is not fillable. An empty user
    // name is stored as the unnamed account; an unchanged password is not written again.
    bool save(std::string_view domain, std::string_view username, std::string_view password);

    // Moves what older versions left (the old keyring items, the plain-text preferences list) into
    // the current form, entry by entry: an entry is removed once its login is in the keyring, and an
    // entry that can never become a login (no host, no usable password, undecodable) is dropped; an
    // entry the keyring refused stays for the next launch, the others go on. Runs only while the
    // keyring is unlocked, so it never asks to unlock. Blocks on the keyring: call from a worker.
    struct MigrationResult {
        int migrated = 0;
        int dropped = 0;
        int kept = 0;
        bool ran = false;  // false when the keyring was not unlocked
    };
    MigrationResult migrateLegacyData(PreferencesDomain& preferences);

private:
    enum class LegacyOutcome { migrated, dropped, kept };
    LegacyOutcome migrateLegacyEntry(std::string_view domain, const std::string& username,
                                     std::optional<std::string> password);
    std::optional<std::string> password(std::string_view domain, std::string_view username,
                                        std::string_view scheme) const;
    std::vector<SavedCredential> credentials(const PageOrigin& origin) const;
    // The keyring server names to search for an origin's logins, one per candidate host.
    static std::vector<std::string> candidateServers(const PageOrigin& origin);
    // The logins of the search results (one list per candidate, in candidate order), each once, in
    // display order.
    static std::vector<SavedCredential> assemble(const PageOrigin& origin,
                                                 const std::vector<std::vector<InternetPasswordAttributes>>& rows);
    bool save(std::string_view server, std::string_view username, std::string_view password, std::string_view scheme);

    SecretStore& secrets_;
};

}  // namespace ostrel
