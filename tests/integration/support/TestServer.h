#pragma once
// An HTTP server on 127.0.0.1 with a port the system picks, on its own thread, for one test.
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::itest {

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& http() { return server_; }
    // Routes must be added before start().
    void start();
    int port() const { return port_; }
    std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>
    // How many requests reached a path (query ignored).
    int hits(const std::string& path) const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, int> hits_;
};

}  // namespace ostrel::itest
