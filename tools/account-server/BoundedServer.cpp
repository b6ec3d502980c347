/*
 * Serves HTTP with one event thread that owns the connections and a fixed set of workers that run
 * httplib's request processing. Sockets accepted by httplib are queued, adopted by the event
 * thread and read there until a whole request is buffered, so a slow client does not hold a
 * worker. The request then travels as a Job to a worker, and the answer comes back as a Done for
 * the event thread to finish sending. The accepted, job and done queues are shared under mutex_,
 * and an eventfd wakes the event thread when accepted sockets or finished answers wait for it.
 */
#include "BoundedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace ostrel::accountserver {

using Clock = std::chrono::steady_clock;

// State of one client socket, used by the event thread alone. Workers get copies of what they need
// in a Job, so these fields need no lock.
struct BoundedServer::Connection {
    // A connection goes from reading to working to writing, then to idle, or straight back to
    // reading when more input is already buffered. A refusal skips working.
    enum class State { idle, reading, working, writing };
    int fd = -1;
    std::string address, localAddress;
    std::string group;  // what it is counted under
    int port = 0, localPort = 0;
    bool bounded = true;  // counted against its address group
    State state = State::reading;
    // Its meaning follows the state: the whole request must have arrived, the answer must have
    // left, or the next request must have begun. It is not checked while working.
    Clock::time_point deadline;
    std::string input;   // received, not yet a whole request
    std::string output;  // answer still to send
    // A body over the limit is read and dropped; its head waits here until the body is gone.
    std::string headAwaitingDiscard;
    // Body bytes still to be dropped; above zero, incoming data is body and is not parsed as a
    // request.
    size_t discard = 0;
    bool closeAfterWrite = false;
    // Requests handed to workers in the normal way, compared with maxRequestsPerConnection to
    // decide which answer is the last.
    size_t served = 0;
};

namespace {

// One buffered request in, the answer collected in memory so that it leaves in one write.
class BufferStream : public httplib::Stream {
public:
    // Keeps a reference to the request text, so that string must outlive the stream. The
    // descriptor is only reported through socket(); no I/O is done on it here.
    explicit BufferStream(const std::string& in, int fd) : in_(in), fd_(fd) {}
    bool is_readable() const override { return position_ < in_.size(); }
    bool is_writable() const override { return true; }
    // Returns 0 once the buffer is used up, which httplib takes as the end of the input, so a read
    // never waits for the network.
    ssize_t read(char* p, size_t n) override {
        n = std::min(n, in_.size() - position_);
        std::memcpy(p, in_.data() + position_, n);
        position_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* p, size_t n) override {
        out.append(p, n);
        return static_cast<ssize_t>(n);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remoteIP;
        port = remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = localIP;
        port = localPort;
    }
    socket_t socket() const override { return fd_; }

    std::string out;
    std::string remoteIP, localIP;
    int remotePort = 0, localPort = 0;

private:
    const std::string& in_;
    size_t position_ = 0;
    int fd_;
};

// The size check comes first because std::equal with three iterators would run past a shorter b.
// The casts matter because tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result points into the caller's text, so it is valid only while that text stays unchanged.
std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// For a family other than IPv4 and IPv6, ip becomes empty and port keeps the caller's value.
void addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Sends what the socket takes now; false on a broken connection.
bool sendSome(int fd, std::string& data) {
    // Sent bytes are erased, so a true result with data left means the socket is full and the
    // caller must wait for it to become writable. MSG_NOSIGNAL turns a write to a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

}  // namespace

std::string addressGroup(const std::string& address) {
    in6_addr v6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    std::memset(&v6.s6_addr[8], 0, 8);
    char text[INET6_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

BoundedServer::BoundedServer(Limits limits) : limits_(std::move(limits)) {
    // Sockets reach process_and_close_socket on the accepting thread, which hands them on at once.
    struct Inline : httplib::TaskQueue {
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override {}
    };
    new_task_queue = [] { return new Inline; };
    // httplib takes whole seconds here, so a count of 500 would divide down to 0 and is raised to
    // 1. Idle connections are actually closed by expire(), from the exact limit.
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits_.keepAliveIdle.count() / 1000)));
    set_keep_alive_max_count(limits_.maxRequestsPerConnection);
    set_payload_max_length(limits_.maxBodyBytes);
}

BoundedServer::~BoundedServer() { stopFront(); }

// The listening socket must already be bound. Sockets handed over before frontRunning_ is set are
// closed by process_and_close_socket.
bool BoundedServer::startFront() {
    // httplib listens with a backlog of 5; listen() again on the bound socket sets a server's.
    if (::listen(svr_sock_, limits_.listenBacklog) != 0) return false;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFD_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wakeFD_ < 0) return false;
    // The wake descriptor is registered without EPOLLONESHOT, so it keeps reporting until
    // eventLoop reads its counter back to zero.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFD_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFD_, &event);
    frontRunning_ = true;
    events_ = std::thread([this] { eventLoop(); });
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { workerLoop(); });
    return true;
}

