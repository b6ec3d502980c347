/*
 * Turns a page address into the server names under which its logins are kept, asks the secret
 * store for each of them and merges the answers into one ordered list without passwords. The
 * blocking and the background listing share candidateServers and assemble, so both give the same
 * logins in the same order. Passwords are read singly, by server, account and scheme together. The
 * background form is driven by a CredentialListing, which its searches and its deadline hold only
 * weakly and which whichever of them ends first finishes.
 */
#include "core/credentials/CredentialStore.h"

#include "platform/SecretStore.h"
#include "core/foundation/Url.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <set>

namespace ostrel {

namespace {

// Stands in until the app installs the keyring: nothing to find, nowhere to write.
class UnavailableSecretStore : public SecretStore {
public:
    std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes&) override {
        return std::nullopt;
    }
    std::optional<std::string> lookup(const InternetPasswordAttributes&) override { return std::nullopt; }
    bool store(const InternetPasswordAttributes&, const std::string&, const std::string&) override { return false; }
};

// Not owned: the app keeps the installed store alive, and setShared(nullptr) brings back the empty
// fallback of shared().
CredentialStore* gShared = nullptr;

// Listing passes nullopt as the account to get the logins of a server whatever their account;
// checks and password lookups name one.
InternetPasswordAttributes query(std::string server, std::optional<std::string> account,
                                 std::string_view scheme = CredentialStore::protocol) {
    InternetPasswordAttributes q;
    q.server = std::move(server);
    q.account = std::move(account);
    q.protocol = std::string(scheme);
    return q;
}

// Case-insensitive, numbers by value ("user2" before "user10"), as file managers order names.
int compareUserNames(const std::string& a, const std::string& b) {
    // Built once, at the first comparison, and reused. It stays null when ICU cannot create it,
    // and names then sort by bytes, with "user10" before "user2".
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        // Secondary strength ignores case but keeps accents apart: "Ana" equals "ana", while "aná"
        // differs from both.
        c->setStrength(icu::Collator::SECONDARY);
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return c;
    }();
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status);
    if (U_FAILURE(status)) return a.compare(b);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace

CredentialStore& CredentialStore::shared() {
    if (gShared) return *gShared;
    static UnavailableSecretStore nothing;
    static CredentialStore fallback(nothing);
    return fallback;
}

void CredentialStore::setShared(CredentialStore* store) { gShared = store; }

CredentialStore::CredentialStore(SecretStore& secrets) : secrets_(secrets) {}

// The port appears only when it differs from the scheme's default, so https on 443 and https with
// no port both give "example.com", while 8443 gives "example.com:8443". The IPv6 host "::1" on
// 8443 becomes "[::1]:8443". Saving and searching both build the name here and must keep agreeing,
// or stored logins are no longer found.
std::string CredentialStore::PageOrigin::server() const {
    int defaultPort = scheme == "https" ? 443 : 80;
    if (!port || *port == defaultPort) return host;
    // An IPv6 literal keeps its brackets in front of a port.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(*port);
}

std::optional<CredentialStore::PageOrigin> CredentialStore::originOf(std::string_view pageURL) {
    auto parsed = Url::parseAbsolute(pageURL);
    if (!parsed) return std::nullopt;
    PageOrigin origin;
    origin.scheme = parsed->lowercasedScheme();
    // Pages of other schemes have no origin, so nothing is listed for them or saved from them.
    if (origin.scheme != "https" && origin.scheme != "http") return std::nullopt;
    origin.host = SavedCredential::normalizedHost(parsed->host());
    if (origin.host.empty()) return std::nullopt;
    origin.port = parsed->port();
    return origin;
}

std::vector<SavedCredential> CredentialStore::credentialsForPage(std::string_view pageURL) const {
    auto origin = originOf(pageURL);
    if (!origin) return {};
    return credentials(*origin);
}

// Looks at the page's own server only, not at parent domains, unlike the listing. A failed search
// counts as no login.
bool CredentialStore::hasCredentialForPage(std::string_view pageURL, std::string_view username) const {
    auto origin = originOf(pageURL);
    if (!origin) return false;
    auto rows = secrets_.search(query(origin->server(), std::string(username), origin->scheme));
    return rows && !rows->empty();
}

bool CredentialStore::saveForPage(std::string_view pageURL, std::string_view username, std::string_view password) {
    auto origin = originOf(pageURL);
    if (!origin) return false;
    // The host is already normalized by originOf, so this goes straight to the overload that takes
    // a finished server name and keeps the port and scheme.
    return save(origin->server(), username, password, origin->scheme);
}

