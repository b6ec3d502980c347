#include "core/credentials/CredentialStore.h"

#include "platform/SecretStore.h"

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

CredentialStore* gShared = nullptr;

InternetPasswordAttributes query(std::string server, std::optional<std::string> account) {
    InternetPasswordAttributes q;
    q.server = std::move(server);
    q.account = std::move(account);
    q.protocol = std::string(CredentialStore::protocol);
    return q;
}

// Case-insensitive, numbers by value ("user2" before "user10"), as file managers order names.
int compareUserNames(const std::string& a, const std::string& b) {
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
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

std::vector<SavedCredential> CredentialStore::credentials(std::string_view host) const {
    std::vector<SavedCredential> found;
    std::set<std::string> ids;
    for (const auto& candidate : SavedCredential::candidateHosts(host)) {
        auto rows = secrets_.search(query(candidate, std::nullopt));
        if (!rows) continue;
        for (const auto& row : *rows) {
            if (!row.server || !row.account || row.server->empty() || row.account->empty()) continue;
            SavedCredential credential(*row.server, *row.account);
            if (!ids.insert(credential.id()).second) continue;
            found.push_back(std::move(credential));
        }
    }
    const std::string exact = SavedCredential::lowercased(host);
    std::stable_sort(found.begin(), found.end(), [&](const SavedCredential& a, const SavedCredential& b) {
        bool aExact = a.domain == exact;
        bool bExact = b.domain == exact;
        if (aExact != bExact) return aExact;
        if (a.domain == b.domain) return compareUserNames(a.username, b.username) < 0;
        return a.domain < b.domain;
    });
    return found;
}

std::optional<std::string> CredentialStore::password(const SavedCredential& credential) const {
    return password(credential.domain, credential.username);
}

std::optional<std::string> CredentialStore::password(std::string_view domain, std::string_view username) const {
    return secrets_.lookup(query(SavedCredential::lowercased(domain), std::string(username)));
}

bool CredentialStore::hasCredential(std::string_view domain, std::string_view username) const {
    auto rows = secrets_.search(query(SavedCredential::lowercased(domain), std::string(username)));
    return rows && !rows->empty();
}

bool CredentialStore::save(std::string_view domain, std::string_view username, std::string_view password) {
    std::string host = SavedCredential::normalizedHost(domain);
    if (host.empty()) return false;
    if (!SavedCredential::isFillablePassword(password)) return false;
    std::string account = username.empty() ? std::string(SavedCredential::unnamedAccount) : std::string(username);
    if (auto stored = this->password(host, account); stored && *stored == password) return true;
    return secrets_.store(query(host, account), std::string(labelPrefix) + host, std::string(password));
}

}  // namespace ostrel
