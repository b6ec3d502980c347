#pragma once
// A website data store (the shared persistent one, or a private tab's non-persistent one).
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

enum class WebsiteDataType {
    diskCache,
    memoryCache,
    fetchCache,
    cookies,
    localStorage,
    sessionStorage,
    indexedDB,
    serviceWorkers,
    all
};

struct WebsiteDataRecord {
    std::string displayName;  // the registrable domain the record belongs to
};

class WebsiteDataStore {
public:
    virtual ~WebsiteDataStore() = default;
    virtual bool isPersistent() const = 0;
    virtual void fetchDataRecords(const std::vector<WebsiteDataType>& types,
                                  std::function<void(std::vector<WebsiteDataRecord>)> completion) = 0;
    virtual void removeData(const std::vector<WebsiteDataType>& types, const std::vector<WebsiteDataRecord>& records,
                            std::function<void()> completion) = 0;
    // Everything of these types, whatever the site.
    virtual void removeAllData(const std::vector<WebsiteDataType>& types, std::function<void()> completion) = 0;
};

}  // namespace ostrel
