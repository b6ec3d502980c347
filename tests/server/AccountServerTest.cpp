// The reference account service: its answers to bad input, its SQLite and PostgreSQL storage across
// restarts and kill -9, two processes on one PostgreSQL database, and a short fuzz of its JSON endpoints.
#include "AccountServer.h"
#include "TemporaryPostgres.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

using namespace ostrel::accountserver;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The marker becomes the host of the single bookmark, so a later pull shows which push was stored:
// marker "rev7" comes back as host rev7.test. The base is the revision the push claims to build
// on.
json validPush(int64_t base, const std::string& marker = "m") {
    return {{"bookmarks", {{"version", 2}, {"entries", json::array({{{"url", "https://" + marker + ".test/"}}})}}},
            {"settings", {{"updatedAt", 1}}},
            {"baseRevision", base}};
}

// An empty token stands for a failed registration; callers assert on it before they use the
// session.
struct Session {
    std::string token;
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }
};

// Returns an empty Session when there is no answer or the status is not 200. The password is the
// same for each user, and the login requests further down rely on it.
Session registerUser(httplib::Client& c, const std::string& email) {
    auto r = c.Post("/api/auth/register",
                    json{{"email", email}, {"password", "password1"}, {"displayName", "n"}}.dump(), "application/json");
    if (!r || r->status != 200) return {};
    return {json::parse(r->body)["token"].get<std::string>()};
}

// GoogleTest builds a new fixture for each test, so each one starts with its own server on empty
// memory storage. The server is declared before the client because the client's initializer reads
// its base URL.
class InProcessService : public ::testing::Test {
protected:
    static std::unique_ptr<AccountServer> started() {
        auto s = std::make_unique<AccountServer>(makeMemoryStorage(),
                                                 AccountServer::Options{"127.0.0.1", 0, false,
                                                                        AccountServer::HashCost::testOnlyFast});
        s->start();
        return s;
    }
    std::unique_ptr<AccountServer> server = started();
    httplib::Client client{server->baseURL()};
};

