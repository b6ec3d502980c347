/*
 * Serves HTTP from a background thread and counts requests by path through the server's logger,
 * under a mutex shared with hits().
 */
#include "integration/support/TestServer.h"

#include <chrono>

namespace ostrel::itest {

TestServer::TestServer() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
    });
}

TestServer::~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void TestServer::start() {
    // Binding before the thread starts makes the port known when start() returns. The loop then
    // waits up to 200 × 5 ms, one second, for the server to run.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TestServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

}  // namespace ostrel::itest
