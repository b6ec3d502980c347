/*
 * Tests three parts of memory pressure handling, each without real system pressure. A monitor
 * turns event flags into a level and calls back when it changes; a tracker raises its level at
 * once but lowers it only after a settling time; parsers turn kernel text into readings, which are
 * then classified into a level. Monitor tests send events through a fake source's control and must
 * then run the manual scheduler, because notifications are queued. Tracker tests pass the time in
 * with each reading, and the parser tests are plain calls on strings and numbers.
 */
#include "core/memory/MemoryPressureMonitor.h"
#include "core/memory/MemoryPressureReadings.h"
#include "core/memory/MemoryPressureTracker.h"
#include "fakes/FakeMemoryPressureSource.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ostrel;
using Level = MemoryPressureLevel;

namespace {

// The flags are independent, so a test can combine them, as one notification may carry several.
MemoryPressureEvents events(bool normal, bool warning, bool critical) {
    MemoryPressureEvents e;
    e.normal = normal;
    e.warning = warning;
    e.critical = critical;
    return e;
}
const MemoryPressureEvents kNormal = events(true, false, false);
const MemoryPressureEvents kWarning = events(false, true, false);
const MemoryPressureEvents kCritical = events(false, false, true);

}  // namespace

// ---- MemoryPressureLevel ----

TEST(MemoryPressureLevel, RawValuesNamesAndOrder) {
    struct Case {
        Level level;
        int raw;
        const char* name;
    };
    const std::vector<Case> cases{{Level::nominal, 0, "正常"},
                                  {Level::warning, 1, "偏高"},
                                  {Level::critical, 2, "紧张"}};
    // An assertion rather than an expectation: the loop indexes allCases() by position, so a
    // shorter list must stop the test before it is read out of range.
    ASSERT_EQ(MemoryPressureLevels::allCases().size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].raw);
        EXPECT_EQ(MemoryPressureLevels::allCases()[i], cases[i].level);
        EXPECT_EQ(MemoryPressureLevels::rawValue(cases[i].level), cases[i].raw);
        EXPECT_EQ(MemoryPressureLevels::fromRawValue(cases[i].raw), cases[i].level);
        EXPECT_EQ(displayName(cases[i].level), cases[i].name);
    }
    // Values on either side of 0 to 2 give no level; they are not clamped to the nearest one.
    EXPECT_EQ(MemoryPressureLevels::fromRawValue(3), std::nullopt);
    EXPECT_EQ(MemoryPressureLevels::fromRawValue(-1), std::nullopt);
    EXPECT_LT(Level::nominal, Level::warning);
    EXPECT_LT(Level::warning, Level::critical);
}

// ---- MemoryPressureMonitor ----

class MemoryPressureMonitorTest : public ::testing::Test {
protected:
    // A monitor listening to a fake source; `calls` records every callback.
    void makeMonitor() {
        auto source = std::make_unique<fakes::FakeMemoryPressureSource>();
        // The control has to be taken before the source is moved away. It is shared, so a test can
        // still send events and inspect the source's state after the monitor is gone.
        control = source->control();
        monitor = std::make_unique<MemoryPressureMonitor>(std::move(source));
        monitor->onChange = [this](Level level) { calls.push_back(level); };
    }
    // notify only queues the event. Without runPending the monitor would keep its old level and
    // the checks that follow would see no change.
    void deliver(MemoryPressureEvents e) {
        control->notify(e);
        clock.scheduler.runPending();
    }

    // Declared first so that it is destroyed last, after the monitor whose deliveries wait on it.
    fakes::ScopedManualScheduler clock;
    std::shared_ptr<fakes::FakeMemoryPressureControl> control;
    std::unique_ptr<MemoryPressureMonitor> monitor;
    std::vector<Level> calls;
};

TEST_F(MemoryPressureMonitorTest, ListensAtOnceAndStartsNominalWithoutCallingBack) {
    makeMonitor();
    EXPECT_EQ(control->startCount, 1);
    EXPECT_TRUE(monitor->isListening());
    // A minute without events must change nothing: the level does not depend on time passing.
    clock.scheduler.advance(std::chrono::seconds(60));
    EXPECT_EQ(monitor->level(), Level::nominal);
    EXPECT_EQ(monitor->currentLevel(), Level::nominal);
    EXPECT_TRUE(calls.empty());
}