// The cases run in order against one server and one session. No push among them is expected to
// succeed, so the revision is still 0 when the good push after the loop is sent.
TEST_F(InProcessService, BadCredentialsSizesAndBodiesGetTheirStatus) {
    Session s = registerUser(client, "a@b.cn");
    ASSERT_FALSE(s.token.empty());
    EXPECT_EQ(s.token.size(), 64u);
    // As long as a real token, so the 401 cannot be put down to a wrong length.
    httplib::Headers unknown = {{"Authorization", "Bearer " + std::string(64, 'f')}};
    // Spaces alone are not valid JSON, so expecting 413 rather than 400 also checks that size is
    // judged before the body is parsed.
    const std::string nine(9 * 1024 * 1024, ' ');
    // Begins with the bytes of a JPEG, which leaves the size as the reason for refusal: 3 bytes
    // plus 3 MiB is 3,145,731 bytes.
    const std::string threeMiB = "\xFF\xD8\xFF" + std::string(3 * 1024 * 1024, 'x');
    struct Case {
        const char* what;
        // A callable, not a finished result, so each request is sent when the loop reaches it and
        // not while the table is built.
        std::function<httplib::Result()> send;
        int status;
    } cases[] = {
        {"wrong password",
         [&] {
             return client.Post("/api/auth/login", R"({"email":"a@b.cn","password":"password2"})", "application/json");
         },
         401},
        {"unknown email",
         [&] {
             // The same 401 as for a wrong password, so the status does not tell whether an email
             // is registered.
             return client.Post("/api/auth/login", R"({"email":"x@b.cn","password":"password1"})", "application/json");
         },
         401},
        {"unknown token me", [&] { return client.Get("/api/auth/me", unknown); }, 401},
        {"no token pull", [&] { return client.Get("/api/sync/pull"); }, 401},
        {"unknown token push",
         [&] { return client.Post("/api/sync/push", unknown, validPush(0).dump(), "application/json"); }, 401},
        {"unknown token logout", [&] { return client.Post("/api/auth/logout", unknown, "{}", "application/json"); },
         401},
        {"9 MiB push", [&] { return client.Post("/api/sync/push", s.auth(), nine, "application/json"); }, 413},
        {"3 MiB picture", [&] { return client.Post("/api/user/avatar", s.auth(), threeMiB, "image/jpeg"); }, 413},
        {"picture not JPEG", [&] { return client.Post("/api/user/avatar", s.auth(), "GIF89a....", "image/jpeg"); },
         400},
        {"picture wrong type",
         [&] { return client.Post("/api/user/avatar", s.auth(), "\xFF\xD8\xFF\xE0", "image/png"); }, 400},
        {"malformed login", [&] { return client.Post("/api/auth/login", "{not json", "application/json"); }, 400},
        {"malformed register", [&] { return client.Post("/api/auth/register", "[1,2]", "application/json"); }, 400},
        {"NUL in a name",
         [&] {
             // In a raw string the escape travels as six plain characters, and it is the server's
             // JSON parser that turns it into a NUL.
             return client.Post("/api/auth/register",
                                R"({"email":"e@d.cn","password":"password1","displayName":"n\u0000x"})",
                                "application/json");
         },
         400},
        {"NUL in an email",
         [&] {
             // The password is the right one for the registered email. If the text were cut at the
             // NUL this login would succeed with 200, so 401 shows that the whole string is
             // compared.
             return client.Post("/api/auth/login", R"({"email":"a@b.cn\u0000","password":"password1"})",
                                "application/json");
         },
         401},
        {"short password",
         [&] {
             return client.Post("/api/auth/register", R"({"email":"c@d.cn","password":"short","displayName":"n"})",
                                "application/json");
         },
         400},
        {"taken email",
         [&] {
             // Matches the registered email only once the spaces are trimmed and the case is
             // folded; 409 therefore checks both.
             return client.Post("/api/auth/register",
                                R"({"email":" A@B.CN ","password":"password1","displayName":"n"})", "application/json");
         },
         409},
        {"push not an object", [&] { return client.Post("/api/sync/push", s.auth(), "[]", "application/json"); }, 400},
        {"push without settings",
         [&] {
             return client.Post("/api/sync/push", s.auth(), R"({"bookmarks":{},"baseRevision":0})", "application/json");
         },
         400},
        {"stale push", [&] { return client.Post("/api/sync/push", s.auth(), validPush(5).dump(), "application/json"); },
         409},
        {"hooks are off", [&] { return client.Get("/__test/state"); }, 404},
        {"unknown picture", [&] { return client.Get("/api/user/avatar/00000000-0000-4000-8000-000000000000.jpg"); },
         404},
    };
    for (auto& c : cases) {
        auto r = c.send();
        // Without an answer there is no response to look into, so the test has to stop before the
        // dereferences below.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        // With exceptions off, a body that is not JSON parses to a discarded value, which is not
        // an object, and the case fails with its name and body instead of throwing.
        auto body = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << c.what << ": " << r->body;
    }
    // The session still works after all that, and a good push moves the revision.
    auto pushed = client.Post("/api/sync/push", s.auth(), validPush(0).dump(), "application/json");
    ASSERT_TRUE(pushed);
    // The table's "stale push" claimed base 5 while the server stood at 0, so a base ahead of the
    // server is refused too. Base 0 matches and gives revision 1; the same base sent again is now
    // behind and must be answered with the current revision, 1.
    EXPECT_EQ(json::parse(pushed->body)["revision"], 1);
    auto conflict = client.Post("/api/sync/push", s.auth(), validPush(0).dump(), "application/json");
    EXPECT_EQ(json::parse(conflict->body), json({{"error", "conflict"}, {"revision", 1}}));
}

