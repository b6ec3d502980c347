// Start-up with a saved session of 1 and of 200 tabs (all web tabs asleep but the active one), and the
// memory of the browser and its web processes with 30 tabs opened one after another at a budget of 4.
// Needs a display (run it under scripts/with-display.sh on a machine without one).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "support/BrowserLaunch.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel::bench;

namespace {

// A browser home with a saved session or preferences, and pages to open.
struct Home : BrowserHome {
    // Makes the three extra folders up front, because an ofstream creates a missing file but not a
    // missing directory. writeSession(), writePreferences() and page() each write into one of
    // them.
    Home()
        : BrowserHome("/tmp/ostrel-restore-XXXXXX",
                      {"data/OstrelBrowserMac/TabState", "config/OstrelBrowserMac", "pages"}) {}
    std::string page(int i) const {
        fs::path p = root / "pages" / ("page" + std::to_string(i) + ".html");
        if (!fs::exists(p)) {
            std::ofstream out(p);
            out << "<!doctype html><title>Page " << i << "</title><body><h1>Page " << i << "</h1>"
                << std::string(2000, 'x') << "</body>";
        }
        return "file://" + p.string();
    }
    // Must run before launch(). Tab 0 alone is active although it has the lowest lastActiveTime:
    // with 200 tabs, tab 199 carries the highest, 199 above tab 0.
    void writeSession(int tabs) const {
        nlohmann::json lines = nlohmann::json::array();
        for (int i = 0; i < tabs; ++i) {
            lines.push_back({{"id", "TAB-" + std::to_string(i)},
                             {"url", page(i)},
                             {"title", "Page " + std::to_string(i)},
                             {"isActive", i == 0},
                             {"lastActiveTime", 800000000.0 + i}});
        }
        // The temporary stream is flushed and closed at the end of this statement, so a browser
        // launched afterwards finds the whole file.
        std::ofstream(root / "data/OstrelBrowserMac/TabState/session.json") << lines.dump();
    }
    void writePreferences(int budget) const {
        nlohmann::json prefs = {{"OstrelBrowser_LiveWebViewBudget", budget},
                                {"OstrelBrowser_TabHibernationEnabled", true},
                                {"OstrelBrowser_SettingsUpdatedAt", 1700000000000LL}};
        std::ofstream(root / "config/OstrelBrowserMac/preferences.json") << prefs.dump();
    }
};

constexpr std::chrono::seconds kFirstFrameTimeout(20);

void BM_StartupWithSavedSession(benchmark::State& state) {
    const int tabs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new home for each pass keeps an old marker or session out of the measurement. It is
        // destroyed at the end of the pass, after stopBrowser() has reaped the browser that used
        // it.
        Home home;
        home.writeSession(tabs);
        fs::path marker = home.root / "first-frame";
        // Read before the launch, so creating the process counts towards the start-up time.
        int64_t start = monotonicNanos();
        pid_t pid = home.launch({}, marker);
        double s = waitForFirstFrame(marker, start, kFirstFrameTimeout);
        // Stopped before the result is checked, so a browser that never drew is reaped as well.
        stopBrowser(pid);
        if (s < 0) {
            state.SkipWithError("the browser showed no frame");
            break;
        }
        state.SetIterationTime(s);
    }
}
// One launch is one sample, and the reported aggregates are taken over the seven repetitions.
BENCHMARK(BM_StartupWithSavedSession)
    ->Arg(1)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Proportional set size (kB) of a process and of every descendant.
long pssKiB(pid_t pid) {
    // Adds the process's own share first, then finds its children by scanning /proc for entries
    // with this parent and recurses into each. A process that exits during the walk simply adds
    // nothing, because its files no longer open.
    long total = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        // The colon keeps out longer names such as "Pss_Anon:", and the match at position 0 keeps
        // out "SwapPss:". From "Pss:    1234 kB" strtol skips the blanks and stops at the unit,
        // giving 1234.
        if (line.rfind("Pss:", 0) == 0) total += std::strtol(line.c_str() + 4, nullptr, 10);
    }
    DIR* proc = ::opendir("/proc");
    if (!proc) return total;
    while (dirent* e = ::readdir(proc)) {
        // Names that are not numbers, such as "self" or "..", turn into 0 and are skipped.
        pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
        if (child <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string content((std::istreambuf_iterator<char>(stat)), {});
        // The process name stands in parentheses and may itself hold blanks or a ')', so fields
        // are counted from the last one. "42 (a) b) S 7" leaves "S 7", which gives state S and
        // parent 7.
        auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(content.substr(close + 2));
        char st;
        pid_t ppid;
        rest >> st >> ppid;
        if (ppid == pid) total += pssKiB(child);
    }
    ::closedir(proc);
    return total;
}

void BM_MemoryWithThirtyTabsAtBudgetFour(benchmark::State& state) {
    for (auto _ : state) {
        Home home;
        home.writePreferences(4);
        fs::path marker = home.root / "first-frame";
        pid_t pid = home.launch({}, marker);
        // Only the sign of the result matters here, so the clock may be read after the launch.
        if (waitForFirstFrame(marker, monotonicNanos(), kFirstFrameTimeout) < 0) {
            state.SkipWithError("the browser showed no frame");
            stopBrowser(pid);
            break;
        }
        // Each page is handed to the running browser like a link clicked in another program.
        for (int i = 0; i < 30; ++i) {
            // The empty marker leaves the marker variable out of the opener's environment, so the
            // first browser's stamp is not touched. The same home gives both processes the same
            // XDG folders.
            pid_t opener = home.launch({home.page(i)}, {});
            ::waitpid(opener, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Manual timing needs some value, so a constant is set; the result of this benchmark is
        // the counter below.
        state.SetIterationTime(1);
        // Must be read while the browser still runs, since the numbers come from live /proc
        // entries. 512000 kB is reported as 500 MiB.
        state.counters["pss_MiB"] = static_cast<double>(pssKiB(pid)) / 1024.0;
        stopBrowser(pid);
    }
}
BENCHMARK(BM_MemoryWithThirtyTabsAtBudgetFour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
