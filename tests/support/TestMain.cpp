// Entry point of every headless test binary: mark the harness before anything else runs.
#include "core/foundation/RuntimeEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ostrel::RuntimeEnvironment::markTestHarnessLoaded();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
