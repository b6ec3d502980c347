// The account service under abuse: password guessing, hash floods, slow and idle connections,
// cross-site form posts, other host names, sessions left behind, and its wallpaper folder.
#include "AccountServer.h"
#include "core/startpage/BingWallpaperItem.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

using namespace ostrel::accountserver;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kJSON = "application/json";

json credentials(const std::string& email, const std::string& password) {
    return {{"email", email}, {"password", password}};
}

// The fixed password lets later sign-ins use "password1" for any account made here.
json registration(const std::string& email) {
    return {{"email", email}, {"password", "password1"}, {"displayName", "n"}};
}

// A service in process with a manual clock; the cheapest hash unless the real cost is asked for.
struct Service {
    explicit Service(AccountServer::Options options = {}, bool realHashCost = false) {
        options.hashCost = realHashCost ? AccountServer::HashCost::standard : AccountServer::HashCost::testOnlyFast;
        // Time stands still until advance() moves it, so waits and expiries do not depend on how
        // fast the test runs. The lambda holds this, so the Service must stay where it was built.
        options.clock = [this] { return now.load(); };
        server = std::make_unique<AccountServer>(makeMemoryStorage(), std::move(options));
        server->start();
        client = std::make_unique<httplib::Client>(server->baseURL());
    }
    httplib::Result post(const std::string& path, const json& body, const httplib::Headers& headers = {}) {
        return client->Post(path.c_str(), headers, body.dump(), kJSON.c_str());
    }
    void advance(int64_t ms) { now += ms; }

    // Declared before server and so destroyed after it, because the server's clock reads it. It is
    // atomic since request threads read it while the test thread owns the advancing.
    std::atomic<int64_t> now{1'800'000'000'000};
    std::unique_ptr<AccountServer> server;
    std::unique_ptr<httplib::Client> client;
};

// In each rule the first number is how many attempts are free, the second the first wait in ms and
// the third the longest wait. Registrations get 1000 free ones so that they do not disturb the
// sign-in counts under test.
AccountServer::Options throttled(int64_t perAccount, int64_t perAddress) {
    AccountServer::Options o;
    o.throttle.perAccount = {perAccount, 1000, 8000, 3600 * 1000};
    o.throttle.perAddress = {perAddress, 1000, 8000, 3600 * 1000};
    o.throttle.registrationsPerAddress = {1000, 1000, 8000, 3600 * 1000};
    return o;
}

TEST(SignInThrottle, AFloodOfWrongPasswordsIsRefusedWithoutHashingAndGrowsItsWait) {
    Service s(throttled(3, 1000));
    ASSERT_EQ(s.post("/api/auth/register", registration("v@b.cn"))->status, 200);
    const int64_t hashedBefore = s.server->hashStats().started;
    std::vector<int> statuses;
    // The clock does not move during the loop, so once the third failure starts a wait, the other
    // 197 guesses all fall inside it.
    for (int i = 0; i < 200; ++i)
        statuses.push_back(s.post("/api/auth/login", credentials("v@b.cn", "guess" + std::to_string(i)))->status);
    EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + 3, 401), 3);
    EXPECT_EQ(std::count(statuses.begin() + 3, statuses.end(), 429), 197);
    EXPECT_EQ(s.server->hashStats().started - hashedBefore, 3) << "a throttled request never starts a hash";

    // The right password is refused too while the account waits, with the wait to tell.
    auto blocked = s.post("/api/auth/login", credentials("V@B.CN", "password1"));
    EXPECT_EQ(blocked->status, 429);
    EXPECT_EQ(blocked->get_header_value("Retry-After"), "1");
    EXPECT_EQ(json::parse(blocked->body)["error"], "too_many_attempts");
    // Each failure past the free ones doubles the wait, up to its cap.
    for (const char* expected : {"2", "4", "8", "8"}) {
        // Eight seconds is the longest wait, so one guess is let in each round. The fourth failure
        // gives 2 s, the fifth 4 s, the sixth 8 s, and the seventh stays at 8 s.
        s.advance(8000);
        EXPECT_EQ(s.post("/api/auth/login", credentials("v@b.cn", "wrong-again"))->status, 401);
        // This second guess falls inside the wait just set. Being refused, it must not count as a
        // failure, or the expected waits would skip a step.
        EXPECT_EQ(s.post("/api/auth/login", credentials("v@b.cn", "wrong-again"))->get_header_value("Retry-After"),
                  expected);
    }
    s.advance(8000);
    EXPECT_EQ(s.post("/api/auth/login", credentials("v@b.cn", "password1"))->status, 200);
    // Signed in, the account starts again with its free failures.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.post("/api/auth/login", credentials("v@b.cn", "nope"))->status, 401);
}

