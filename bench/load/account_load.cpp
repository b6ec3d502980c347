// Load on the account service as the browsers of many users put it: N clients, each signed in as its
// own user, alternately pulling and pushing with the last revision it was told, on a new connection
// for every request or on one kept alive. The service is the real binary, over a SQLite file or a
// PostgreSQL database on a server started here in a temporary folder (both on 127.0.0.1 / a local
// socket). Runs of the chosen stores and connection kinds are interleaved, each on a fresh service.
// The clients stand for users on machines of their own behind one proxy: the service trusts
// 127.0.0.1 as its proxy and each client names its own address in X-Forwarded-For, so the limits per
// client address apply to each client alone. Like most HTTP clients they send with TCP_NODELAY
// (--client-nagle: without it).
//
// --service PATH (repeatable) runs other builds of the service in the same rounds, for a fair
// comparison; --service-without-proxy PATH runs one without --trusted-proxy, for a build older than
// that option. Without either, the service built beside this program.
//
//   bench_account_load [--clients N] [--requests N] [--rounds N] [--bookmarks N]
//                      [--store sqlite|postgres|both] [--connections fresh|keep-alive|both]
//                      [--service PATH]... [--service-without-proxy PATH]... [--client-nagle]
//
// Each run prints throughput, latency (p50, p99, max), errors (no answer, or not 200), and whether
// every acknowledged push was stored: after the run each user's revision and data are read back.
#include "TemporaryPostgres.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
    int clients = 50;
    int requests = 200;
    int rounds = 1;
    int bookmarks = 100;
    std::vector<std::string> stores = {"sqlite", "postgres"};
    std::vector<std::string> connections = {"fresh", "keep-alive"};
    struct Binary {
        std::string path;
        bool proxy;
    };
    std::vector<Binary> services;
    bool nagle = false;
};

// The service binary on port 0 of 127.0.0.1; SIGTERM on destruction.
class Service {
public:
    Service(const Config::Binary& binary, const char* flag, const std::string& storage) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const char* path = binary.path.c_str();
            if (binary.proxy)
                execl(path, path, "--port", "0", flag, storage.c_str(), "--test-fast-hash", "--trusted-proxy",
                      "127.0.0.1", static_cast<char*>(nullptr));
            else
                execl(path, path, "--port", "0", flag, storage.c_str(), "--test-fast-hash",
                      static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[512] = {0};
        if (fgets(line, sizeof line, in)) {
            std::string text = line;
            auto at = text.find("http://");
            if (at != std::string::npos) base_ = text.substr(at, text.find_first_of("\r\n", at) - at);
        }
        fclose(in);
    }
    ~Service() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    const std::string& baseURL() const { return base_; }

private:
    pid_t pid_ = -1;
    std::string base_;
};

// A library of `count` bookmarks; each push marks it with who sent it when.
json bookmarksPayload(int count) {
    json entries = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back({{"id", std::string("b").append(n)},
                           {"title", std::string("书签 ").append(n)},
                           {"url", std::string("https://site").append(n).append(".example/path")},
                           {"createdAt", 1.8e12 + i},
                           {"updatedAt", 1.8e12 + i}});
    }
    return {{"version", 2},         {"folders", json::array()},
            {"bookmarks", entries}, {"tombstones", json::array()},
            {"updatedAt", 1.8e12},  {"marker", ""}};
}

struct ClientResult {
    std::vector<double> latencies;  // ms, one per request
    int64_t errors = 0;
    int64_t acknowledged = 0;  // pushes answered 200
    int64_t lastRevision = 0;  // of the last acknowledged push
    std::string lastMarker;
};