std::vector<SavedCredential> CredentialStore::credentials(std::string_view host) const {
    // The host form keeps the host as given (an IPv6 literal without brackets).
    return credentials(PageOrigin{std::string(protocol), std::string(host), std::nullopt});
}

std::vector<std::string> CredentialStore::candidateServers(const PageOrigin& origin) {
    std::vector<std::string> servers;
    for (const auto& candidate : SavedCredential::candidateHosts(origin.host)) {
        // Each candidate keeps the page's scheme and port, so a parent domain of a page on port
        // 8443 is also searched with ":8443".
        PageOrigin at = origin;
        at.host = candidate;
        servers.push_back(at.server());
    }
    return servers;
}

std::vector<SavedCredential> CredentialStore::assemble(
    const PageOrigin& origin, const std::vector<std::vector<InternetPasswordAttributes>>& rows) {
    const std::string& scheme = origin.scheme;
    std::vector<SavedCredential> found;
    std::set<std::string> ids;
    for (const auto& candidateRows : rows) {
        for (const auto& row : candidateRows) {
            // A row without a server or account could not be looked up again for its password, so
            // it is left out.
            if (!row.server || !row.account || row.server->empty() || row.account->empty()) continue;
            SavedCredential credential(*row.server, *row.account);
            // Taken from the origin searched for, not from the row; password() later uses it to
            // find the same item.
            credential.scheme = std::string(scheme);
            // The first row with a given id wins, and later duplicates are dropped.
            if (!ids.insert(credential.id()).second) continue;
            found.push_back(std::move(credential));
        }
    }
    PageOrigin exactOrigin = origin;
    // The host form passes the host as the caller wrote it, so it is lower-cased before the
    // comparison with the logins' domains.
    exactOrigin.host = SavedCredential::lowercased(origin.host);
    const std::string exact = exactOrigin.server();
    // Logins of the exact server come first, then the other domains in byte order, and within one
    // domain the user names in collation order. The sort is stable, so names that compare equal,
    // such as "Ana" and "ana", keep the order in which the searches returned them.
    std::stable_sort(found.begin(), found.end(), [&](const SavedCredential& a, const SavedCredential& b) {
        bool aExact = a.domain == exact;
        bool bExact = b.domain == exact;
        if (aExact != bExact) return aExact;
        if (a.domain == b.domain) return compareUserNames(a.username, b.username) < 0;
        return a.domain < b.domain;
    });
    return found;
}

std::vector<SavedCredential> CredentialStore::credentials(const PageOrigin& origin) const {
    std::vector<std::vector<InternetPasswordAttributes>> rows;
    for (const auto& server : candidateServers(origin)) {
        auto found = secrets_.search(query(server, std::nullopt, origin.scheme));
        // A failed search leaves an empty list in its place, so the other candidates still count.
        rows.push_back(found ? std::move(*found) : std::vector<InternetPasswordAttributes>{});
    }
    return assemble(origin, rows);
}

CredentialListing::~CredentialListing() {
    if (deadline_) scheduler_.cancel(deadline_);
}

void CredentialListing::cancel() {
    // Set before the searches are cancelled, so a result delivered meanwhile is ignored by the
    // check in the search callback.
    finished_ = true;
    answer_ = nullptr;
    if (deadline_) scheduler_.cancel(deadline_);
    deadline_ = 0;
    for (auto& search : searches_) {
        if (search) search->cancel();
    }
    searches_.clear();
}

void CredentialListing::finish(std::optional<std::vector<SavedCredential>> result) {
    if (finished_) return;
    // Moved out first, because cancel() drops answer_.
    auto answer = std::move(answer_);
    cancel();
    // Always on a later turn, so the caller has its handle before the answer comes.
    std::weak_ptr<CredentialListing> weak = weak_from_this();
    scheduler_.post([weak, answer = std::move(answer), result = std::move(result)]() mutable {
        if (weak.lock() && answer) answer(std::move(result));
    });
}

