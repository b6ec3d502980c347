#include "integration/support/WebCacheDirectory.h"

#include <glib.h>

namespace ostrel::itest {

std::filesystem::path webCacheDirectory(const std::filesystem::path& owner, const std::string& name) {
    // scripts/with-display.sh gives each test program its own cache home and removes it afterwards.
    return std::filesystem::path(g_get_user_cache_dir()) / "ostrel-itest-caches" /
           (owner.filename().string() + "-" + name);
}

}  // namespace ostrel::itest