TEST_F(MemoryPressureMonitorTest, NotificationsMapCriticalOverWarningOverNominal) {
    struct Case {
        MemoryPressureEvents events;
        Level level;
    };
    // The most severe flag wins whatever else is set, and a notification with no flag counts as
    // nominal.
    const std::vector<Case> cases{
        {events(false, true, true), Level::critical},
        {events(true, true, true), Level::critical},
        {events(true, true, false), Level::warning},
        {kWarning, Level::warning},
        {kNormal, Level::nominal},
        {events(false, false, false), Level::nominal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoryPressureMonitor::levelForEvents(c.events), c.level);
    }
    // And through a delivery: warning and critical together.
    makeMonitor();
    // The loop above calls the mapping directly; this shows that a delivered event goes through
    // the same rule.
    deliver(events(false, true, true));
    EXPECT_EQ(monitor->level(), Level::critical);
    EXPECT_EQ(calls, std::vector<Level>{Level::critical});
}

TEST_F(MemoryPressureMonitorTest, CallsBackOnlyWhenTheLevelChangesAndReturnsToNominal) {
    // Nine deliveries give five callbacks. The first is silent because the monitor already starts
    // at nominal.
    makeMonitor();
    deliver(kNormal);  // already nominal
    deliver(kWarning);
    deliver(kWarning);
    deliver(kCritical);
    deliver(kCritical);
    deliver(kNormal);
    deliver(events(false, false, false));  // neither warning nor critical: still nominal
    deliver(kCritical);
    // Critical drops to warning at once. The monitor has no settling time of its own, unlike the
    // tracker tested further down.
    deliver(kWarning);
    EXPECT_EQ(calls,
              (std::vector<Level>{Level::warning, Level::critical, Level::nominal, Level::critical, Level::warning}));
    EXPECT_EQ(monitor->level(), Level::warning);
}

TEST_F(MemoryPressureMonitorTest, LevelIsUpdatedBeforeTheCallbackRuns) {
    makeMonitor();
    std::optional<Level> seen;
    // Replaces the recording handler with one that reads the level back. seen would be nominal if
    // the level were stored after the call, and empty if the handler never ran.
    monitor->onChange = [&](Level) { seen = monitor->level(); };
    deliver(kCritical);
    EXPECT_EQ(seen, Level::critical);
}

TEST_F(MemoryPressureMonitorTest, AttachingASecondSourceKeepsTheFirst) {
    MemoryPressureMonitor plain;
    EXPECT_FALSE(plain.isListening());
    plain.onChange = [this](Level level) { calls.push_back(level); };

    auto first = std::make_unique<fakes::FakeMemoryPressureSource>();
    auto firstControl = first->control();
    auto second = std::make_unique<fakes::FakeMemoryPressureSource>();
    auto secondControl = second->control();
    EXPECT_TRUE(plain.attach(std::move(first)));
    // The return value tells the caller that the source was refused. It is never started, yet it
    // does end up cancelled.
    EXPECT_FALSE(plain.attach(std::move(second)));
    EXPECT_EQ(firstControl->startCount, 1);
    EXPECT_EQ(secondControl->startCount, 0);
    EXPECT_TRUE(secondControl->cancelled);

    firstControl->notify(kWarning);
    clock.scheduler.runPending();
    EXPECT_EQ(plain.level(), Level::warning);
    EXPECT_EQ(calls, std::vector<Level>{Level::warning});
}

TEST_F(MemoryPressureMonitorTest, ReleasedMonitorCancelsItsSourceAndIgnoresLateNotifications) {
    makeMonitor();
    control->notify(kCritical);  // queued, not yet delivered
    // The reset sits between notify and runPending on purpose, so the queued delivery runs when
    // its monitor no longer exists. A handler that reached for the monitor unguarded would touch
    // freed memory.
    monitor.reset();
    EXPECT_TRUE(control->cancelled);
    clock.scheduler.runPending();  // the late delivery reaches the handler, which must do nothing
    EXPECT_TRUE(calls.empty());
}

