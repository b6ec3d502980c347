/*
 * Checks how the browser writes its desktop entry and icons, and how it asks the system to make it
 * the default. The entry tests work on real files below a temporary folder, while the manager
 * tests replace the system's handler registry with a fake and the main thread with a manually run
 * scheduler. A request writes the entry first, then asks for the schemes, reads the handlers back
 * and finally reports on the main thread. Tests therefore call drain and then runPending, in that
 * order, before they look at the outcome.
 */
#include "core/system/DefaultBrowserManager.h"
#include "core/system/DesktopEntry.h"
#include "core/foundation/FileIO.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

using namespace ostrel;
using ostrel::fakes::ScopedManualScheduler;
namespace fs = std::filesystem;

namespace {

// Acts as the system's table of default handlers. A test can fill it beforehand, make chosen types
// fail, or let requests appear to succeed without taking effect.
class FakeDefaultApplications : public DefaultApplications {
public:
    std::map<std::string, DefaultHandlerInfo> handlers;
    std::vector<std::string> requests;
    std::set<std::string> refusing;
    // When false, setDefault still returns true but leaves the table alone. This imitates a system
    // that accepts a request and does nothing, which only reading the handlers back can reveal.
    bool applyRequests = true;

    DefaultHandlerInfo defaultHandler(const std::string& type) override {
        auto it = handlers.find(type);
        return it == handlers.end() ? DefaultHandlerInfo{} : it->second;
    }
    bool setDefault(const std::string& file, const std::string& type, std::string& error) override {
        // Logged before the refusal check, so a refused type still appears in the list and the
        // order of attempts can be compared.
        requests.push_back(type);
        if (refusing.count(type)) {
            error = "no";
            return false;
        }
        // The handler id is the file name of the entry, so a granted request makes the manager
        // find its own desktop id when it reads the table again.
        if (applyRequests) handlers[type] = {fs::path(file).filename().string(), "Ostrel浏览器", file};
        return true;
    }
    bool openDefaultApplicationsSettings() override { return true; }
};

// Leaves the third field empty, as the status cases need just an id and a name.
DefaultHandlerInfo handler(std::optional<std::string> id, std::optional<std::string> name) {
    return {std::move(id), std::move(name), std::nullopt};
}

// Gives a test its own folder and removes it with all contents on leaving the scope, including
// when an ASSERT returns early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-defaultbrowser.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Places the user's and the system's data folders below one root. None of them is created here, so
// a test decides which exist, and ensureWritten has to make the user's folder itself.
desktop_entry::Locations locationsIn(const fs::path& root) {
    desktop_entry::Locations where;
    where.userDataHome = root / "home-data";
    where.systemDataDirs = {root / "sys1", root / "sys2"};
    where.executable = "/opt/ostrel/bin/ostrel";
    return where;
}

}  // namespace

