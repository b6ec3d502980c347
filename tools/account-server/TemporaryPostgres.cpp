/*
 * Runs a throwaway PostgreSQL server in a temporary folder and hands out connection strings for
 * databases on it. The constructor does the whole setup: it makes the folder, runs initdb, forks
 * the server and polls until it accepts connections. A failed step does not throw but leaves its
 * reason in error_. Databases are then created over short-lived connections to the server's own
 * "postgres" database. The destructor stops the server before it deletes the folder, relying on
 * the pid_ and dir_ that start() recorded.
 */
#include "TemporaryPostgres.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace ostrel::accountserver {

namespace fs = std::filesystem;

namespace {

const std::string kBin = OSTREL_POSTGRES_BIN;

// Returns the last 2000 bytes: of a 5000-byte log, bytes 3000 to 4999. A file that cannot be read
// gives an empty string.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

}  // namespace

TemporaryPostgres::TemporaryPostgres() { start(); }

// The first call starts the server and later calls share it until the process exits. A failed
// start is kept too, not retried.
TemporaryPostgres& TemporaryPostgres::shared() {
    static TemporaryPostgres server;
    return server;
}

void TemporaryPostgres::start() {
    if (kBin.empty() || access((kBin + "/initdb").c_str(), X_OK) != 0 ||
        access((kBin + "/postgres").c_str(), X_OK) != 0) {
        error_ = "PostgreSQL's server programs were not found in '" + kBin +
                 "' (scripts/install-deps.sh installs the postgresql package)";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "ostrel-pg-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        error_ = "cannot create a temporary folder";
        return;
    }
    dir_ = name.data();
    uid_ = geteuid();
    gid_ = getegid();
    // PostgreSQL refuses to run as root. The folder is open to its owner only, so it has to change
    // hands before initdb can write there.
    if (uid_ == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return fail("no user 'nobody' to run the server as", "");
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        if (chown(dir_.c_str(), uid_, gid_) != 0) return fail("cannot hand the folder to 'nobody'", "");
    }

    const std::string data = dir_ + "/data";
    const std::string initdb = kBin + "/initdb";
    const char* initArgs[] = {initdb.c_str(), "-D", data.c_str(), "-U",         "ostrel",    "-A",
                              "trust",        "-E", "UTF8",       "--locale=C", "--no-sync", "--no-instructions",
                              nullptr};
    if (!runAsOwner(initdb.c_str(), initArgs, dir_ + "/initdb.log")) return fail("initdb failed", dir_ + "/initdb.log");

    // No TCP at all: the socket in the private folder is the only way in.
    const std::string postgres = kBin + "/postgres";
    const std::string socketDir = "unix_socket_directories=" + dir_;
    // Without TCP, the port only becomes part of the socket's file name, so servers in different
    // folders can all use 5432.
    const char* serverArgs[] = {
        postgres.c_str(),  "-D", data.c_str(),          "-p",   "5432", "-c", "listen_addresses=", "-c",
        socketDir.c_str(), "-c", "max_connections=200", nullptr};
    const std::string log = dir_ + "/server.log";
    pid_ = fork();
    if (pid_ == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (chdir(dir_.c_str()) != 0) _exit(126);
        // Groups change first, because after setuid the process may no longer do so. The death
        // signal is set afterwards, since a change of user clears it.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        // A test that dies takes its server with it (immediate shutdown).
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        execv(postgres.c_str(), const_cast<char* const*>(serverArgs));
        _exit(127);
    }
    if (pid_ < 0) return fail("cannot start the server", "");
    const std::string probe = connectionString("postgres");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(probe.c_str()) != PQPING_OK) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be reused, so the destructor must not
            // signal it.
            pid_ = -1;
            return fail("the server exited", log);
        }
        if (std::chrono::steady_clock::now() > deadline) return fail("the server did not start in 60 s", log);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TemporaryPostgres::~TemporaryPostgres() {
    if (pid_ > 0) {
        // A fast shutdown; an immediate one if that takes too long.
        kill(pid_, SIGINT);
        int status = 0;
        bool exited = false;
        // Waits up to about ten seconds, 1000 rounds of 10 ms.
        for (int i = 0; i < 1000 && !exited; ++i) {
            exited = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) {
            kill(pid_, SIGQUIT);
            waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

// Copies the end of the log into error_ now, since the file goes away with the folder. An empty
// log name means there is none to quote.
void TemporaryPostgres::fail(const std::string& why, const std::string& log) {
    error_ = why;
    if (!log.empty()) error_ += ":\n" + tail(log);
}

// Blocks until the program ends and is true only for a normal exit with status 0. args must end
// with a null pointer.
bool TemporaryPostgres::runAsOwner(const char* program, const char* const* args, const std::string& log) {
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (chdir(dir_.c_str()) != 0) _exit(126);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        execv(program, const_cast<char* const*>(args));
        // Reached only if execv failed. _exit skips the exit handlers and static destructors the
        // child inherited from the test process.
        _exit(127);
    }
    if (child < 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The host part is left empty and given as a parameter instead; libpq takes a value starting with
// a slash as a socket folder.
std::string TemporaryPostgres::connectionString(const std::string& database) const {
    return "postgresql://ostrel@/" + database + "?host=" + dir_ + "&port=5432";
}

// Process 4242 gets db4242_1, then db4242_2; the atomic counter keeps names distinct between
// threads.
std::string TemporaryPostgres::newDatabase() {
    static std::atomic<int> counter{0};
    return createDatabase("db" + std::to_string(getpid()) + "_" + std::to_string(++counter));
}

// Returns the new database's connection string, or an empty one if the name is refused, the
// connection fails or the database already exists.
std::string TemporaryPostgres::createDatabase(const std::string& name) {
    if (!running() || name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return {};
    PGconn* conn = PQconnectdb(connectionString("postgres").c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        // A name cannot be a statement parameter; it was checked above.
        PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    // libpq needs this even after a failed connection, which still allocates a PGconn.
    PQfinish(conn);
    return ok ? connectionString(name) : std::string();
}

}  // namespace ostrel::accountserver
