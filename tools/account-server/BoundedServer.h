#pragma once
// cpp-httplib's server gives each connection a worker thread for as long as it lives, so a client
// that sends one byte at a time, or a kept-alive connection that idles, holds a worker, and it only
// bounds the wait for each read, not for a whole request. This server keeps httplib's parsing,
// routing and answers, but one event thread reads every request whole, within a total deadline,
// before a worker sees it; idle connections wait on that thread; an answer leaves in one write (with
// the rest sent by the event thread, so a slow reader holds no worker either); and connections are
// bounded per client address and in all.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::accountserver {

// The key a client address is counted under: an IPv6 address by its /64, which one subscriber
// usually holds whole; anything else as it is.
std::string addressGroup(const std::string& address);

class BoundedServer : public httplib::Server {
public:
    struct Limits {
        int workers = 32;
        int listenBacklog = 4096;  // the kernel caps it at net.core.somaxconn
        // For the request line, headers and body of one request, from its first byte (or from the
        // connection's opening).
        std::chrono::milliseconds requestDeadline{15000};
        // A kept-alive connection with no request started is closed after this.
        std::chrono::milliseconds keepAliveIdle{30000};
        std::chrono::milliseconds writeDeadline{30000};
        size_t maxConnections = 2000;
        size_t maxConnectionsPerAddress = 32;
        size_t maxHeaderBytes = 16 * 1024;
        size_t maxBodyBytes = 8 * 1024 * 1024;  // a longer body is read and dropped; httplib answers 413
        size_t maxRequestsPerConnection = 1000;
        // Peers not bound per address (a proxy in front of the service).
        std::set<std::string> unboundedAddresses;
    };

    explicit BoundedServer(Limits limits);
    ~BoundedServer() override;
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;

    // After bind_to_port / bind_to_any_port and before listen_after_bind: raises the listen backlog
    // and starts the event and worker threads. False when the backlog cannot be set.
    bool startFront();
    // After stop(): closes every connection and joins the threads.
    void stopFront();

    // Open connections, for tests and the service's own checks.
    size_t connectionCount();

private:
    struct Connection;
    struct Job {
        int fd = -1;
        std::string request;  // exactly one request, head and body
        bool closeAfter = false;
        std::string address, localAddress;
        int port = 0, localPort = 0;
    };
    struct Done {
        int fd = -1;
        std::string unsent;
        bool close = false;
    };

    bool process_and_close_socket(socket_t sock) override;

    void eventLoop();
    void workerLoop();
    void wake();
    void adopt(int fd);
    void readable(Connection& c);
    // Answers from the event thread itself (a request it refuses) and closes after sending.
    void refuse(Connection& c, int status, const char* reason);
    // Takes a whole request off the front of the connection's input when there is one.
    bool takeRequest(Connection& c);
    void finished(Done done);
    void flush(Connection& c);
    void arm(Connection& c, bool forWriting);
    void close(int fd);
    void expire(std::chrono::steady_clock::time_point now);

    Limits limits_;
    int epoll_ = -1;
    int wakeFD_ = -1;
    bool frontRunning_ = false;
    std::thread events_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;  // guards what the other threads hand to the event thread, and the jobs
    std::condition_variable jobReady_;
    std::vector<int> accepted_;
    std::vector<Done> done_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    size_t openCount_ = 0;  // read by connectionCount()

    // Owned by the event thread.
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::map<std::string, size_t> perAddress_;
};

}  // namespace ostrel::accountserver
