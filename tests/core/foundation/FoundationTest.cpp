/*
 * Exercises the foundation helpers through their own calls: files, serial and delayed work,
 * observed values, URLs, hashing, random bytes, Base64, UUIDs and the check for a unit-test run.
 * The file tests work in real folders that mkdtemp creates under /tmp, and they remove the folder
 * as their last step. The delayed-work tests put a manual scheduler in place first, so time moves
 * when the test advances it and the expected moments are plain numbers. ASSERT guards a result
 * that later lines build on; EXPECT lets the rest of the test go on reporting.
 */
#include "core/foundation/Base64.h"
#include "core/foundation/Bytes.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Published.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/SerialQueue.h"
#include "core/foundation/Url.h"
#include "core/foundation/Uuid.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <regex>
#include <vector>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {
// mkdtemp overwrites the six X characters in place, so the template has to be a writable array.
// The pointer it returns is into that local array, and the path copies the text before the array
// goes out of scope.
fs::path makeTempDir() {
    char tmpl[] = "/tmp/ostrel-foundation-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
}
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(FileIO, AtomicWriteCreatesPrivateFolderAndFileAndReplacesContent) {
    auto dir = makeTempDir();
    auto file = dir / "a" / "b" / "settings.json";
    ASSERT_TRUE(fileio::writeFileAtomically(file, "first"));
    ASSERT_TRUE(fileio::writeFileAtomically(file, "second"));
    EXPECT_EQ(fileio::readFile(file).value(), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
    // No temporary file is left beside the target.
    size_t count = 0;
    for (auto& e : fs::directory_iterator(dir / "a" / "b")) (void)e, ++count;
    EXPECT_EQ(count, 1u);
    fs::remove_all(dir);
}

TEST(FileIO, FailedWriteLeavesTargetAndMissingFileReadsAsNothing) {
    auto dir = makeTempDir();
    EXPECT_FALSE(fileio::readFile(dir / "missing").has_value());
    // A target whose parent is a regular file cannot be written.
    ASSERT_TRUE(fileio::writeFileAtomically(dir / "plain", "x"));
    EXPECT_FALSE(fileio::writeFileAtomically(dir / "plain" / "child", "y"));
    EXPECT_EQ(fileio::readFile(dir / "plain").value(), "x");
    ASSERT_TRUE(fileio::moveAsideCorrupt(dir / "plain"));
    EXPECT_EQ(fileio::readFile(dir / "plain.corrupt").value(), "x");
    fs::remove_all(dir);
}

TEST(FileIO, KeptAsideCopiesNeverReplaceAnEarlierOne) {
    char tmpl[] = "/tmp/ostrel-aside-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path file = dir / "store.json";
    auto text = [](const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); };
    // The first name has no number and counting goes on from 2: aside(1) is store.json.corrupt,
    // aside(2) is store.json.corrupt-2.
    auto aside = [&](int i) {
        return fs::path(file.string() + (i == 1 ? ".corrupt" : ".corrupt-" + std::to_string(i)));
    };

    ASSERT_TRUE(fileio::writeFileAtomically(file, "first damage"));
    EXPECT_TRUE(fileio::moveAsideCorrupt(file));
    ASSERT_TRUE(fileio::writeFileAtomically(file, "second damage"));
    EXPECT_TRUE(fileio::moveAsideCorrupt(file));
    EXPECT_FALSE(fileio::exists(file));
    EXPECT_EQ(text(aside(1)), "first damage");
    EXPECT_EQ(text(aside(2)), "second damage");

    // A copy leaves the file in place, survives the file's rewrite, and is made once per file.
    ASSERT_TRUE(fileio::writeFileAtomically(file, "skipped records"));
    EXPECT_TRUE(fileio::copyAsideCorrupt(file));
    EXPECT_TRUE(fileio::copyAsideCorrupt(file));
    EXPECT_FALSE(fileio::exists(aside(4)));
    ASSERT_TRUE(fileio::writeFileAtomically(file, "rewritten"));
    EXPECT_EQ(text(aside(3)), "skipped records");
    EXPECT_EQ(text(file), "rewritten");

    // With every name taken the first copies stay and the last name is reused.
    for (int i = 4; i <= fileio::kMaxAsideCopies + 2; ++i) {
        // Names 1 to 3 are taken, so round i fills aside(i) until kMaxAsideCopies is reached. The
        // two extra rounds find no free name and both land on the last one, which ends with the
        // text of round kMaxAsideCopies + 2. The limit must be at least 5, or
        // aside(kMaxAsideCopies - 1) would not come from this loop.
        ASSERT_TRUE(fileio::writeFileAtomically(file, "damage " + std::to_string(i)));
        EXPECT_TRUE(fileio::moveAsideCorrupt(file));
    }
    EXPECT_EQ(text(aside(1)), "first damage");
    EXPECT_EQ(text(aside(fileio::kMaxAsideCopies - 1)), "damage " + std::to_string(fileio::kMaxAsideCopies - 1));
    EXPECT_EQ(text(aside(fileio::kMaxAsideCopies)), "damage " + std::to_string(fileio::kMaxAsideCopies + 2));
    EXPECT_FALSE(fileio::moveAsideCorrupt(dir / "missing.json"));
    fs::remove_all(dir);
}

