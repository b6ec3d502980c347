// The account client against the reference service in process, on the manual clock.
#include "ServiceFixture.h"

#include "core/account/AccountPolicy.h"
#include "core/library/LibraryPolicy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads bytes unchanged. A file that cannot be opened gives an empty string, in which a search for
// a token finds nothing, so callers wait for the file to exist first.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one time goes in twice; a test that edits an entry later raises its updatedAt itself.
BookmarkEntry bookmark(const std::string& id, const std::string& url, const std::string& title, double at) {
    return BookmarkEntry::make(id, title, std::nullopt, url, std::nullopt, at, at, false, "", "", "", 0);
}

// Each test gets a fresh fixture: a running service that stores in memory, a manual scheduler and
// a folder of its own. Profiles are locals of the test body, so they are gone before the service
// stops and the folder is removed.
class AccountService : public ::testing::Test {
protected:
    AccountService() {
        server.start();
        // The process id and the test's name keep tests that run side by side out of each other's
        // files.
        root = fs::temp_directory_path() / ("ostrel-account-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so what an earlier run left under the same name is
        // cleared.
        fs::remove_all(root);
    }
    ~AccountService() override { fs::remove_all(root); }

    // Each name is a separate folder, so two names act as two devices on the same service. An
    // empty base means the fixture's own service.
    std::unique_ptr<Profile> profile(const std::string& name, std::string base = "") {
        return std::make_unique<Profile>(clock.scheduler, base.empty() ? server.baseURL() : base, root / name);
    }

    // Runs posted answers (and work the manager's queue posts back) until pred holds; 5 s at most.
    bool settle(const std::function<bool()>& pred) {
        // The limit is on the real clock because the service answers in real time; the manual
        // clock could stand still and the loop would not end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            clock.scheduler.runPending();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last look, for a condition that came true during the final sleep.
        return pred();
    }
    void runAnswers() { clock.scheduler.runPending(); }

    // Calls the service's test endpoints: "state" is read with GET, every other name is a POST
    // with a JSON body. No answer gives a null value, and an answer that is not JSON gives a
    // discarded value instead of an exception.
    json hook(const std::string& name, json body = json::object()) {
        httplib::Client client(server.baseURL());
        auto res = name == "state" ? client.Get("/__test/state")
                                   : client.Post(("/__test/" + name).c_str(), body.dump(), "application/json");
        return res ? json::parse(res->body, nullptr, false) : json();
    }
    // Counts requests as the service saw them, over all profiles of the test, and gives 0 for an
    // endpoint not asked yet. Tests therefore mostly compare with a count taken earlier.
    int64_t count(const std::string& endpoint) { return hook("state")["requestCounts"].value(endpoint, int64_t{0}); }

    // Registers the address, or logs in when create is false, and returns once the sync that
    // signing in starts has ended too, so the test begins with no cycle running. An ASSERT here
    // leaves this helper but not the test that called it.
    void signIn(Profile& p, const std::string& email = "a@b.cn", bool create = true) {
        if (create) p.manager->registerAccount(email, "password1", "小林");
        else p.manager->login(email, "password1");
        ASSERT_TRUE(settle(
            [&] { return p.manager->isLoggedIn.get() && !p.manager->isSyncing.get() && !p.manager->isBusy.get(); }));
    }

    // Waits for the cycle to end, not for it to succeed: done is also called after a failed cycle,
    // so callers read syncErrorMessage for the outcome.
    void sync(Profile& p) {
        bool done = false;
        p.manager->syncWithCloud(p.host, [&] { done = true; });
        ASSERT_TRUE(settle([&] { return done; }));
    }

    // Declared ahead of the server, so it is destroyed after it.
    fakes::ScopedManualScheduler clock;
    // Port 0 lets the system pick a free port, and baseURL() gives the address that results.
    accountserver::AccountServer server{accountserver::makeMemoryStorage(),
                                        {"127.0.0.1", 0, true, accountserver::AccountServer::HashCost::testOnlyFast}};
    fs::path root;
};

TEST_F(AccountService, RegisterVerifyAtStartLogOutAndLogIn) {
    auto p = profile("one");
    signIn(*p, " A@B.cn ");
    ASSERT_TRUE(p->manager->currentUser.get());
    EXPECT_EQ(p->manager->currentUser.get()->email, "a@b.cn");
    EXPECT_EQ(p->manager->currentUser.get()->displayName, "小林");
    ASSERT_TRUE(p->secrets.accountToken);
    // Copied now because logging out clears the stored token, and the end of the test still needs
    // it to ask the service.
    const std::string token = *p->secrets.accountToken;
    // Signing in starts one sync.
    EXPECT_EQ(p->host.applied, 1);
    EXPECT_TRUE(p->manager->lastSyncTime.get());
    // The session file is written in the background; without the wait, the search for the token
    // could run on a file that is not there yet.
    settle([&] { return fs::exists(p->folder / "account-session.json"); });
    EXPECT_EQ(readAll(p->folder / "account-session.json").find(token), std::string::npos);

    // A restart signs in from the stored session and asks the service once.
    p->build(clock.scheduler, server.baseURL());
    // No settle() comes between the rebuild and these checks, so the state has to come from the
    // stored session and not from an answer.
    EXPECT_TRUE(p->manager->isLoggedIn.get());
    ASSERT_TRUE(p->manager->currentUser.get());
    EXPECT_EQ(p->manager->currentUser.get()->email, "a@b.cn");
    EXPECT_TRUE(p->manager->lastSyncTime.get());
    // Registering does not ask "me", so the one request counted here belongs to the restart.
    settle([&] { return count("me") == 1; });
    EXPECT_EQ(count("me"), 1);
    EXPECT_TRUE(p->manager->isLoggedIn.get());

    // The local state is cleared within the call, while removing the file and telling the service
    // follow later, hence the settle() after the immediate checks.
    p->manager->logout();
    EXPECT_FALSE(p->manager->isLoggedIn.get());
    EXPECT_FALSE(p->manager->currentUser.get());
    EXPECT_FALSE(p->secrets.accountToken);
    ASSERT_TRUE(settle([&] { return !fs::exists(p->folder / "account-session.json") && count("logout") == 1; }));
    // The service ended that session.
    httplib::Client client(server.baseURL());
    // Goes round the client with the old token, so the 401 shows that the service itself has
    // dropped the session.
    auto me = client.Get("/api/auth/me", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 401);

    p->manager->login("a@b.cn", "wrong-password");
    settle([&] { return !p->manager->isBusy.get(); });
    EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>("邮箱或密码错误"));
    EXPECT_FALSE(p->manager->isLoggedIn.get());
    signIn(*p, "a@b.cn", false);
    // A successful sign-in also takes away the message the wrong password left.
    EXPECT_FALSE(p->manager->accountErrorMessage.get());

