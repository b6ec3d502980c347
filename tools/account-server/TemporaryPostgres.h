#pragma once
// A throw-away PostgreSQL server for the storage tests and the load benchmark: initdb in a new
// temporary folder, the server listening only on a unix socket in that folder, stopped and the folder
// removed on destruction. The server refuses to run as root, so under root it runs as `nobody`.
#include <string>
#include <sys/types.h>

namespace ostrel::accountserver {

class TemporaryPostgres {
public:
    TemporaryPostgres();
    // One server for the whole process, started on first use and stopped at exit.
    static TemporaryPostgres& shared();
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres&) = delete;
    TemporaryPostgres& operator=(const TemporaryPostgres&) = delete;

    bool running() const { return pid_ > 0 && error_.empty(); }
    // Why the server is not running, with the end of its log.
    const std::string& error() const { return error_; }

    // Creates an empty database (name: lower-case letters, digits and '_') and returns its libpq
    // connection string; empty on failure.
    std::string createDatabase(const std::string& name);
    // A new database under a name of its own.
    std::string newDatabase();
    std::string connectionString(const std::string& database) const;
    const std::string& folder() const { return dir_; }

private:
    void start();
    bool runAsOwner(const char* program, const char* const* args, const std::string& log);
    void fail(const std::string& why, const std::string& log);

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace ostrel::accountserver