TEST(SignInThrottle, OneAddressGuessingAcrossAccountsIsThrottledAndParallelGuessesCannotSlipPast) {
    // With 1000 free failures for an account, only the address limit of 4 can refuse here. None of
    // the six accounts exists, and an unknown one answers 401 like a wrong password.
    Service s(throttled(1000, 4));
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses.push_back(
            s.post("/api/auth/login", credentials("u" + std::to_string(i) + "@b.cn", "password1"))->status);
    EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 429, 429}));
    // Another address is not held up by this one.
    AccountServer::Options proxied = throttled(3, 1000);
    proxied.trustedProxy = "127.0.0.1";
    Service p(proxied);
    ASSERT_EQ(p.post("/api/auth/register", registration("w@b.cn"))->status, 200);
    std::atomic<int> wrong{0}, refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 16; ++i) {
        guessers.emplace_back([&, i] {
            // Each thread has its own client and connection, so that the requests can overlap.
            httplib::Client c(p.server->baseURL());
            auto r = c.Post("/api/auth/login", {{"X-Forwarded-For", "203.0.113." + std::to_string(i)}},
                            credentials("w@b.cn", "guess").dump(), kJSON.c_str());
            (r && r->status == 401 ? wrong : refused)++;
        });
    }
    for (auto& g : guessers) g.join();
    // The bound must hold while earlier guesses are still being checked, so admission has to count
    // those in progress as well as finished failures.
    EXPECT_LE(wrong.load(), 3) << "16 guesses at once from 16 addresses, the account allows 3";
    EXPECT_EQ(wrong + refused, 16);

    // An IPv6 client counts by its /64, which it holds whole.
    AccountServer::Options v6 = throttled(1000, 4);
    v6.trustedProxy = "127.0.0.1";
    Service q(v6);
    std::vector<int> fromOneNetwork;
    for (int i = 1; i <= 6; ++i)
        fromOneNetwork.push_back(q.post("/api/auth/login", credentials("z@b.cn", "password1"),
                                        {{"X-Forwarded-For", "198.51.100.7, 2001:db8:0:1::" + std::to_string(i)}})
                                     ->status);
    EXPECT_EQ(fromOneNetwork, (std::vector<int>{401, 401, 401, 401, 429, 429}));
    // The six addresses ::1 to ::6 above lie in 2001:db8:0:1::/64 and share four free failures.
    // This one lies in 2001:db8:0:2::/64, so it starts its own count although the account is the
    // same.
    EXPECT_EQ(
        q.post("/api/auth/login", credentials("z@b.cn", "password1"), {{"X-Forwarded-For", "2001:db8:0:2::1"}})->status,
        401);
}

