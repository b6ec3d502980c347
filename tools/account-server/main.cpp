// ostrel-account-server: the account service for the browser's sign-in and sync.
//   ostrel-account-server [--bind ADDRESS] [--port N] [--data FILE | --database postgresql://…]
//                         [--test-hooks] [--test-fast-hash]
// --data keeps everything in one SQLite file; --database in PostgreSQL (a libpq connection string),
// which several service processes can share. Without either everything is kept in memory and lost at exit.
#include "AccountServer.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ostrel::accountserver;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ostrel-account-server [--bind ADDRESS] [--port N] [--data FILE | --database postgresql://...] "
                 "[--test-hooks] [--test-fast-hash]\n");
    return 2;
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
        } else if (arg == "--test-hooks") {
            options.testHooks = true;
        } else if (arg == "--test-fast-hash") {
            options.hashCost = AccountServer::HashCost::testOnlyFast;
        } else {
            return usage();
        }
    }
    if (!dataFile.empty() && !database.empty()) return usage();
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
