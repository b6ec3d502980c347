// The reference account service: its answers to bad input, its SQLite storage across restarts and
// kill -9, and a short fuzz of its JSON endpoints.
#include "AccountServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace ostrel::accountserver;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

json validPush(int64_t base, const std::string& marker = "m") {
    return {{"bookmarks", {{"version", 2}, {"entries", json::array({{{"url", "https://" + marker + ".test/"}}})}}},
            {"settings", {{"updatedAt", 1}}},
            {"baseRevision", base}};
}

struct Session {
    std::string token;
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }
};

Session registerUser(httplib::Client& c, const std::string& email) {
    auto r = c.Post("/api/auth/register", json{{"email", email}, {"password", "password1"}, {"displayName", "n"}}.dump(),
                    "application/json");
    if (!r || r->status != 200) return {};
    return {json::parse(r->body)["token"].get<std::string>()};
}

class InProcessService : public ::testing::Test {
protected:
    static std::unique_ptr<AccountServer> started() {
        auto s = std::make_unique<AccountServer>(makeMemoryStorage(),
                                                 AccountServer::Options{"127.0.0.1", 0, false, AccountServer::HashCost::testOnlyFast});
        s->start();
        return s;
    }
    std::unique_ptr<AccountServer> server = started();
    httplib::Client client{server->baseURL()};
};

TEST_F(InProcessService, BadCredentialsSizesAndBodiesGetTheirStatus) {
    Session s = registerUser(client, "a@b.cn");
    ASSERT_FALSE(s.token.empty());
    EXPECT_EQ(s.token.size(), 64u);
    httplib::Headers unknown = {{"Authorization", "Bearer " + std::string(64, 'f')}};
    const std::string nine(9 * 1024 * 1024, ' ');
    const std::string threeMiB = "\xFF\xD8\xFF" + std::string(3 * 1024 * 1024, 'x');
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    } cases[] = {
        {"wrong password", [&] { return client.Post("/api/auth/login", R"({"email":"a@b.cn","password":"password2"})", "application/json"); }, 401},
        {"unknown email", [&] { return client.Post("/api/auth/login", R"({"email":"x@b.cn","password":"password1"})", "application/json"); }, 401},
        {"unknown token me", [&] { return client.Get("/api/auth/me", unknown); }, 401},
        {"no token pull", [&] { return client.Get("/api/sync/pull"); }, 401},
        {"unknown token push", [&] { return client.Post("/api/sync/push", unknown, validPush(0).dump(), "application/json"); }, 401},
        {"unknown token logout", [&] { return client.Post("/api/auth/logout", unknown, "{}", "application/json"); }, 401},
        {"9 MiB push", [&] { return client.Post("/api/sync/push", s.auth(), nine, "application/json"); }, 413},
        {"3 MiB picture", [&] { return client.Post("/api/user/avatar", s.auth(), threeMiB, "image/jpeg"); }, 413},
        {"picture not JPEG", [&] { return client.Post("/api/user/avatar", s.auth(), "GIF89a....", "image/jpeg"); }, 400},
        {"picture wrong type", [&] { return client.Post("/api/user/avatar", s.auth(), "\xFF\xD8\xFF\xE0", "image/png"); }, 400},
        {"malformed login", [&] { return client.Post("/api/auth/login", "{not json", "application/json"); }, 400},
        {"malformed register", [&] { return client.Post("/api/auth/register", "[1,2]", "application/json"); }, 400},
        {"short password", [&] { return client.Post("/api/auth/register", R"({"email":"c@d.cn","password":"short","displayName":"n"})", "application/json"); }, 400},
        {"taken email", [&] { return client.Post("/api/auth/register", R"({"email":" A@B.CN ","password":"password1","displayName":"n"})", "application/json"); }, 409},
        {"push not an object", [&] { return client.Post("/api/sync/push", s.auth(), "[]", "application/json"); }, 400},
        {"push without settings", [&] { return client.Post("/api/sync/push", s.auth(), R"({"bookmarks":{},"baseRevision":0})", "application/json"); }, 400},
        {"stale push", [&] { return client.Post("/api/sync/push", s.auth(), validPush(5).dump(), "application/json"); }, 409},
        {"hooks are off", [&] { return client.Get("/__test/state"); }, 404},
        {"unknown picture", [&] { return client.Get("/api/user/avatar/00000000-0000-4000-8000-000000000000.jpg"); }, 404},
    };
    for (auto& c : cases) {
        auto r = c.send();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        auto body = json::parse(r->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << c.what << ": " << r->body;
    }
    // The session still works after all that, and a good push moves the revision.
    auto pushed = client.Post("/api/sync/push", s.auth(), validPush(0).dump(), "application/json");
    ASSERT_TRUE(pushed);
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
    const char* paths[] = {"/api/auth/register", "/api/auth/login", "/api/sync/push", "/api/auth/logout", "/api/user/avatar"};
    std::mt19937 random(20260101);
    for (int i = 0; i < 400; ++i) {
        std::string body = seeds[random() % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !body.empty(); ++e) {
            size_t at = random() % body.size();
            switch (random() % 4) {
                case 0: body[at] = static_cast<char>(random() % 256); break;
                case 1: body.erase(at, 1 + random() % 4); break;
                case 2: body.insert(at, std::string(1 + random() % 3, "{}[]\",:\\0e-"[random() % 11])); break;
                default: body = body.substr(0, at); break;
            }
        }
        const char* path = paths[random() % 5];
        auto r = client.Post(path, i % 2 ? s.auth() : httplib::Headers{}, body, "application/json");
        ASSERT_TRUE(r) << "no answer at " << i;
        EXPECT_TRUE(r->status == 200 || r->status == 400 || r->status == 401 || r->status == 409 || r->status == 429)
            << r->status;
    }
    auto alive = client.Get("/api/wallpapers/bing?limit=30");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
}

