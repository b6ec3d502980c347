/*
 * Exercises the settings model from the outside: assign a property, then look at what it stamped,
 * saved, announced and asked for. Harness supplies the surroundings, so a test moves time by
 * setting now and counts key writes and sync requests directly. A local change stamps the model,
 * marks it pending and saves the preference keys before the assignment returns, while the sync
 * request waits in the scheduler until runPending is called. Remote updates and sync confirmations
 * go through their own calls, which save but do not count as local changes. Tests that look at the
 * settings file's absence destroy the model first, because file writes are queued.
 */
#include "core/settings/BrowserSettings.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/settings/SettingsStorage.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Counts writes, so a test can tell "saved" from "left alone" without waiting for a file.
class RecordingPreferences : public InMemoryPreferencesDomain {
public:
    void set(const std::string& key, nlohmann::json value) override {
        // Counts per key, not per save, so one full save of the settings adds 16.
        ++writes;
        InMemoryPreferencesDomain::set(key, std::move(value));
    }
    int writes = 0;
};

struct TempDir {
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ostrel-settings-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A persisting model on a counted domain, a file in a private temporary folder, a hand-set clock and
// a counted sync request.
struct Harness {
    // The callbacks capture this, so a Harness has to stay at the address where it was built. With
    // persists false the model gets no file path either, which leaves it nothing to write to.
    explicit Harness(bool persists = true) {
        BrowserSettings::Environment env;
        env.clockMillis = [this] { return now; };
        env.requestSettingsSync = [this] { ++syncRequests; };
        env.scheduler = &scheduler;
        env.applicationFolder = dir.path;
        model = std::make_unique<BrowserSettings>(persists, prefs,
                                                  persists ? std::optional<fs::path>(dir.path / "settings.json")
                                                           : std::nullopt,
                                                  env);
    }
    // What the preference keys hold now.
    PersistedBrowserSettings stored() const { return SettingsStorage::loadDefaultsSnapshot(*prefs).value(); }

    // Members are destroyed in reverse order, so the order here matters: model goes first and
    // finishes its queued file work while the scheduler, the clock value and the folder still
    // exist. Declaring dir after model would remove the folder under a pending write.
    TempDir dir;
    int64_t now = 1'700'000'000'000;
    int syncRequests = 0;
    fakes::ManualScheduler scheduler;
    std::shared_ptr<RecordingPreferences> prefs = std::make_shared<RecordingPreferences>();
    std::unique_ptr<BrowserSettings> model;
};

}  // namespace

// A stamp of 0 means that no change was ever recorded. Loading must not save by itself, otherwise
// a first launch would leave keys and a file behind that look like stored settings.
TEST(BrowserSettings, FreshModelWithoutStoredSettingsHasTheDefaultsAndWritesNothing) {
    Harness h;
    auto s = h.model->snapshot();
    EXPECT_EQ(s.searchEngine, SearchEngine::bing);
    EXPECT_TRUE(s.quickSitesEnabled);
    EXPECT_EQ(s.liveWebViewBudget, 4);
    EXPECT_FALSE(s.tabHibernationEnabled);
    EXPECT_TRUE(s.adBlockEnabled);
    EXPECT_TRUE(s.cosmeticCleanupEnabled);
    EXPECT_TRUE(s.restoreSessionOnLaunch);
    EXPECT_EQ(s.safeBrowsingLevel, SafeBrowsingLevel::standard);
    EXPECT_FALSE(s.alwaysUseSecureConnections);
    EXPECT_TRUE(s.leakedPasswordDetectionEnabled);
    EXPECT_TRUE(s.secureDNSEnabled);
    EXPECT_EQ(s.secureDNSProvider, SecureDNSProvider::system);
    EXPECT_EQ(s.customSecureDNSURL, "");
    EXPECT_TRUE(s.javascriptJITOptimizationEnabled);
    EXPECT_EQ(s.updatedAt, 0);
    EXPECT_FALSE(s.hasPendingLocalChanges);
    EXPECT_EQ(h.prefs->writes, 0);
    h.model.reset();  // joins the file queue
    EXPECT_FALSE(fs::exists(h.dir.path / "settings.json"));
}