TEST(MemoryPressureMonitorShared, NothingIsAttachedUnderUnitTests) {
    // With no source attached, the shared monitor stays nominal however loaded the machine running
    // the tests is.
    EXPECT_FALSE(MemoryPressureMonitor::shared().isListening());
    EXPECT_EQ(MemoryPressureMonitor::shared().level(), Level::nominal);
}

// ---- MemoryPressureTracker ----

namespace {

// One input to the tracker and the change it should report, where nullopt means no change. A
// desktop warning carries no time into the tracker; its time only labels the step in failure
// messages.
struct Step {
    enum Kind { reading, desktopWarning } kind;
    Level level;
    double time;
    std::optional<Level> reported;
};

// One tracker serves the whole list, so each step depends on the ones before it and steps cannot
// be reordered.
void runSteps(const std::vector<Step>& steps) {
    MemoryPressureTracker tracker;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.time));
        auto reported = s.kind == Step::reading ? tracker.observe(s.level, s.time) : tracker.warn(s.level);
        EXPECT_EQ(reported, s.reported);
    }
}

constexpr auto R = Step::reading;
constexpr auto W = Step::desktopWarning;

}  // namespace

// The opening nominal reading reports nothing because a new tracker is already at nominal. Later
// steps report a rise on the first reading that shows it.
TEST(MemoryPressureTracker, RisesAtOnceAndRepeatsNothing) {
    runSteps({{R, Level::nominal, 0, std::nullopt},
              {R, Level::warning, 2, Level::warning},
              {R, Level::warning, 4, std::nullopt},
              {R, Level::critical, 6, Level::critical},
              {R, Level::critical, 8, std::nullopt}});
}

// Settling lasts 10 seconds from the first lower reading, not from the last high one. That reading
// is at 2, so 10 is too early (8 seconds) and 12 is just enough; counting from 0 would already
// fall at 10.
TEST(MemoryPressureTracker, FallsOnlyAfterReadingsStayLowerForTheSettlingTime) {
    runSteps({{R, Level::critical, 0, Level::critical},
              {R, Level::nominal, 2, std::nullopt},
              {R, Level::nominal, 10, std::nullopt},
              {R, Level::nominal, 12, Level::nominal},
              {R, Level::nominal, 14, std::nullopt}});
}

// The warning at 10 discards the wait begun at 2. A new one starts at 12, so 20 is still too early
// and the fall comes at 22.
TEST(MemoryPressureTracker, AReadingBackAtTheLevelRestartsTheSettlingTime) {
    runSteps({{R, Level::warning, 0, Level::warning},
              {R, Level::nominal, 2, std::nullopt},
              {R, Level::nominal, 8, std::nullopt},
              {R, Level::warning, 10, std::nullopt},
              {R, Level::nominal, 12, std::nullopt},
              {R, Level::nominal, 20, std::nullopt},
              {R, Level::nominal, 22, Level::nominal}});
}

// The wait runs from 2 to 12, but a warning was seen at 4, so critical falls to warning although
// the latest reading is nominal. Reaching nominal then takes another full wait, from 14 to 24.
TEST(MemoryPressureTracker, FallsToTheHighestLevelSeenWhileSettling) {
    runSteps({{R, Level::critical, 0, Level::critical},
              {R, Level::nominal, 2, std::nullopt},
              {R, Level::warning, 4, std::nullopt},
              {R, Level::nominal, 12, Level::warning},
              {R, Level::nominal, 14, std::nullopt},
              {R, Level::nominal, 24, Level::nominal}});
}