TEST(SignInThrottle, AFloodOfNewKeysEvictsQuietOnesBeforeABlockedOne) {
    // Drives the throttle directly, with times passed in by hand. An account is blocked for 60 s
    // after two failures, while address "a" has 1000 free ones, more than the 202 failures
    // recorded here, so it never causes a refusal.
    SignInThrottle throttle({{2, 60'000, 60'000, 3600'000}, {1000, 1000, 1000, 3600'000}, {1, 1, 1, 1}}, 20);
    const int64_t t0 = 1'000'000;
    for (int i = 0; i < 2; ++i) {
        // admitSignIn returns 0 when the attempt may go on and otherwise the positive time to
        // wait. Each admitted attempt is then closed with finishSignIn, where false reports a
        // failure.
        ASSERT_EQ(throttle.admitSignIn("victim", "a", t0), 0);
        throttle.finishSignIn("victim", "a", false, t0);
    }
    EXPECT_GT(throttle.admitSignIn("victim", "a", t0 + 1), 0);
    // 200 other accounts with one failure each: newer than the victim's, but none blocked.
    for (int i = 0; i < 200; ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(throttle.admitSignIn(key, "a", t0 + 10 + i), 0) << i;
        throttle.finishSignIn(key, "a", false, t0 + 10 + i);
    }
    // The flood ends at t0 + 209 ms and this check is at t0 + 1000 ms, far inside the 60 s block.
    // Being admitted now could only mean that the victim's record had been dropped.
    EXPECT_GT(throttle.admitSignIn("victim", "a", t0 + 1000), 0) << "still blocked after 200 other keys came";
}

TEST(HashBound, RegistrationsAndSignInsHashOnlyAFewAtOnceAndRegistrationIsThrottled) {
    AccountServer::Options o = throttled(1000, 1000);
    o.maxConcurrentHashes = 2;
    Service s(o, true);  // the real cost, so that hashes overlap
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client c(s.server->baseURL());
            auto r =
                c.Post("/api/auth/register", registration("h" + std::to_string(i) + "@b.cn").dump(), kJSON.c_str());
            if (r && r->status == 200) ++ok;
            auto l = c.Post("/api/auth/login", credentials("h" + std::to_string(i) + "@b.cn", "password1").dump(),
                            kJSON.c_str());
            if (l && l->status == 200) ++ok;
        });
    }
    for (auto& c : clients) c.join();
    // Six clients each register and then sign in, which makes 12 successes and one hash for each
    // of them. Waiting for a hash slot may delay a request but must not fail it.
    EXPECT_EQ(ok.load(), 12);
    EXPECT_EQ(s.server->hashStats().started, 12);
    EXPECT_LE(s.server->hashStats().peakRunning, 2);

    // Default options and a clock that stands still: five registrations from one address pass and
    // the next two are refused, although each uses a new email.
    Service r;
    std::vector<int> statuses;
    for (int i = 0; i < 7; ++i)
        statuses.push_back(r.post("/api/auth/register", registration("r" + std::to_string(i) + "@b.cn"))->status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 200, 429, 429}));
}

TEST(Sessions, ExpireWhenIdleAndAUserKeepsOnlyTheNewest) {
    AccountServer::Options o;
    o.sessionIdleSeconds = 3600;
    o.maxSessionsPerUser = 3;
    Service s(o);
    auto token = [&](const httplib::Result& r) { return json::parse(r->body)["token"].get<std::string>(); };
    auto me = [&](const std::string& t) {
        return s.client->Get("/api/auth/me", {{"Authorization", "Bearer " + t}})->status;
    };
    std::string first = token(s.post("/api/auth/register", registration("s@b.cn")));
    // Each gap of 3500 s is under the 3600 s limit, but both together are 7000 s. The session
    // survives only because each use restarts the count; the later gap of 3601 s ends it.
    s.advance(3500 * 1000);
    EXPECT_EQ(me(first), 200);  // used: its hour starts again
    s.advance(3500 * 1000);
    EXPECT_EQ(me(first), 200);
    s.advance(3601 * 1000);
    EXPECT_EQ(me(first), 401);
    EXPECT_EQ(s.client->Get("/api/sync/pull", {{"Authorization", "Bearer " + first}})->status, 401);

    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) {
        // Moving the clock gives every session its own age, so it is clear which is the oldest.
        // With room for three, the fourth sign-in pushes out tokens[0].
        s.advance(1000);
        tokens.push_back(token(s.post("/api/auth/login", credentials("s@b.cn", "password1"))));
    }
    EXPECT_EQ(me(tokens[0]), 401);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(me(tokens[i]), 200) << i;
}