// Each case runs on a fresh model, so writeSame has to assign the default and writeOther something
// else. A changed default needs its case here adjusted as well as the list in the test above.
TEST(BrowserSettings, EverySettingRecordsAChangeAndIgnoresAWriteOfTheSameValue) {
    struct Case {
        const char* name;
        std::function<void(BrowserSettings&)> writeSame;
        std::function<void(BrowserSettings&)> writeOther;
    };
    const std::vector<Case> cases{
        {"searchEngine", [](auto& m) { m.searchEngine = SearchEngine::bing; },
         [](auto& m) { m.searchEngine = SearchEngine::duckDuckGo; }},
        {"quickSitesEnabled", [](auto& m) { m.quickSitesEnabled = true; },
         [](auto& m) { m.quickSitesEnabled = false; }},
        {"liveWebViewBudget", [](auto& m) { m.liveWebViewBudget = 4; }, [](auto& m) { m.liveWebViewBudget = 6; }},
        {"tabHibernationEnabled", [](auto& m) { m.tabHibernationEnabled = false; },
         [](auto& m) { m.tabHibernationEnabled = true; }},
        {"adBlockEnabled", [](auto& m) { m.adBlockEnabled = true; }, [](auto& m) { m.adBlockEnabled = false; }},
        {"cosmeticCleanupEnabled", [](auto& m) { m.cosmeticCleanupEnabled = true; },
         [](auto& m) { m.cosmeticCleanupEnabled = false; }},
        {"restoreSessionOnLaunch", [](auto& m) { m.restoreSessionOnLaunch = true; },
         [](auto& m) { m.restoreSessionOnLaunch = false; }},
        {"safeBrowsingLevel", [](auto& m) { m.safeBrowsingLevel = SafeBrowsingLevel::standard; },
         [](auto& m) { m.safeBrowsingLevel = SafeBrowsingLevel::enhanced; }},
        {"alwaysUseSecureConnections", [](auto& m) { m.alwaysUseSecureConnections = false; },
         [](auto& m) { m.alwaysUseSecureConnections = true; }},
        {"leakedPasswordDetectionEnabled", [](auto& m) { m.leakedPasswordDetectionEnabled = true; },
         [](auto& m) { m.leakedPasswordDetectionEnabled = false; }},
        {"secureDNSEnabled", [](auto& m) { m.secureDNSEnabled = true; }, [](auto& m) { m.secureDNSEnabled = false; }},
        {"secureDNSProvider", [](auto& m) { m.secureDNSProvider = SecureDNSProvider::system; },
         [](auto& m) { m.secureDNSProvider = SecureDNSProvider::custom; }},
        {"customSecureDNSURL", [](auto& m) { m.customSecureDNSURL = ""; },
         [](auto& m) { m.customSecureDNSURL = " https://dns.example/q "; }},
        {"javascriptJITOptimizationEnabled", [](auto& m) { m.javascriptJITOptimizationEnabled = true; },
         [](auto& m) { m.javascriptJITOptimizationEnabled = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        int announcements = 0;
        // The counter is not reset between the two writes, so the 2 expected at the end is the
        // total for the unchanged and the changed assignment together.
        ScopedConnection any = h.model->changed().connect([&] { ++announcements; });

        c.writeSame(*h.model);
        // Running the scheduler before checking matters: a request wrongly queued by the unchanged
        // write would otherwise stay hidden, and syncRequests would be 0 for the wrong reason.
        h.scheduler.runPending();
        EXPECT_EQ(h.model->updatedAt(), 0);
        EXPECT_FALSE(h.model->hasPendingLocalChanges());
        EXPECT_EQ(h.prefs->writes, 0);
        EXPECT_EQ(h.syncRequests, 0);

        c.writeOther(*h.model);
        // The previous stamp is 0, so the clock value is used as it stands.
        EXPECT_EQ(h.model->updatedAt(), h.now);
        EXPECT_TRUE(h.model->hasPendingLocalChanges());
        EXPECT_NE(h.model->snapshot(), PersistedBrowserSettings{});
        // Saved at once, with the new value, in every one of the sixteen keys.
        EXPECT_EQ(h.prefs->writes, 16);
        EXPECT_EQ(h.stored(), h.model->snapshot());
        // The sync request runs on the main thread after the write returned.
        EXPECT_EQ(h.syncRequests, 0);
        h.scheduler.runPending();
        EXPECT_EQ(h.syncRequests, 1);
        EXPECT_EQ(announcements, 2);
    }
}

// A new stamp is the larger of the clock and the previous stamp plus one, which keeps stamps
// strictly rising. Here 10000 is followed by 10001 in the same millisecond, then by 10002 although
// the clock says 500, and the clock takes over again at 20000.
TEST(BrowserSettings, StampsRiseByOneWithinAMillisecondAndWhenTheClockGoesBack) {
    Harness h;
    h.now = 10'000;
    h.model->adBlockEnabled = false;
    EXPECT_EQ(h.model->updatedAt(), 10'000);
    h.model->adBlockEnabled = true;  // same millisecond
    EXPECT_EQ(h.model->updatedAt(), 10'001);
    h.now = 500;  // clock set back
    h.model->quickSitesEnabled = false;
    EXPECT_EQ(h.model->updatedAt(), 10'002);
    h.now = 20'000;
    h.model->quickSitesEnabled = true;
    EXPECT_EQ(h.model->updatedAt(), 20'000);
    EXPECT_EQ(h.stored().updatedAt, 20'000);
}

// The budget is held within 1 to 8, but whether a write counts is decided on the value before
// clamping. Writing 12 over 8 leaves 8 and is still stamped, saved and synced, while writing 8
// over 8 does nothing.
TEST(BrowserSettings, BudgetIsClampedAndAnOutOfRangeWriteAlwaysCounts) {
    struct Case {
        int start, written, expected;
        bool stamped;
    };
    const std::vector<Case> cases{
        {4, 0, 1, true}, {4, -3, 1, true}, {4, 12, 8, true}, {8, 12, 8, true},
        {1, 0, 1, true}, {8, 8, 8, false}, {4, 6, 6, true},  {4, 4, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " <- " << c.written);
        Harness h;
        // The starting value goes in as a remote update because that leaves the stamp at 0 and
        // nothing pending. A plain assignment would be stamped itself and spoil the check below.
        h.model->performRemoteUpdate(std::nullopt, [&](BrowserSettings& m) { m.liveWebViewBudget = c.start; });
        ASSERT_EQ(h.model->updatedAt(), 0);
        // The remote update has already saved, so its writes must be dropped before counting those
        // of the assignment.
        h.prefs->writes = 0;
        std::vector<int> seen;
        ScopedConnection watch = h.model->liveWebViewBudget.observe([&](const int& v) { seen.push_back(v); });

        h.model->liveWebViewBudget = c.written;
        EXPECT_EQ(h.model->liveWebViewBudget.get(), c.expected);
        EXPECT_EQ(h.model->snapshot().liveWebViewBudget, c.expected);
        EXPECT_EQ(h.model->updatedAt() != 0, c.stamped);
        EXPECT_EQ(h.prefs->writes != 0, c.stamped);
        h.scheduler.runPending();
        EXPECT_EQ(h.syncRequests, c.stamped ? 1 : 0);
        // Observers must not be shown the raw value even briefly: for a write of 12 they may see 8
        // but not 12.
        for (int v : seen) EXPECT_TRUE(v >= 1 && v <= 8) << v;
        // This also holds for 4 <- 4, where the assignment saves nothing: the keys were written by
        // the remote update, although it set the default.
        EXPECT_EQ(h.stored().liveWebViewBudget, c.expected);
    }
}

// The stamp after a remote update is the larger of the local and the remote one, and a missing
// remote stamp keeps the local one. With 5000 stored, 9000 raises it, while 3000, 0 and -7 leave
// it alone. Pending is cleared in each of these cases, even when the remote stamp is older.
TEST(BrowserSettings, RemoteUpdateSetsValuesWithoutStampingAndAlwaysClearsPending) {
    struct Case {
        std::optional<int64_t> remote;
        int64_t expectedStamp;
    };
    const std::vector<Case> cases{{9'000, 9'000}, {3'000, 5'000}, {std::nullopt, 5'000}, {0, 5'000}, {-7, 5'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote ? std::to_string(*c.remote) : "none");
        Harness h;
        h.now = 5'000;
        h.model->tabHibernationEnabled = true;
        ASSERT_TRUE(h.model->hasPendingLocalChanges());
        h.now = 7'000;  // a stamp taken inside the update would show as 7000

        // Assignments inside the callback still pass through clamping, so 20 arrives as 8, but
        // they are neither stamped nor followed by a sync request.
        h.model->performRemoteUpdate(c.remote, [](BrowserSettings& m) {
            m.searchEngine = SearchEngine::google;
            m.liveWebViewBudget = 20;
            m.customSecureDNSURL = "https://dns.example";
        });
        EXPECT_EQ(h.model->searchEngine.get(), SearchEngine::google);
        EXPECT_EQ(h.model->liveWebViewBudget.get(), 8);
        EXPECT_EQ(h.model->updatedAt(), c.expectedStamp);
        EXPECT_FALSE(h.model->hasPendingLocalChanges());
        EXPECT_EQ(h.stored(), h.model->snapshot());
        h.scheduler.runPending();
        EXPECT_EQ(h.syncRequests, 1);  // only the local change asked

        // Change recording is back on afterwards, compared against the remote value.
        h.model->searchEngine = SearchEngine::google;
        EXPECT_FALSE(h.model->hasPendingLocalChanges());
        // Recording has to resume once the callback returns. If it stayed off, this later user
        // change would never be marked for sync.
        h.model->searchEngine = SearchEngine::baidu;
        EXPECT_TRUE(h.model->hasPendingLocalChanges());
    }
}

TEST(BrowserSettings, MarkSyncedClearsPendingAndNeverLowersTheStamp) {
    Harness h;
    h.now = 5'000;
    h.model->adBlockEnabled = false;
    // Clears the count left by the local change, so the writes checked below can only come from
    // markSynced.
    h.prefs->writes = 0;

    // A confirmation without a useful stamp still clears pending, and the cleared flag has to be
    // saved, or the next load would bring the pending mark back.
    h.model->markSynced(0);
    EXPECT_EQ(h.model->updatedAt(), 5'000);
    EXPECT_FALSE(h.model->hasPendingLocalChanges());
    EXPECT_GT(h.prefs->writes, 0);
    EXPECT_FALSE(h.stored().hasPendingLocalChanges);

    h.model->markSynced(3'000);
    EXPECT_EQ(h.model->updatedAt(), 5'000);
    h.model->markSynced(8'000);
    EXPECT_EQ(h.model->updatedAt(), 8'000);
    EXPECT_EQ(h.stored().updatedAt, 8'000);

    // The clock is now behind the confirmed stamp of 8000, so the next change gets 8000 + 1 and
    // still counts as newer than what was synced.
    h.now = 6'000;
    h.model->adBlockEnabled = true;
    EXPECT_EQ(h.model->updatedAt(), 8'001);
    EXPECT_TRUE(h.model->hasPendingLocalChanges());
}

// Adding one to the largest int64_t would overflow, which is undefined for signed integers. The
// stamp therefore stays where it is, and the pending flag alone shows that something changed.
TEST(BrowserSettings, ChangeAtTheLargestStampKeepsItInsteadOfWrapping) {
    Harness h;
    const int64_t max = std::numeric_limits<int64_t>::max();
    h.model->markSynced(max);
    h.model->quickSitesEnabled = false;
    EXPECT_EQ(h.model->updatedAt(), max);
    EXPECT_TRUE(h.model->hasPendingLocalChanges());
    EXPECT_EQ(h.stored().updatedAt, max);
    EXPECT_FALSE(h.stored().quickSitesEnabled);
}

TEST(BrowserSettings, TestModeWithoutFileWritesNothingAndNeverAsksForSync) {
    Harness h(/*persists=*/false);
    EXPECT_FALSE(h.model->settingsFileURL().has_value());
    h.model->searchEngine = SearchEngine::google;
    h.model->liveWebViewBudget = 99;
    // The stamps 5 and 10 used here and below are far lower than the local one, so neither call
    // may change it.
    h.model->performRemoteUpdate(5, [](BrowserSettings& m) { m.adBlockEnabled = false; });
    h.model->markSynced(10);
    h.model->flushSynchronously();
    h.scheduler.runPending();
    // The model itself still tracks its state.
    EXPECT_EQ(h.model->liveWebViewBudget.get(), 8);
    EXPECT_EQ(h.model->updatedAt(), h.now + 1);  // two changes in one millisecond
    EXPECT_EQ(h.prefs->writes, 0);
    EXPECT_EQ(h.syncRequests, 0);
    // Destroying the model finishes queued file work, so an empty folder afterwards proves that no
    // write was merely late.
    h.model.reset();
    EXPECT_TRUE(fs::is_empty(h.dir.path));
}

TEST(BrowserSettings, SharedInstanceUnderTheTestHarnessKeepsEverythingInMemory) {
    auto& shared = BrowserSettings::shared();
    EXPECT_EQ(&shared, &BrowserSettings::shared());
    EXPECT_FALSE(shared.persistsAutomatically());
    EXPECT_FALSE(shared.settingsFileURL().has_value());
    auto* domain = dynamic_cast<InMemoryPreferencesDomain*>(&shared.userDefaults());
    // Stops the test here, because the checks below dereference the pointer.
    ASSERT_NE(domain, nullptr);
    // rfind with start position 0 can only match at the beginning, so this is a prefix test that
    // leaves the rest of the name open.
    EXPECT_EQ(domain->name().rfind("com.tamsvik.ostrelbrowser.mac.settings-tests.", 0), 0u);

    // The instance is shared by the whole process, so the value is flipped and put back. Starting
    // from !before makes both assignments real changes, whatever ran earlier.
    bool before = shared.alwaysUseSecureConnections.get();
    shared.alwaysUseSecureConnections = !before;
    shared.alwaysUseSecureConnections = before;
    EXPECT_TRUE(domain->dictionaryRepresentation().empty());
}
