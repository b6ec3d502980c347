// ostrel-account-server: the account service for the browser's sign-in and sync.
//   ostrel-account-server [--bind ADDRESS] [--port N] [--data FILE | --database postgresql://…]
//                         [--wallpapers DIR] [options]
// --data keeps everything in one SQLite file; --database in PostgreSQL (a libpq connection string),
// which several service processes can share. Without either everything is kept in memory and lost at
// exit. The usage text lists the options.
#include "AccountServer.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using namespace ostrel::accountserver;

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: ostrel-account-server [--bind ADDRESS] [--port N] [--data FILE | --database postgresql://...]\n"
        "         [--wallpapers DIR] [--session-idle-days N] [--max-sessions-per-user N]\n"
        "         [--request-timeout SECONDS] [--max-connections-per-address N]\n"
        "         [--max-concurrent-hashes N] [--trusted-proxy ADDRESS] [--allowed-host NAME]...\n"
        "         [--test-hooks] [--test-fast-hash]\n");
    return 2;
}

// A whole positive number, or none.
std::optional<long> positive(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || v <= 0) return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    AccountServer::Options options;
    options.port = 8765;
    std::string dataFile;
    std::string database;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--port") {
            const char* v = value();
            if (!v) return usage();
            options.port = std::atoi(v);
        } else if (arg == "--bind") {
            const char* v = value();
            if (!v) return usage();
            options.bindAddress = v;
        } else if (arg == "--data") {
            const char* v = value();
            if (!v) return usage();
            dataFile = v;
        } else if (arg == "--database") {
            const char* v = value();
            if (!v) return usage();
            database = v;
        } else if (arg == "--wallpapers") {
            const char* v = value();
            if (!v) return usage();
            options.wallpaperFolder = v;
        } else if (arg == "--trusted-proxy") {
            const char* v = value();
            if (!v) return usage();
            options.trustedProxy = v;
        } else if (arg == "--allowed-host") {
            const char* v = value();
            if (!v) return usage();
            options.allowedHosts.push_back(v);
        } else if (arg == "--session-idle-days" || arg == "--max-sessions-per-user" || arg == "--request-timeout" ||
                   arg == "--max-connections-per-address" || arg == "--max-concurrent-hashes") {
            auto n = positive(value());
            if (!n) return usage();
            if (arg == "--session-idle-days") options.sessionIdleSeconds = *n * 24 * 3600;
            if (arg == "--max-sessions-per-user") options.maxSessionsPerUser = *n;
            if (arg == "--request-timeout") options.connections.requestDeadline = std::chrono::seconds(*n);
            if (arg == "--max-connections-per-address")
                options.connections.maxConnectionsPerAddress = static_cast<size_t>(*n);
            if (arg == "--max-concurrent-hashes") options.maxConcurrentHashes = static_cast<int>(*n);
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (arg == "--test-fast-hash") {
            options.hashCost = AccountServer::HashCost::testOnlyFast;
        } else {
            return usage();
        }
    }
    if (!dataFile.empty() && !database.empty()) return usage();
    // A password hash takes 19 MiB; mapped apart and unmapped when freed, it is not kept by the heap
    // (glibc's threshold would otherwise rise to that size and keep it per thread).
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Each connection is a descriptor: allow as many as the hard limit, and bound connections below it.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 128)
            options.connections.maxConnections =
                std::min(options.connections.maxConnections, static_cast<size_t>(files.rlim_cur - 64));
    }
    if (!options.wallpaperFolder.empty() && !std::filesystem::is_directory(options.wallpaperFolder)) {
        std::fprintf(stderr, "ostrel-account-server: %s is not a folder\n", options.wallpaperFolder.c_str());
        return 1;
    }
    std::unique_ptr<AccountStorage> storage;
    if (dataFile.empty() && database.empty()) {
        storage = makeMemoryStorage();
    } else {
        std::string error;
        // The connection string may hold a password: it is never printed.
        storage = database.empty() ? openSqliteStorage(dataFile, &error) : openPostgresStorage(database, &error);
        if (!storage) {
            std::fprintf(stderr, "ostrel-account-server: %s\n", error.c_str());
            return 1;
        }
    }
    // The termination signals are blocked before any thread starts and taken here with sigwait, so
    // the server stops in an orderly way and no handler runs inside a request.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    AccountServer server(std::move(storage), options);
    if (!server.start()) {
        std::fprintf(stderr, "ostrel-account-server: cannot listen on %s port %d\n", options.bindAddress.c_str(),
                     options.port);
        return 1;
    }
    std::printf("listening on %s\n", server.baseURL().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
