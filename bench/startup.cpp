// Time from process start to the first painted frame of the window showing the start page. Needs a
// display (run it under scripts/with-display.sh on a machine without one). Each run gets a fresh
// HOME and XDG folders, so no saved session is restored.
#include <benchmark/benchmark.h>

#include "support/BrowserLaunch.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace ostrel::bench;

namespace {

// One launch; the seconds to the first frame, or a negative value when none came.
double launchOnce() {
    BrowserHome home("/tmp/ostrel-startup-XXXXXX");
    fs::path marker = home.root / "first-frame";
    std::vector<std::string> env = home.environment(marker);

    int64_t start = monotonicNanos();
    pid_t pid = launchBrowser({}, std::move(env));
    double seconds = waitForFirstFrame(marker, start, std::chrono::seconds(15));
    stopBrowser(pid);
    return seconds;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        double s = launchOnce();
        if (s < 0) {
            state.SkipWithError("the browser showed no frame");
            break;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_StartupToFirstFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