TEST_F(InProcessService, ShortFuzzOfTheJSONEndpointsNeverBreaksIt) {
    Session s = registerUser(client, "fuzz@b.cn");
    const std::vector<std::string> seeds = {
        R"({"email":"f@b.cn","password":"password1","displayName":"名字"})",
        validPush(0).dump(),
        R"({"bookmarks":{"entries":[{"url":"https://a.test","title":"\u00e9"}]},"settings":{"updatedAt":1e300},"baseRevision":18446744073709551615})",
    };
    const char* paths[] = {"/api/auth/register", "/api/auth/login", "/api/sync/push", "/api/auth/logout",
                           "/api/user/avatar"};
    // A fixed seed, so a failure reported at some i comes back at the same i when the same build
    // runs again.
    std::mt19937 random(20260101);
    for (int i = 0; i < 400; ++i) {
        std::string body = seeds[random() % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 8);
        // Between 1 and 8 edits. The loop ends early once the body is empty, because the modulo by
        // its size would then divide by zero.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            size_t at = random() % body.size();
            switch (random() % 4) {
                // Any byte value may land here, so the body can stop being valid UTF-8 as well as
                // valid JSON.
                case 0: body[at] = static_cast<char>(random() % 256); break;
                case 1: body.erase(at, 1 + random() % 4); break;
                // Inserts one to three copies of a character that matters to JSON. The literal
                // holds 11 characters, the escaped quote and backslash counting once each, so the
                // index never reaches its terminator.
                case 2: body.insert(at, std::string(1 + random() % 3, "{}[]\",:\\0e-"[random() % 11])); break;
                // Keeps what stands before the position; position 0 leaves an empty body, which is
                // sent as well.
                default: body = body.substr(0, at); break;
            }
        }
        const char* path = paths[random() % 5];
        // Odd rounds carry the session and even ones do not, so damaged bodies arrive both with
        // and without a token.
        auto r = client.Post(path, i % 2 ? s.auth() : httplib::Headers{}, body, "application/json");
        ASSERT_TRUE(r) << "no answer at " << i;
        // Refusals are fine, including 429 for too many requests; a 5xx would mean that the input
        // got past the checks.
        EXPECT_TRUE(r->status == 200 || r->status == 400 || r->status == 401 || r->status == 409 || r->status == 429)
            << r->status;
    }
    auto alive = client.Get("/api/wallpapers/bing?limit=30");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
}

// The binary over a SQLite file or a PostgreSQL database, as a person runs it.
class ServiceProcess {
public:
    explicit ServiceProcess(const fs::path& data) : ServiceProcess("--data", data.string()) {}
    // Starts the binary with its standard output on a pipe and blocks until it prints a line or
    // exits. The address is taken from that first line, so once the constructor returns with a
    // base URL the caller can connect. On failure the base URL stays empty, which the tests assert
    // against.
    ServiceProcess(const char* storageFlag, const std::string& storage) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            // Port 0 lets the system choose a free port, so several services can run side by side;
            // the printed line is how the test learns which one.
            execl(OSTREL_ACCOUNT_SERVER, OSTREL_ACCOUNT_SERVER, "--port", "0", storageFlag, storage.c_str(),
                  "--test-fast-hash", static_cast<char*>(nullptr));
            // Reached only if exec failed. _exit skips the exit handlers and stdio buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // The parent has to drop its own write end. Otherwise the pipe would still have a writer
        // after the child died, and fgets would wait forever.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256] = {0};
        if (fgets(line, sizeof line, in)) {
            std::string text = line;
            auto at = text.find("http://");
            if (at != std::string::npos) base_ = text.substr(at, text.find_first_of("\r\n", at) - at);
        }
        fclose(in);
    }
    // Does nothing after an explicit stop, since that has already cleared the pid.
    ~ServiceProcess() { stop(SIGTERM); }
    void stop(int signal) {
        // Covers a failed pipe or fork and a second call. It matters because kill with pid -1
        // would signal every process this user may signal.
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        // Waits until the process is gone, so the next one on the same storage never overlaps with
        // it, and no zombie is left.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    const std::string& baseURL() const { return base_; }

private:
    pid_t pid_ = -1;
    std::string base_;
};

class StoredService : public ::testing::Test {
protected:
    StoredService() {
        // The process id and test name keep tests that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("ostrel-account-server-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind, so the
        // database starts out absent.
        fs::remove_all(dir);
        fs::create_directories(dir);
        data = dir / "accounts.sqlite";
    }
    ~StoredService() override { fs::remove_all(dir); }
    fs::path dir, data;
};

