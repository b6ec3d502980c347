// The https upgrade against a real web view: a public-looking host served on 127.0.0.1 through a
// local proxy, its https side with a certificate made for the test.
#include "core/common/URLPolicy.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// One name used in three places: the certificate's CN, the page the test opens and the target of
// the https side's redirect. LocalProxy picks a server by the form of the request and never
// resolves the name, so it needs no DNS entry.
constexpr const char* kHost = "upgrade-loop.example";

// A self-signed certificate and its key as PEM files in dir.
bool makeCertificate(const fs::path& dir) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The offsets are seconds from now: the certificate is valid from an hour ago until an hour
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // The name belongs to the certificate and must not be freed here. Setting it as the issuer too
    // makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes after every field is set, because the signature covers them. X509_sign returns
    // the signature's size, or 0 on failure.
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
    FILE* c = std::fopen((dir / "cert.pem").c_str(), "w");
    FILE* k = std::fopen((dir / "key.pem").c_str(), "w");
    // Nothing is written unless signing and both opens succeeded. The key is stored without a
    // cipher, so the server can load it with no passphrase.
    ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts on that
// port.
int connectLocal(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take fewer bytes than offered: if 10000 of 16384 go out first, the next round offers
// the remaining 6384. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
// that would end the test program.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies bytes both ways until either side closes.
void pump(int a, int b) {
    char buf[16384];
    for (;;) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // Ten seconds without traffic in either direction, or a poll error, also ends the copying.
        if (::poll(fds, 2, 10000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors go on to recv too, whose 0 or -1 then ends the loop.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) return;
        }
    }
}

// An HTTP proxy on 127.0.0.1 that sends every request for any host to one of two local servers:
// CONNECT tunnels to the https one, plain requests go to the http one in origin form.
class LocalProxy {
public:
    LocalProxy(int httpPort, int httpsPort) : httpPort_(httpPort), httpsPort_(httpsPort) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 16);
        // The address was bound with port 0, so the system chose a free port; getsockname reads
        // back which one.
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, when the socket already listens and port_ is set.
        thread_ = std::thread([this] { run(); });
    }
    ~LocalProxy() {
        // The order matters: the shutdown wakes the blocked accept4, and the join then guarantees
        // that run() adds no more workers while they are being joined. A worker may take until
        // pump's idle timeout to finish.
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
        for (auto& t : workers_) t.join();
    }
    int port() const { return port_; }

private:
    void run() {
        while (!stopping_) {
            int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            workers_.emplace_back([this, conn] { serve(conn); });
        }
    }
    void serve(int client) {
        std::string head;
        // Reading one byte at a time stops exactly after the blank line, so whatever follows, such
        // as the first TLS bytes, stays in the socket for pump.
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
        int upstream = -1;
        if (head.rfind("CONNECT ", 0) == 0) {
            upstream = connectLocal(httpsPort_);
            // The CONNECT head is answered here and not forwarded; the client starts TLS only
            // after this reply.
            if (upstream >= 0) sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        } else if (auto scheme = head.find("http://"); scheme != std::string::npos) {
            // "GET http://host/path HTTP/1.1" becomes "GET /path HTTP/1.1".
            auto path = head.find('/', scheme + 7);
            head.erase(scheme, path - scheme);
            upstream = connectLocal(httpPort_);
            if (upstream >= 0) sendAll(upstream, head);
        }
        // With an unknown request form or a failed connect, upstream is still -1 and the client is
        // simply closed.
        if (upstream >= 0) {
            pump(client, upstream);
            ::close(upstream);
        }
        ::close(client);
    }

    int httpPort_, httpsPort_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// The handlers run on the servers' threads while the test reads the counts on its own, so both
// sides take the mutex.
struct Counter {
    std::mutex mutex;
    int https = 0, http = 0;
};

}  // namespace

TEST(SecureUpgrade, AHostThatRedirectsTheUpgradeBackToHttpLoadsOverHttpOnce) {
    ASSERT_FALSE(URLPolicy::isLocalOrIPHost(kHost));
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ostrel-tls-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    ASSERT_TRUE(makeCertificate(dir));
    Counter counts;

    // The https side sends every upgraded request straight back to http.
    httplib::SSLServer https((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    https.set_keep_alive_max_count(1);
    https.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(counts.mutex);
        ++counts.https;
        res.set_redirect(std::string("http://") + kHost + "/page");
    });
    httplib::Server http;
    // One request per connection keeps the proxy correct: serve() rewrites only the first head it
    // reads, and pump would pass a second one on unchanged.
    http.set_keep_alive_max_count(1);
    http.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(counts.mutex);
        ++counts.http;
        res.set_content("<!doctype html><title>Plain</title>", "text/html");
    });
    int httpsPort = https.bind_to_any_port("127.0.0.1");
    int httpPort = http.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), so each server has its own thread. From here on the
    // checks are EXPECTs, which do not return, so the joins below are reached.
    std::thread httpsThread([&] { https.listen_after_bind(); });
    std::thread httpThread([&] { http.listen_after_bind(); });
    {
        // The nested scopes end the session first, then the proxy, and only then are the servers
        // stopped.
        LocalProxy proxy(httpPort, httpsPort);
        {
            LiveSession live;
            live.settings->alwaysUseSecureConnections = true;
            WebKitNetworkSession* network = live.factory->persistentNetworkSession();
            std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
            WebKitNetworkProxySettings* proxySettings = webkit_network_proxy_settings_new(proxyURL.c_str(), nullptr);
            webkit_network_session_set_proxy_settings(network, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxySettings);
            webkit_network_proxy_settings_free(proxySettings);
            // The certificate is self-signed; without this the handshake would be refused and the
            // redirect never seen.
            webkit_network_session_set_tls_errors_policy(network, WEBKIT_TLS_ERRORS_POLICY_IGNORE);

            live.session->navigate(std::string("http://") + kHost + "/page");
            EXPECT_TRUE(live.waitForTitle("Plain"));
            // Give a loop the time it would need to show itself.
            runUntil([] { return false; }, 1.0);
            EXPECT_EQ(live.active().url, std::string("http://") + kHost + "/page");
            std::lock_guard lock(counts.mutex);
            // One https request is the upgrade, one http request is the load after the redirect. A
            // loop would upgrade again and raise the https count.
            EXPECT_EQ(counts.https, 1);
            EXPECT_EQ(counts.http, 1);
        }
    }
    https.stop();
    http.stop();
    httpsThread.join();
    httpThread.join();
    fs::remove_all(dir);
}