// A path is quoted only when it holds a character that needs it; a percent sign is doubled without
// quotes, since a single one starts a field code. For a path with one backslash, quoting makes two
// and the string escape makes four. A tab becomes a backslash and t with no further doubling.
TEST(DesktopEntry, ExecArgumentIsQuotedAndEscaped) {
    struct Case {
        std::string path, exec;
    } cases[] = {
        {"/usr/bin/ostrel", "/usr/bin/ostrel"},
        {"/opt/My Apps/ostrel", "\"/opt/My Apps/ostrel\""},
        // Inside quotes ", `, $ and \ get a backslash; the string escape then doubles every backslash.
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$HOME/x", "\"/a\\\\$HOME/x\""},
        {"/a`b`", "\"/a\\\\`b\\\\`\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/ostrel", "/100%%/ostrel"},
        {"/a;b", "\"/a;b\""},
        {"/tab\there", "\"/tab\\there\""},
        {"/it's", "\"/it's\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_entry::escapeExecArgument(c.path), c.exec) << c.path;
}

// An entry qualifies when its main group lists HTML, XHTML and both the http and https schemes.
TEST(DesktopEntry, DeclaresTheFourTypesAndOnlyTheMainGroupCounts) {
    EXPECT_TRUE(desktop_entry::qualifiesAsDefaultBrowser(desktop_entry::text("/usr/bin/ostrel")));
    // Letter case, blanks around a type and a missing final semicolon make no difference.
    EXPECT_TRUE(desktop_entry::qualifiesAsDefaultBrowser(
        "[Desktop Entry]\nMimeType= TEXT/HTML ;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https\n"));
    // One missing type, here XHTML, is enough to disqualify the entry.
    EXPECT_FALSE(desktop_entry::qualifiesAsDefaultBrowser(
        "[Desktop Entry]\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n"));
    // All four types are present, but they belong to an action group, so they do not count for the
    // main entry.
    EXPECT_FALSE(desktop_entry::qualifiesAsDefaultBrowser(
        "[Desktop Entry]\nName=x\n[Desktop Action new]\n"
        "MimeType=text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;\n"));
}

TEST(DesktopEntry, OnlySystemFoldersHoldAnInstalledCopyAndOursFollowsTheExecutable) {
    TempDir tmp;
    auto where = locationsIn(tmp.path);
    // A qualifying entry in the user's own folder is not an installed copy.
    where.systemDataDirs.push_back(where.userDataHome);
    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    // Neither system folder exists yet, so the sole candidate is the user's folder, listed as a
    // system one just above. It must be skipped because of where it is, not because of its
    // content.
    EXPECT_TRUE(desktop_entry::installedCopy(where).empty());
    EXPECT_EQ(desktop_entry::preferredEntry(where), where.userEntryPath());
    // The %u field code is where the launcher puts the address to open.
    EXPECT_NE(fileio::readFile(where.userEntryPath())->find("Exec=/opt/ostrel/bin/ostrel %u"), std::string::npos);

    where.executable = "/srv/other place/ostrel";
    // The program has moved, so the existing entry is rewritten with the new path. The space in
    // that path also brings in the quotes.
    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    EXPECT_NE(fileio::readFile(where.userEntryPath())->find("Exec=\"/srv/other place/ostrel\" %u"), std::string::npos);

    // An installed copy missing a type does not count; a complete one is preferred.
    fs::create_directories(tmp.path / "sys1/applications");
    fs::create_directories(tmp.path / "sys2/applications");
    fileio::writeFileAtomically(tmp.path / "sys1/applications" / std::string(desktop_entry::kDesktopId),
                                "[Desktop Entry]\nMimeType=text/html;\n", 0644);
    // The sys1 copy handles HTML only and sys2 is still empty, so no installed copy is found.
    EXPECT_TRUE(desktop_entry::installedCopy(where).empty());
    fileio::writeFileAtomically(tmp.path / "sys2/applications" / std::string(desktop_entry::kDesktopId),
                                desktop_entry::text("/usr/bin/ostrel"), 0644);
    // The search goes past the unfit entry in sys1 to the complete one in sys2, which also wins
    // over the user's own entry that is still on disk.
    EXPECT_EQ(desktop_entry::preferredEntry(where),
              tmp.path / "sys2/applications" / std::string(desktop_entry::kDesktopId));

    // A relative executable path is never written.
    auto relative = locationsIn(tmp.path / "other");
    relative.executable = "ostrel";
    // A launcher does not start in our working directory, so a bare name could not be relied on to
    // find this program.
    EXPECT_FALSE(desktop_entry::ensureWritten(relative));
}

// The icon source mirrors the layout of an icon theme, and files named after the application id
// are copied to the same relative place in the user's theme.
TEST(DesktopEntry, NamesTheWindowClassAndInstallsItsIconInEverySize) {
    TempDir tmp;
    auto where = locationsIn(tmp.path);
    const std::string id(desktop_entry::kApplicationId);
    where.iconSource = tmp.path / "resources" / "hicolor";
    for (const char* file : {"48x48/apps/X.png", "256x256/apps/X.png", "scalable/apps/X.svg"}) {
        std::string rel = file;
        // The search is case sensitive, so it finds the capital X and not the small x in "48x48".
        rel.replace(rel.find('X'), 1, id);
        fs::create_directories((where.iconSource / rel).parent_path());
        // The content includes the relative path, so a size copied to the wrong folder would be
        // noticed.
        fileio::writeFileAtomically(where.iconSource / rel, "image " + rel, 0644);
    }
    fileio::writeFileAtomically(where.iconSource / "48x48/apps/other.png", "not ours", 0644);

    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    std::string entry = fileio::readFile(where.userEntryPath()).value_or("");
    // The surrounding newlines make this match a whole line, so a longer value that merely starts
    // with the id would fail.
    EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=" + id + "\n"), std::string::npos) << entry;
    const fs::path theme = where.userDataHome / "icons" / "hicolor";
    EXPECT_EQ(fileio::readFile(theme / "48x48/apps" / (id + ".png")), "image 48x48/apps/" + id + ".png");
    EXPECT_EQ(fileio::readFile(theme / "256x256/apps" / (id + ".png")), "image 256x256/apps/" + id + ".png");
    EXPECT_EQ(fileio::readFile(theme / "scalable/apps" / (id + ".svg")), "image scalable/apps/" + id + ".svg");
    EXPECT_FALSE(fs::exists(theme / "48x48/apps/other.png"));

    // A new icon in the program replaces the installed one at the next start, and the theme's time
    // moves on so that icon caches notice.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Setting the time back an hour makes a later update visible without waiting for the clock to
    // move on.
    fs::last_write_time(theme, anHourAgo);
    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    EXPECT_EQ(fs::last_write_time(theme), anHourAgo);  // nothing changed, nothing written
    fileio::writeFileAtomically(where.iconSource / "48x48/apps" / (id + ".png"), "redrawn", 0644);
    ASSERT_TRUE(desktop_entry::ensureWritten(where));
    EXPECT_EQ(fileio::readFile(theme / "48x48/apps" / (id + ".png")), "redrawn");
    EXPECT_GT(fs::last_write_time(theme), anHourAgo);
}

// We count as the default only when both schemes point to our id, compared without regard to case
// or surrounding blanks. Otherwise the https handler is named, and the http one steps in when
// https has no id.
TEST(DefaultBrowserManager, StatusNeedsBothSchemesAndNamesTheDefault) {
    ScopedManualScheduler scheduler;
    const std::string own(desktop_entry::kDesktopId);
    struct Case {
        const char* what;
        // The initialisers below give https first, then http.
        DefaultHandlerInfo https, http;
        bool isDefault;
        // The id is expected exactly as the system gave it, with case, blanks and line end kept,
        // even where the comparison ignores them.
        std::optional<std::string> id;
        // Our own fixed name replaces the handler's "x" when we are the default. Otherwise it is
        // the handler's name, then its id if the name is empty or absent, then a general text when
        // no id is known.
        std::string name;
    } cases[] = {
        {"both ours", handler(own, "x"), handler(own, "x"), true, own, "Ostrel浏览器"},
        {"case and blanks", handler(" COM.tamsvik.ostrelbrowser.mac.DESKTOP\n", "x"), handler(own, "x"), true,
         " COM.tamsvik.ostrelbrowser.mac.DESKTOP\n", "Ostrel浏览器"},
        {"https elsewhere", handler("firefox-esr.desktop", "Firefox ESR"), handler(own, "Ostrel浏览器"), false,
         "firefox-esr.desktop", "Firefox ESR"},
        {"https without id", handler(std::nullopt, std::nullopt), handler("epiphany.desktop", "Web"), false,
         "epiphany.desktop", "Web"},
        {"empty https name", handler("firefox-esr.desktop", ""), handler("epiphany.desktop", "Web"), false,
         "firefox-esr.desktop", "firefox-esr.desktop"},
        {"blank id", handler("  ", std::nullopt), handler("  ", std::nullopt), false, "  ", "  "},
        {"nothing known", {}, {}, false, std::nullopt, "系统默认浏览器"},
    };
    for (const auto& c : cases) {
        FakeDefaultApplications apps;
        // The constructor reads the handlers, so the table must be filled before the manager is
        // made.
        apps.handlers["x-scheme-handler/https"] = c.https;
        apps.handlers["x-scheme-handler/http"] = c.http;
        DefaultBrowserManager manager(apps, {}, &scheduler.scheduler);
        EXPECT_EQ(manager.isDefaultBrowser.get(), c.isDefault) << c.what;
        EXPECT_EQ(manager.currentDefaultBundleIdentifier.get(), c.id) << c.what;
        EXPECT_EQ(manager.currentDefaultBrowserName.get(), c.name) << c.what;
    }
}

// Success is judged by the state afterwards, not by the return values alone. With https refused,
// http has already been granted, but one scheme is not enough and the result is false.
TEST(DefaultBrowserManager, RequestOrderAndSuccessOnlyWhenItWorked) {
    ScopedManualScheduler scheduler;
    TempDir tmp;
    struct Case {
        const char* what;
        std::set<std::string> refusing;
        bool applies;
        bool result;
        std::string_view message;
    } cases[] = {
        {"granted", {}, true, true, DefaultBrowserManager::kDidBecomeDefaultText},
        {"https refused", {"x-scheme-handler/https"}, true, false, DefaultBrowserManager::kRefusedText},
        {"accepted but not in effect", {}, false, false, DefaultBrowserManager::kNotChangedText},
        // The document types are not asked for under the test harness, so their refusal changes nothing.
        {"html refused", {"text/html"}, true, true, DefaultBrowserManager::kDidBecomeDefaultText},
    };
    for (const auto& c : cases) {
        FakeDefaultApplications apps;
        apps.refusing = c.refusing;
        apps.applyRequests = c.applies;
        // A separate folder per case keeps an entry written by an earlier case from satisfying the
        // file check at the end.
        auto where = locationsIn(tmp.path / c.what);
        DefaultBrowserManager manager(apps, where, &scheduler.scheduler);
        // Empty means the callback has not run, which a plain bool could not tell from an answer
        // of false.
        std::optional<bool> answer;
        manager.setAsDefaultBrowser([&](bool ok) { answer = ok; });
        // The flag and the waiting text are set before the call returns, so the interface can
        // react at once.
        EXPECT_TRUE(manager.isRequestingDefault.get());
        EXPECT_EQ(manager.statusMessage.get(), std::string(DefaultBrowserManager::kWaitingText));
        // Waits for the request work to finish. The answer is then only queued, and it arrives
        // when the scheduler runs.
        manager.drain();
        EXPECT_FALSE(answer) << "the answer comes on the main thread";
        scheduler.scheduler.runPending();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(*answer, c.result) << c.what;
        EXPECT_FALSE(manager.isRequestingDefault.get());
        EXPECT_EQ(manager.statusMessage.get(), std::string(c.message)) << c.what;
        // In the case that is accepted without effect, setDefault returned true but the table is
        // unchanged, so this status stays false and decides the answer.
        EXPECT_EQ(manager.isDefaultBrowser.get(), c.result) << c.what;
        // Under the test harness only the two schemes are asked for, http first.
        EXPECT_EQ(apps.requests, (std::vector<std::string>{"x-scheme-handler/http", "x-scheme-handler/https"}))
            << c.what;
        EXPECT_TRUE(fs::exists(where.userEntryPath())) << "registered before the request";
    }
}

// Covers the two paths that end without a request to the system: nothing left to do, and no entry
// that could be registered.
TEST(DefaultBrowserManager, AlreadyDefaultAsksNothingAndUnregisteredNeverSucceeds) {
    ScopedManualScheduler scheduler;
    const std::string own(desktop_entry::kDesktopId);
    FakeDefaultApplications apps;
    apps.handlers["x-scheme-handler/https"] = handler(own, "x");
    apps.handlers["x-scheme-handler/http"] = handler(own, "x");
    DefaultBrowserManager manager(apps, {}, &scheduler.scheduler);
    std::optional<bool> answer;
    manager.setAsDefaultBrowser([&](bool ok) { answer = ok; });
    // The answer is already here without drain or runPending, so a caller must expect its callback
    // to run inside setAsDefaultBrowser.
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(manager.isRequestingDefault.get());
    EXPECT_EQ(manager.statusMessage.get(), std::string(DefaultBrowserManager::kIsDefaultText));
    EXPECT_TRUE(apps.requests.empty());

    // Without a place for our entry nothing is asked and the refusal text shows.
    FakeDefaultApplications other;
    // Empty locations leave nowhere to write the entry. The fake would grant the request, so the
    // refusal text comes from the manager itself.
    DefaultBrowserManager homeless(other, {}, &scheduler.scheduler);
    // The callback is optional; the outcome can also be read from the status message.
    homeless.setAsDefaultBrowser();
    homeless.drain();
    scheduler.scheduler.runPending();
    EXPECT_TRUE(other.requests.empty());
    EXPECT_EQ(homeless.statusMessage.get(), std::string(DefaultBrowserManager::kRefusedText));
}
