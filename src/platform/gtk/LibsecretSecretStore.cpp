/*
 * Stores site passwords and an account token, and reads or removes older password items, through
 * libsecret, each kind under its own schema. Password calls turn the query into an attribute
 * table, make one libsecret call and copy the result into std types before releasing it.
 * searchAsync() answers later from the main loop, and prefetchAccountToken() reads on a thread of
 * its own. The prefetched token is guarded by prefetchMutex_, and storing or clearing the token
 * discards it first.
 */
#include "platform/gtk/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <utility>

namespace ostrel::gtk {

namespace {

// SECRET_SCHEMA_NONE makes libsecret match the schema name as well as the attributes, so items of
// other schemas stay out of the results. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {.name = LibsecretSecretStore::schemaName,
                                   .flags = SECRET_SCHEMA_NONE,
                                   .attributes = {
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   }};
    return &s;
}

const SecretSchema* accountSchema() {
    static const SecretSchema s = {.name = LibsecretSecretStore::accountSchemaName,
                                   .flags = SECRET_SCHEMA_NONE,
                                   .attributes = {
                                       {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   }};
    return &s;
}

// What older versions stored: the account "host|user name", the password as the secret.
const SecretSchema* legacySchema() {
    static const SecretSchema s = {.name = LibsecretSecretStore::legacySchemaName,
                                   .flags = SECRET_SCHEMA_NONE,
                                   .attributes = {
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   }};
    return &s;
}

// The table borrows the strings of the query, which outlives it.
GHashTable* attributeTable(const InternetPasswordAttributes& a) {
    // No destroy functions, so freeing the table leaves the borrowed strings alone. An unset field
    // is left out, which widens the match: a query with only the server example.com finds that
    // server's items whatever their account and protocol.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    auto put = [table](const char* name, const std::optional<std::string>& value) {
        if (value) g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value->c_str()));
    };
    put("server", a.server);
    put("account", a.account);
    put("protocol", a.protocol);
    return table;
}

