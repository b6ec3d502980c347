/*
 * Lists and deletes the website data of one network session through WebKit's data manager.
 * Requests are asynchronous: the caller's completion is moved into a heap box, passed along as
 * user data, and claimed again by the callback. Fetching reduces WebKit's records to display
 * names, so removing by name has to fetch once more and match those names against live records.
 * Errors are freed and not passed on; a completion runs either way and carries no status.
 */
#include "platform/gtk/WebKitWebsiteDataStore.h"

#include "platform/gtk/WebKitConversions.h"

#include <set>
#include <string>

namespace ostrel::gtk {

namespace {

using Records = std::vector<WebsiteDataRecord>;

// Fetches WebKit's records and hands them to `done` as a GList the callee owns.
void fetchRaw(WebKitWebsiteDataManager* manager, WebKitWebsiteDataTypes types, std::function<void(GList*)> done) {
    // The box outlives this call. The finish callback takes it back into a unique_ptr, which
    // deletes it after `done` has run.
    auto* box = new std::function<void(GList*)>(std::move(done));
    webkit_website_data_manager_fetch(
        manager, types, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(GList*)>> done(static_cast<std::function<void(GList*)>*>(data));
            GError* error = nullptr;
            GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            // After an error the list is null, which GLib treats as an empty list, so `done` needs
            // no separate error path.
            if (error) g_error_free(error);
            (*done)(list);
        },
        box);
}

// Frees the cells and drops one reference on each record, so it fits only a list that owns its
// records.
void freeRaw(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref)); }

// Runs the completion from a later turn of the main loop. The source fires once, and its destroy
// notify then deletes the box.
void callAsync(std::function<void()> completion) {
    auto* box = new std::function<void()>(std::move(completion));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

WebKitWebsiteDataStore::WebKitWebsiteDataStore(WebKitNetworkSession* session)
    : session_(GObjectPtr<WebKitNetworkSession>::retain(session)) {}

bool WebKitWebsiteDataStore::isPersistent() const { return !webkit_network_session_is_ephemeral(session_.get()); }

void WebKitWebsiteDataStore::fetchDataRecords(const std::vector<WebsiteDataType>& types,
                                              std::function<void(std::vector<WebsiteDataRecord>)> completion) {
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session_.get());
    // The callback captures nothing of the store, so the answer may arrive after the store is
    // gone.
    fetchRaw(manager, websiteDataTypesFrom(types), [completion = std::move(completion)](GList* list) {
        Records records;
        for (GList* l = list; l; l = l->next) {
            const char* name = webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(l->data));
            // A record without a name is still listed, under an empty one.
            records.push_back(WebsiteDataRecord{name ? name : ""});
        }
        freeRaw(list);
        if (completion) completion(std::move(records));
    });
}

void WebKitWebsiteDataStore::removeData(const std::vector<WebsiteDataType>& types,
                                        const std::vector<WebsiteDataRecord>& records,
                                        std::function<void()> completion) {
    // With nothing to remove WebKit is not asked, but the completion is still deferred, so it does
    // not run inside this call.
    if (records.empty()) {
        if (completion) callAsync(std::move(completion));
        return;
    }
    // Duplicates collapse here: records named a.org, b.org and a.org leave two names to look for.
    std::set<std::string> names;
    for (const auto& r : records) names.insert(r.displayName);
    WebKitWebsiteDataTypes mask = websiteDataTypesFrom(types);
    // The manager is kept alive by the session this store holds; take a reference for the round trip anyway,
    // since the store may be gone before WebKit answers.
    auto manager =
        GObjectPtr<WebKitWebsiteDataManager>::retain(webkit_network_session_get_website_data_manager(session_.get()));
    fetchRaw(manager.get(), mask,
             [manager, mask, names = std::move(names), completion = std::move(completion)](GList* list) {
                 GList* selected = nullptr;
                 for (GList* l = list; l; l = l->next) {
                     auto* data = static_cast<WebKitWebsiteData*>(l->data);
                     const char* name = webkit_website_data_get_name(data);
                     // `selected` only borrows the record from `list`; no reference is taken.
                     if (name && names.count(name)) selected = g_list_prepend(selected, data);
                 }
                 // This already runs in the fetch callback, so the completion can be called
                 // directly, without callAsync.
                 if (!selected) {
                     freeRaw(list);
                     if (completion) completion();
                     return;
                 }
                 // The enclosing lambda is not mutable, which makes its captured completion const:
                 // it has to be copied into the box, not moved.
                 auto* box = new std::function<void()>(completion);
                 webkit_website_data_manager_remove(
                     manager.get(), mask, selected, nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer data) {
                         std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                         GError* error = nullptr;
                         webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
                         if (error) g_error_free(error);
                         if (*done) (*done)();
                     },
                     box);
                 // Only the cells are freed here. The records belong to `list`, and freeRaw on
                 // both lists would release each selected record twice.
                 g_list_free(selected);
                 freeRaw(list);
             });
}

void WebKitWebsiteDataStore::removeAllData(const std::vector<WebsiteDataType>& types,
                                           std::function<void()> completion) {
    auto* box = new std::function<void()>(std::move(completion));
    // No names need matching, so there is no fetch first. The timespan of 0 means data of any age
    // is cleared.
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session_.get()), websiteDataTypesFrom(types), 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            if (error) g_error_free(error);
            if (*done) (*done)();
        },
        box);
}

}  // namespace ostrel::gtk