struct RunResult {
    double seconds = 0;
    std::vector<double> latencies;
    int64_t errors = 0, acknowledged = 0, requests = 0;
    int64_t lost = 0;  // users whose stored state misses an acknowledged push
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// 10.x.y.1: the address client i would have behind the proxy.
std::string addressOf(int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1"; }

bool clientNagle = false;

std::unique_ptr<httplib::Client> client(const std::string& base, bool keepAlive, int index) {
    auto c = std::make_unique<httplib::Client>(base);
    c->set_default_headers({{"X-Forwarded-For", addressOf(index)}});
    c->set_tcp_nodelay(!clientNagle);
    c->set_keep_alive(keepAlive);
    c->set_connection_timeout(10);
    c->set_read_timeout(30);
    c->set_write_timeout(30);
    return c;
}

bool run(const Config& config, const std::string& base, bool keepAlive, RunResult& out) {
    // Sign-in is set-up, not load: one user per client.
    std::vector<std::string> tokens(static_cast<size_t>(config.clients));
    {
        static int serial = 0;
        ++serial;
        for (int i = 0; i < config.clients; ++i) {
            auto c = client(base, false, i);
            json body = {{"email", "load" + std::to_string(serial) + "-" + std::to_string(i) + "@example.cn"},
                         {"password", "password1"},
                         {"displayName", "负载"}};
            auto r = c->Post("/api/auth/register", body.dump(), "application/json");
            if (!r || r->status != 200) {
                std::fprintf(stderr, "registration failed: %s\n", r ? r->body.c_str() : "no answer");
                return false;
            }
            tokens[static_cast<size_t>(i)] = json::parse(r->body)["token"].get<std::string>();
        }
    }
    const json settings = {{"searchEngine", "Bing"}, {"updatedAt", 1.8e12}};
    std::vector<ClientResult> results(static_cast<size_t>(config.clients));
    std::barrier start(config.clients + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < config.clients; ++i)
        threads.emplace_back([&, i] {
            ClientResult& result = results[static_cast<size_t>(i)];
            const httplib::Headers auth = {{"Authorization", "Bearer " + tokens[static_cast<size_t>(i)]}};
            auto c = client(base, keepAlive, i);
            json library = bookmarksPayload(config.bookmarks);
            int64_t revision = 0;
            result.latencies.reserve(static_cast<size_t>(config.requests));
            start.arrive_and_wait();
            for (int n = 0; n < config.requests; ++n) {
                const bool pull = n % 2 == 0;
                std::string marker, body;
                if (!pull) {
                    marker = std::string("c").append(std::to_string(i)).append("-").append(std::to_string(n));
                    library["marker"] = marker;
                    body = json{{"bookmarks", library}, {"settings", settings}, {"baseRevision", revision}}.dump();
                }
                auto begin = Clock::now();
                auto r =
                    pull ? c->Get("/api/sync/pull", auth) : c->Post("/api/sync/push", auth, body, "application/json");
                result.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                if (!r || r->status != 200) {
                    ++result.errors;
                    continue;
                }
                json answer = json::parse(r->body, nullptr, false);
                if (!answer.is_object() || !answer.contains("revision")) {
                    ++result.errors;
                    continue;
                }
                revision = answer["revision"].get<int64_t>();
                if (!pull) {
                    ++result.acknowledged;
                    result.lastRevision = revision;
                    result.lastMarker = marker;
                }
            }
        });
    start.arrive_and_wait();
    auto begin = Clock::now();
    for (auto& t : threads) t.join();
    out.seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    // Every acknowledged push is there: the revision of the last one, and its data unless a later
    // push that was stored but not answered followed it.
    for (int i = 0; i < config.clients; ++i) {
        auto c = client(base, false, i);
        const ClientResult& result = results[static_cast<size_t>(i)];
        out.latencies.insert(out.latencies.end(), result.latencies.begin(), result.latencies.end());
        out.errors += result.errors;
        out.acknowledged += result.acknowledged;
        out.requests += static_cast<int64_t>(result.latencies.size());
        auto r = c->Get("/api/sync/pull", {{"Authorization", "Bearer " + tokens[static_cast<size_t>(i)]}});
        json stored = r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
        if (!stored.is_object()) {
            ++out.lost;
            continue;
        }
        const int64_t storedRevision = stored.value("revision", int64_t{0});
        const bool sameData =
            result.acknowledged == 0 ||
            (stored["bookmarks"].is_object() && stored["bookmarks"].value("marker", "") == result.lastMarker);
        // Each acknowledged push raised the revision by one, and the last one's data is there unless a
        // later push was stored without its answer arriving.
        const bool intact = storedRevision >= result.lastRevision && storedRevision >= result.acknowledged &&
                            (storedRevision != result.lastRevision || sameData);
        if (!intact) ++out.lost;
    }
    std::sort(out.latencies.begin(), out.latencies.end());
    return true;
}

int parseCount(const char* v, int low, int high) {
    int n = v ? std::atoi(v) : 0;
    if (n < low || n > high) {
        std::fprintf(stderr, "a count between %d and %d is expected\n", low, high);
        std::exit(2);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    Config config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto both = [](const std::string& value, std::vector<std::string> all) {
            return value == "both" ? all : std::vector<std::string>{value};
        };
        if (arg == "--clients") config.clients = parseCount(v, 1, 500), ++i;
        else if (arg == "--requests") config.requests = parseCount(v, 1, 100000), ++i;
        else if (arg == "--rounds") config.rounds = parseCount(v, 1, 20), ++i;
        else if (arg == "--bookmarks") config.bookmarks = parseCount(v, 0, 10000), ++i;
        else if (arg == "--store" && v) config.stores = both(argv[++i], {"sqlite", "postgres"});
        else if (arg == "--connections" && v) config.connections = both(argv[++i], {"fresh", "keep-alive"});
        else if (arg == "--service" && v) config.services.push_back({argv[++i], true});
        else if (arg == "--service-without-proxy" && v) config.services.push_back({argv[++i], false});
        else if (arg == "--client-nagle") config.nagle = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_account_load [--clients N] [--requests N] [--rounds N] [--bookmarks N]\n"
                         "         [--store sqlite|postgres|both] [--connections fresh|keep-alive|both]\n"
                         "         [--service PATH]... [--service-without-proxy PATH]... [--client-nagle]\n");
            return 2;
        }
    }
    if (config.services.empty()) config.services.push_back({OSTREL_ACCOUNT_SERVER, true});
    clientNagle = config.nagle;
    for (const auto& s : config.stores)
        if (s != "sqlite" && s != "postgres") return std::fprintf(stderr, "unknown store %s\n", s.c_str()), 2;
    for (const auto& c : config.connections)
        if (c != "fresh" && c != "keep-alive")
            return std::fprintf(stderr, "unknown connection kind %s\n", c.c_str()), 2;