// The warning at 8 cancels the wait begun at 2, and the next reading, at 10, starts a new one that
// ends at 20. The final critical reading is also a check: had the warning at 24 lowered the level,
// this reading would report critical again.
TEST(MemoryPressureTracker, DesktopWarningsRaiseAndHoldButNeverLower) {
    runSteps({{W, Level::warning, 0, Level::warning},
              {R, Level::nominal, 2, std::nullopt},
              {W, Level::warning, 8, std::nullopt},  // still warned: settling starts again
              {R, Level::nominal, 10, std::nullopt},
              {R, Level::nominal, 18, std::nullopt},
              {R, Level::nominal, 20, Level::nominal},
              {R, Level::critical, 22, Level::critical},
              {W, Level::warning, 24, std::nullopt},  // lower than the readings: no fall
              {R, Level::critical, 26, std::nullopt}});
}

// ---- /proc parsers and thresholds ----

TEST(MemoryPressureReadings, ParsesThePressureStallFile) {
    const std::string text =
        "some avg10=12.50 avg60=3.07 avg300=0.71 total=4436132\n"
        "full avg10=0.00 avg60=0.45 avg300=0.10 total=1015345\n";
    auto reading = MemoryPressureReadings::parsePressureStall(text);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->some, (PressureStallLine{12.5, 3.07, 0.71, 4436132}));
    EXPECT_EQ(reading->full, (PressureStallLine{0.0, 0.45, 0.10, 1015345}));
}

