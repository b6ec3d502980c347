// Entry point of every headless test binary: mark the harness before anything else runs.
#include "core/foundation/RuntimeEnvironment.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/sessionstorage/WebSessionStorageStore.h"

#include <gtest/gtest.h>

namespace {
// The shared stores a tab builds on first use take the Scheduler::main() of that moment, a test's
// manual clock: each goes with the test that made it, so none outlives the clock it holds.
class SharedStoresReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        ostrel::CookieSessionStore::resetShared();
        ostrel::WebSessionStorageStore::resetShared();
    }
};
}  // namespace

int main(int argc, char** argv) {
    ostrel::RuntimeEnvironment::markTestHarnessLoaded();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStoresReset);
    return RUN_ALL_TESTS();
}