TEST(FileIO, BoundedReadAndLeftoverTemporaryFiles) {
    char tmpl[] = "/tmp/ostrel-bounded-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path file = dir / "store.json";
    using Status = fileio::BoundedRead::Status;
    EXPECT_EQ(fileio::readFileAtMost(file, 10).status, Status::missing);
    ASSERT_TRUE(fileio::writeFileAtomically(file, "0123456789"));
    auto read = fileio::readFileAtMost(file, 10);
    EXPECT_EQ(read.status, Status::read);
    EXPECT_EQ(read.bytes, "0123456789");
    EXPECT_EQ(fileio::readFileAtMost(file, 9).status, Status::tooLarge);
    fs::resize_file(file, 300ull << 20);  // sparse: the size alone decides, nothing is read
    EXPECT_EQ(fileio::readFileAtMost(file, 32ull << 20).status, Status::tooLarge);
    EXPECT_EQ(fileio::readFileAtMost(dir, 10).status, Status::unreadable);

    // Only the atomic write's own temporary names, and only the given target's.
    const char* left[] = {"store.json.tmp-0123456789ab", "store.json.tmp-ffffffffffff"};
    const char* kept[] = {"store.json.tmp-0123", "store.json.tmp-0123456789AB", "other.json.tmp-0123456789ab",
                          "store.json.corrupt", "store.json"};
    for (auto* name : left) ASSERT_TRUE(fileio::writeFileAtomically(dir / name, "x"));
    for (auto* name : kept) ASSERT_TRUE(fileio::writeFileAtomically(dir / name, "x"));
    fileio::removeLeftoverTemporaryFiles(file);
    for (auto* name : left) EXPECT_FALSE(fileio::exists(dir / name)) << name;
    for (auto* name : kept) EXPECT_TRUE(fileio::exists(dir / name)) << name;
    // This call is given a folder and no target, so the temporary file of other.json goes too. The
    // short suffix still does not match and stays.
    fileio::removeLeftoverTemporaryFilesIn(dir);
    EXPECT_FALSE(fileio::exists(dir / "other.json.tmp-0123456789ab"));
    EXPECT_TRUE(fileio::exists(dir / "store.json.tmp-0123"));
    fs::remove_all(dir);
}