// Workers are joined before the event thread and before the descriptors are closed, because a
// worker finishing its request still calls wake() and may still send on its socket. Jobs not yet
// started are dropped, as is any answer still partly unsent. A second call does nothing.
void BoundedServer::stopFront() {
    if (!frontRunning_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    wake();
    events_.join();
    for (auto& [fd, c] : connections_) ::close(fd);
    connections_.clear();
    for (int fd : accepted_) ::close(fd);
    accepted_.clear();
    ::close(epoll_);
    ::close(wakeFD_);
    frontRunning_ = false;
}

// Reads a copy of the count kept under the mutex, because connections_ itself belongs to the event
// thread and cannot be read from here.
size_t BoundedServer::connectionCount() {
    std::lock_guard lock(mutex_);
    return openCount_;
}

// Takes ownership of the socket and only queues it, so the accepting thread can go straight back
// to accepting.
bool BoundedServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !frontRunning_) {
            ::close(sock);
            return false;
        }
        accepted_.push_back(sock);
    }
    wake();
    return true;
}

// Writes add up in the eventfd counter, so several wakes before the event thread runs cost it a
// single read.
void BoundedServer::wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFD_, &one, sizeof one);
}

void BoundedServer::eventLoop() {
    epoll_event events[256];
    Clock::time_point lastSweep = Clock::now();
    for (;;) {
        // The 100 ms timeout lets deadlines be checked when no socket is active. It also bounds
        // the wait of an entry queued just after the swap below, whose wake may be drained in the
        // same pass.
        int n = epoll_wait(epoll_, events, 256, 100);
        std::vector<int> accepted;
        std::vector<Done> done;
        {
            // The queues are swapped out so that the lock is held only briefly and the socket work
            // runs without it. That also matters because adopt() and close() take the same mutex.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            accepted.swap(accepted_);
            done.swap(done_);
        }
        for (int fd : accepted) adopt(fd);
        for (auto& d : done) finished(std::move(d));
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wakeFD_) {
                uint64_t count;
                [[maybe_unused]] ssize_t r = ::read(wakeFD_, &count, sizeof count);
                continue;
            }
            auto it = connections_.find(fd);
            if (it == connections_.end()) continue;
            Connection& c = *it->second;
            // Working connections are skipped: a worker may be sending on that socket.
            if (c.state == Connection::State::writing) flush(c);
            else if (c.state != Connection::State::working) readable(c);
        }
        Clock::time_point now = Clock::now();
        if (now - lastSweep >= std::chrono::milliseconds(100)) {
            lastSweep = now;
            expire(now);
        }
    }
}

// Turns an accepted socket into a tracked Connection. One over a limit is tracked and counted too,
// so that its 503 goes through the usual write path and close() can undo the count evenly.
void BoundedServer::adopt(int fd) {
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        ::close(fd);
        return;
    }
    addressOf(peer, c->address, c->port);
    addressOf(local, c->localAddress, c->localPort);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    c->bounded = !limits_.unboundedAddresses.count(c->address);
    c->group = addressGroup(c->address);
    // Compared before this connection is counted: with a limit of 2 per group, the third one is
    // refused.
    const bool full = connections_.size() >= limits_.maxConnections ||
                      (c->bounded && perAddress_[c->group] >= limits_.maxConnectionsPerAddress);
    if (c->bounded) ++perAddress_[c->group];
    c->deadline = Clock::now() + limits_.requestDeadline;
    Connection& ref = *c;
    connections_[fd] = std::move(c);
    {
        std::lock_guard lock(mutex_);
        openCount_ = connections_.size();
    }
    epoll_event event{};
    // EPOLLONESHOT disarms the socket after one event, so nothing more is reported while a worker
    // has the request, until arm() is called.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    if (full) refuse(ref, 503, "Service Unavailable");
}

void BoundedServer::arm(Connection& c, bool forWriting) {
    epoll_event event{};
    event.events = (forWriting ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
    event.data.fd = c.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
}

// Reads until the socket is empty or a request is complete. Once a request is taken the rest stays
// in the kernel's buffer, and the socket is not armed again until the answer has been dealt with.
void BoundedServer::readable(Connection& c) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return close(c.fd);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return close(c.fd);
        }
        // The request deadline starts at the first byte after an idle spell and is not moved by
        // later bytes, so sending slowly gains no time.
        if (c.state == Connection::State::idle) {
            c.state = Connection::State::reading;
            c.deadline = Clock::now() + limits_.requestDeadline;
        }
        c.input.append(buffer, static_cast<size_t>(n));
        if (takeRequest(c)) return;  // a worker has it, or it was refused
    }
    arm(c, false);
}