TEST(CrossSiteForms, OnlyJSONBodiesAreTakenAndEmailsNeedADomain) {
    Service s;
    // A real account and token make sure that the sign-in and push requests below would succeed as
    // JSON, so a refusal can only come from their content type.
    const std::string session = json::parse(s.post("/api/auth/register", registration("f@b.cn"))->body)["token"];
    // What a page's <form enctype="text/plain"> sends: a JSON-looking body under another type.
    const std::string formBody = R"({"email":"x@b.cn","password":"password1","displayName":"n","z":"=1"})";
    httplib::Headers auth = {{"Authorization", "Bearer " + session}};
    const json push = {{"bookmarks", json::object()}, {"settings", json::object()}, {"baseRevision", 0}};
    // httplib itself refuses a multipart body that is not one, before any handler sees it.
    for (auto [type, status] : std::vector<std::pair<const char*, int>>{{"text/plain", 415},
                                                                        {"application/x-www-form-urlencoded", 415},
                                                                        {"multipart/form-data; boundary=x", 400},
                                                                        {"", 415}}) {
        EXPECT_EQ(s.client->Post("/api/auth/register", formBody, type)->status, status) << type;
        EXPECT_EQ(s.client->Post("/api/auth/login", R"({"email":"f@b.cn","password":"password1"})", type)->status,
                  status)
            << type;
        EXPECT_EQ(s.client->Post("/api/sync/push", auth, push.dump(), type)->status, status) << type;
    }
    EXPECT_EQ(s.server->storage().userCount(), 1);
    // The media type is compared without regard to case, and a charset parameter after it is
    // accepted.
    EXPECT_EQ(s.client
                  ->Post("/api/auth/login", R"({"email":"f@b.cn","password":"password1"})",
                         "Application/JSON; charset=utf-8")
                  ->status,
              200);

    // The domain needs a dot with a non-empty part on both sides, one @ and no space; letters
    // outside ASCII are fine. The default limit is five registrations, and only four succeed in
    // this test, so the cases also rely on refused requests not using up that limit.
    struct Case {
        const char* email;
        int status;
    } cases[] = {{"a@", 400},          {"a@b", 400},      {"a@b.", 400},     {"a@.cn", 400},  {"@b.cn", 400},
                 {"a@b..cn", 400},     {"a@b@c.cn", 400}, {"a@b c.cn", 400}, {"a@b.cn", 200}, {"小林@例子.中国", 200},
                 {"a.b+c@d.e.cn", 200}};
    for (const auto& c : cases)
        EXPECT_EQ(s.post("/api/auth/register", registration(c.email))->status, c.status) << c.email;
}

TEST(HostNames, ALoopbackServiceAnswersOnlyToLoopbackNames) {
    Service s;
    const std::string port = std::to_string(s.server->port());
    // The port may be absent and case does not matter. In the next list 127.0.0.1.evil.example
    // only begins like a loopback address, so the whole name has to match.
    for (const std::string& host :
         std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST", "127.0.0.1"})
        EXPECT_EQ(s.client->Get("/api/wallpapers/bing", {{"Host", host}})->status, 200) << host;
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + port, "127.0.0.1.evil.example", "evil.example"}) {
        auto r = s.client->Post("/api/auth/register", {{"Host", host}}, registration("d@b.cn").dump(), kJSON.c_str());
        EXPECT_EQ(r->status, 421) << host;
    }
    // The refusal comes before the registration handler has stored anything.
    EXPECT_EQ(s.server->storage().userCount(), 0);
    AccountServer::Options named;
    named.allowedHosts = {"accounts.example.cn"};
    Service n(named);
    EXPECT_EQ(n.client->Get("/api/wallpapers/bing", {{"Host", "accounts.example.cn"}})->status, 200);
    EXPECT_EQ(n.client->Get("/api/wallpapers/bing", {{"Host", "127.0.0.1"}})->status, 421);
}

