/*
 * Serves accounts over HTTP: registration, sign-in, bearer-token sessions, profile pictures, sync
 * of bookmarks and settings, and a wallpaper list. The constructor prepares limits, allowed hosts,
 * wallpapers and routes before bind() opens the port; start() then listens on its own thread,
 * while run() listens on the caller's. An API request passes the host check, then its route's
 * counter and injected failures, then a handler that works through AccountStorage. Password
 * hashing takes counted slots, and sign-in and registration attempts go through throttle_.
 * hashMutex_ guards the slot counters and hooksMutex_ the test-hook data.
 */
#include "AccountServer.h"

#include <argon2.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::accountserver {

using nlohmann::json;

namespace {

constexpr size_t kMaxPasswordBytes = 1024;  // bounds the hashing work one request can ask for

void sendJSON(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // dump() throws on a string that is not valid UTF-8; inside a handler that ends in the
    // exception handler's 500.
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    sendJSON(res, status, {{"error", code}, {"message", message}});
}

// High half first: the byte 0xAF becomes "af". The bytes must be unsigned, since shifting a
// negative char would index in front of the table.
std::string hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Session tokens reach storage only in this form: openSession stores the digest, and
// authenticatedUser hashes the token it receives before looking it up. The buffer fits OpenSSL's
// largest digest; length comes back as 32 here, which gives 64 hex characters.
std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

std::string randomBytes(size_t n) {
    std::string bytes(n, '\0');
    // A failing generator ends the process, because the buffer would still be zeros and a token,
    // salt or user ID made from it could be guessed.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) std::abort();
    return bytes;
}

std::string trimmed(const std::string& s) {
    // The set is written out so that the result does not depend on the C locale, as isspace would.
    // For text of nothing but whitespace b meets e and the result is empty.
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Changes only A to Z. Bytes of multi-byte UTF-8 characters are outside that range, so accented
// letters pass through whole and keep their case.
std::string lowercasedASCII(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Characters, not bytes (the strings are valid UTF-8 once parsed).
size_t characterCount(const std::string& s) {
    // UTF-8 continuation bytes look like 10xxxxxx, so leaving them out counts one per code point:
    // "é" is the two bytes C3 A9 and counts as 1.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A parsed JSON object body, or none when the body is not one.
std::optional<json> objectBody(const httplib::Request& req) {
    // The false makes a parse failure come back as a discarded value instead of an exception.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

// A missing key and a value of another type both give none, so callers treat {"email": 5} like a
// body without an email.
std::optional<std::string> stringField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Something before one "@", and a domain of at least two non-empty dot-separated labels.
bool validEmail(const std::string& email) {
    if (email.empty() || characterCount(email) > 254) return false;
    size_t at = email.find('@');
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
    std::string domain = email.substr(at + 1);
    if (domain.find('.') == std::string::npos) return false;
    size_t start = 0;
    // Takes the domain one label at a time. "b..c" yields an empty label and is refused. So is
    // "b.c.": after the last dot start equals the length, where substr gives an empty string
    // instead of throwing.
    for (;;) {
        size_t dot = domain.find('.', start);
        std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty()) return false;
        for (char c : label)
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// The JSON endpoints take only JSON: a web page's form can send text/plain or a form encoding
// anywhere without asking, but not application/json.
bool hasJSONBody(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    // Parameters are cut off before comparing, so "Application/JSON; charset=utf-8" passes.
    // Without a semicolon find gives npos and substr keeps the whole value.
    type = lowercasedASCII(trimmed(type.substr(0, type.find(';'))));
    return type == "application/json";
}

void sendRetryLater(httplib::Response& res, int status, int64_t waitMs, const std::string& code) {
    // Rounds up to whole seconds, and to 1 at least: 1200 ms gives (1200 + 999) / 1000 = 2.
    // Rounding down would send a client back before its wait is over.
    res.set_header("Retry-After", std::to_string(std::max<int64_t>(1, (waitMs + 999) / 1000)));
    sendError(res, status, code, "too many attempts; try again later");
}

bool isLoopbackAddress(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

// The Host header's name, without its port, lower-cased.
std::string hostName(const std::string& host) {
    std::string h = lowercasedASCII(trimmed(host));
    // An IPv6 literal has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]", the form the default host list uses. If the bracket is never closed the whole text
    // is kept.
    if (!h.empty() && h[0] == '[') return h.substr(0, h.find(']') == std::string::npos ? h.size() : h.find(']') + 1);
    return h.substr(0, h.find(':'));
}

// A missing file, one over maxBytes and an empty one all give an empty string. Callers rely on
// that: loadWallpapers then fails to parse it and skips the entry, and handleWallpaperImage
// answers 404.
std::string readFile(const std::filesystem::path& path, size_t maxBytes) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > maxBytes) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

json userJSON(const StoredUser& user) {
    json avatarURL = nullptr;
    // Version 0 means no picture and leaves avatarUrl null. The version is part of the URL, so a
    // new version has a new address and a cached older picture is not shown for it.
    if (user.avatarVersion > 0)
        avatarURL = "/api/user/avatar/" + user.id + ".jpg?v=" + std::to_string(user.avatarVersion);
    return {{"id", user.id}, {"email", user.email}, {"displayName", user.displayName}, {"avatarUrl", avatarURL}};
}

}  // namespace

AccountServer::AccountServer(std::unique_ptr<AccountStorage> storage) : AccountServer(std::move(storage), Options{}) {}

namespace {

BoundedServer::Limits limitsFor(const AccountServer::Options& options) {
    BoundedServer::Limits limits = options.connections;
    // This limit holds for the whole server, so it has to fit a push; handleAvatarUpload checks
    // its own smaller limit.
    limits.maxBodyBytes = AccountServer::kMaxPushBytes;
    // Connections of many clients arrive from the proxy's one address, so a bound per address
    // would hit them all together.
    if (!options.trustedProxy.empty()) limits.unboundedAddresses.insert(options.trustedProxy);
    return limits;
}

}  // namespace

// Members are initialised in the order of their declaration, and http_ and throttle_ read
// options_, so options_ must stay declared ahead of both. The parameter has been moved from by
// then, which is why the body reads options_ too.
AccountServer::AccountServer(std::unique_ptr<AccountStorage> storage, Options options)
    : storage_(std::move(storage)),
      options_(std::move(options)),
      http_(std::make_unique<BoundedServer>(limitsFor(options_))),
      throttle_(options_.throttle) {
    // Without a setting, half the hardware threads are used but at least 2: eight threads give 4.
    // hardware_concurrency() may return 0 when it does not know, and that also gives 2.
    hashLimit_ = options_.maxConcurrentHashes > 0
                     ? options_.maxConcurrentHashes
                     : std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));
    allowedHosts_ = options_.allowedHosts;
    // Entries go through the same hostName as the Host header of a request, so one written with
    // capitals or a port still matches. An empty list gets the loopback names below if the server
    // binds to loopback; otherwise it stays empty, which turns the host check off.
    for (auto& h : allowedHosts_) h = hostName(h);
    if (allowedHosts_.empty() && isLoopbackAddress(options_.bindAddress))
        allowedHosts_ = {"127.0.0.1", "localhost", "[::1]"};
    // Made at the same cost as real password hashes, so that checking against it in handleLogin
    // takes as long. hashPassword reads options_, which is set by now.
    dummyHash_ = hashPassword(randomBytes(16));
    // wallpapers_ is filled once, before the server listens, and not changed later; that is why
    // the handlers read it without a lock.
    loadWallpapers();
    installRoutes();
}

AccountServer::~AccountServer() { stop(); }

std::string AccountServer::baseURL() const {
    std::string host =
        options_.bindAddress.find(':') != std::string::npos ? "[" + options_.bindAddress + "]" : options_.bindAddress;
    return "http://" + host + ":" + std::to_string(port_.load());
}

bool AccountServer::bind() {
    if (options_.bindAddress.find(':') != std::string::npos) http_->set_address_family(AF_INET6);
    // Port 0 asks the system for a free port. A failed bind to a fixed port is turned into -1, so
    // the one test below covers both ways, and port_ is stored only once the front has started
    // too.
    int port = options_.port == 0 ? http_->bind_to_any_port(options_.bindAddress)
                                  : (http_->bind_to_port(options_.bindAddress, options_.port) ? options_.port : -1);
    if (port <= 0 || !http_->startFront()) return false;
    port_ = port;
    return true;
}

bool AccountServer::start() {
    if (!bind()) return false;
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // stop() only reaches a listener that runs, so start() returns once it does.
    for (int i = 0; i < 2000 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Blocks until the listener ends. If bind() fails, the && skips listening, and stopFront() still
// runs.
bool AccountServer::run() {
    bool ok = bind() && http_->listen_after_bind();
    http_->stopFront();
    return ok;
}

// The order matters: stopping http_ makes listen_after_bind() return, without which join() would
// wait forever, and the front is closed last. Calling this twice works, as the destructor does
// after an explicit stop(): the thread is no longer joinable then.
void AccountServer::stop() {
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    if (http_) http_->stopFront();
}

AccountServer::HashStats AccountServer::hashStats() {
    std::lock_guard lock(hashMutex_);
    return hashStats_;
}

// Takes a slot or waits for one in a bounded queue. With a limit of 4, four hashes run, up to
// eight callers wait, and the next one gets false, which the handlers turn into a 503. A true must
// be matched by one releaseHashSlot(), or the slot is lost for good.
bool AccountServer::acquireHashSlot() {
    std::unique_lock lock(hashMutex_);
    if (hashesRunning_ >= hashLimit_) {
        if (hashesWaiting_ >= 2 * hashLimit_) return false;
        ++hashesWaiting_;
        // The condition is tested again under the lock after each wake-up, because a wake-up can
        // be spurious or a newcomer may have taken the freed slot first.
        hashFree_.wait(lock, [&] { return hashesRunning_ < hashLimit_; });
        --hashesWaiting_;
    }
    ++hashesRunning_;
    ++hashStats_.started;
    hashStats_.peakRunning = std::max(hashStats_.peakRunning, hashesRunning_);
    return true;
}

// The inner scope gives up the lock before notifying, so the woken thread does not run straight
// into a held mutex. One freed slot can serve one waiter, hence notify_one.
void AccountServer::releaseHashSlot() {
    {
        std::lock_guard lock(hashMutex_);
        --hashesRunning_;
    }
    hashFree_.notify_one();
}

// Gives the address the throttle counts by. The forwarding header is read only when the connection
// itself comes from the trusted proxy, since other clients could write what they like into it. Of
// "a, b" the last entry, b, is taken: a proxy appends the address it saw, while earlier entries
// arrived with the request. An absent header or an empty last entry falls back to the connection's
// own address.
std::string AccountServer::clientAddress(const httplib::Request& req) const {
    if (options_.trustedProxy.empty() || req.remote_addr != options_.trustedProxy) return addressGroup(req.remote_addr);
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    if (forwarded.empty()) return addressGroup(req.remote_addr);
    size_t comma = forwarded.rfind(',');
    std::string last = trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
    return addressGroup(last.empty() ? req.remote_addr : last);
}

void AccountServer::loadWallpapers() {
    namespace fs = std::filesystem;
    if (options_.wallpaperFolder.empty()) return;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(options_.wallpaperFolder, error)) {
        const fs::path& path = file.path();
        if (path.extension() != ".json") continue;
        // An unreadable or oversized file comes back as empty text, which parses to a discarded
        // value; that is not an object, so the entry is skipped.
        json meta = json::parse(readFile(path, 64 * 1024), nullptr, false);
        if (!meta.is_object()) continue;
        auto date = stringField(meta, "date");
        auto title = stringField(meta, "title");
        auto credit = stringField(meta, "copyright");
        // The image route accepts exactly eight digits and finds the wallpaper by them, so an
        // entry with any other date could be listed but never fetched.
        if (!date || date->size() != 8 ||
            !std::all_of(date->begin(), date->end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        fs::path image = fs::path(path).replace_extension(".jpg");
        fs::path thumbnail = path.parent_path() / (path.stem().string() + "_thumb.jpg");
        if (!fs::is_regular_file(image, error)) continue;
        // Without a thumbnail file the full image stands in, so the thumbnail URL in the list
        // still works.
        if (!fs::is_regular_file(thumbnail, error)) thumbnail = image;
        // The date is the lookup key and must be unique. The first file met wins, and directory
        // order is unspecified.
        if (std::any_of(wallpapers_.begin(), wallpapers_.end(), [&](const Wallpaper& w) { return w.date == *date; }))
            continue;
        wallpapers_.push_back({*date, title.value_or(""), credit.value_or(""),
                               stringField(meta, "copyrightLink").value_or(""), image.string(), thumbnail.string()});
    }
    // Digit strings of equal length sort as text just as they do as numbers, so the highest date
    // comes first and handleWallpapers can stop once it has enough.
    std::sort(wallpapers_.begin(), wallpapers_.end(),
              [](const Wallpaper& a, const Wallpaper& b) { return a.date > b.date; });
}

// Argon2id with 19 MiB and two passes, or a token cost for tests. The encoded result carries the
// costs and the salt, so verifyPassword needs nothing else, and stored hashes still verify after
// these numbers change. The fresh salt gives equal passwords different hashes. Request handlers
// must hold a hash slot around this call, which bounds the memory in use.
std::string AccountServer::hashPassword(const std::string& password) {
    const bool fast = options_.hashCost == HashCost::testOnlyFast;
    const uint32_t passes = fast ? 1 : 2;
    const uint32_t memoryKiB = fast ? 8 : 19 * 1024;
    const std::string salt = randomBytes(16);
    char encoded[256];
    int rc = argon2id_hash_encoded(passes, memoryKiB, 1, password.data(), password.size(), salt.data(), salt.size(), 32,
                                   encoded, sizeof encoded);
    if (rc != ARGON2_OK) std::abort();
    return encoded;
}

bool AccountServer::verifyPassword(const std::string& encoded, const std::string& password) {
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

// Milliseconds, as the throttle takes them; session times are in seconds, so those callers divide
// by 1000.
int64_t AccountServer::nowMs() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string AccountServer::openSession(const std::string& userID) {
    const int64_t now = nowMs() / 1000;
    std::string token = newToken();
    // Storage gets the digest, while the token itself goes back to the client in the reply.
    storage_->addSession(sha256Hex(token), userID, now, options_.maxSessionsPerUser);
    // Sessions nobody uses again are swept out now and then, on a sign-in rather than on a timer.
    int64_t last = lastIdleSweep_.load();
    // Sweeps at most once an hour: after one at second 10000, a sign-in at 13599 skips it and one
    // at 13600 runs it. The exchange succeeds for only one of several threads that arrive
    // together, so they do not all sweep.
    if (now - last >= 3600 && lastIdleSweep_.compare_exchange_strong(last, now))
        storage_->removeIdleSessions(now - options_.sessionIdleSeconds);
    return token;
}

std::string AccountServer::newToken() {
    std::string raw = randomBytes(32);
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string AccountServer::newUserID() {
    std::string b = randomBytes(16);
    // Marks the bytes as a random (version 4) UUID: the high half of byte 6 becomes 4, and the top
    // two bits of byte 8 become 10, so 0x3F turns into 0xBF.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    std::string h = hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    // IDs are written with capitals. handleAvatarGet raises the letters of a requested ID to
    // match, so the two must change together.
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

void AccountServer::count(const std::string& endpoint, const httplib::Request& req) {
    std::lock_guard lock(hooksMutex_);
    ++requestCounts_[endpoint];
    // Once a request with the header has been seen the entry stays true; later requests without it
    // do not clear it.
    authorizationSeen_[endpoint] = authorizationSeen_[endpoint] || req.has_header("Authorization");
}

// Returns true when it has already answered, and the route then skips its handler. With times at
// 2, two requests fail and the third goes through, while a delay has no count and stays until it
// is changed or reset.
bool AccountServer::injected(const std::string& endpoint, httplib::Response& res) {
    int delayMs = 0;
    int status = 0;
    {
        std::lock_guard lock(hooksMutex_);
        auto it = injections_.find(endpoint);
        if (it == injections_.end()) return false;
        delayMs = it->second.delayMs;
        if (it->second.times > 0) {
            --it->second.times;
            status = it->second.status;
        }
    }
    // The sleep comes after the lock is released; otherwise one delayed request would hold up
    // every other one at count().
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (status == 0) return false;
    sendError(res, status, "injected", "injected failure");
    return true;
}

std::optional<StoredUser> AccountServer::authenticatedUser(const httplib::Request& req, std::string* tokenDigest) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The <= also refuses a bare "Bearer " with no token after it.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string digest = sha256Hex(header.substr(prefix.size()));
    const int64_t now = nowMs() / 1000;
    // The third argument is the oldest last use that still counts, so the idle limit is applied at
    // lookup and does not wait for the sweep in openSession.
    auto userID = storage_->useSession(digest, now, now - options_.sessionIdleSeconds);
    if (!userID) return std::nullopt;
    // Set as soon as the session is known, so that handleLogout can remove this one session. The
    // user lookup below can still come back empty.
    if (tokenDigest) *tokenDigest = digest;
    return storage_->userByID(*userID);
}

void AccountServer::installRoutes() {
    auto& s = *http_;
    // Only the names the service is meant to be reached by: a page whose own name was made to point
    // at a loopback service cannot talk to it as if it were its own origin.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Unhandled lets httplib go on to the routes, while Handled ends the request with the
        // answer already set.
        if (allowedHosts_.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string host = hostName(req.get_header_value("Host"));
        if (std::find(allowedHosts_.begin(), allowedHosts_.end(), host) != allowedHosts_.end())
            return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, 421, "misdirected", "this service does not answer to that host name");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Answers httplib makes by itself (413 for a long body, 404 for an unknown path) get the JSON shape too.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib also calls this for error answers the handlers made. Those have a body and must
        // be left alone, or a 409 would lose its code and revision.
        if (!res.body.empty()) return;
        std::string code = res.status == 413 ? "too_large" : res.status == 404 ? "not_found" : "error";
        sendError(res, res.status, code, "request refused");
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "internal", "internal error");
    });

    // Wraps a handler so that counting and injected failures come first. The endpoint name is the
    // key that the "fail" and "delay" hooks use. The inner lambda copies its captures, because
    // route's parameters are gone by the time a request arrives.
    auto route = [this](const char* endpoint,
                        void (AccountServer::*handler)(const httplib::Request&, httplib::Response&)) {
        return [this, endpoint, handler](const httplib::Request& req, httplib::Response& res) {
            count(endpoint, req);
            if (injected(endpoint, res)) return;
            (this->*handler)(req, res);
        };
    };
    s.Post("/api/auth/register", route("register", &AccountServer::handleRegister));
    s.Post("/api/auth/login", route("login", &AccountServer::handleLogin));
    s.Get("/api/auth/me", route("me", &AccountServer::handleMe));
    s.Post("/api/auth/logout", route("logout", &AccountServer::handleLogout));
    s.Post("/api/user/avatar", route("avatar", &AccountServer::handleAvatarUpload));
    s.Get(R"(/api/user/avatar/([0-9A-Fa-f-]{1,64})\.jpg)", route("avatar-image", &AccountServer::handleAvatarGet));
    s.Get("/api/sync/pull", route("pull", &AccountServer::handlePull));
    s.Post("/api/sync/push", route("push", &AccountServer::handlePush));
    s.Get("/api/wallpapers/bing", route("wallpapers", &AccountServer::handleWallpapers));
    s.Get(R"(/api/wallpapers/img/(\d{8})(_thumb)?\.jpg)",
          route("wallpaper-image", &AccountServer::handleWallpaperImage));
    // Hooks go around the wrapper, so they are not counted and cannot be made to fail by an
    // injection.
    auto hook = [this](const httplib::Request& req, httplib::Response& res) { handleTestHook(req, res); };
    s.Post(R"(/__test/([a-z-]+))", hook);
    s.Get(R"(/__test/([a-z-]+))", hook);
}

void AccountServer::handleRegister(const httplib::Request& req, httplib::Response& res) {
    if (!hasJSONBody(req)) return sendError(res, 415, "unsupported_media_type", "application/json is required");
    auto body = objectBody(req);
    auto email = body ? stringField(*body, "email") : std::nullopt;
    auto password = body ? stringField(*body, "password") : std::nullopt;
    auto name = body ? stringField(*body, "displayName") : std::nullopt;
    if (!email || !password || !name)
        return sendError(res, 400, "invalid_input", "email, password and displayName are required");
    // Storage is asked only for this trimmed, lower-cased form, so spellings that differ in ASCII
    // case are one account. The password is used exactly as sent.
    std::string key = lowercasedASCII(trimmed(*email));
    std::string displayName = trimmed(*name);
    size_t nameLength = characterCount(displayName);
    // A server database's text holds no NUL character, so no storage is asked to keep one.
    if (!validEmail(key) || key.find('\0') != std::string::npos || displayName.find('\0') != std::string::npos ||
        characterCount(*password) < 8 || password->size() > kMaxPasswordBytes || nameLength < 1 || nameLength > 32) {
        return sendError(res, 400, "invalid_input", "invalid email, password or display name");
    }
    const std::string address = clientAddress(req);
    if (int64_t wait = throttle_.admitRegistration(address, nowMs()))
        return sendRetryLater(res, 429, wait, "too_many_attempts");
    // Closes the admitted registration on each way out from here, early returns and exceptions
    // included. It must stand after the admission test, since a refused attempt has nothing to
    // finish, and after address, which it refers to.
    struct Finish {
        AccountServer& server;
        const std::string& address;
        ~Finish() { server.throttle_.finishRegistration(address, server.nowMs()); }
    } finish{*this, address};
    // Spares the hash for an email already taken. It does not settle the matter: two requests for
    // one email can both pass here, and then createUser decides.
    if (storage_->userByEmail(key)) return sendError(res, 409, "email_taken", "email already registered");
    if (!acquireHashSlot()) return sendRetryLater(res, 503, 1000, "busy");
    std::string hash = hashPassword(*password);
    releaseHashSlot();
    StoredUser user{newUserID(), key, displayName, hash, 0};
    if (!storage_->createUser(user)) return sendError(res, 409, "email_taken", "email already registered");
    std::string token = openSession(user.id);
    sendJSON(res, 200, {{"token", token}, {"user", userJSON(user)}});
}

void AccountServer::handleLogin(const httplib::Request& req, httplib::Response& res) {
    if (!hasJSONBody(req)) return sendError(res, 415, "unsupported_media_type", "application/json is required");
    auto body = objectBody(req);
    auto email = body ? stringField(*body, "email") : std::nullopt;
    auto password = body ? stringField(*body, "password") : std::nullopt;
    if (!email || !password || password->size() > kMaxPasswordBytes)
        return sendError(res, 400, "invalid_input", "email and password are required");
    const std::string key = lowercasedASCII(trimmed(*email));
    const std::string address = clientAddress(req);
    // Unknown emails are throttled like known ones, so the answers do not tell them apart either.
    if (int64_t wait = throttle_.admitSignIn(key, address, nowMs()))
        return sendRetryLater(res, 429, wait, "too_many_attempts");
    if (!acquireHashSlot()) {
        // An admitted sign-in is closed either here or by finishSignIn below. No password was
        // checked on this path, so there is no result to report.
        throttle_.abandonSignIn(key, address, nowMs());
        return sendRetryLater(res, 503, 1000, "busy");
    }
    // A key with a NUL is not handed to storage and goes on as an unknown email. In the next
    // statement verifyPassword must stay to the left of the &&, or a missing user would skip the
    // hash.
    auto user = key.find('\0') == std::string::npos ? storage_->userByEmail(key) : std::nullopt;
    // An unknown email costs one hash too, so the answer time does not tell which part was wrong.
    bool ok = verifyPassword(user ? user->passwordHash : dummyHash_, *password) && user;
    releaseHashSlot();
    throttle_.finishSignIn(key, address, ok, nowMs());
    if (!ok) return sendError(res, 401, "invalid_credentials", "wrong email or password");
    std::string token = openSession(user->id);
    sendJSON(res, 200, {{"token", token}, {"user", userJSON(*user)}});
}

void AccountServer::handleMe(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticatedUser(req);
    if (!user) return sendError(res, 401, "invalid_token", "unknown session");
    sendJSON(res, 200, {{"user", userJSON(*user)}});
}

void AccountServer::handleLogout(const httplib::Request& req, httplib::Response& res) {
    std::string digest;
    if (!authenticatedUser(req, &digest)) return sendError(res, 401, "invalid_token", "unknown session");
    // Ends only the session of this token; the user's other sessions go on.
    storage_->removeSession(digest);
    sendJSON(res, 200, {{"ok", true}});
}

void AccountServer::handleAvatarUpload(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticatedUser(req);
    if (!user) return sendError(res, 401, "invalid_token", "unknown session");
    if (req.body.size() > kMaxAvatarBytes) return sendError(res, 413, "too_large", "picture over 2 MiB");
    std::string type = req.get_header_value("Content-Type");
    type = lowercasedASCII(trimmed(type.substr(0, type.find(';'))));
    // A JPEG begins with the bytes FF D8 FF. The size test comes first so that a short body is not
    // indexed, and the casts are needed because a signed char holding FF is -1 and never equals
    // 0xFF.
    if (type != "image/jpeg" || req.body.size() < 3 || static_cast<unsigned char>(req.body[0]) != 0xFF ||
        static_cast<unsigned char>(req.body[1]) != 0xD8 || static_cast<unsigned char>(req.body[2]) != 0xFF) {
        return sendError(res, 400, "invalid_image", "a JPEG picture is required");
    }
    auto version = storage_->setAvatar(user->id, req.body);
    // The account can disappear between the token check and this write, which is then answered
    // like an unknown session.
    if (!version) return sendError(res, 401, "invalid_token", "unknown session");
    // The user was read before the write; without this the reply would carry the old picture's
    // URL.
    user->avatarVersion = *version;
    sendJSON(res, 200, {{"user", userJSON(*user)}});
}

void AccountServer::handleAvatarGet(const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    for (char& c : id)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    auto jpeg = storage_->avatar(id);
    if (!jpeg) return sendError(res, 404, "not_found", "no picture");
    res.set_content(*jpeg, "image/jpeg");
}

void AccountServer::handlePull(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticatedUser(req);
    if (!user) return sendError(res, 401, "invalid_token", "unknown session");
    // A part that was never stored is sent as a bare null, so a new account's reply has the same
    // three keys.
    SyncState state = storage_->syncState(user->id);
    // The stored texts are the service's own serialisation of checked objects, so they are sent as
    // they are instead of being parsed and written again.
    std::string body = "{\"bookmarks\":" + state.bookmarks.value_or("null") +
                       ",\"settings\":" + state.settings.value_or("null") +
                       ",\"revision\":" + std::to_string(state.revision) + "}";
    res.status = 200;
    res.set_content(body, "application/json; charset=utf-8");
}

void AccountServer::handlePush(const httplib::Request& req, httplib::Response& res) {
    auto user = authenticatedUser(req);
    if (!user) return sendError(res, 401, "invalid_token", "unknown session");
    if (req.body.size() > kMaxPushBytes) return sendError(res, 413, "too_large", "push over 8 MiB");
    if (!hasJSONBody(req)) return sendError(res, 415, "unsupported_media_type", "application/json is required");
    auto body = objectBody(req);
    if (!body) return sendError(res, 400, "invalid_input", "a JSON object is required");
    auto bookmarks = body->find("bookmarks");
    auto settings = body->find("settings");
    // The integer test below refuses 3.0 and "3" as well as a missing value.
    auto base = body->find("baseRevision");
    if (bookmarks == body->end() || !bookmarks->is_object() || settings == body->end() || !settings->is_object() ||
        base == body->end() || !base->is_number_integer()) {
        return sendError(res, 400, "invalid_input", "bookmarks and settings objects and baseRevision are required");
    }
    int64_t revision = 0;
    // dump() writes the parsed objects out anew, which is what lets handlePull join the stored
    // texts without parsing them. The revision is filled in by storage and sent back on success
    // and on conflict alike.
    PushOutcome outcome = storage_->push(user->id, base->get<int64_t>(), bookmarks->dump(), settings->dump(), revision);
    if (outcome == PushOutcome::unknownUser) return sendError(res, 401, "invalid_token", "unknown session");
    if (outcome == PushOutcome::conflict) return sendJSON(res, 409, {{"error", "conflict"}, {"revision", revision}});
    // The raw body is kept only for the "state" hook, so without hooks no copy stays in memory.
    if (options_.testHooks) {
        std::lock_guard lock(hooksMutex_);
        lastPush_ = req.body;
    }
    sendJSON(res, 200, {{"ok", true}, {"revision", revision}});
}

void AccountServer::handleWallpapers(const httplib::Request& req, httplib::Response& res) {
    long limit = 30;
    // strtol gives 0 for text without a number, and the clamp raises that to 1. A limit of 500
    // becomes 30, the same as no limit at all.
    if (req.has_param("limit")) limit = std::strtol(req.get_param_value("limit").c_str(), nullptr, 10);
    limit = std::clamp(limit, 1L, 30L);
    json list = json::array();
    for (const Wallpaper& w : wallpapers_) {
        if (static_cast<long>(list.size()) >= limit) break;
        std::string base = "/api/wallpapers/img/" + w.date;
        json entry = {{"date", w.date}, {"imageUrl", base + ".jpg"}, {"thumbnailUrl", base + "_thumb.jpg"}};
        if (!w.title.empty()) entry["title"] = w.title;
        if (!w.copyright.empty()) entry["copyright"] = w.copyright;
        if (!w.copyrightLink.empty()) entry["copyrightLink"] = w.copyrightLink;
        list.push_back(entry);
    }
    sendJSON(res, 200, {{"wallpapers", list}});
}

void AccountServer::handleWallpaperImage(const httplib::Request& req, httplib::Response& res) {
    const std::string date = req.matches[1];
    const bool thumbnail = req.matches[2].length() > 0;
    // The request supplies only the date to search for. The paths come from loadWallpapers, so no
    // text from the URL becomes part of a file name.
    auto it = std::find_if(wallpapers_.begin(), wallpapers_.end(), [&](const Wallpaper& w) { return w.date == date; });
    if (it == wallpapers_.end()) return sendError(res, 404, "not_found", "no such wallpaper");
    // Read anew for each request, so a picture deleted since the start gives a 404, though it is
    // still listed.
    std::string jpeg = readFile(thumbnail ? it->thumbnail : it->image, 16 * 1024 * 1024);
    if (jpeg.empty()) return sendError(res, 404, "not_found", "no such wallpaper");
    res.set_content(jpeg, "image/jpeg");
}

void AccountServer::handleTestHook(const httplib::Request& req, httplib::Response& res) {
    // The hook routes are installed in any case; with hooks off they answer like an unknown path.
    if (!options_.testHooks) return sendError(res, 404, "not_found", "not found");
    const std::string name = req.matches[1];
    auto body = req.method == "POST" ? objectBody(req) : std::optional<json>(json::object());
    // A GET, or a POST with an unusable body, goes on with an empty object, so the branches report
    // the missing field themselves.
    if (!body) body = json::object();
    auto userFor = [&]() -> std::optional<StoredUser> {
        auto email = stringField(*body, "email");
        return email ? storage_->userByEmail(lowercasedASCII(trimmed(*email))) : std::nullopt;
    };
    // Held to the end of the call, so a reset is not mixed with counting from other requests.
    // Nothing below may call count() or injected(), which take the same lock.
    std::lock_guard lock(hooksMutex_);
    if (name == "reset" && req.method == "POST") {
        storage_->clear();
        requestCounts_.clear();
        authorizationSeen_.clear();
        injections_.clear();
        // Kept as JSON text: this parses to null, which is what "state" then reports.
        lastPush_ = "null";
    } else if (name == "fail" && req.method == "POST") {
        auto endpoint = stringField(*body, "endpoint");
        if (!endpoint) return sendError(res, 400, "invalid_input", "endpoint required");
        // An existing entry is reused, so a delay set earlier stays and both apply. Without
        // further fields the next request fails once with 500.
        Injection& injection = injections_[*endpoint];
        injection.status = body->value("status", 500);
        injection.times = body->value("times", 1);
    } else if (name == "delay" && req.method == "POST") {
        auto endpoint = stringField(*body, "endpoint");
        if (!endpoint) return sendError(res, 400, "invalid_input", "endpoint required");
        injections_[*endpoint].delayMs = body->value("ms", 0);
    } else if (name == "revoke" && req.method == "POST") {
        auto user = userFor();
        if (!user) return sendError(res, 404, "not_found", "no such user");
        storage_->removeSessionsOfUser(user->id);
    } else if (name == "bump-revision" && req.method == "POST") {
        auto user = userFor();
        if (!user) return sendError(res, 404, "not_found", "no such user");
        storage_->bumpRevision(user->id);
    } else if (name == "state" && req.method == "GET") {
        json lastPush = json::parse(lastPush_, nullptr, false);
        return sendJSON(res, 200,
                        {{"requestCounts", requestCounts_},
                         {"authorizationSeen", authorizationSeen_},
                         {"lastPush", lastPush.is_discarded() ? json(nullptr) : lastPush},
                         {"users", storage_->userCount()}});
    } else {
        return sendError(res, 404, "not_found", "no such hook");
    }
    sendJSON(res, 200, {{"ok", true}});
}

}  // namespace ostrel::accountserver
