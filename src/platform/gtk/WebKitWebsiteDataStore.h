#pragma once
// A website data store over one WebKitNetworkSession: the persistent one every normal tab shares,
// or the ephemeral one of a private tab (and of the popups it opens).
#include "platform/WebsiteDataStore.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <memory>

namespace ostrel::gtk {

class WebKitWebsiteDataStore : public WebsiteDataStore, public std::enable_shared_from_this<WebKitWebsiteDataStore> {
public:
    explicit WebKitWebsiteDataStore(WebKitNetworkSession* session);  // takes a reference of its own

    bool isPersistent() const override;
    // Records come back with WebKit's display name (a domain, or "Local files"); completions run on the
    // main loop, also when WebKit reports an error (with what could be read, possibly nothing).
    void fetchDataRecords(const std::vector<WebsiteDataType>& types,
                          std::function<void(std::vector<WebsiteDataRecord>)> completion) override;
    // WebKit removes by its own record objects, so the records of these types are fetched again and those
    // whose display name matches one of the given records are removed.
    void removeData(const std::vector<WebsiteDataType>& types, const std::vector<WebsiteDataRecord>& records,
                    std::function<void()> completion) override;
    void removeAllData(const std::vector<WebsiteDataType>& types, std::function<void()> completion) override;

    WebKitNetworkSession* networkSession() const { return session_.get(); }

private:
    GObjectPtr<WebKitNetworkSession> session_;
};

}  // namespace ostrel::gtk