    // A second device with nothing stored, so the refusal of the taken address has to come from
    // the service.
    auto other = profile("two");
    other->manager->registerAccount("a@b.cn", "password1", "别人");
    settle([&] { return !other->manager->isBusy.get(); });
    EXPECT_EQ(other->manager->accountErrorMessage.get(), std::optional<std::string>("该邮箱已被注册"));
}

// The long address has 255 characters. The refused password has six characters but 18 bytes in
// UTF-8, so the length must be counted in characters: a count of bytes would let it through. A
// nickname of three spaces counts as empty, and one of 33 letters is one over the limit.
TEST_F(AccountService, InvalidFormsAreRefusedBeforeAnyRequest) {
    struct Case {
        std::string email, password, name, message;
    } cases[] = {
        {"", "password1", "名字", "请输入有效的邮箱地址"},
        {"no-at-sign", "password1", "名字", "请输入有效的邮箱地址"},
        {std::string(250, 'a') + "@b.cn", "password1", "名字", "请输入有效的邮箱地址"},
        {"a@", "password1", "名字", "请输入有效的邮箱地址"},
        {"a@localhost", "password1", "名字", "请输入有效的邮箱地址"},
        {"a@b..cn", "password1", "名字", "请输入有效的邮箱地址"},
        {"@b.cn", "password1", "名字", "请输入有效的邮箱地址"},
        {"a b@c.cn", "password1", "名字", "请输入有效的邮箱地址"},
        {"a@b.cn", "七个字符密码", "名字", "密码至少需要 8 个字符"},
        {"a@b.cn", "password1", "   ", "请输入 1 到 32 个字符的昵称"},
        {"a@b.cn", "password1", std::string(33, 'n'), "请输入 1 到 32 个字符的昵称"},
    };
    auto p = profile("one");
    for (const auto& c : cases) {
        // The message is read straight after the call, so the form check must give its answer
        // without waiting for posted work.
        p->manager->registerAccount(c.email, c.password, c.name);
        EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>(c.message)) << c.email;
    }
    // One manager went through all the cases, so a single request by any of them would show up
    // here.
    EXPECT_TRUE(p->http.requests.empty());
}

