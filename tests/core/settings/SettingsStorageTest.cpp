/*
 * Checks how settings are stored in two forms, a set of preference keys and one JSON file, and how
 * the two are reconciled at start. The first tests call the storage functions directly: merge
 * picks a winner, the key reader forgives single bad values, and the file decoder accepts or
 * rejects the record as a whole. Later tests build a real BrowserSettings over prepared files and
 * keys to see the same rules take effect, including the setting aside of unreadable files and the
 * file permissions. File writes are queued, so a test has to flush or destroy the model before it
 * reads the disk.
 */
#include "core/settings/BrowserSettings.h"
#include "core/settings/FilePreferencesDomain.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/settings/SettingsStorage.h"
#include "core/foundation/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The unnamed namespace keeps this class and TempDir local to this test source, so types of the
// same name in another one do not clash.
class RecordingPreferences : public InMemoryPreferencesDomain {
public:
    void set(const std::string& key, json value) override {
        ++writes;
        InMemoryPreferencesDomain::set(key, std::move(value));
    }
    int writes = 0;
};

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/ostrel-settings-storage-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Returns the permission bits only. The struct starts zeroed, so a path that cannot be examined
// gives 0 and fails a comparison with 0600 or 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Builds a record of defaults with the given stamp. The edit runs last, so it can override
// anything, and an empty function is skipped because calling it would throw.
PersistedBrowserSettings stamped(int64_t updatedAt, std::function<void(PersistedBrowserSettings&)> edit = {}) {
    PersistedBrowserSettings s;
    s.updatedAt = updatedAt;
    if (edit) edit(s);
    return s;
}

std::shared_ptr<RecordingPreferences> preferencesWith(const json& values) {
    auto d = std::make_shared<RecordingPreferences>();
    for (auto& [k, v] : values.items()) d->set(k, v);
    // Seeding goes through the counting set, so the count is cleared to leave only the writes made
    // by the code under test.
    d->writes = 0;
    return d;
}

// A constant time lets stamps given during a merge be compared exactly.
constexpr int64_t kNow = 1'700'000'000'000;

BrowserSettings::Environment fixedClock(const fs::path& folder) {
    BrowserSettings::Environment env;
    env.clockMillis = [] { return kNow; };
    env.applicationFolder = folder;
    return env;
}

}  // namespace

