#pragma once
// The login keyring through libsecret: items of the schema com.tamsvik.ostrelbrowser.password with
// the attributes server, account and protocol, in the default collection. searchAsync runs on the
// main loop with a cancellable and never prompts; the other calls are libsecret's synchronous ones,
// made on the calling thread, and a locked keyring may prompt to be unlocked for them (a password
// read or a save). Nothing is logged.
#include "platform/SecretStore.h"

#include <future>
#include <mutex>

namespace ostrel::gtk {

class LibsecretSecretStore : public SecretStore {
public:
    static constexpr const char* schemaName = "com.tamsvik.ostrelbrowser.password";
    static constexpr const char* accountSchemaName = "com.tamsvik.ostrelbrowser.account";
    static constexpr const char* legacySchemaName = "com.tamsvik.ostrelbrowser.passwords";

    std::optional<std::vector<InternetPasswordAttributes>> search(const InternetPasswordAttributes& query) override;
    std::unique_ptr<PendingSecretSearch> searchAsync(const InternetPasswordAttributes& query,
                                                     SearchAnswer answer) override;
    std::optional<std::string> lookup(const InternetPasswordAttributes& query) override;
    bool store(const InternetPasswordAttributes& attributes, const std::string& label,
               const std::string& secret) override;

    std::optional<std::vector<LegacyItem>> legacyItems() override;
    bool removeLegacyItem(const std::string& account) override;

    // Starts reading the account token on a worker thread: the service's answer can take a D-Bus
    // round trip or an activation, which start-up need not wait for. The next lookupAccountToken()
    // takes that answer (waiting for it if need be); a store or clear before then drops it.
    void prefetchAccountToken();
    std::optional<std::string> lookupAccountToken() override;
    bool storeAccountToken(const std::string& token) override;
    bool clearAccountToken() override;
    Availability availability() override;

private:
    std::mutex prefetchMutex_;
    std::shared_future<std::optional<std::string>> prefetchedToken_;
};

}  // namespace ostrel::gtk