// Three starts with different leftovers: a token the service has revoked, files without a token,
// and a good token with no network. The first two end signed out, the third stays signed in.
TEST_F(AccountService, StartWithA401SignsOutAndWithoutATokenClearsLeftovers) {
    auto p = profile("one");
    signIn(*p);
    settle([&] { return fs::exists(p->folder / "account-session.json"); });
    // Ends the account's sessions at the service without telling the client, which finds out when
    // it next starts.
    hook("revoke", {{"email", "a@b.cn"}});
    // Builds the manager anew over the same folder and secrets, as a restart would.
    p->build(clock.scheduler, server.baseURL());
    ASSERT_TRUE(settle([&] { return !p->manager->isLoggedIn.get(); }));
    EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>("登录已过期，请重新登录"));
    EXPECT_FALSE(p->secrets.accountToken);

    // Files with no token beside them are removed at start.
    fs::create_directories(p->folder);
    std::ofstream(p->folder / "account-session.json") << R"({"user":null})";
    std::ofstream(p->folder / "avatar-cache.jpg") << "x";
    p->build(clock.scheduler, server.baseURL());
    // The 401 above has already removed the token, so these files stand alone, and they have to be
    // gone as soon as build() returns.
    EXPECT_FALSE(p->manager->isLoggedIn.get());
    EXPECT_FALSE(fs::exists(p->folder / "account-session.json"));
    EXPECT_FALSE(fs::exists(p->folder / "avatar-cache.jpg"));

    // Offline at start: the stored profile stays in use once the check at start has failed.
    signIn(*p, "a@b.cn", false);
    p->http.offline = true;
    // Taken before the restart, so the wait below cannot be met by a request from the sign-in.
    const size_t asked = p->http.requests.size();
    p->build(clock.scheduler, server.baseURL());
    // The client is signed in from the start, so checking that alone would prove nothing. The wait
    // needs a new request, to "me", and an empty queue, which means the failure has been dealt
    // with.
    ASSERT_TRUE(settle([&] {
        return p->http.requests.size() > asked && p->http.requests.back().url.ends_with("/api/auth/me") &&
               clock.scheduler.pendingCount() == 0;
    }));
    EXPECT_TRUE(p->manager->isLoggedIn.get());
    EXPECT_TRUE(p->manager->currentUser.get());
}

TEST_F(AccountService, TwoProfilesConvergeAfterADeletionHereAndAnEditThere) {
    // Far enough back that the deletion at t0 + 10 and the edit at t0 + 20 both still lie in the
    // past.
    const double t0 = clock.scheduler.wallNow() - 1000;
    auto a = profile("a");
    auto b = profile("b");
    a->host.bookmarks = {bookmark("x", "https://x.test/", "X", t0), bookmark("y", "https://y.test/", "Y", t0),
                         bookmark("z", "https://z.test/", "Z", t0)};
    signIn(*a);
    signIn(*b, "a@b.cn", false);
    // The second device started empty and received all three, so an entry merely missing on one
    // side is not taken for a deletion.
    ASSERT_EQ(b->host.bookmarks.size(), 3u);

    // A deletes y; B renames z later.
    auto y = a->host.bookmarks[1];
    a->host.bookmarks.erase(a->host.bookmarks.begin() + 1);
    // The deletion travels as a tombstone made from the removed entry. Without it the next merge
    // would bring y back from the other device.
    a->host.tombstones = LibraryPolicy::appendTombstone({}, LibraryPolicy::bookmarkTombstone(y, t0 + 10), t0 + 10);
    for (auto& e : b->host.bookmarks)
        if (e.id == "z") {
            e.title = "Z renamed";
            // The new title needs a later time than the copy at the service, which is still at t0,
            // for the merge to prefer it.
            e.updatedAt = t0 + 20;
        }
    // The order matters: a sends the deletion, b receives it and sends the new title, and a needs
    // a second cycle to receive that title.
    sync(*a);
    sync(*b);
    sync(*a);

    // Keyed by address, so the comparison does not depend on the order of the bookmarks.
    auto summary = [](const Profile& p) {
        std::map<std::string, std::string> out;
        for (const auto& e : p.host.bookmarks) out[e.url] = e.title;
        return out;
    };
    std::map<std::string, std::string> expected = {{"https://x.test/", "X"}, {"https://z.test/", "Z renamed"}};
    EXPECT_EQ(summary(*a), expected);
    EXPECT_EQ(summary(*b), expected);
    // b deleted nothing itself, so this tombstone came from a.
    EXPECT_EQ(b->host.tombstones.size(), 1u);
    EXPECT_FALSE(a->manager->syncErrorMessage.get());
    EXPECT_FALSE(b->manager->syncErrorMessage.get());
}

// All 350 entries must reach the second device, and neither side may record a tombstone: an entry
// left out on the way must not turn into a deletion.
TEST_F(AccountService, MoreThanTheCapTravelsWholeAndNothingIsDeleted) {
    const double t0 = clock.scheduler.wallNow() - 1000;
    auto a = profile("a");
    for (int i = 0; i < 350; ++i)
        a->host.bookmarks.push_back(bookmark("id" + std::to_string(i), "https://site" + std::to_string(i) + ".test/",
                                             "S" + std::to_string(i), t0));
    signIn(*a);
    auto b = profile("b");
    signIn(*b, "a@b.cn", false);
    EXPECT_EQ(b->host.bookmarks.size(), 350u);
    EXPECT_TRUE(b->host.tombstones.empty());
    // The last push is the one b made after merging, so it shows that b sends the whole list back
    // and not a shortened one.
    json pushed = hook("state")["lastPush"];
    EXPECT_EQ(pushed["bookmarks"]["entries"].size(), 350u);
    EXPECT_TRUE(pushed["bookmarks"]["tombstones"].empty());
}

