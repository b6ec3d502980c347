#pragma once
// Answers once per process whether it runs under the unit-test harness: stores then keep nothing on
// disk and system side effects are off.
namespace ostrel {

class RuntimeEnvironment {
public:
    // Computed on first use and fixed for the process.
    static bool isRunningUnitTests();

    // Called by the test binaries' main before anything else (the harness "is loaded").
    static void markTestHarnessLoaded();

    // The decision itself, for tests of the rule.
    static bool decide(bool harnessLoaded, bool hasTestConfigurationPath, bool hasTestBundlePath,
                       bool forcePersistentState);
};

}  // namespace ostrel