// The binary over a SQLite file, as a person runs it.
class ServiceProcess {
public:
    explicit ServiceProcess(const fs::path& data) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(OSTREL_ACCOUNT_SERVER, OSTREL_ACCOUNT_SERVER, "--port", "0", "--data", data.c_str(), "--test-fast-hash",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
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
    ~ServiceProcess() { stop(SIGTERM); }
    void stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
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
        dir = fs::temp_directory_path() / ("ostrel-account-server-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        data = dir / "accounts.sqlite";
    }
    ~StoredService() override { fs::remove_all(dir); }
    fs::path dir, data;
};

TEST_F(StoredService, DataSurvivesARestartInAPrivateFileWithoutTokensInIt) {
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& f : fs::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(token), std::string::npos) << f.path();
        EXPECT_EQ(bytes.str().find("password1"), std::string::npos) << f.path();
    }

    ServiceProcess again(data);
    httplib::Client c(again.baseURL());
    auto me = c.Get("/api/auth/me", Session{token}.auth());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    auto user = json::parse(me->body)["user"];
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

TEST_F(StoredService, AKillDuringPushesLosesNoAcknowledgedPush) {
    std::string token;
    std::atomic<int64_t> acknowledged{0};
    {
        ServiceProcess service(data);
        httplib::Client c(service.baseURL());
        token = registerUser(c, "kill@b.cn").token;
        ASSERT_FALSE(token.empty());
        std::atomic<bool> stop{false};
        std::thread pusher([&] {
            httplib::Client pc(service.baseURL());
            int64_t revision = 0;
            while (!stop) {
                auto r = pc.Post("/api/sync/push", Session{token}.auth(),
                                 validPush(revision, "rev" + std::to_string(revision + 1)).dump(), "application/json");
                if (!r || r->status != 200) break;
                revision = json::parse(r->body)["revision"].get<int64_t>();
                acknowledged = revision;
            }
        });
        while (acknowledged < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        service.stop(SIGKILL);
        stop = true;
        pusher.join();
    }
    ServiceProcess again(data);
    httplib::Client c(again.baseURL());
    auto pull = c.Get("/api/sync/pull", Session{token}.auth());
    ASSERT_TRUE(pull);
    ASSERT_EQ(pull->status, 200);
    auto body = json::parse(pull->body);
    const int64_t revision = body["revision"].get<int64_t>();
    // Every answered push is on disk; at most the one in flight at the kill went further.
    EXPECT_GE(revision, acknowledged.load());
    EXPECT_LE(revision, acknowledged.load() + 1);
    EXPECT_EQ(body["bookmarks"]["entries"][0]["url"], "https://rev" + std::to_string(revision) + ".test/");
    auto push = c.Post("/api/sync/push", Session{token}.auth(), validPush(revision).dump(), "application/json");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->status, 200);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