TEST(Wallpapers, ComeFromTheFolderGivenNewestFirstAndNoneWithout) {
    // Without a folder the list is empty rather than an error, and an image request gets 404.
    Service empty;
    EXPECT_EQ(json::parse(empty.client->Get("/api/wallpapers/bing?limit=30")->body),
              json::parse(R"({"wallpapers":[]})"));
    EXPECT_EQ(empty.client->Get("/api/wallpapers/img/20260103.jpg")->status, 404);

    AccountServer::Options o;
    o.wallpaperFolder = std::string(OSTREL_TEST_FIXTURES) + "/wallpapers";
    Service s(o);
    auto list = json::parse(s.client->Get("/api/wallpapers/bing?limit=30")->body)["wallpapers"];
    ASSERT_EQ(list.size(), 3u);  // the description without its image is left out
    EXPECT_EQ(list[0], json::parse(R"({"date":"20260103","imageUrl":"/api/wallpapers/img/20260103.jpg",
        "thumbnailUrl":"/api/wallpapers/img/20260103_thumb.jpg","title":"海岸","copyright":"© 摄影师丙",
        "copyrightLink":"https://example.com/coast"})"));
    EXPECT_EQ(list[1]["date"], "20260102");
    EXPECT_EQ(list[2]["date"], "20260101");
    // A description without a link leaves the key out instead of sending an empty value.
    EXPECT_FALSE(list[2].contains("copyrightLink"));
    // The start page reads the list as served.
    auto items =
        ostrel::bingfeed::parseServerWallpapersJSON(s.client->Get("/api/wallpapers/bing?limit=30")->body, "20261228");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "海岸");
    EXPECT_EQ(items[0].copyright, "© 摄影师丙");
    EXPECT_EQ(items[0].copyrightLink, std::optional<std::string>("https://example.com/coast"));
    EXPECT_EQ(items[0].resolvedThumbnailURL(s.server->baseURL()),
              s.server->baseURL() + "/api/wallpapers/img/20260103_thumb.jpg");
    // A limit below 1 or one that is not a number counts as 1, and 99 returns just the three there
    // are.
    for (auto [limit, count] :
         std::vector<std::pair<std::string, size_t>>{{"1", 1}, {"0", 1}, {"-4", 1}, {"x", 1}, {"99", 3}})
        EXPECT_EQ(
            json::parse(s.client->Get(("/api/wallpapers/bing?limit=" + limit).c_str())->body)["wallpapers"].size(),
            count)
            << limit;
    auto readFixture = [](const std::string& name) {
        // Binary mode keeps the bytes unchanged for the comparison with the response body.
        std::ifstream in(std::string(OSTREL_TEST_FIXTURES) + "/wallpapers/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"20260103.jpg", "20260103_thumb.jpg", "20260101.jpg"}) {
        auto r = s.client->Get((std::string("/api/wallpapers/img/") + name).c_str());
        EXPECT_EQ(r->status, 200) << name;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(r->body, readFixture(name)) << name;
    }
    // No thumbnail of its own: the image stands in.
    EXPECT_EQ(s.client->Get("/api/wallpapers/img/20260101_thumb.jpg")->body, readFixture("20260101.jpg"));
    EXPECT_EQ(s.client->Get("/api/wallpapers/img/20251231.jpg")->status, 404);
}

