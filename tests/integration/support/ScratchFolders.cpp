/*
 * Hands out folders below the user's cache directory, apart from the folders tests delete
 * themselves, and can register others for removal at normal program exit.
 */
#include "integration/support/ScratchFolders.h"

#include <glib.h>
#include <stdlib.h>

#include <stdexcept>
#include <vector>

namespace ostrel::itest {

// Only builds the path and creates nothing. An owner of /tmp/ostrel-chrome-ab12cd with the default
// name gives a last part of ostrel-chrome-ab12cd-cache.
std::filesystem::path webCacheDirectory(const std::filesystem::path& owner, const std::string& name) {
    // scripts/with-display.sh gives each test program its own cache home and removes it afterwards.
    return std::filesystem::path(g_get_user_cache_dir()) / "ostrel-itest-caches" /
           (owner.filename().string() + "-" + name);
}

std::filesystem::path programScratchDirectory(const std::string& name) {
    const auto base = std::filesystem::path(g_get_user_cache_dir()) / "ostrel-itest-scratch";
    std::filesystem::create_directories(base);
    std::string pattern = (base / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder for " + name);
    return pattern;
}

void removeAtExit(const std::filesystem::path& folder) {
    // Never freed, so the list still exists when the exit handler walks it. The handler is
    // registered once, while the list is empty.
    static auto* folders = new std::vector<std::filesystem::path>();
    if (folders->empty())
        std::atexit([] {
            for (const auto& f : *folders) {
                std::error_code ec;
                std::filesystem::remove_all(f, ec);
            }
        });
    folders->push_back(folder);
}

}  // namespace ostrel::itest
