#pragma once
// Compiled content filters (ad-block rule lists) by identifier, so a view can install a list by name.
// Whoever compiles the lists (through the factory's WebKitUserContentFilterStore) registers them here.
#include <webkit/webkit.h>

#include <map>
#include <string>
#include <vector>

namespace ostrel::gtk {

class ContentFilterRegistry {
public:
    ContentFilterRegistry() = default;
    ~ContentFilterRegistry();
    ContentFilterRegistry(const ContentFilterRegistry&) = delete;
    ContentFilterRegistry& operator=(const ContentFilterRegistry&) = delete;

    // Keeps a reference; replaces an older filter of the same identifier. Views already showing the
    // old filter keep it until their lists are installed again.
    void add(WebKitUserContentFilter* filter);
    void remove(const std::string& identifier);
    // Borrowed; nullptr when no filter of that identifier was registered.
    WebKitUserContentFilter* lookup(const std::string& identifier) const;
    std::vector<std::string> identifiers() const;

private:
    std::map<std::string, WebKitUserContentFilter*> filters_;
};

}  // namespace ostrel::gtk