std::shared_ptr<CredentialListing> CredentialStore::listCredentialsForPage(std::string_view pageURL,
                                                                           Scheduler& scheduler,
                                                                           Scheduler::Duration deadline,
                                                                           CredentialListing::Answer answer) const {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the listing
    // before finish() runs, since that calls weak_from_this().
    std::shared_ptr<CredentialListing> listing(new CredentialListing(scheduler, std::move(answer)));
    auto origin = originOf(pageURL);
    if (!origin) {
        // An empty list means there is nothing to offer; nullopt is kept for a passed deadline.
        listing->finish(std::vector<SavedCredential>{});
        return listing;
    }
    auto servers = candidateServers(*origin);
    if (servers.empty()) {
        listing->finish(std::vector<SavedCredential>{});
        return listing;
    }
    struct Progress {
        PageOrigin origin;
        std::vector<std::vector<InternetPasswordAttributes>> rows;
        size_t remaining;
    };
    // The count is complete before the first search starts, so an early answer cannot end the
    // listing too soon. Each search writes to its own slot in rows, so answers arriving out of
    // order still reach assemble in candidate order.
    auto progress = std::make_shared<Progress>(Progress{*origin, {}, servers.size()});
    progress->rows.resize(servers.size());
    std::weak_ptr<CredentialListing> weak = listing;
    // Holds the listing weakly: a strong reference would keep it alive until the deadline after
    // the caller dropped its handle.
    listing->deadline_ = scheduler.postAfter(deadline, [weak] {
        if (auto self = weak.lock()) {
            // This task is already running, so its id is cleared before finish() reaches cancel(),
            // which would otherwise cancel it.
            self->deadline_ = 0;
            self->finish(std::nullopt);
        }
    });
    for (size_t i = 0; i < servers.size(); ++i) {
        auto search =
            secrets_.searchAsync(query(servers[i], std::nullopt, origin->scheme),
                                 [weak, progress, i](std::optional<std::vector<InternetPasswordAttributes>> found) {
                                     auto self = weak.lock();
                                     if (!self || self->finished_) return;
                                     // A failed search finds nothing, as in the blocking form.
                                     if (found) progress->rows[i] = std::move(*found);
                                     // Failed searches count down too. With two servers the count
                                     // goes 2, 1, 0, and the second answer finishes the listing
                                     // whichever server it came from.
                                     if (--progress->remaining == 0)
                                         self->finish(assemble(progress->origin, progress->rows));
                                 });
        // A callback may run inside searchAsync and finish the listing, which empties searches_;
        // this search is then not added to it.
        if (listing->finished_) break;
        listing->searches_.push_back(std::move(search));
    }
    return listing;
}

// Compares whole server names, port included: a login kept for "example.com" does not belong to an
// https page on example.com:8443, whose candidates all end in ":8443".
bool CredentialStore::belongsToPage(const SavedCredential& credential, std::string_view pageURL) {
    auto origin = originOf(pageURL);
    if (!origin || credential.scheme != origin->scheme) return false;
    auto servers = candidateServers(*origin);
    return std::find(servers.begin(), servers.end(), credential.domain) != servers.end();
}

std::optional<std::string> CredentialStore::password(const SavedCredential& credential) const {
    return password(credential.domain, credential.username, credential.scheme);
}

std::optional<std::string> CredentialStore::password(std::string_view domain, std::string_view username,
                                                     std::string_view scheme) const {
    // Only the domain is lower-cased; the user name must match as it was stored.
    return secrets_.lookup(query(SavedCredential::lowercased(domain), std::string(username), scheme));
}

bool CredentialStore::hasCredential(std::string_view domain, std::string_view username) const {
    auto rows = secrets_.search(query(SavedCredential::lowercased(domain), std::string(username)));
    return rows && !rows->empty();
}

bool CredentialStore::save(std::string_view domain, std::string_view username, std::string_view password) {
    return save(SavedCredential::normalizedHost(domain), username, password, protocol);
}

// Expects a server name in its final form: the host form normalizes before calling, and the page
// form passes PageOrigin::server(). True means the keyring holds this password, whether it was
// written now or was there before.
bool CredentialStore::save(std::string_view server, std::string_view username, std::string_view password,
                           std::string_view scheme) {
    std::string host(server);
    if (host.empty()) return false;
    if (!SavedCredential::isFillablePassword(password)) return false;
    std::string account = username.empty() ? std::string(SavedCredential::unnamedAccount) : std::string(username);
    // Costs one lookup but spares rewriting an unchanged item. A missing item or a failed lookup
    // gives nullopt and goes on to the write.
    if (auto stored = this->password(host, account, scheme); stored && *stored == password) return true;
    // The label names the site as a person typed it, with the scheme when it is not https.
    std::string label = std::string(labelPrefix) + (scheme == protocol ? host : std::string(scheme) + "://" + host);
    return secrets_.store(query(host, account, scheme), label, std::string(password));
}

}  // namespace ostrel
