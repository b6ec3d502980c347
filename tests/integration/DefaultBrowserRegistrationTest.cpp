// Registration as the default browser against the real GIO, inside the temporary HOME and XDG
// folders of scripts/with-display.sh (run elsewhere it refuses to start, so it never touches a
// real desktop's defaults). The system data folders are read, never written.
#include "core/system/DefaultBrowserManager.h"
#include "core/system/DesktopEntry.h"
#include "integration/support/MainLoop.h"
#include "platform/gtk/GioDefaultApplications.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

bool insideScratch(const char* var) {
    const char* v = std::getenv(var);
    return v && std::string(v).find("/ostrel-test.") != std::string::npos;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    int status = pclose(pipe);
    return "rc=" + std::to_string(WEXITSTATUS(status)) + "\n" + out;
}

// Every file under a folder with its size and modification time.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        auto time = fs::last_write_time(it->path(), ec).time_since_epoch().count();
        files[it->path().string()] = std::to_string(it->file_size(ec)) + "@" + std::to_string(time);
    }
    return files;
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

TEST(DefaultBrowserRegistration, EntryValidatesAndTheFourTypesPointAtIt) {
    ASSERT_TRUE(insideScratch("XDG_DATA_HOME") && insideScratch("XDG_CONFIG_HOME") && insideScratch("HOME"))
        << "run under scripts/with-display.sh: it provides temporary XDG folders";
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0) << "install desktop-file-utils";
    const fs::path scratch = fs::path(std::getenv("HOME")).parent_path();
    auto where = desktop_entry::Locations::current();
    ASSERT_FALSE(where.executable.empty());
    ASSERT_EQ(where.userDataHome, fs::path(g_get_user_data_dir()));
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const auto& dir : where.systemDataDirs) before[dir.string()] = listing(dir / "applications");
    auto scratchBefore = listing(scratch);

    gtk::GioDefaultApplications apps;
    // Registered first, so that GIO's first look at the data folders already sees our entry.
    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    DefaultBrowserManager manager(apps, where);
    ASSERT_FALSE(manager.isDefaultBrowser.get());
    std::optional<bool> answer;
    manager.setAsDefaultBrowser([&](bool ok) { answer = ok; });
    ASSERT_TRUE(itest::runUntil([&] { return answer.has_value(); }, 10));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(manager.isDefaultBrowser.get());
    EXPECT_EQ(manager.currentDefaultBrowserName.get(), "Ostrel浏览器");
    EXPECT_EQ(manager.statusMessage.get(), std::string(DefaultBrowserManager::kDidBecomeDefaultText));

    const fs::path entry = where.userEntryPath();
    std::string validation = run("desktop-file-validate " + shellQuote(entry.string()) + " 2>&1");
    EXPECT_EQ(validation, "rc=0\n") << validation;
    // A fresh process reading the same folders finds the four types on our entry.
    for (const auto& type : desktop_entry::requiredContentTypes()) {
        std::string out = run("gio mime " + type + " 2>&1");
        EXPECT_NE(out.find("Default application for “" + type + "”: " + std::string(desktop_entry::kDesktopId)),
                  std::string::npos)
            << out;
    }

    // An awkward install path still gives a valid entry whose Exec line GLib reads back unchanged.
    const std::string odd = "/opt/My \"Odd\" $Apps/100% `b`\\x/ostrel";
    const fs::path oddEntry = scratch / "odd" / "odd.desktop";
    fs::create_directories(oddEntry.parent_path());
    {
        FILE* f = fopen(oddEntry.c_str(), "w");
        ASSERT_TRUE(f);
        std::string text = desktop_entry::text(odd);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    validation = run("desktop-file-validate " + shellQuote(oddEntry.string()) + " 2>&1");
    EXPECT_EQ(validation, "rc=0\n") << validation;
    GKeyFile* key = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(key, oddEntry.c_str(), G_KEY_FILE_NONE, nullptr));
    char* exec = g_key_file_get_string(key, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    ASSERT_EQ(argc, 2);
    // The reader also undoes the %% of the field codes.
    std::string first = argv[0];
    for (size_t p = first.find("%%"); p != std::string::npos; p = first.find("%%", p + 1)) first.erase(p, 1);
    EXPECT_EQ(first, odd);
    EXPECT_STREQ(argv[1], "%u");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(key);

    // Nothing outside the temporary folders changed: the system folders are as they were, and in the
    // scratch folder only our entry, its icon, mimeapps.list and the test's own file are new.
    for (const auto& dir : where.systemDataDirs) EXPECT_EQ(listing(dir / "applications"), before[dir.string()]) << dir;
    for (const auto& [path, stamp] : listing(scratch)) {
        if (scratchBefore.count(path) && scratchBefore[path] == stamp) continue;
        bool expected = path == entry.string() || path == oddEntry.string() ||
                        path.rfind(where.userIconTheme().string() + "/", 0) == 0 ||
                        path == (fs::path(g_get_user_config_dir()) / "mimeapps.list").string() ||
                        path.find("/xvfb.log") != std::string::npos || path.find("/cache/") != std::string::npos;
        EXPECT_TRUE(expected) << "changed: " << path;
    }
}