TEST(MemoryPressureReadings, PressureStallLinesWithMissingOrBadFieldsAreLeftOut) {
    // Appended to most bad "some" lines below to show that a faulty line is dropped alone and does
    // not take the good "full" line with it.
    const std::string goodFull = "full avg10=1.00 avg60=2.00 avg300=3.00 total=7\n";
    struct Case {
        const char* name;
        std::string text;
        bool hasSome;
        bool hasFull;
    };
    // A line needs its known fields once each, with clean values; an unknown field is tolerated,
    // but a token without a value is not. The nan case matters because nan is neither below 0 nor
    // above 100, so an ordinary range test written as two rejections would let it through.
    const std::vector<Case> cases{
        {"no full line (older kernels)", "some avg10=1.00 avg60=0.00 avg300=0.00 total=5\n", true, false},
        {"no trailing newline", "some avg10=1.00 avg60=0.00 avg300=0.00 total=5", true, false},
        {"unknown field skipped", "some avg10=1.00 avg60=0.00 avg300=0.00 avg900=1 total=5\n" + goodFull, true, true},
        {"missing avg10", "some avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"missing total", "some avg10=1.00 avg60=0.00 avg300=0.00\n" + goodFull, false, true},
        {"value not a number", "some avg10=abc avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"trailing junk in value", "some avg10=1.0x avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"percent above 100", "some avg10=150 avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"negative percent", "some avg10=-1 avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"nan", "some avg10=nan avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
        {"negative total", "some avg10=1.00 avg60=0.00 avg300=0.00 total=-5\n" + goodFull, false, true},
        {"token without value", "some avg10=1.00 avg60=0.00 avg300=0.00 total=5 junk\n" + goodFull, false, true},
        {"duplicate field", "some avg10=1.00 avg10=2 avg60=0.00 avg300=0.00 total=5\n" + goodFull, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reading = MemoryPressureReadings::parsePressureStall(c.text);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->some.has_value(), c.hasSome);
        EXPECT_EQ(reading->full.has_value(), c.hasFull);
    }
    // With no usable line the result is nullopt, not a reading with two empty halves. "some" and
    // "full" alone lack fields, while the "cpu" line has them all under a name that is not
    // accepted.
    for (const char* text : {"", "\n\n", "garbage\x01\xff", "some\nfull\n", "cpu avg10=1 avg60=1 avg300=1 total=1\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MemoryPressureReadings::parsePressureStall(text), std::nullopt);
    }
}

TEST(MemoryPressureReadings, ParsesMemInfo) {
    const std::string text =
        "MemTotal:       24678060 kB\n"
        "MemFree:        16287092 kB\n"
        "MemAvailable:   21755084 kB\n"
        "Buffers:           22012 kB\n"
        "HugePages_Total:       0\n";
    // The available amount comes first in the reading, the reverse of the file's order. The line
    // without a unit does not disturb the parse.
    EXPECT_EQ(MemoryPressureReadings::parseMemInfo(text), (MemoryAvailabilityReading{21755084, 24678060}));
}

TEST(MemoryPressureReadings, MemInfoWithoutBothUsableFieldsGivesNothing) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Doubtful values are refused, not repaired: the overflowing total is not cut to fit and 1 MB
    // is not converted. A zero total is refused as well, since no share of it can be computed.
    const std::vector<Case> cases{
        {"no MemAvailable (kernels before 3.14)", "MemTotal: 1000 kB\nMemFree: 500 kB\n"},
        {"no MemTotal", "MemAvailable: 500 kB\n"},
        {"not a number", "MemTotal: 1000 kB\nMemAvailable: lots kB\n"},
        {"trailing junk in number", "MemTotal: 1000 kB\nMemAvailable: 500x kB\n"},
        {"another unit", "MemTotal: 1000 kB\nMemAvailable: 1 MB\n"},
        {"extra token", "MemTotal: 1000 kB\nMemAvailable: 500 kB 7\n"},
        {"overflow", "MemTotal: 99999999999999999999999 kB\nMemAvailable: 500 kB\n"},
        {"zero total", "MemTotal: 0 kB\nMemAvailable: 0 kB\n"},
        {"available above total", "MemTotal: 1000 kB\nMemAvailable: 1001 kB\n"},
        {"empty", ""},
        {"garbage", "\xff\xfe::::\n:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryPressureReadings::parseMemInfo(c.text), std::nullopt);
    }
    // A value without its unit is still a number of kB.
    EXPECT_EQ(MemoryPressureReadings::parseMemInfo("MemTotal:\t1000\nMemAvailable:\t500\n"),
              (MemoryAvailabilityReading{500, 1000}));
}

TEST(MemoryPressureReadings, ClassifiesByTheHigherOfStallAndAvailableMemory) {
    auto stall = [](double someAvg10, double fullAvg10) {
        // The longer averages and the totals stay zero, so the verdicts below can come only from
        // the avg10 values.
        return PressureStallReading{PressureStallLine{someAvg10, 0, 0, 0}, PressureStallLine{fullAvg10, 0, 0, 0}};
    };
    // The total is fixed at 1000, so the argument reads as tenths of a percent: 99 means 9.9 %.
    auto memory = [](uint64_t available) { return MemoryAvailabilityReading{available, 1000}; };
    struct Case {
        const char* name;
        std::optional<PressureStallReading> stall;
        std::optional<MemoryAvailabilityReading> memory;
        std::optional<Level> level;
    };
    // Stall thresholds include their value: 10 on "some" warns and 10 on "full" is critical.
    // Memory limits exclude theirs: exactly 10 % is still nominal and exactly 5 % still a warning.
    // A high "some" alone stays at warning, even at 30. Without any input the answer is nullopt,
    // which keeps "unknown" apart from nominal.
    const std::vector<Case> cases{
        {"nothing to judge by", std::nullopt, std::nullopt, std::nullopt},
        {"quiet", stall(0, 0), memory(800), Level::nominal},
        {"some just below", stall(9.99, 0), std::nullopt, Level::nominal},
        {"some at threshold", stall(10, 0), std::nullopt, Level::warning},
        {"full at threshold", stall(10, 10), std::nullopt, Level::critical},
        {"full without a some line", PressureStallReading{std::nullopt, PressureStallLine{25, 0, 0, 0}}, std::nullopt,
         Level::critical},
        {"available exactly 10 %", std::nullopt, memory(100), Level::nominal},
        {"available below 10 %", std::nullopt, memory(99), Level::warning},
        {"available exactly 5 %", std::nullopt, memory(50), Level::warning},
        {"available below 5 %", std::nullopt, memory(49), Level::critical},
        {"memory outweighs quiet stall", stall(0, 0), memory(10), Level::critical},
        {"stall outweighs plenty of memory", stall(30, 0), memory(900), Level::warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryPressureReadings::classify(c.stall, c.memory), c.level);
    }
}