// A file with a strictly higher stamp wins; on a tie the keys win. Unstamped keys that differ from
// an unstamped file count as a local change, so they get the current time and the pending mark. A
// file stamp of -1 is treated like 0 there. With keys only, the result depends on persists: a
// persisting model saves, so that the file comes into being, and stamps the record first if it has
// no stamp, while test mode leaves everything as it was.
TEST(SettingsStorage, MergeKeepsThePreferencesUnlessTheFileIsStrictlyNewer) {
    using P = std::optional<PersistedBrowserSettings>;
    auto google = [](PersistedBrowserSettings& s) { s.searchEngine = SearchEngine::google; };
    auto pending = [](PersistedBrowserSettings& s) { s.hasPendingLocalChanges = true; };
    auto noAdBlock = [](PersistedBrowserSettings& s) { s.adBlockEnabled = false; };
    struct Case {
        const char* name;
        P file, prefs;
        bool persists;
        PersistedBrowserSettings expected;
        bool save;
    };
    const std::vector<Case> cases{
        {"file newer", stamped(7, google), stamped(5), true, stamped(7, google), true},
        {"prefs newer", stamped(5, google), stamped(7), true, stamped(7), false},
        {"equal stamps keep prefs", stamped(6, google), stamped(6, pending), true, stamped(6, pending), false},
        {"unstamped and equal", stamped(0), stamped(0), true, stamped(0), false},
        {"unstamped prefs differ", stamped(0), stamped(0, noAdBlock), true,
         stamped(kNow, [&](auto& s) { noAdBlock(s), pending(s); }), true},
        {"unstamped prefs differ, test mode alike", stamped(-1), stamped(0, noAdBlock), false,
         stamped(kNow, [&](auto& s) { noAdBlock(s), pending(s); }), true},
        {"file only", stamped(3, pending), std::nullopt, false, stamped(3, pending), true},
        {"unstamped prefs only, persisting", std::nullopt, stamped(0, noAdBlock), true,
         stamped(kNow, [&](auto& s) { noAdBlock(s), pending(s); }), true},
        {"unstamped prefs only, test mode", std::nullopt, stamped(0, noAdBlock), false, stamped(0, noAdBlock), false},
        {"stamped prefs only, persisting", std::nullopt, stamped(9, google), true, stamped(9, google), true},
        {"stamped prefs only, test mode", std::nullopt, stamped(9, google), false, stamped(9, google), false},
        {"neither", std::nullopt, std::nullopt, true, PersistedBrowserSettings{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge only reports whether a save is due and takes the time as an argument, so it
        // can be tested without touching any storage.
        auto result = SettingsStorage::merge(c.file, c.prefs, c.persists, kNow);
        EXPECT_EQ(result.settings, c.expected);
        EXPECT_EQ(result.saveAfterwards, c.save);
    }
}

// An unusable value leaves its own field at the default and does not affect the others. With an
// engine name that matches nothing and hibernation set to true, hibernation is still read.
TEST(SettingsStorage, PreferencesAreReadKeyByKeySoABadValueOnlyCostsItsField) {
    struct Case {
        json prefs;
        std::function<void(PersistedBrowserSettings&)> expected;
    };
    // The rules differ by key. Engine names are trimmed and matched without regard to case, but
    // inner spaces do not match, while the safe browsing and DNS names must match exactly. A
    // budget of 0 or -2 is ignored and stays 4, 20 becomes 8, and the text "6" is accepted. A
    // stamp given as text is ignored and 1234.9 is cut to 1234. The stamp 9007199254740993 is 2^53
    // + 1, which a double cannot hold, so it fails if integers are read through floating point.
    const std::vector<Case> cases{
        {{{"OstrelBrowser_AdBlockEnabled", false}}, [](auto& s) { s.adBlockEnabled = false; }},
        {{{"OstrelBrowser_SearchEngine", "  duckduckgo\n"}},
         [](auto& s) { s.searchEngine = SearchEngine::duckDuckGo; }},
        {{{"OstrelBrowser_SearchEngine", "Duck Duck Go"}, {"OstrelBrowser_TabHibernationEnabled", true}},
         [](auto& s) { s.tabHibernationEnabled = true; }},
        {{{"OstrelBrowser_LiveWebViewBudget", 0}}, [](auto&) {}},
        {{{"OstrelBrowser_LiveWebViewBudget", -2}}, [](auto&) {}},
        {{{"OstrelBrowser_LiveWebViewBudget", 20}}, [](auto& s) { s.liveWebViewBudget = 8; }},
        {{{"OstrelBrowser_LiveWebViewBudget", "6"}}, [](auto& s) { s.liveWebViewBudget = 6; }},
        {{{"OstrelBrowser_SafeBrowsingLevel", "Enhanced"}}, [](auto&) {}},
        {{{"OstrelBrowser_SafeBrowsingLevel", "disabled"}},
         [](auto& s) { s.safeBrowsingLevel = SafeBrowsingLevel::disabled; }},
        {{{"OstrelBrowser_SecureDNSProvider", " google"}}, [](auto&) {}},
        {{{"OstrelBrowser_SecureDNSProvider", "alidns"}},
         [](auto& s) { s.secureDNSProvider = SecureDNSProvider::alidns; }},
        {{{"OstrelBrowser_CustomSecureDNSURL", " x "}}, [](auto& s) { s.customSecureDNSURL = " x "; }},
        {{{"OstrelBrowser_SettingsUpdatedAt", "123"}}, [](auto&) {}},
        {{{"OstrelBrowser_SettingsUpdatedAt", 1234.9}}, [](auto& s) { s.updatedAt = 1234; }},
        {{{"OstrelBrowser_SettingsUpdatedAt", 9'007'199'254'740'993LL}},
         [](auto& s) { s.updatedAt = 9'007'199'254'740'993LL; }},
        {{{"OstrelBrowser_SettingsHasPendingLocalChanges", true}, {"OstrelBrowser_QuickSitesEnabled", 0}},
         [](auto& s) { s.hasPendingLocalChanges = true, s.quickSitesEnabled = false; }},
        {{{"OstrelBrowser_JavascriptJITOptimizationEnabled", false},
          {"OstrelBrowser_SecureDNSEnabled", false},
          {"OstrelBrowser_LeakedPasswordDetectionEnabled", false},
          {"OstrelBrowser_AlwaysUseSecureConnections", true},
          {"OstrelBrowser_RestoreSessionOnLaunch", false},
          {"OstrelBrowser_CosmeticCleanupEnabled", false}},
         [](auto& s) {
             s.javascriptJITOptimizationEnabled = false, s.secureDNSEnabled = false;
             s.leakedPasswordDetectionEnabled = false, s.alwaysUseSecureConnections = true;
             s.restoreSessionOnLaunch = false, s.cosmeticCleanupEnabled = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefs.dump());
        auto domain = preferencesWith(c.prefs);
        PersistedBrowserSettings expected;
        c.expected(expected);
        auto read = SettingsStorage::loadDefaultsSnapshot(*domain);
        // A known key is enough for a result, even when its value is unusable and the record ends
        // up all defaults.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, expected);
    }
    // Without any settings key the answer is "nothing stored", even if other keys of the
    // application are present. The merge needs this difference: a record of defaults in its place
    // would compete with the file.
    InMemoryPreferencesDomain unrelated;
    unrelated.set("OstrelBrowser_HomeBackground", "daily");
    EXPECT_FALSE(SettingsStorage::loadDefaultsSnapshot(unrelated).has_value());
}

// The file is stricter than the keys: one wrong type or unknown name rejects all of it, so
// "google" fails where "Google" passes, and 1 is not accepted for a boolean. Missing and null
// fields take their defaults, and unknown fields are ignored. Numbers out of range are clamped, so
// a budget of 0 gives 1 here but is ignored in the keys. The stamp 18446744073709551615 is 2^64 -
// 1, too large for int64_t, and must be refused instead of wrapping to -1.
TEST(SettingsStorage, FileDecodesAsAWholeOrNotAtAll) {
    struct Case {
        const char* bytes;
        std::optional<std::function<void(PersistedBrowserSettings&)>> expected;  // nullopt: unreadable
    };
    const std::vector<Case> cases{
        {R"({})", [](auto&) {}},
        {R"({"searchEngine":"Google","updatedAt":42,"hasPendingLocalChanges":true,"extra":[1]})",
         [](auto& s) { s.searchEngine = SearchEngine::google, s.updatedAt = 42, s.hasPendingLocalChanges = true; }},
        {R"({"liveWebViewBudget":0})", [](auto& s) { s.liveWebViewBudget = 1; }},
        {R"({"liveWebViewBudget":20})", [](auto& s) { s.liveWebViewBudget = 8; }},
        {R"({"adBlockEnabled":false})", [](auto& s) { s.adBlockEnabled = false; }},  // JIT and secure DNS stay true
        {R"({"searchEngine":null,"customSecureDNSURL":null})", [](auto&) {}},
        {R"({"safeBrowsingLevel":"disabled","secureDNSProvider":"dnspod","customSecureDNSURL":"https://d/q"})",
         [](auto& s) {
             s.safeBrowsingLevel = SafeBrowsingLevel::disabled, s.secureDNSProvider = SecureDNSProvider::dnspod;
             s.customSecureDNSURL = "https://d/q";
         }},
        {R"({"searchEngine":"google"})", std::nullopt},
        {R"({"searchEngine":"Yahoo","adBlockEnabled":false})", std::nullopt},
        {R"({"safeBrowsingLevel":"Standard"})", std::nullopt},
        {R"({"liveWebViewBudget":"4"})", std::nullopt},
        {R"({"liveWebViewBudget":4.5})", std::nullopt},
        {R"({"adBlockEnabled":1})", std::nullopt},
        {R"({"updatedAt":true})", std::nullopt},
        {R"({"updatedAt":18446744073709551615})", std::nullopt},
        {R"(["searchEngine"])", std::nullopt},
        {R"({"searchEngine":"Bing",)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto decoded = SettingsStorage::decodeFile(c.bytes);
        // A rejected file has no record to compare, so the case ends here, before the optional is
        // dereferenced.
        if (!c.expected) {
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        PersistedBrowserSettings expected;
        (*c.expected)(expected);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(SettingsStorage, RecordEncodesCompactlyUnderItsSixteenFieldNames) {
    PersistedBrowserSettings s;
    s.searchEngine = SearchEngine::duckDuckGo;
    s.liveWebViewBudget = 7;
    s.safeBrowsingLevel = SafeBrowsingLevel::enhanced;
    s.secureDNSProvider = SecureDNSProvider::cloudflare;
    // A character outside ASCII has to survive both round trips below.
    s.customSecureDNSURL = "https://一.example/dns-query";
    // The largest int64_t shows that the stamp is written and read as an integer, since a double
    // would round it.
    s.updatedAt = 9'223'372'036'854'775'807LL;
    s.hasPendingLocalChanges = true;
    auto bytes = SettingsStorage::encodeFile(s).value();
    // None of the sample values contains a space or a line break, so one found here could only
    // come from the formatting.
    EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos);  // no white space of its own
    auto j = json::parse(bytes);
    std::set<std::string> keys;
    for (auto& [k, v] : j.items()) keys.insert(k);
    // These names are the file format. A renamed field would be ignored as unknown in existing
    // files, and its setting would silently fall back to the default.
    EXPECT_EQ(keys, (std::set<std::string>{"searchEngine", "quickSitesEnabled", "liveWebViewBudget",
                                           "tabHibernationEnabled", "adBlockEnabled", "cosmeticCleanupEnabled",
                                           "restoreSessionOnLaunch", "safeBrowsingLevel", "alwaysUseSecureConnections",
                                           "leakedPasswordDetectionEnabled", "secureDNSEnabled", "secureDNSProvider",
                                           "customSecureDNSURL", "javascriptJITOptimizationEnabled", "updatedAt",
                                           "hasPendingLocalChanges"}));
    EXPECT_EQ(j["searchEngine"], "DuckDuckGo");
    EXPECT_EQ(j["secureDNSProvider"], "cloudflare");
    EXPECT_EQ(SettingsStorage::decodeFile(bytes).value(), s);
    // The same record through the preference keys.
    InMemoryPreferencesDomain d;
    // Fields that still hold their default are written too, so a later read does not depend on
    // what the defaults are by then.
    SettingsStorage::writeDefaults(d, s);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 16u);
    EXPECT_EQ(SettingsStorage::loadDefaultsSnapshot(d).value(), s);
}

// Follows the merge result through the constructor. When a save is due, all 16 keys and the file
// are written with the same record; otherwise neither gets a new record, so merely starting the
// browser does not disturb stored settings.
TEST(SettingsStorage, ConstructionRewritesBothFormsOnlyWhenTheMergeSaysSo) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        json prefs;
        bool persists;
        std::function<void(PersistedBrowserSettings&)> expected;
        bool rewrites;
    };
    const std::vector<Case> cases{
        {"file 7 beats prefs 5",
         R"({"searchEngine":"Baidu","updatedAt":7})",
         {{"OstrelBrowser_SearchEngine", "Google"}, {"OstrelBrowser_SettingsUpdatedAt", 5}},
         true,
         [](auto& s) { s.searchEngine = SearchEngine::baidu, s.updatedAt = 7; },
         true},
        {"prefs 7 beat file 5",
         R"({"searchEngine":"Baidu","updatedAt":5})",
         {{"OstrelBrowser_SearchEngine", "Google"}, {"OstrelBrowser_SettingsUpdatedAt", 7}},
         true,
         [](auto& s) { s.searchEngine = SearchEngine::google, s.updatedAt = 7; },
         false},
        {"equal stamps keep prefs",
         R"({"searchEngine":"Baidu","updatedAt":6})",
         {{"OstrelBrowser_SearchEngine", "Google"}, {"OstrelBrowser_SettingsUpdatedAt", 6}},
         true,
         [](auto& s) { s.searchEngine = SearchEngine::google, s.updatedAt = 6; },
         false},
        {"unstamped prefs differ from unstamped file",
         R"({"updatedAt":0})",
         {{"OstrelBrowser_LiveWebViewBudget", 2}},
         true,
         [](auto& s) { s.liveWebViewBudget = 2, s.updatedAt = kNow, s.hasPendingLocalChanges = true; },
         true},
        {"only an ad-block preference",
         std::nullopt,
         {{"OstrelBrowser_AdBlockEnabled", false}},
         true,
         [](auto& s) { s.adBlockEnabled = false, s.updatedAt = kNow, s.hasPendingLocalChanges = true; },
         true},
        {"unreadable file, stamped prefs, test mode",
         R"({"searchEngine":"Bingo","updatedAt":99})",
         {{"OstrelBrowser_SettingsUpdatedAt", 3}},
         false,
         [](auto& s) { s.updatedAt = 3; },
         false},
        {"file only, test mode with a file", R"({"quickSitesEnabled":false,"updatedAt":4})", json::object(), false,
         [](auto& s) { s.quickSitesEnabled = false, s.updatedAt = 4; }, true},
        {"nothing stored", std::nullopt, json::object(), true, [](auto&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir.path / "settings.json";
        if (c.file) {
            ASSERT_TRUE(fileio::writeFileAtomically(file, *c.file));
        }
        auto prefs = preferencesWith(c.prefs);
        PersistedBrowserSettings expected;
        c.expected(expected);

        // The file path is passed explicitly in every case, and a model with persists false still
        // uses it. That is why the "file only" case expects a rewrite in test mode.
        auto model = std::make_unique<BrowserSettings>(c.persists, prefs, file, fixedClock(dir.path));
        EXPECT_EQ(model->snapshot(), expected);
        model.reset();  // the queued file write, if any, is done after this

        EXPECT_EQ(prefs->writes, c.rewrites ? 16 : 0);
        if (c.rewrites) {
            EXPECT_EQ(SettingsStorage::loadDefaultsSnapshot(*prefs).value(), expected);
            EXPECT_EQ(SettingsStorage::loadFileSnapshot(file).value(), expected);
        } else if (c.file && SettingsStorage::decodeFile(*c.file)) {
            // Compares raw bytes and not decoded records, so rewriting the same settings in
            // another layout would also be noticed.
            EXPECT_EQ(fileio::readFile(file).value(), *c.file);
        } else {
            // Covers two situations: there was no file and none may appear, or the file was
            // unreadable and has been moved away. The second happens even though no save is due,
            // as in the case with stamp 99.
            EXPECT_FALSE(fileio::exists(file));
        }
    }
}

TEST(SettingsStorage, UnreadableFileIsSetAsideBeforeASaveReplacesIt) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    const std::string bad = R"({"searchEngine":"Yandex","adBlockEnabled":false,"updatedAt":50})";
    ASSERT_TRUE(fileio::writeFileAtomically(file, bad));
    // The file's stamp of 50 would beat 10 if it were read, so the model's values show that the
    // file was left out of the merge.
    auto prefs = preferencesWith({{"OstrelBrowser_SettingsUpdatedAt", 10}});
    {
        BrowserSettings model(true, prefs, file, fixedClock(dir.path));
        EXPECT_TRUE(model.adBlockEnabled.get());  // the whole file counts as absent
        // Makes a real change whose value can be told from the defaults in the replacement file.
        model.tabHibernationEnabled = true;
        model.flushSynchronously();
    }
    EXPECT_EQ(fileio::readFile(dir.path / "settings.json.corrupt").value(), bad);
    EXPECT_TRUE(SettingsStorage::loadFileSnapshot(file).value().tabHibernationEnabled);
}

TEST(SettingsStorage, AnOversizedFileIsSetAsideUnread) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    // Valid, yet no settings record is ever this large.
    PersistedBrowserSettings stored;
    // This is the opposite of what the model sets later, so the last check cannot be satisfied by
    // the old file.
    stored.tabHibernationEnabled = false;
    std::string big = SettingsStorage::encodeFile(stored).value();
    // Puts the blanks just before the closing brace, where JSON allows them. The text stays valid
    // and is larger than kMaxFileBytes by its original length, so only the size can be the reason
    // for refusing it.
    big.insert(big.size() - 1, std::string(SettingsStorage::kMaxFileBytes, ' '));
    ASSERT_TRUE(fileio::writeFileAtomically(file, big));
    EXPECT_FALSE(SettingsStorage::loadFileSnapshot(file));
    {
        BrowserSettings model(true, preferencesWith({}), file, fixedClock(dir.path));
        model.tabHibernationEnabled = true;
        model.flushSynchronously();
    }
    // The copy must have the full length, which shows that the file was kept whole and not cut at
    // the limit.
    EXPECT_EQ(fs::file_size(dir.path / "settings.json.corrupt"), big.size());
    EXPECT_TRUE(SettingsStorage::loadFileSnapshot(file).value().tabHibernationEnabled);
}

TEST(SettingsStorage, FlushWritesBothFilesPrivatelyInPrivateFolders) {
    TempDir root;
    // Two missing levels are used on each side, so the test also covers the parent folders that
    // have to be created on the way.
    const auto appFolder = root.path / "data" / "OstrelBrowserMac";
    const auto prefsFile = root.path / "config" / "OstrelBrowserMac" / FilePreferencesDomain::kFileName;
    auto prefs = std::make_shared<FilePreferencesDomain>(prefsFile);
    // With no explicit file, a persisting model places settings.json in the environment's
    // application folder.
    BrowserSettings model(true, prefs, std::nullopt, fixedClock(appFolder));
    ASSERT_EQ(model.settingsFileURL(), appFolder / "settings.json");
    EXPECT_EQ(modeOf(appFolder), 0700u);  // made at construction, before any write
    EXPECT_EQ(modeOf(appFolder.parent_path()), 0700u);

    model.searchEngine = SearchEngine::google;
    model.secureDNSProvider = SecureDNSProvider::custom;
    model.customSecureDNSURL = "https://dns.example/dns-query";
    model.flushSynchronously();

    auto onDisk = SettingsStorage::loadFileSnapshot(appFolder / "settings.json");
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, model.snapshot());
    // A second instance has to read from disk, whereas asking prefs would only show what the first
    // one holds in memory.
    FilePreferencesDomain reread(prefsFile);
    EXPECT_EQ(SettingsStorage::loadDefaultsSnapshot(reread).value(), model.snapshot());

    // Only the owner may read or write the files, and only the owner may enter the folders. The
    // usual defaults of 0644 and 0755 would let other accounts read the settings.
    EXPECT_EQ(modeOf(appFolder / "settings.json"), 0600u);
    EXPECT_EQ(modeOf(prefsFile), 0600u);
    EXPECT_EQ(modeOf(prefsFile.parent_path()), 0700u);
    EXPECT_EQ(modeOf(prefsFile.parent_path().parent_path()), 0700u);
}

// Makes many changes in quick succession without a flush and relies on the destructor alone.
// Writes may not overtake each other, or an older record could be the one that stays on disk.
TEST(SettingsStorage, QueuedWritesLeaveTheLastStateOnDisk) {
    TempDir dir;
    auto file = dir.path / "settings.json";
    PersistedBrowserSettings last;
    {
        // The clock callback refers to this variable, so it is declared before the model and
        // outlives it.
        int64_t now = 1'000;
        BrowserSettings::Environment env;
        env.clockMillis = [&] { return now++; };
        BrowserSettings model(false, std::make_shared<InMemoryPreferencesDomain>(), file, env);
        // The budget runs from 1 to 8 and starts over, so neighbouring rounds differ and each of
        // the 120 assignments is a real change. In the last round i is 59, which gives a budget of
        // 1 + 3 = 4.
        for (int i = 0; i < 60; ++i) {
            model.liveWebViewBudget = 1 + i % 8;
            model.customSecureDNSURL = "https://dns" + std::to_string(i) + ".example";
        }
        // Taken while the model is alive and kept outside the block, since the file can be relied
        // on only after the model is gone.
        last = model.snapshot();
    }
    EXPECT_EQ(SettingsStorage::loadFileSnapshot(file).value(), last);
    EXPECT_EQ(last.customSecureDNSURL, "https://dns59.example");
}

TEST(FilePreferencesDomain, KeepsValuesAcrossInstancesAndSetsAsideAnUnreadableFile) {
    TempDir dir;
    auto file = dir.path / "prefs" / FilePreferencesDomain::kFileName;
    {
        FilePreferencesDomain d(file);
        // The value does not fit in 32 bits, so a narrower integer on the way to disk or back
        // would show.
        d.set("OstrelBrowser_SettingsUpdatedAt", int64_t{1'700'000'000'123});
        d.set("OstrelBrowser_SearchEngine", "Baidu");
        // Adding and removing a key before the write finishes checks that the removal reaches the
        // disk too.
        d.set("gone", true);
        d.remove("gone");
    }  // the pending write finishes on destruction
    {
        FilePreferencesDomain d(file);
        EXPECT_EQ(d.value("OstrelBrowser_SettingsUpdatedAt").value(), 1'700'000'000'123);
        EXPECT_EQ(d.value("OstrelBrowser_SearchEngine").value(), "Baidu");
        EXPECT_FALSE(d.contains("gone"));
    }
    // An unclosed array cannot be parsed. Opening the domain on it must give an empty set of
    // values and keep the old bytes under the added .corrupt suffix.
    ASSERT_TRUE(fileio::writeFileAtomically(file, "[1, 2"));
    FilePreferencesDomain fresh(file);
    EXPECT_TRUE(fresh.dictionaryRepresentation().empty());
    EXPECT_EQ(fileio::readFile(file.string() + ".corrupt").value(), "[1, 2");
    fresh.set("k", 1);
    // The result is checked as well as the file, because synchronize reports whether the write
    // succeeded.
    EXPECT_TRUE(fresh.synchronize());
    // Only the new key may be there: nothing of the earlier values or the damaged content returns.
    EXPECT_EQ(json::parse(fileio::readFile(file).value()), json({{"k", 1}}));
}