// Answers without httplib or a worker, then closes. Buffered input is discarded, since after a
// refusal it is no longer known where the next request would begin.
void BoundedServer::refuse(Connection& c, int status, const char* reason) {
    std::string body = R"({"error":"refused","message":")" + std::string(reason) + "\"}";
    c.output = "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    c.closeAfterWrite = true;
    c.input.clear();
    c.state = Connection::State::writing;
    c.deadline = Clock::now() + limits_.writeDeadline;
    flush(c);
}

// Tries to cut one request off the front of the input. True means that the connection has moved
// on, to a worker or to a refusal, and must not be armed for reading by the caller; false means
// that more bytes are needed.
bool BoundedServer::takeRequest(Connection& c) {
    if (c.discard > 0) {
        // With 10 bytes to drop and 4 received, 6 remain and the call returns false. The job made
        // at the end closes the connection, so anything after the body goes unanswered.
        size_t n = std::min(c.discard, c.input.size());
        c.input.erase(0, n);
        c.discard -= n;
        if (c.discard > 0) return false;
        Job job{c.fd, std::move(c.headAwaitingDiscard), true, c.address, c.localAddress, c.port, c.localPort};
        c.headAwaitingDiscard.clear();
        c.state = Connection::State::working;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        jobReady_.notify_one();
        return true;
    }
    // Blank lines before a request line are allowed and dropped.
    while (c.input.size() >= 2 && c.input.compare(0, 2, "\r\n") == 0) c.input.erase(0, 2);
    size_t headEnd = c.input.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        if (c.input.size() > limits_.maxHeaderBytes) refuse(c, 431, "Request Header Fields Too Large");
        return c.input.size() > limits_.maxHeaderBytes;
    }
    if (headEnd + 4 > limits_.maxHeaderBytes) {
        refuse(c, 431, "Request Header Fields Too Large");
        return true;
    }
    // The head is passed on as it came, less an Expect line: the event thread answers that itself.
    std::string head;
    std::optional<size_t> length;
    bool expectContinue = false, closeRequested = false;
    size_t lineStart = 0;
    bool first = true;
    // headEnd is where the last header line's own line break starts, so adding 2 includes that
    // line and stops before the blank one. With headEnd at 20, the loop ends when lineStart
    // reaches 22.
    while (lineStart < headEnd + 2) {
        size_t lineEnd = c.input.find("\r\n", lineStart);
        std::string_view line(c.input.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (!first) {
            size_t colon = line.find(':');
            std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
            std::string_view value =
                colon == std::string_view::npos ? std::string_view() : trimmedView(line.substr(colon + 1));
            if (equalsIgnoringCase(name, "Content-Length")) {
                size_t v = 0;
                // Fifteen digits fit easily in a 64-bit size_t, so an accepted length has not
                // wrapped around. Signs, spaces inside the value and an empty value are refused.
                bool digits = !value.empty() && value.size() <= 15;
                for (char ch : value) {
                    if (ch < '0' || ch > '9') digits = false;
                    v = v * 10 + static_cast<size_t>(ch - '0');
                }
                // Repeated lengths pass only when they agree: 5 and 5 is accepted, 5 and 6 is
                // answered 400, because the end of the body would be ambiguous.
                if (!digits || (length && *length != v)) {
                    refuse(c, 400, "Bad Request");
                    return true;
                }
                length = v;
            } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
                // Bodies are delimited by Content-Length alone, so a chunked one has no end this
                // parser could find.
                refuse(c, 411, "Length Required");
                return true;
            } else if (equalsIgnoringCase(name, "Expect")) {
                expectContinue = equalsIgnoringCase(value, "100-continue");
                continue;
            } else if (equalsIgnoringCase(name, "Connection")) {
                closeRequested = equalsIgnoringCase(value, "close");
            }
        }
        first = false;
        head.append(line);
        head.append("\r\n");
    }
    head.append("\r\n");
    const size_t headBytes = headEnd + 4;
    const size_t bodyBytes = length.value_or(0);
    // served does not yet include this request: with a maximum of 100, it is 99 when the hundredth
    // arrives, and that answer closes the connection.
    const bool lastOnConnection = closeRequested || c.served + 1 >= limits_.maxRequestsPerConnection;
    if (bodyBytes > limits_.maxBodyBytes) {
        // Read and dropped within the deadline, then httplib answers 413 from the head alone.
        c.headAwaitingDiscard = std::move(head);
        c.discard = bodyBytes;
        c.input.erase(0, headBytes);
        if (expectContinue) {
            c.discard = 0;  // the client waits for a go-ahead that is not coming: answer now
            Job job{c.fd, std::move(c.headAwaitingDiscard), true, c.address, c.localAddress, c.port, c.localPort};
            c.state = Connection::State::working;
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(job));
            }
            jobReady_.notify_one();
            return true;
        }
        // Part of the body may already be buffered. discard is now above zero, so this call takes
        // the branch at the top and goes no deeper.
        return takeRequest(c);
    }
    if (c.input.size() < headBytes + bodyBytes) {
        // Sent only when nothing after the head has come in; a client that has begun its body is
        // no longer waiting for the go-ahead.
        if (expectContinue && c.input.size() == headBytes && c.output.empty()) {
            std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
            sendSome(c.fd, go);
        }
        // The head stays in the input and is parsed again when more data arrives.
        return false;
    }
    // The request and addresses are copied into the job so that the worker never touches the
    // Connection.
    Job job{
        c.fd,       head + c.input.substr(headBytes, bodyBytes), lastOnConnection, c.address, c.localAddress, c.port,
        c.localPort};
    // Bytes beyond this request stay buffered, and flush() takes them up after the answer, which
    // keeps answers in request order.
    c.input.erase(0, headBytes + bodyBytes);
    c.state = Connection::State::working;
    ++c.served;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    jobReady_.notify_one();
    return true;
}