TEST_F(AccountService, AThrottledSignInShowsTheServicesWaitInChinese) {
    auto p = profile("one");
    signIn(*p);
    p->manager->logout();
    // The service lets five wrong passwords through, then asks for a wait before the next try.
    for (int i = 0; i < 5; ++i) {
        p->manager->login("a@b.cn", "wrong-password");
        ASSERT_TRUE(settle([&] { return !p->manager->isBusy.get(); }));
        EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>("邮箱或密码错误"));
    }
    // The password is right this time, yet the wait applies: after five failures the service
    // refuses the try whatever the password.
    p->manager->login("a@b.cn", "password1");
    ASSERT_TRUE(settle([&] { return !p->manager->isBusy.get(); }));
    EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>("尝试次数过多，请在 1 秒后重试"));
    EXPECT_FALSE(p->manager->isLoggedIn.get());
}

// Uses a service of its own, because the idle limit and the clock must be set before it starts.
TEST_F(AccountService, ASessionThatExpiredWhileIdleSignsOutAtStart) {
    accountserver::AccountServer::Options options{"127.0.0.1", 0, false,
                                                  accountserver::AccountServer::HashCost::testOnlyFast};
    // Milliseconds, atomic because the service can read the clock on another thread while the test
    // moves it. Declared before the service, whose clock refers to it.
    std::atomic<int64_t> now{1'800'000'000'000};
    options.clock = [&] { return now.load(); };
    options.sessionIdleSeconds = 3600;
    accountserver::AccountServer expiring(accountserver::makeMemoryStorage(), options);
    ASSERT_TRUE(expiring.start());
    auto p = profile("one", expiring.baseURL());
    signIn(*p);
    settle([&] { return fs::exists(p->folder / "account-session.json"); });
    // 3601 s is one second past the idle limit of 3600 s. The service's clock alone moves; the
    // client's scheduler stays where it was.
    now += 3601 * 1000;
    p->build(clock.scheduler, expiring.baseURL());
    ASSERT_TRUE(settle([&] { return !p->manager->isLoggedIn.get(); }));
    EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>("登录已过期，请重新登录"));
    EXPECT_FALSE(p->secrets.accountToken);
    // The session ended but the account did not, so a plain login works again.
    signIn(*p, "a@b.cn", false);
    EXPECT_TRUE(p->manager->isLoggedIn.get());
}

