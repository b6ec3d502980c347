/*
 * Keeps compiled WebKit filters in a map that holds one reference per entry: adding takes it, and
 * replacing, removing or destroying the registry gives it back. Lookups hand out the map's pointer
 * without a new reference.
 */
#include "platform/gtk/ContentFilterRegistry.h"

namespace ostrel::gtk {

ContentFilterRegistry::~ContentFilterRegistry() {
    for (auto& [id, filter] : filters_) webkit_user_content_filter_unref(filter);
}

void ContentFilterRegistry::add(WebKitUserContentFilter* filter) {
    if (!filter) return;
    const char* id = webkit_user_content_filter_get_identifier(filter);
    if (!id) return;
    // Taken before the old filter is released, so adding the very same object again never drops
    // its last reference.
    webkit_user_content_filter_ref(filter);
    auto [it, inserted] = filters_.emplace(id, filter);
    if (!inserted) {
        webkit_user_content_filter_unref(it->second);
        it->second = filter;
    }
}

void ContentFilterRegistry::remove(const std::string& identifier) {
    auto it = filters_.find(identifier);
    if (it == filters_.end()) return;
    webkit_user_content_filter_unref(it->second);
    filters_.erase(it);
}

WebKitUserContentFilter* ContentFilterRegistry::lookup(const std::string& identifier) const {
    auto it = filters_.find(identifier);
    return it == filters_.end() ? nullptr : it->second;
}

std::vector<std::string> ContentFilterRegistry::identifiers() const {
    std::vector<std::string> ids;
    for (const auto& [id, filter] : filters_) ids.push_back(id);
    return ids;
}

}  // namespace ostrel::gtk