TEST_F(StoredService, DataSurvivesARestartInAPrivateFileWithoutTokensInIt) {
    // Declared outside the block because it must outlive the first process. The block's end stops
    // that process with SIGTERM and waits for it, so the files are at rest when they are examined.
    std::string token;
    {
        ServiceProcess service(data);
        ASSERT_FALSE(service.baseURL().empty());
        httplib::Client c(service.baseURL());
        Session s = registerUser(c, "keep@b.cn");
        token = s.token;
        ASSERT_FALSE(token.empty());
        auto r = c.Post("/api/sync/push", s.auth(), validPush(0, "kept").dump(), "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        auto avatar = c.Post("/api/user/avatar", s.auth(), std::string("\xFF\xD8\xFF\xE0 picture"), "image/jpeg");
        ASSERT_TRUE(avatar);
        ASSERT_EQ(avatar->status, 200);
    }
    struct stat st {};
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Looks through the whole directory, not just the database, so a journal or other side file
    // left there is searched too.
    for (const auto& f : fs::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(token), std::string::npos) << f.path();
        EXPECT_EQ(bytes.str().find("password1"), std::string::npos) << f.path();
    }

    ServiceProcess again(data);
    httplib::Client c(again.baseURL());
    // The token issued before the restart, without a new login: sessions have to be stored, not
    // just users.
    auto me = c.Get("/api/auth/me", Session{token}.auth());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    auto user = json::parse(me->body)["user"];
    // One upload was made, hence v=1 in the picture's address.
    EXPECT_EQ(user["avatarUrl"], "/api/user/avatar/" + user["id"].get<std::string>() + ".jpg?v=1");
    auto login = c.Post("/api/auth/login", R"({"email":"keep@b.cn","password":"password1"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    auto pull = c.Get("/api/sync/pull", Session{token}.auth());
    ASSERT_TRUE(pull);
    auto body = json::parse(pull->body);
    EXPECT_EQ(body["revision"], 1);
    EXPECT_EQ(body["bookmarks"]["entries"][0]["url"], "https://kept.test/");
}

// Four users push as fast as they can, each on its own connection; the service is killed with
// SIGKILL once 20 pushes of each were answered and started again on the same storage: every answered
// push is there.
void expectNoAcknowledgedPushLostToAKill(const std::function<std::unique_ptr<ServiceProcess>()>& startService) {
    constexpr int kUsers = 4;  // within the registrations one address may make at once
    std::vector<std::string> tokens;
    // Written by the pusher threads and polled by this one. The vector gets its final size here
    // because atomics cannot be moved; each starts at 0.
    std::vector<std::atomic<int64_t>> acknowledged(kUsers);
    {
        auto service = startService();
        ASSERT_FALSE(service->baseURL().empty());
        httplib::Client c(service->baseURL());
        // The tokens are complete before the first thread starts, so the threads can read the
        // vector without a lock.
        for (int u = 0; u < kUsers; ++u) {
            tokens.push_back(registerUser(c, "kill" + std::to_string(u) + "@b.cn").token);
            ASSERT_FALSE(tokens.back().empty());
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> pushers;
        for (int u = 0; u < kUsers; ++u)
            pushers.emplace_back([&, u] {
                httplib::Client pc(service->baseURL());
                // Each push builds on the revision last answered, and its marker names the one it
                // should create: base 6 is sent as "rev7" and answered with 7.
                int64_t revision = 0;
                while (!stop) {
                    auto r =
                        pc.Post("/api/sync/push", Session{tokens[u]}.auth(),
                                validPush(revision, "rev" + std::to_string(revision + 1)).dump(), "application/json");
                    // The kill shows up here as a missing answer and ends the thread.
                    if (!r || r->status != 200) break;
                    revision = json::parse(r->body)["revision"].get<int64_t>();
                    // Recorded only once the answer has arrived, so this never runs ahead of what
                    // the service confirmed.
                    acknowledged[u] = revision;
                }
            });
        auto allPast = [&] {
            return std::all_of(acknowledged.begin(), acknowledged.end(), [](const auto& a) { return a >= 20; });
        };
        while (!allPast()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Killed before the stop flag is set, so the pushers are still sending at that moment; the
        // other order would let them finish quietly and test nothing.
        service->stop(SIGKILL);
        stop = true;
        // The threads use the service's address and this block's variables, so they must end
        // before the block does.
        for (auto& t : pushers) t.join();
    }
    auto again = startService();
    httplib::Client c(again->baseURL());
    for (int u = 0; u < kUsers; ++u) {
        auto pull = c.Get("/api/sync/pull", Session{tokens[u]}.auth());
        ASSERT_TRUE(pull);
        ASSERT_EQ(pull->status, 200);
        auto body = json::parse(pull->body);
        const int64_t revision = body["revision"].get<int64_t>();
        // Every answered push is stored; at most the one in flight at the kill went further.
        EXPECT_GE(revision, acknowledged[u].load()) << "user " << u;
        // A pusher waits for each answer before it sends again, so one push at most is undecided:
        // with 23 acknowledged, 23 or 24 may be stored.
        EXPECT_LE(revision, acknowledged[u].load() + 1) << "user " << u;
        // Revision and content must belong to the same push: a stored 24 has to come with "rev24".
        EXPECT_EQ(body["bookmarks"]["entries"][0]["url"], "https://rev" + std::to_string(revision) + ".test/");
        // The storage must also take new writes after the kill, continuing from the revision it
        // reports.
        auto push = c.Post("/api/sync/push", Session{tokens[u]}.auth(), validPush(revision).dump(), "application/json");
        ASSERT_TRUE(push);
        EXPECT_EQ(push->status, 200);
    }
}

TEST_F(StoredService, AKillDuringPushesLosesNoAcknowledgedPush) {
    // Both starts open the same file, which is what lets the second process find the first one's
    // data.
    expectNoAcknowledgedPushLostToAKill([&] { return std::make_unique<ServiceProcess>(data); });
}

TemporaryPostgres& postgres() { return TemporaryPostgres::shared(); }

// Service processes on a database of their own, on a PostgreSQL server this test started.
class PostgresService : public ::testing::Test {
protected:
    // The assertions sit in SetUp because a fatal failure here makes GoogleTest skip the test
    // body.
    void SetUp() override {
        ASSERT_TRUE(postgres().running()) << postgres().error();
        database = postgres().newDatabase();
        ASSERT_FALSE(database.empty());
    }
    // Each call starts another process on the same database, either next to a running one or after
    // a kill.
    std::unique_ptr<ServiceProcess> start() { return std::make_unique<ServiceProcess>("--database", database); }
    std::string database;
};

TEST_F(PostgresService, AKillDuringPushesLosesNoAcknowledgedPush) {
    expectNoAcknowledgedPushLostToAKill([&] { return start(); });
}

TEST_F(PostgresService, TwoProcessesShareUsersSessionsAndPictures) {
    // Neither process is restarted below, so whatever one knows of the other's work has to come
    // through the database.
    auto first = start(), second = start();
    ASSERT_FALSE(first->baseURL().empty());
    ASSERT_FALSE(second->baseURL().empty());
    httplib::Client a(first->baseURL()), b(second->baseURL());
    Session s = registerUser(a, "both@b.cn");
    ASSERT_FALSE(s.token.empty());
    // Registered through the other process and in different case, so the uniqueness of emails must
    // hold across both.
    auto taken = b.Post("/api/auth/register", R"({"email":"Both@B.cn","password":"password1","displayName":"n"})",
                        "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 409);
    // Text PostgreSQL cannot hold is refused before it reaches the database.
    EXPECT_EQ(b.Post("/api/auth/register", R"({"email":"z@b.cn","password":"password1","displayName":"n\u0000"})",
                     "application/json")
                  ->status,
              400);
    EXPECT_EQ(
        b.Post("/api/auth/login", R"({"email":"both@b.cn\u0000","password":"password1"})", "application/json")->status,
        401);

    auto me = b.Get("/api/auth/me", s.auth());
    ASSERT_TRUE(me);
    ASSERT_EQ(me->status, 200) << "a session made by one process is known to the other";
    const std::string id = json::parse(me->body)["user"]["id"];

    // The explicit length is needed because the picture contains zero bytes; as a plain C string
    // it would end after four. The 12 bytes are the 11 written out and the literal's own
    // terminator.
    const std::string picture("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 12);
    auto upload = b.Post("/api/user/avatar", s.auth(), picture, "image/jpeg");
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->status, 200);
    // Uploaded through one process and fetched from the other, without a token.
    auto image = a.Get(("/api/user/avatar/" + id + ".jpg").c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, picture);
    EXPECT_EQ(json::parse(a.Get("/api/auth/me", s.auth())->body)["user"]["avatarUrl"],
              "/api/user/avatar/" + id + ".jpg?v=1");

    auto login = b.Post("/api/auth/login", R"({"email":"both@b.cn","password":"password1"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    // A second session of the same user, used at the end to show that a logout ends one session
    // and not the user's others.
    Session other{json::parse(login->body)["token"].get<std::string>()};
    auto logout = a.Post("/api/auth/logout", s.auth(), "{}", "application/json");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 200);
    EXPECT_EQ(b.Get("/api/auth/me", s.auth())->status, 401) << "signed out on one process, out on both";
    EXPECT_EQ(a.Get("/api/auth/me", other.auth())->status, 200);
}

// Both clients push with the same base in each round. In round 7 both send base 7: one is stored
// as revision 8, the other gets 409 naming 8, and round 8 starts from base 8. The base is the
// round number itself, so this works only while each round has exactly one winner.
TEST_F(PostgresService, PushesRacedThroughTwoProcessesHaveOneWinnerPerRevision) {
    auto first = start(), second = start();
    const std::string bases[2] = {first->baseURL(), second->baseURL()};
    ASSERT_FALSE(bases[0].empty());
    ASSERT_FALSE(bases[1].empty());
    Session s;
    {
        httplib::Client c(bases[0]);
        s = registerUser(c, "race@b.cn");
    }
    ASSERT_FALSE(s.token.empty());
    constexpr int kRounds = 100;
    std::barrier together(2);
    // Each thread writes its own row, and the rows are read after the join, so no lock is needed.
    // A status left at 0 means no answer came.
    int status[2][kRounds] = {};
    int64_t answered[2][kRounds] = {};
    std::vector<std::thread> clients;
    for (int p = 0; p < 2; ++p)
        clients.emplace_back([&, p] {
            httplib::Client c(bases[p]);
            for (int round = 0; round < kRounds; ++round) {
                // The first wait releases both pushes together, so that they really compete.
                together.arrive_and_wait();
                auto r = c.Post("/api/sync/push", s.auth(),
                                validPush(round, "p" + std::to_string(p) + "r" + std::to_string(round)).dump(),
                                "application/json");
                if (r) {
                    status[p][round] = r->status;
                    answered[p][round] = json::parse(r->body, nullptr, false).value("revision", int64_t{-1});
                }
                // The second wait holds both until each has its answer; without it one client
                // could enter the next round while the other's push is still open.
                together.arrive_and_wait();
            }
        });
    for (auto& t : clients) t.join();
    int winnerOfLast = -1;
    for (int round = 0; round < kRounds; ++round) {
        const int accepted = (status[0][round] == 200) + (status[1][round] == 200);
        // Fatal, because after a round with no winner or two the later bases would no longer match
        // and each following round would fail as well.
        ASSERT_EQ(accepted, 1) << "round " << round << ": " << status[0][round] << " and " << status[1][round];
        const int loser = status[0][round] == 200 ? 1 : 0;
        EXPECT_EQ(status[loser][round], 409) << "round " << round;
        EXPECT_EQ(answered[1 - loser][round], round + 1);
        EXPECT_EQ(answered[loser][round], round + 1) << "the conflict names the winner's revision";
        winnerOfLast = 1 - loser;
    }
    // Read through the second process whichever client won last. After 100 rounds the revision is
    // 100, and the bookmark is from round 99, "p0r99" or "p1r99".
    httplib::Client c(bases[1]);
    auto body = json::parse(c.Get("/api/sync/pull", s.auth())->body);
    EXPECT_EQ(body["revision"], kRounds);
    EXPECT_EQ(body["bookmarks"]["entries"][0]["url"],
              "https://p" + std::to_string(winnerOfLast) + "r" + std::to_string(kRounds - 1) + ".test/");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Writing to a service that was just killed then returns an error instead of ending the test
    // run. The ignored signal is inherited through fork and exec, so a started service also begins
    // with it ignored, although the reading end of its output pipe is closed after the first line.
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