// Runs one request at a time through httplib against memory buffers. stopping_ is tested before
// the queue, so a stop wins over waiting jobs.
void BoundedServer::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        BufferStream stream(job.request, job.fd);
        stream.remoteIP = job.address;
        stream.remotePort = job.port;
        stream.localIP = job.localAddress;
        stream.localPort = job.localPort;
        bool closed = false;
        bool answered = process_request(stream, job.closeAfter, closed, nullptr);
        Done done{job.fd, std::move(stream.out), job.closeAfter || closed || !answered};
        // The worker tries to send first, which often spares the event thread the work. It is the
        // only writer at this point, because the socket is disarmed and expire() skips working
        // connections, so the descriptor cannot be closed and reused under it.
        if (!sendSome(job.fd, done.unsent)) {
            // With nothing left to send and close set, flush() goes straight to closing.
            done.unsent.clear();
            done.close = true;
        }
        {
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(done));
        }
        wake();
    }
}

// Takes over the unsent rest of an answer. The write deadline starts here, so time spent in the
// worker does not count against it.
void BoundedServer::finished(Done done) {
    auto it = connections_.find(done.fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    c.output = std::move(done.unsent);
    c.closeAfterWrite = done.close;
    c.state = Connection::State::writing;
    c.deadline = Clock::now() + limits_.writeDeadline;
    flush(c);
}

// Moves a connection on from writing: it closes on error, waits for writability while bytes
// remain, closes after a last answer, or returns to reading or idle.
void BoundedServer::flush(Connection& c) {
    if (!sendSome(c.fd, c.output)) return close(c.fd);
    if (!c.output.empty()) return arm(c, true);
    if (c.closeAfterWrite) {
        // Half-close first so that the answer is not lost to a reset over unread input.
        ::shutdown(c.fd, SHUT_WR);
        return close(c.fd);
    }
    // A request that came in behind this one goes on at once; otherwise the connection idles.
    if (!c.input.empty()) {
        c.state = Connection::State::reading;
        c.deadline = Clock::now() + limits_.requestDeadline;
        if (takeRequest(c)) return;
    } else {
        c.state = Connection::State::idle;
        c.deadline = Clock::now() + limits_.keepAliveIdle;
    }
    arm(c, false);
}

// Destroys the Connection, so a reference to it is dangling afterwards. The group's entry is
// erased at zero, which keeps perAddress_ from growing with every address ever seen.
void BoundedServer::close(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    if (it->second->bounded) {
        auto count = perAddress_.find(it->second->group);
        if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections_.erase(it);
    std::lock_guard lock(mutex_);
    openCount_ = connections_.size();
}

void BoundedServer::expire(Clock::time_point now) {
    // Late descriptors are gathered first because refuse() and close() can erase from
    // connections_, which would invalidate the iterator of a running loop.
    std::vector<int> late;
    for (auto& [fd, c] : connections_)
        if (c->state != Connection::State::working && now >= c->deadline) late.push_back(fd);
    for (int fd : late) {
        Connection& c = *connections_.at(fd);
        // A request cut off by its deadline is told so; the answer then has a write deadline of its own.
        if (c.state == Connection::State::reading && !c.input.empty()) refuse(c, 408, "Request Timeout");
        else close(fd);
    }
}

}  // namespace ostrel::accountserver