    std::unique_ptr<ostrel::accountserver::TemporaryPostgres> postgres;
    if (std::find(config.stores.begin(), config.stores.end(), "postgres") != config.stores.end()) {
        postgres = std::make_unique<ostrel::accountserver::TemporaryPostgres>();
        if (!postgres->running()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", postgres->error().c_str());
            return 1;
        }
    }
    const fs::path scratch = fs::temp_directory_path() / ("ostrel-account-load-" + std::to_string(getpid()));
    fs::create_directories(scratch);

    std::printf("%d clients x %d requests (pull, push, ...), %d bookmarks a push, %u cores, clients %s\n",
                config.clients, config.requests, config.bookmarks, std::thread::hardware_concurrency(),
                config.nagle ? "with Nagle's algorithm" : "with TCP_NODELAY");
    for (size_t b = 0; b < config.services.size(); ++b)
        std::printf("service %c: %s%s\n", static_cast<char>('A' + b), config.services[b].path.c_str(),
                    config.services[b].proxy ? " (each client its own address behind --trusted-proxy 127.0.0.1)"
                                             : " (all clients from 127.0.0.1)");
    std::printf("%-5s %-7s %-8s %-10s %8s %9s %8s %8s %8s %7s %7s %s\n", "round", "service", "store", "connection",
                "seconds", "req/s", "p50 ms", "p99 ms", "max ms", "errors", "acked", "acked pushes stored");
    int failures = 0, run_number = 0;
    for (int round = 1; round <= config.rounds; ++round)
        for (const auto& store : config.stores)
            for (const auto& connection : config.connections)
                for (size_t b = 0; b < config.services.size(); ++b) {
                    ++run_number;
                    const Config::Binary& binary = config.services[b];
                    std::unique_ptr<Service> service;
                    if (store == "sqlite") {
                        fs::path file = scratch / ("run" + std::to_string(run_number) + ".sqlite");
                        service = std::make_unique<Service>(binary, "--data", file.string());
                    } else {
                        std::string conninfo = postgres->createDatabase("load" + std::to_string(run_number));
                        service = std::make_unique<Service>(binary, "--database", conninfo);
                    }
                    RunResult result;
                    if (service->baseURL().empty() ||
                        !run(config, service->baseURL(), connection == "keep-alive", result)) {
                        std::fprintf(stderr, "the %s run could not start\n", store.c_str());
                        ++failures;
                        continue;
                    }
                    std::printf("%-5d %-7c %-8s %-10s %8.2f %9.0f %8.2f %8.2f %8.1f %7lld %7lld %s\n", round,
                                static_cast<char>('A' + b), store.c_str(), connection.c_str(), result.seconds,
                                static_cast<double>(result.requests) / result.seconds,
                                percentile(result.latencies, 0.50), percentile(result.latencies, 0.99),
                                result.latencies.empty() ? 0.0 : result.latencies.back(),
                                static_cast<long long>(result.errors), static_cast<long long>(result.acknowledged),
                                result.lost == 0 ? "all"
                                                 : ("NO: " + std::to_string(result.lost) + " users miss some").c_str());
                    std::fflush(stdout);
                    if (result.lost) ++failures;
                }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return failures ? 1 : 0;
}