std::optional<std::string> attribute(GHashTable* attributes, const char* name) {
    auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Blocks until the service answers. nullopt means the search failed, an empty list that it ran and
// nothing matched.
std::optional<std::vector<InternetPasswordAttributes>> LibsecretSecretStore::search(
    const InternetPasswordAttributes& query) {
    GHashTable* table = attributeTable(query);
    GError* error = nullptr;
    // Attributes only: no secret is read, so a locked keyring need not be unlocked for a listing.
    GList* found = secret_password_searchv_sync(schema(), table, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(table);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::vector<InternetPasswordAttributes> rows;
    for (GList* l = found; l; l = l->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!attributes) continue;
        rows.push_back(
            {attribute(attributes, "server"), attribute(attributes, "account"), attribute(attributes, "protocol")});
        g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    return rows;
}

namespace {

std::vector<InternetPasswordAttributes> rowsOf(GList* found) {
    std::vector<InternetPasswordAttributes> rows;
    for (GList* l = found; l; l = l->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        if (!attributes) continue;
        rows.push_back(
            {attribute(attributes, "server"), attribute(attributes, "account"), attribute(attributes, "protocol")});
        g_hash_table_unref(attributes);
    }
    return rows;
}

// One search in flight: owns its query (the attribute table borrows it) and its cancellable.
struct AsyncSearch {
    InternetPasswordAttributes query;
    SecretStore::SearchAnswer answer;
    GCancellable* cancellable = g_cancellable_new();
    ~AsyncSearch() { g_object_unref(cancellable); }
};

// The caller's handle on a running search. Destroying it cancels the search, so the answer arrives
// only while the handle is kept. It has its own reference to the cancellable, because AsyncSearch
// is deleted when the search finishes and a later cancel() still needs a valid object.
class LibsecretPendingSearch : public PendingSecretSearch {
public:
    explicit LibsecretPendingSearch(GCancellable* c) : cancellable_(G_CANCELLABLE(g_object_ref(c))) {}
    ~LibsecretPendingSearch() override {
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    void cancel() override { g_cancellable_cancel(cancellable_); }

private:
    GCancellable* cancellable_;
};

void searchFinished(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back what searchAsync() released, so the search is freed on each way out, after the
    // answer has run.
    std::unique_ptr<AsyncSearch> search(static_cast<AsyncSearch*>(data));
    GError* error = nullptr;
    GList* found = secret_password_search_finish(result, &error);
    // A cancelled search's answer is never delivered, whatever libsecret made of it.
    if (g_cancellable_is_cancelled(search->cancellable)) {
        // A cancel can come after the results did, so either an error or a list may be there to
        // free.
        g_clear_error(&error);
        g_list_free_full(found, g_object_unref);
        return;
    }
    if (error) {
        g_error_free(error);
        search->answer(std::nullopt);
        return;
    }
    auto rows = rowsOf(found);
    g_list_free_full(found, g_object_unref);
    search->answer(std::move(rows));
}

}  // namespace

std::unique_ptr<PendingSecretSearch> LibsecretSecretStore::searchAsync(const InternetPasswordAttributes& query,
                                                                       SearchAnswer answer) {
    auto search = std::make_unique<AsyncSearch>();
    search->query = query;
    search->answer = std::move(answer);
    auto pending = std::make_unique<LibsecretPendingSearch>(search->cancellable);
    // Built from the copy in search, not from query, whose strings may be gone once this returns.
    GHashTable* table = attributeTable(search->query);
    // Read beforehand: the order in which arguments are evaluated is not fixed, and release()
    // empties search.
    GCancellable* cancellable = search->cancellable;
    // Without SECRET_SEARCH_UNLOCK: a listing never brings up an unlock prompt. The answer comes on
    // the thread-default main context, the main loop's.
    secret_password_searchv(schema(), table, SECRET_SEARCH_ALL, cancellable, searchFinished, search.release());
    g_hash_table_unref(table);
    return pending;
}

// nullopt covers a failed call, no match and a secret that is not valid UTF-8, all alike.
std::optional<std::string> LibsecretSecretStore::lookup(const InternetPasswordAttributes& query) {
    GHashTable* table = attributeTable(query);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), table, nullptr, &error);
    g_hash_table_unref(table);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const char* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret;
    if (bytes && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) secret.emplace(bytes, length);
    secret_value_unref(value);
    return secret;
}

bool LibsecretSecretStore::store(const InternetPasswordAttributes& attributes, const std::string& label,
                                 const std::string& secret) {
    // An unset field would drop out of the table and the item would be saved without it, so an
    // incomplete set is refused before the keyring is touched.
    if (!attributes.server || !attributes.account || !attributes.protocol) return false;
    GHashTable* table = attributeTable(attributes);
    GError* error = nullptr;
    // By length, not as a C string: a password may hold any character. An item with the same
    // attributes is updated in place rather than duplicated.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    gboolean stored = secret_password_storev_binary_sync(schema(), table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                         value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(table);
    if (error) g_error_free(error);
    return stored;
}

std::optional<std::vector<SecretStore::LegacyItem>> LibsecretSecretStore::legacyItems() {
    // Left empty, so only the schema name restricts the search and it returns legacy items of any
    // account.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    GError* error = nullptr;
    // No unlocking: the migration runs only while the keyring is open.
    GList* found = secret_password_searchv_sync(legacySchema(), table, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(table);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::vector<LegacyItem> items;
    for (GList* l = found; l; l = l->next) {
        auto* retrievable = SECRET_RETRIEVABLE(l->data);
        // A locked item (in another, locked collection) or one whose secret cannot be fetched now is
        // not reported: it would count as worthless and be removed unread.
        if (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data))) continue;
        // Two cases are told apart from here on: a read error skips the item, while an item that
        // was read but has no secret, or one that is not UTF-8, is reported with secret unset.
        LegacyItem item;
        if (GHashTable* attributes = secret_retrievable_get_attributes(retrievable)) {
            item.account = attribute(attributes, "account");
            g_hash_table_unref(attributes);
        }
        GError* readError = nullptr;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &readError);
        if (readError) {
            g_error_free(readError);
            if (value) secret_value_unref(value);
            continue;
        }
        if (value) {
            gsize length = 0;
            const char* bytes = secret_value_get(value, &length);
            if (bytes && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
                item.secret.emplace(bytes, length);
            secret_value_unref(value);
        }
        items.push_back(std::move(item));
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

// libsecret deletes each unlocked item with this account, so duplicates go together. The result is
// false both when nothing matched and when the call failed.
bool LibsecretSecretStore::removeLegacyItem(const std::string& account) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(legacySchema(), nullptr, &error, "account", account.c_str(), nullptr);
    if (error) g_error_free(error);
    return removed;
}

namespace {
// A free function, so the prefetch thread touches no member of the store. A missing token and a
// failed read both give nullopt.
std::optional<std::string> readAccountToken() {
    GError* error = nullptr;
    char* token = secret_password_lookup_sync(accountSchema(), nullptr, &error, "kind", "session", nullptr);
    if (error) g_error_free(error);
    if (!token) return std::nullopt;
    std::string value(token);
    secret_password_free(token);
    return value;
}
}  // namespace

void LibsecretSecretStore::prefetchAccountToken() {
    std::lock_guard lock(prefetchMutex_);
    // A future from std::async waits for its thread when the last reference to it goes. Replacing
    // a prefetch that is still running therefore blocks here until it ends, with the lock held.
    prefetchedToken_ = std::async(std::launch::async, readAccountToken).share();
}

std::optional<std::string> LibsecretSecretStore::lookupAccountToken() {
    std::shared_future<std::optional<std::string>> prefetched;
    {
        std::lock_guard lock(prefetchMutex_);
        // Moved out, so a prefetch answers one lookup only and the next one reads the keyring
        // afresh. Waiting for the result happens after the lock is dropped, so other threads can
        // still store, clear or prefetch.
        prefetched = std::exchange(prefetchedToken_, {});
    }
    if (prefetched.valid()) return prefetched.get();
    return readAccountToken();
}

bool LibsecretSecretStore::storeAccountToken(const std::string& token) {
    {
        std::lock_guard lock(prefetchMutex_);
        // Dropped before the write, else the next lookup would return the token read before it. If
        // the prefetch is still running and no lookup has taken it, this waits for it to end.
        prefetchedToken_ = {};
    }
    GError* error = nullptr;
    // The schema and kind are the same each time, so a new token replaces the one before.
    gboolean stored = secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT, "Ostrel浏览器账号令牌",
                                                 token.c_str(), nullptr, &error, "kind", "session", nullptr);
    if (error) g_error_free(error);
    return stored;
}

bool LibsecretSecretStore::clearAccountToken() {
    {
        std::lock_guard lock(prefetchMutex_);
        prefetchedToken_ = {};
    }
    GError* error = nullptr;
    gboolean cleared = secret_password_clear_sync(accountSchema(), nullptr, &error, "kind", "session", nullptr);
    // Having nothing to clear counts as success: libsecret then returns FALSE but sets no error,
    // so ok is true.
    bool ok = !error;
    if (error) g_error_free(error);
    return ok || cleared;
}

SecretStore::Availability LibsecretSecretStore::availability() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return Availability::unavailable;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // A failed alias lookup also leaves no collection, so it is reported as locked, just like a
    // missing one; only an unreachable service counts as unavailable.
    g_clear_error(&error);
    g_object_unref(service);
    // No default collection yet: the first save creates one, unlocked.
    if (!collection) return Availability::locked;
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? Availability::locked : Availability::unlocked;
}

}  // namespace ostrel::gtk