// The binary, as a person runs it, for what happens on its sockets.
class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        // Port 0 lets the system pick a free port, which the parent reads from the first line the
        // service prints. The strings in args must stay alive until execv, since argv points into
        // them.
        std::vector<std::string> args = {OSTREL_ACCOUNT_SERVER, "--port", "0", "--test-fast-hash"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit ends the child without running the exit
            // handlers or flushing the buffers it copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end, or fgets would wait forever if the child exited
        // without printing a line.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256] = {0};
        if (fgets(line, sizeof line, in)) {
            std::string text = line;
            auto colon = text.rfind(':');
            if (text.find("http://") != std::string::npos && colon != std::string::npos)
                port_ = std::atoi(text.c_str() + colon + 1);
        }
        fclose(in);
    }
    // SIGTERM asks the service to stop, and waitpid reaps it, so it is gone before the next test.
    // After a failed pipe or fork pid_ is not positive and there is nothing to stop.
    ~ServiceProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A raw connection from a chosen loopback address.
int connectFrom(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendText(int fd, const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result; without it SIGPIPE
    // would end the test process.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Whatever arrives until the peer closes or `wait` passes with nothing more.
std::string receive(int fd, std::chrono::milliseconds wait) {
    std::string got;
    char buffer[4096];
    for (;;) {
        // The wait starts again with every piece that arrives, so it bounds the silence and not
        // the whole call.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return got;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length: 0") != std::string::npos) return got;
        auto length = got.find("Content-Length: ");
        auto head = got.find("\r\n\r\n");
        if (length != std::string::npos && head != std::string::npos &&
            got.size() >= head + 4 + std::stoul(got.substr(length + 16)))
            return got;
    }
}

// HTTP/1.1 keeps a connection open unless told otherwise, and the keep-alive test below relies on
// that.
const std::string kWallpaperRequest = "GET /api/wallpapers/bing?limit=30 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(SlowClients, ANormalRequestIsAnsweredWhileFortySlowSendersAreConnected) {
    ServiceProcess service;
    ASSERT_GT(service.port(), 0);
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        int fd = connectFrom("127.0.0.1", service.port());
        ASSERT_GE(fd, 0);
        sendText(fd, "P");
        slow.push_back(fd);
    }
    // The address holding 40 connections has the ones past its bound refused.
    std::this_thread::sleep_for(300ms);
    int refused = 0;
    std::erase_if(slow, [&](int fd) {
        char head[16] = {0};
        pollfd p{fd, POLLIN, 0};
        // A connection with nothing to read is still being served and stays in the list. MSG_PEEK
        // looks at the first 12 bytes, the length of "HTTP/1.1 503", without taking them.
        if (poll(&p, 1, 0) <= 0 || recv(fd, head, 12, MSG_PEEK) != 12) return false;
        refused += std::string(head) == "HTTP/1.1 503";
        close(fd);
        return true;
    });
    // Forty connections less eight refused leaves 32 open for one address.
    EXPECT_EQ(refused, 8);
    // Each sender adds one byte now and then, never finishing its request line.
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        const std::string line =
            "OST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        // The P was sent on connecting, so this text completes POST. One byte goes out about every
        // 500 ms, in steps of 50 ms so that the thread notices stop quickly. It reads slow without
        // a lock, so the list must not change until the join.
        for (size_t at = 0; !stop && at < line.size(); ++at) {
            for (int fd : slow) sendText(fd, line.substr(at, 1));
            for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    // From another address, as another user would be.
    int normal = connectFrom("127.0.0.2", service.port());
    ASSERT_GE(normal, 0);
    sendText(normal, kWallpaperRequest);
    std::string answer = receive(normal, 4000ms);
    close(normal);
    // The thread must have ended before the sockets are closed, or it could write to a descriptor
    // that is closed or already reused.
    stop = true;
    drip.join();
    for (int fd : slow) close(fd);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
}

TEST(SlowClients, ARequestNotWholeWithinItsDeadlineIsAnswered408AndClosed) {
    ServiceProcess service({"--request-timeout", "1"});
    ASSERT_GT(service.port(), 0);
    int fd = connectFrom("127.0.0.1", service.port());
    ASSERT_GE(fd, 0);
    // These 78 bytes would take almost 8 s at the pace below, far beyond the 1 s deadline. Even
    // complete they carry only 8 of the 40 announced body bytes, so the request can never become
    // whole.
    const std::string request =
        "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{\"email\"";
    std::string answer;
    // One byte every 100 ms: each read is quick, the whole is not.
    for (size_t at = 0; at < request.size() && answer.empty(); ++at) {
        if (!sendText(fd, request.substr(at, 1))) break;
        // Waiting for an early answer also sets the pace between the bytes.
        answer = receive(fd, 100ms);
    }
    if (answer.empty()) answer = receive(fd, 3000ms);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
    char byte;
    // recv gives 0 for an orderly close and -1 for a reset; both mean the connection has ended.
    EXPECT_LE(recv(fd, &byte, 1, 0), 0) << "closed after the answer";
    close(fd);
}

// The listen backlog of the service's socket, as the kernel reports it (what `ss -l` shows).
int listenBacklog(int port) {
    // Asks the kernel over netlink for all listening IPv4 TCP sockets and picks ours by port. The
    // result stays -1 when none matches.
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1 << 10;  // TCP_LISTEN
    send(fd, &message, sizeof message, 0);
    int backlog = -1;
    char buffer[16384];
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // One read can hold several messages, and the list may span several reads until
        // NLMSG_DONE. NLMSG_NEXT also lowers n, the bytes left.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            auto* diag = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h));
            // The port comes in network byte order. For a listening socket the write queue field
            // holds the backlog limit.
            if (ntohs(diag->id.idiag_sport) == port) backlog = static_cast<int>(diag->idiag_wqueue);
        }
    }
    close(fd);
    return backlog;
}

