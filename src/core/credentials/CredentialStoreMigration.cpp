// Moving the logins of older versions into the keyring's current form.
#include "core/credentials/CredentialStore.h"

#include "core/settings/PreferencesDomain.h"
#include "platform/SecretStore.h"

namespace ostrel {

CredentialStore::LegacyOutcome CredentialStore::migrateLegacyEntry(std::string_view domain, const std::string& username,
                                                                   std::optional<std::string> password) {
    std::string host = SavedCredential::normalizedHost(domain);
    // Nothing could ever make these a login: trying again at every launch would change nothing.
    if (host.empty() || !password || !SavedCredential::isFillablePassword(*password)) return LegacyOutcome::dropped;
    std::string account = username.empty() ? std::string(SavedCredential::unnamedAccount) : username;
    // A login saved since then is newer than the old copy: it stays as it is.
    if (hasCredential(host, account)) return LegacyOutcome::migrated;
    return save(host, username, *password) ? LegacyOutcome::migrated : LegacyOutcome::kept;
}

CredentialStore::MigrationResult CredentialStore::migrateLegacyData(PreferencesDomain& preferences) {
    MigrationResult result;
    if (secrets_.availability() != SecretStore::Availability::unlocked) return result;
    result.ran = true;
    auto count = [&result](LegacyOutcome outcome) {
        (outcome == LegacyOutcome::migrated  ? result.migrated
         : outcome == LegacyOutcome::dropped ? result.dropped
                                             : result.kept)++;
    };

    if (auto items = secrets_.legacyItems()) {
        for (const auto& item : *items) {
            // Without an account the item cannot be named for removal either: it is not ours to judge.
            if (!item.account) continue;
            const std::string& account = *item.account;
            auto bar = account.find('|');
            LegacyOutcome outcome = bar == std::string::npos
                                        ? LegacyOutcome::dropped
                                        : migrateLegacyEntry(std::string_view(account).substr(0, bar),
                                                             account.substr(bar + 1), item.secret);
            count(outcome);
            if (outcome != LegacyOutcome::kept) secrets_.removeLegacyItem(account);
        }
    }

    auto stored = preferences.value(legacyMetadataKey);
    if (!stored) return result;
    nlohmann::json list = *stored;
    // Older versions wrote the list as JSON text.
    if (list.is_string()) list = nlohmann::json::parse(list.get<std::string>(), nullptr, false);
    nlohmann::json remaining = nlohmann::json::array();
    if (list.is_array()) {
        for (const auto& entry : list) {
            auto text = [&entry](const char* key) -> std::optional<std::string> {
                if (!entry.is_object()) return std::nullopt;
                auto it = entry.find(key);
                if (it == entry.end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            auto domain = text("domain"), username = text("username"), password = text("password");
            LegacyOutcome outcome = domain && username && password
                                        ? migrateLegacyEntry(*domain, *username, std::move(password))
                                        : LegacyOutcome::dropped;
            count(outcome);
            if (outcome == LegacyOutcome::kept) remaining.push_back(entry);
        }
    } else {
        ++result.dropped;
    }
    // Each migrated password leaves the plain-text file at once.
    if (remaining.empty()) {
        preferences.remove(legacyMetadataKey);
    } else {
        preferences.set(legacyMetadataKey, std::move(remaining));
    }
    preferences.synchronize();
    return result;
}

}  // namespace ostrel