// Below 60 the wait is shown in seconds, from 60 on in minutes rounded up: 60 gives 1 minute, 61
// gives 2 and 900 gives 15. Spaces around the number are ignored. A missing header, a date, zero
// and a negative number all give the message without a time.
TEST(AccountPolicyRules, RetryAfterBecomesAChineseWait) {
    struct Case {
        std::optional<std::string> header;
        const char* message;
    } cases[] = {
        {"1", "尝试次数过多，请在 1 秒后重试"},
        {" 59 ", "尝试次数过多，请在 59 秒后重试"},
        {"60", "尝试次数过多，请在 1 分钟后重试"},
        {"61", "尝试次数过多，请在 2 分钟后重试"},
        {"900", "尝试次数过多，请在 15 分钟后重试"},
        {std::nullopt, "尝试次数过多，请稍后重试"},
        {"Wed, 21 Oct 2026 07:28:00 GMT", "尝试次数过多，请稍后重试"},
        {"-5", "尝试次数过多，请稍后重试"},
        {"0", "尝试次数过多，请稍后重试"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountPolicy::tooManyAttemptsMessage(AccountPolicy::retryAfterSeconds(c.header)), c.message)
            << c.header.value_or("none");
}

// The session is revoked while the client runs, so the sync is the first to notice. The message
// goes to syncErrorMessage, unlike a 401 at start, which sets accountErrorMessage, and the
// bookmarks stay on the device.
TEST_F(AccountService, A401DuringSyncSignsOutAndKeepsLocalData) {
    auto p = profile("one");
    p->host.bookmarks = {bookmark("x", "https://x.test/", "X", clock.scheduler.wallNow() - 10)};
    signIn(*p);
    hook("revoke", {{"email", "a@b.cn"}});
    sync(*p);
    EXPECT_FALSE(p->manager->isLoggedIn.get());
    EXPECT_FALSE(p->manager->isSyncing.get());
    EXPECT_EQ(p->manager->syncErrorMessage.get(), std::optional<std::string>("登录已过期，请重新登录"));
    EXPECT_FALSE(p->secrets.accountToken);
    EXPECT_EQ(p->host.bookmarks.size(), 1u);
    ASSERT_TRUE(settle([&] { return !fs::exists(p->folder / "account-session.json"); }));
}

TEST_F(AccountService, AFailedPullIsNeverFollowedByAPush) {
    auto p = profile("one");
    signIn(*p);
    // These baselines come after signIn(), whose own sync has already pulled, applied and pushed
    // once.
    const auto lastSync = p->manager->lastSyncTime.get();
    const int64_t pushes = count("push");
    const int applied = p->host.applied;

    // Makes the next pull alone fail with a 500; the second failure comes from the client being
    // offline.
    hook("fail", {{"endpoint", "pull"}, {"status", 500}, {"times", 1}});
    sync(*p);
    EXPECT_EQ(p->manager->syncErrorMessage.get(), std::optional<std::string>("同步失败：服务器错误 (HTTP 500)"));
    p->http.offline = true;
    sync(*p);
    EXPECT_EQ(p->manager->syncErrorMessage.get(),
              std::optional<std::string>("同步失败：网络连接失败，请检查网络后重试"));
    // After two failed pulls nothing was pushed or applied. A push without a good pull would send
    // data that was not merged with what the service holds.
    EXPECT_EQ(count("push"), pushes);
    EXPECT_EQ(p->host.applied, applied);
    EXPECT_EQ(p->manager->lastSyncTime.get(), lastSync);
    // A server error or a lost network does not sign out, as a 401 would.
    EXPECT_TRUE(p->manager->isLoggedIn.get());

    // The next good cycle clears the message.
    p->http.offline = false;
    sync(*p);
    EXPECT_FALSE(p->manager->syncErrorMessage.get());
    // Exactly one push for the good cycle: the failed ones left none waiting.
    EXPECT_EQ(count("push"), pushes + 1);
}

// The host's apply step runs between the pull and the push, so raising the revision there makes
// the push stale.
TEST_F(AccountService, AStalePushIsMergedAgainOnceThenGivesUp) {
    auto p = profile("one");
    signIn(*p);
    // Another device pushes between this pull and this push: the first time only, then every time.
    int bumps = 1;
    p->host.onApply = [&] {
        // With bumps at 1, the first apply raises the revision and the second finds 0 and leaves
        // it alone, so the second push goes through.
        if (bumps-- > 0) hook("bump-revision", {{"email", "a@b.cn"}});
    };
    int64_t pulls = count("pull"), pushes = count("push");
    sync(*p);
    EXPECT_FALSE(p->manager->syncErrorMessage.get());
    // A refused push counts as a request as well: one cycle with one retry makes two pulls and two
    // pushes.
    EXPECT_EQ(count("pull"), pulls + 2);
    EXPECT_EQ(count("push"), pushes + 2);

    // More than enough for every apply to raise the revision, so the retry is refused too. The
    // counts again grow by two, which shows that there is no third try.
    bumps = 100;
    pulls = count("pull"), pushes = count("push");
    sync(*p);
    EXPECT_EQ(p->manager->syncErrorMessage.get(),
              std::optional<std::string>("同步失败：云端数据正被其他设备修改，请稍后重试"));
    EXPECT_EQ(count("pull"), pulls + 2);
    EXPECT_EQ(count("push"), pushes + 2);
}

TEST_F(AccountService, ABurstOfSettingsChangesGivesOneSyncAfterTheLast) {
    auto p = profile("one");
    signIn(*p);
    const int64_t pulls = count("pull");
    // The changes fall at 0, 0.1, 0.2, 0.3 and 0.4 s, and each call starts the 0.3 s wait again. A
    // wait counted from the first change would end while the loop still runs.
    for (int i = 0; i < 5; ++i) {
        p->settings.adBlockEnabled = (i % 2 == 0);
        p->manager->scheduleSettingsSync();
        clock.scheduler.advance(Scheduler::Duration(0.1));
    }
    // 0.1 s after the last change: nothing yet; 0.3 s after it: one cycle.
    clock.scheduler.advance(Scheduler::Duration(0.19));
    EXPECT_EQ(count("pull"), pulls);
    // Now 0.31 s after the last change, just past the wait; the check before it stood at 0.29 s.
    clock.scheduler.advance(Scheduler::Duration(0.02));
    settle([&] { return !p->manager->isSyncing.get(); });
    EXPECT_EQ(count("pull"), pulls + 1);
    EXPECT_FALSE(p->settings.hasPendingLocalChanges());
    // Goes well past the wait to show that the earlier calls left no timers behind.
    clock.scheduler.advance(Scheduler::Duration(5));
    EXPECT_EQ(count("pull"), pulls + 1);

    // With nothing pending, nothing is synced.
    p->manager->scheduleSettingsSync();
    clock.scheduler.advance(Scheduler::Duration(1));
    EXPECT_EQ(count("pull"), pulls + 1);
}

TEST_F(AccountService, ASettingsSyncWaitsInStepsWhileACycleRuns) {
    auto p = profile("one");
    signIn(*p);
    p->http.latency = 0.5;  // each answer takes 0.5 s: a cycle lasts 1 s
    const int64_t pulls = count("pull");
    // Counted from here, the first cycle runs to 1 s and the rerun to 2 s. The settings sync asked
    // for below comes due at 0.3 s, in the middle of the first cycle, and has to keep waiting.
    p->manager->syncWithCloud(p->host);
    p->settings.quickSitesEnabled = false;
    p->manager->scheduleSettingsSync();
    // Two more asks during the cycle give exactly one more cycle after it.
    p->manager->syncWithCloud(p->host);
    // Asks made during a cycle are remembered as one rerun and not queued one by one, so two asks
    // add a single pull.
    p->manager->syncWithCloud(p->host);
    clock.scheduler.advance(Scheduler::Duration(0.99));
    EXPECT_TRUE(p->manager->isSyncing.get());
    EXPECT_EQ(count("pull"), pulls + 1);
    clock.scheduler.advance(Scheduler::Duration(0.02));  // the rerun starts at once
    EXPECT_EQ(count("pull"), pulls + 2);
    clock.scheduler.advance(Scheduler::Duration(1.0));
    // The rerun pushed the change, so the waiting settings sync finds nothing pending.
    clock.scheduler.advance(Scheduler::Duration(2.0));
    EXPECT_EQ(count("pull"), pulls + 2);
    EXPECT_FALSE(p->manager->isSyncing.get());

    // Signed out, a settings change asks for nothing.
    p->manager->logout();
    // A real change, made after logging out, so being signed out is what holds the sync back.
    p->settings.quickSitesEnabled = true;
    p->manager->scheduleSettingsSync();
    clock.scheduler.advance(Scheduler::Duration(1.0));
    EXPECT_EQ(count("pull"), pulls + 2);
}

TEST_F(AccountService, ARemoteSettingsChangeIsAppliedWithItsFollowUps) {
    auto a = profile("a");
    auto b = profile("b");
    signIn(*a);
    signIn(*b, "a@b.cn", false);
    // Moves the time on so the changes on a get a later stamp than the settings b already has;
    // settings with an equal stamp would not be applied.
    clock.scheduler.advance(Scheduler::Duration(1));
    a->settings.adBlockEnabled = false;
    a->settings.liveWebViewBudget = 7;
    a->settings.searchEngine = SearchEngine::duckDuckGo;
    // a has to push before b pulls, so the two calls cannot change places.
    sync(*a);
    sync(*b);
    EXPECT_FALSE(b->settings.adBlockEnabled.get());
    EXPECT_EQ(b->settings.liveWebViewBudget.get(), 7);
    EXPECT_EQ(b->settings.searchEngine.get(), SearchEngine::duckDuckGo);
    // b takes over a's stamp instead of its own time. With a newer stamp of its own, b would look
    // as if it had changed the settings later than a.
    EXPECT_EQ(b->settings.updatedAt(), a->settings.updatedAt());
    // The changed ad blocking and page budget must also take effect in the running browser; the
    // host counts one call for each.
    EXPECT_EQ(b->host.contentProtectionApplied, 1);
    EXPECT_EQ(b->host.budgetEnforced, 1);
}

TEST_F(AccountService, AProfilePictureIsCroppedScaledUploadedAndShown) {
    auto p = profile("one");
    signIn(*p);
    const fs::path picture = root / "photo.png";
    // A picture that is not square, so that both the crop and the scaling to 256 are needed.
    std::ofstream(picture) << fakes::FakeImageDecoder::image(1200, 800);
    p->manager->uploadAvatar(picture.string());
    ASSERT_TRUE(settle([&] { return !p->manager->isBusy.get(); }));
    EXPECT_FALSE(p->manager->accountErrorMessage.get());
    ASSERT_EQ(p->encoder.calls.size(), 1u);
    EXPECT_EQ(p->encoder.calls[0].side, 256);
    EXPECT_EQ(p->encoder.calls[0].quality, 85);
    ASSERT_TRUE(p->manager->avatarImage.get());
    EXPECT_EQ(p->manager->avatarImage.get()->width(), 256);
    auto url = p->manager->resolvedAvatarURL();
    ASSERT_TRUE(url);
    // A result of 0 means that the address begins with this text.
    EXPECT_EQ(url->rfind(server.baseURL() + "/api/user/avatar/", 0), 0u);
    // The service holds exactly what was encoded, and hands it out without a token.
    httplib::Client client(server.baseURL());
    auto got = client.Get(url->substr(server.baseURL().size()).c_str());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // The expected bytes are the encoder's marker followed by the 256 by 256 picture.
    const std::string jpeg = std::string(AvatarDecoder::marker) + fakes::FakeImageDecoder::image(256, 256);
    EXPECT_EQ(got->body, jpeg);
    ASSERT_TRUE(settle([&] { return fs::exists(p->folder / "avatar-cache.jpg"); }));
    EXPECT_EQ(readAll(p->folder / "avatar-cache.jpg"), jpeg);

    // The cached picture is shown after a restart.
    p->build(clock.scheduler, server.baseURL());
    // Read right after the rebuild, before any answer is run, so the picture has to come from the
    // cache file.
    ASSERT_TRUE(p->manager->avatarImage.get());

    struct Case {
        std::string bytes, message;
    } refused[] = {
        {fakes::FakeImageDecoder::image(8001, 100), "图片过大，请选择 20 MB 以内的图片"},
        {"not a picture", "无法读取所选图片"},
    };
    // The same file is overwritten with each refused content: a picture 8001 wide counts as too
    // large, and bytes that are no picture as unreadable.
    for (const auto& c : refused) {
        std::ofstream(picture, std::ios::trunc) << c.bytes;
        p->manager->uploadAvatar(picture.string());
        ASSERT_TRUE(settle([&] { return !p->manager->isBusy.get(); }));
        EXPECT_EQ(p->manager->accountErrorMessage.get(), std::optional<std::string>(c.message));
    }
    // The one upload is the first picture; the refused ones stopped on the device.
    EXPECT_EQ(count("avatar"), 1);
}

TEST_F(AccountService, TheTokenGoesOnlyToTheServiceAndIntoNoFile) {
    auto p = profile("one");
    signIn(*p);
    const std::string token = *p->secrets.accountToken;
    p->manager->syncWithCloud(p->host);
    settle([&] { return !p->manager->isSyncing.get(); });
    for (const auto& r : p->http.requests) {
        EXPECT_EQ(r.url.find(token), std::string::npos);
        // A followed redirect could carry the token to another address.
        EXPECT_FALSE(r.followRedirects) << r.url;
        bool bearer = false;
        for (const auto& [k, v] : r.headers) bearer = bearer || v.find(token) != std::string::npos;
        // Every request except the registration must carry the token, and the registration must
        // not, as there is no token yet.
        EXPECT_EQ(bearer, r.url.find("/api/auth/register") == std::string::npos) << r.url;
    }
    // The walk over the files proves something only once the session file exists.
    settle([&] { return fs::exists(p->folder / "account-session.json"); });
    for (const auto& f : fs::recursive_directory_iterator(root))
        if (f.is_regular_file()) {
            EXPECT_EQ(readAll(f.path()).find(token), std::string::npos) << f.path();
        }

    // A keyring that cannot be reached: signed in for this run only.
    auto q = profile("two");
    // Set before signing in, so the token cannot be stored and stays in the manager's memory. The
    // rebuild then starts without it.
    q->secrets.failing = true;
    signIn(*q, "c@d.cn");
    EXPECT_TRUE(q->manager->hasToken());
    q->build(clock.scheduler, server.baseURL());
    EXPECT_FALSE(q->manager->isLoggedIn.get());

    // An address that is not https (nor loopback http) gets nothing at all.
    auto r = profile("three", "http://example.com");
    r->manager->login("a@b.cn", "password1");
    settle([&] { return !r->manager->isBusy.get(); });
    EXPECT_EQ(r->manager->accountErrorMessage.get(), std::optional<std::string>("账号服务地址不安全，已停止连接"));
    // Refused on the device, so the address and password did not leave it.
    EXPECT_TRUE(r->http.requests.empty());
}

// One row of the table: the state of the local settings, the stamp of the remote ones, and whether
// the remote ones should win.
struct RemoteSettingsCase {
    bool pending;
    int64_t local;   // stamp given by one local change (0 = never stamped)
    int64_t remote;  // remote stamp
    bool applies;
};

// Settings that were never stamped take any remote ones, even with stamp 0. After that the remote
// stamp must be greater: against 100, 100 is refused and 101 applies. A pending local change does
// not alter this.
TEST(AccountSettingsPayload, RemoteSettingsApplyOnlyWhenNewer) {
    RemoteSettingsCase cases[] = {
        {false, 0, 0, true},     {false, 0, 5, true},   {false, 100, 50, false}, {false, 100, 100, false},
        {false, 100, 150, true}, {true, 100, 0, false}, {true, 100, 100, false}, {true, 100, 101, true},
    };
    for (const auto& c : cases) {
        BrowserSettingsEnvironment env;
        // The settings read their time from here, so the change made below is stamped with exactly
        // c.local.
        int64_t clockValue = c.local;
        env.clockMillis = [&] { return clockValue; };
        BrowserSettings settings(false, nullptr, std::nullopt, env);
        if (c.local > 0) settings.quickSitesEnabled = false;
        // Clears the pending flag but keeps the stamp, which gives the rows with a stamp and
        // nothing pending.
        if (!c.pending) settings.markSynced(c.local);
        // Checks the set-up itself, so a wrong starting state is not taken for a wrong decision.
        ASSERT_EQ(settings.hasPendingLocalChanges(), c.pending);
        ASSERT_EQ(settings.updatedAt(), c.local);
        json remote = {{"updatedAt", c.remote}};
        EXPECT_EQ(AccountManager::shouldApplyRemoteSettings(remote, settings), c.applies)
            << c.pending << " " << c.local << " " << c.remote;
    }
}

TEST(AccountSettingsPayload, PayloadCarriesTheFourteenKeysAndApplyChecksTypes) {
    BrowserSettings settings(false);
    json payload = AccountManager::settingsPayload(settings, 1234);
    // Fourteen settings and updatedAt make 15. A new synced setting changes this number.
    EXPECT_EQ(payload.size(), 15u);
    EXPECT_FALSE(payload.contains("hasPendingLocalChanges"));
    EXPECT_EQ(payload["updatedAt"], 1234);
    EXPECT_EQ(payload["searchEngine"], "Bing");

    // Good and bad values are mixed on purpose: a bad one leaves its own setting as it was and
    // does not stop the rest from being applied.
    json remote = {{"updatedAt", 5000},
                   {"searchEngine", " google "},
                   {"liveWebViewBudget", 12},
                   {"adBlockEnabled", "false"},
                   {"quickSitesEnabled", false},
                   {"safeBrowsingLevel", "Enhanced"},
                   {"secureDNSProvider", "cloudflare"},
                   {"customSecureDNSURL", 7}};
    AccountManager::applySettings(remote, settings);
    // Spaces and letter case are forgiven for the search engine, unlike for the browsing level
    // below.
    EXPECT_EQ(settings.searchEngine.get(), SearchEngine::google);
    // A number out of range is brought to the limit, so 12 becomes 8 and is not ignored.
    EXPECT_EQ(settings.liveWebViewBudget.get(), 8);
    EXPECT_TRUE(settings.adBlockEnabled.get());  // a string is not a Boolean
    EXPECT_FALSE(settings.quickSitesEnabled.get());
    EXPECT_EQ(settings.safeBrowsingLevel.get(), SafeBrowsingLevel::standard);  // raw values are exact
    EXPECT_EQ(settings.secureDNSProvider.get(), SecureDNSProvider::cloudflare);
    EXPECT_EQ(settings.customSecureDNSURL.get(), "");
    EXPECT_EQ(settings.updatedAt(), 5000);
    // Settings taken from the service do not count as a local change, or each device would send
    // them straight back.
    EXPECT_FALSE(settings.hasPendingLocalChanges());
}

TEST(AccountPolicyRules, ServiceAndPictureAddresses) {
    struct Case {
        const char* url;
        bool base, picture;
    } cases[] = {
        {"https://account.example.com", true, true}, {"https://account.example.com:8443", true, true},
        {"http://127.0.0.1:8765", true, true},       {"http://localhost", true, true},
        {"http://[::1]:9000", true, true},           {"http://example.com", false, false},
        {"https://example.com/", false, true},       {"https://example.com/api", false, true},
        {"ftp://example.com", false, false},         {"https://user@example.com", false, false},
        {"http://127.0.0.2", false, false},          {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountPolicy::isAcceptableServiceBase(c.url), c.base) << c.url;
        EXPECT_EQ(AccountPolicy::isAcceptablePictureURL(c.url), c.picture) << c.url;
    }
    UserProfile user{"id", "a@b.cn", "n", std::string("/api/user/avatar/x.jpg?v=2")};
    // A picture given as a path is put behind the service's base, with its query kept.
    EXPECT_EQ(user.resolvedAvatarURL("http://127.0.0.1:8765"),
              std::optional<std::string>("http://127.0.0.1:8765/api/user/avatar/x.jpg?v=2"));
    // A text with another scheme must give no address at all, and must not be joined to the base
    // as if it were a path.
    user.avatarUrl = "javascript:alert(1)";
    EXPECT_FALSE(user.resolvedAvatarURL("http://127.0.0.1:8765"));
    user.avatarUrl = "";
    EXPECT_FALSE(user.resolvedAvatarURL("http://127.0.0.1:8765"));
}

}  // namespace