TEST(Listening, TheBacklogIsAServersNotFive) {
    ServiceProcess service;
    ASSERT_GT(service.port(), 0);
    int somaxconn = 4096;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    // The kernel cuts the value passed to listen() down to somaxconn, so a system set to 128 would
    // report 128. If the file cannot be opened, the 4096 set above stays.
    EXPECT_EQ(listenBacklog(service.port()), std::min(4096, somaxconn));
}

TEST(KeepAlive, AnswersOnAKeptConnectionDoNotWaitForDelayedAcknowledgements) {
    ServiceProcess service;
    ASSERT_GT(service.port(), 0);
    httplib::Client c("127.0.0.1", service.port());
    c.set_keep_alive(true);
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        auto start = std::chrono::steady_clock::now();
        // An unknown token is refused without a password hash, so the time measured is mostly that
        // of the exchange itself.
        auto r = c.Get("/api/auth/me", {{"Authorization", "Bearer unknown"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 401);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // An answer written in two pieces waits about 40 ms for the peer's delayed ACK; in one it does not.
    EXPECT_LT(ms[10], 20.0) << "median ms";
}

TEST(KeepAlive, IdleKeptConnectionsHoldNoWorker) {
    ServiceProcess service;
    ASSERT_GT(service.port(), 0);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = connectFrom(("127.0.0." + std::to_string(10 + i)).c_str(), service.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendText(fd, kWallpaperRequest));
        ASSERT_EQ(receive(fd, 4000ms).substr(0, 12), "HTTP/1.1 200");
        idle.push_back(fd);
    }
    // 40 connections now idle after their answers, more than there are workers.
    int fresh = connectFrom("127.0.0.1", service.port());
    ASSERT_TRUE(sendText(fresh, kWallpaperRequest));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(fresh, 4000ms).substr(0, 12), "HTTP/1.1 200");
    // The limit is far below the 4 s allowed for reading, so an answer that had to wait for an
    // idle connection to time out would show up here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // And each idle one still answers its next request.
    for (int fd : idle) {
        ASSERT_TRUE(sendText(fd, kWallpaperRequest));
        EXPECT_EQ(receive(fd, 4000ms).substr(0, 12), "HTTP/1.1 200");
        close(fd);
    }
    close(fresh);
}

}  // namespace
