// Time from process start to the first painted frame of the window showing the start page. Needs a
// display (run it under scripts/with-display.sh on a machine without one). Each run gets a fresh
// HOME and XDG folders, so no saved session is restored.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

int64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One launch; the seconds to the first frame, or a negative value when none came.
double launchOnce() {
    char tmpl[] = "/tmp/ostrel-startup-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    for (const char* d : {"home", "data", "cache", "config", "runtime"}) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    fs::path marker = root / "first-frame";
    std::vector<std::string> env;
    // The first entry of a name wins, so the inherited folders must go before ours are added.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool ours = false;
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
                                 "OSTREL_FIRST_FRAME_FILE="}) {
            ours = ours || entry.rfind(name, 0) == 0;
        }
        if (!ours) env.push_back(entry);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    env.push_back("OSTREL_FIRST_FRAME_FILE=" + marker.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = OSTREL_BROWSER_EXECUTABLE;
    char* argv[] = {exe.data(), nullptr};

    int64_t start = monotonicNanos();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    double seconds = -1;
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(marker);
        long long stamp = 0;
        if (in >> stamp && stamp > 0) {
            seconds = static_cast<double>(stamp - start) / 1e9;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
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
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