TEST(SerialQueue, RunsInOrderAndSyncWaitsForEarlierWork) {
    SerialQueue q("com.tamsvik.ostrelbrowser.test");
    std::vector<int> seen;
    // i is captured by value because the loop moves on before a task may run. seen is captured by
    // reference and needs no lock: the tasks run one at a time, and this thread reads it after
    // sync has returned.
    for (int i = 0; i < 100; ++i) q.async([&seen, i] { seen.push_back(i); });
    q.sync([&] { seen.push_back(100); });
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(ManualScheduler, RunsDueTasksInTimeOrderAndHonoursCancel) {
    fakes::ManualScheduler s;
    std::vector<std::string> log;
    s.postAfter(std::chrono::duration<double>(0.8), [&] { log.push_back("save"); });
    auto c = s.postAfter(std::chrono::duration<double>(0.5), [&] { log.push_back("cancelled"); });
    s.post([&] {
        log.push_back("now");
        s.postAfter(std::chrono::duration<double>(0.1), [&] { log.push_back("chained"); });
    });
    s.cancel(c);
    s.advance(std::chrono::duration<double>(0.7));
    EXPECT_EQ(log, (std::vector<std::string>{"now", "chained"}));
    s.advance(std::chrono::duration<double>(0.1));
    EXPECT_EQ(log, (std::vector<std::string>{"now", "chained", "save"}));
    // 0.7 + 0.1 is not exactly 0.8 in doubles, hence the comparison with a tolerance of a few
    // last-place units.
    EXPECT_DOUBLE_EQ(s.monotonicNow(), 0.8);
}

TEST(DelayedWork, RescheduleReplacesPendingWork) {
    // DelayedWork is given no scheduler, so the fake one has to be in place before it is used.
    // Being declared first, it is also destroyed last, after work.
    fakes::ScopedManualScheduler scoped;
    DelayedWork work;
    int runs = 0;
    for (int i = 0; i < 10; ++i) {
        work.schedule(std::chrono::duration<double>(0.8), [&] { ++runs; });
        scoped.scheduler.advance(std::chrono::duration<double>(0.05));
    }
    scoped.scheduler.advance(std::chrono::duration<double>(0.74));  // last request at 0.45, due at 1.25
    // The loop ends at 0.50 and this advance reaches 1.24. The first request was due at 0.80, so a
    // count of 0 shows that it was replaced and not merely joined by later ones.
    EXPECT_EQ(runs, 0);
    scoped.scheduler.advance(std::chrono::duration<double>(0.02));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(work.isPending());
}

TEST(DelayedWork, DebounceWaitsForAPauseButNeverLongerThanTheMaximumWait) {
    fakes::ScopedManualScheduler scoped;
    auto& clock = scoped.scheduler;
    DelayedWork work;
    std::vector<double> ranAt;
    auto call = [&] {
        work.debounce(Scheduler::Duration(0.8), Scheduler::Duration(1.0),
                      [&] { ranAt.push_back(clock.monotonicNow()); });
    };
    // One call: the delay after it.
    call();
    clock.advance(Scheduler::Duration(0.79));
    EXPECT_TRUE(ranAt.empty());
    clock.advance(Scheduler::Duration(0.01));
    ASSERT_EQ(ranAt.size(), 1u);
    EXPECT_DOUBLE_EQ(ranAt[0], 0.8);

    // Calls every 0.3 s for 3 s: each run comes at most 1 s after the first call it answers.
    ranAt.clear();
    const double start = clock.monotonicNow();
    for (int i = 0; i < 10; ++i) {
        call();
        clock.advance(Scheduler::Duration(0.3));
    }
    clock.advance(Scheduler::Duration(2));
    // Calls at 0, 0.3, 0.6 and 0.9 share a window that the maximum wait ends at 1.0. The call at
    // 1.2 opens the next, ending at 2.2, and the one at 2.4 opens the last. There the final call
    // at 2.7 asks for 3.5, but 2.4 + 1.0 = 3.4 comes first.
    EXPECT_EQ(ranAt, (std::vector<double>{start + 1.0, start + 2.2, start + 3.4}));

    // Cancelling forgets the first call: the next one starts a new window.
    call();
    clock.advance(Scheduler::Duration(0.5));
    call();
    clock.advance(Scheduler::Duration(0.4));
    work.cancel();
    call();
    clock.advance(Scheduler::Duration(0.5));
    // Counted from the first call of this part, the cancel and the new call come at 0.9 and the
    // clock is now at 1.4. The old window would have run at 1.0; the new call is due at 0.9 + 0.8
    // = 1.7, which the next advance reaches.
    EXPECT_EQ(ranAt.size(), 3u);
    clock.advance(Scheduler::Duration(0.3));
    EXPECT_EQ(ranAt.size(), 4u);
}

TEST(Published, NotifiesObserversAndSetIfChangedStaysQuietOnEqualValue) {
    Published<int> p{1};
    std::vector<int> seen;
    ScopedConnection c = p.observe([&](const int& v) { seen.push_back(v); });
    p = 2;
    EXPECT_FALSE(p.setIfChanged(2));
    EXPECT_TRUE(p.setIfChanged(3));
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(Url, ParsesPartsAndRejectsInvalidText) {
    auto u = Url::parse("HTTPS://user:pw@Example.COM:8080/a/b%20c.txt?q=1#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->lowercasedScheme(), "https");
    EXPECT_EQ(u->host(), "Example.COM");
    EXPECT_EQ(u->port(), 8080);
    EXPECT_EQ(u->user(), "user");
    EXPECT_EQ(u->lastPathComponent(), "b c.txt");
    EXPECT_EQ(u->query().value(), "q=1");
    auto v6 = Url::parse("http://[::1]:80/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_FALSE(Url::parse("http://exa mple.com"));
    EXPECT_FALSE(Url::parseAbsolute("example.com"));
    EXPECT_TRUE(Url::parse("example.com"));
    EXPECT_EQ(Url::parse("file:///tmp/x/page.html")->deletingLastPathComponent(), "file:///tmp/x/");
}

TEST(Url, ComponentEncodingKeepsOnlyUnreservedCharacters) {
    // A space becomes %20 and not a plus sign, and a literal plus becomes %2B, so the two stay
    // distinct even for a reader that takes + as a space.
    EXPECT_EQ(percentEncodeComponent("AT&T C++ a-b._~"), "AT%26T%20C%2B%2B%20a-b._~");
    EXPECT_EQ(percentEncodeComponent("中"), "%E4%B8%AD");
    EXPECT_EQ(percentDecode("%E4%B8%AD%2"), "中%2");
}

TEST(Url, ComponentEncodingDoesNotFollowTheLocale) {
    // In a Latin-1 locale the C library calls byte 0xE9 ("é") a letter; an encoder asking it would
    // leave that byte raw in a query.
    const fs::path dir = makeTempDir();
    const std::string command =
        "localedef -i en_US -f ISO-8859-1 '" + (dir / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a Latin-1 locale here";
    const char* oldPath = std::getenv("LOCPATH");
    std::string savedPath = oldPath ? oldPath : "";
    setenv("LOCPATH", dir.c_str(), 1);
    // With a null locale setlocale just queries. Its string may be overwritten by the next
    // setlocale call, so it is copied before the switch.
    std::string savedLocale = std::setlocale(LC_CTYPE, nullptr);
    const bool switched = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
    // Encoding happens inside the switched locale and the checks wait until locale and LOCPATH are
    // back, since both are process-wide and a skip leaves the test at once. The space after \xE9
    // also ends that hex escape.
    const std::string encoded = percentEncodeComponent("caf\xE9 \xC0");
    std::setlocale(LC_CTYPE, savedLocale.c_str());
    if (oldPath) setenv("LOCPATH", savedPath.c_str(), 1);
    else unsetenv("LOCPATH");
    if (!switched) GTEST_SKIP() << "the Latin-1 locale could not be selected";
    fs::remove_all(dir);
    EXPECT_EQ(encoded, "caf%E9%20%C0");
}

// SHA-256 appends one marker byte and an 8-byte length, then fills up to 64-byte blocks: 55 + 9 =
// 64 fits one block, 56 + 9 = 65 spills into a second, and 119 + 9 = 128 fills two.
TEST(Bytes, Sha256MatchesKnownDigestsAcrossThePaddingBoundaries) {
    struct Case {
        std::string input;
        const char* digest;
    };
    std::string alternating;
    // The explicit length keeps the zero byte, at which a plain literal would end. The result is
    // 200 bytes.
    for (int i = 0; i < 100; ++i) alternating += std::string("\x00\xff", 2);
    // 55 bytes still fit the length into their block, 56 need a second one; 64 and 119 end a block.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {alternating, "1d8f4aa690fea048ce553451118f3f7fcbed9a1685d0d41f9127e7b71725bbcb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes::sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
        EXPECT_EQ(bytes::hex(bytes::detail::sha256(c.input, false)), c.digest) << c.input.size() << " bytes, portably";
    }
}

TEST(Bytes, RandomBytesFillTheWholeSpanAndDiffer) {
    std::vector<uint8_t> a(4096, 0), b(4096, 0);
    bytes::fillRandom(a);
    bytes::fillRandom(b);
    EXPECT_NE(a, b);
    // Four zero bytes in a row at the end would mean the tail was left unfilled.
    EXPECT_NE(std::vector<uint8_t>(a.end() - 4, a.end()), std::vector<uint8_t>(4, 0));
    const std::string token = bytes::randomHex(16);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

TEST(Base64, EncodesDecodesAndRefusesWhatIsNotPaddedBase64) {
    const std::vector<std::pair<std::string, std::string>> known = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : known) {
        EXPECT_EQ(base64::encode(plain), encoded);
        auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    std::vector<uint8_t> every(256);
    for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(255 - i);
    // The bytes run from 255 down to 0, so each value occurs once. 256 = 85 * 3 + 1 leaves a final
    // group of one byte, so the round trip also covers the longest padding.
    EXPECT_EQ(base64::decode(base64::encode(every)), every);
    // In order: padding left out, padding too many, data after padding, one lone character, two
    // joined texts, a space, a line break, the URL-safe alphabet, and padding alone.
    for (const char* bad : {"Zm9", "Zm9v=", "Zg=a", "Z===", "Zg==Zg==", "Zm 9", "Zm9v\n", "Zm-_", "===="})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Uuid, IsUpperCaseVersion4) {
    // The fixed 4 is the version. The variant puts the bits 10 at the top of its digit, which
    // leaves 8, 9, A or B there.
    std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    auto a = makeUUIDString(), b = makeUUIDString();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
}

TEST(RuntimeEnvironment, DecisionTable) {
    struct Case {
        bool harness, cfg, bundle, force, expected;
    };
    // The third row has force overruling the harness flag. The fourth and fifth show that it does
    // not overrule bundle or cfg, and in the last it has nothing to overrule.
    for (auto c : std::vector<Case>{{false, false, false, false, false},
                                    {true, false, false, false, true},
                                    {true, false, false, true, false},
                                    {true, false, true, true, true},
                                    {false, true, false, true, true},
                                    {false, false, false, true, false}}) {
        EXPECT_EQ(RuntimeEnvironment::decide(c.harness, c.cfg, c.bundle, c.force), c.expected);
    }
    EXPECT_TRUE(RuntimeEnvironment::isRunningUnitTests());
}
