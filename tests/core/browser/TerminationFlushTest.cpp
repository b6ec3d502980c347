/*
 * Checks that TerminationFlush runs its steps once and in order, and refuses another run whether
 * it is asked for midway or afterwards. A step that needs the flush reaches it through a pointer
 * set after construction, so run must not be called before that pointer is filled.
 */
#include "core/browser/TerminationFlush.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;

TEST(TerminationFlush, RunsEveryStepInOrderOnceEvenWhenAskedAgainMidway) {
    std::vector<std::string> order;
    TerminationFlush* self = nullptr;
    TerminationFlush flush({
        [&] { order.push_back("popups"); },
        [&] { order.push_back("settings"); },
        [&] {
            order.push_back("cookies");
            EXPECT_FALSE(self->run());  // a second signal while cookies are written
        },
        [&] { order.push_back("sessionStorage"); },
        [&] { order.push_back("session"); },
        [&] { order.push_back("library"); },
        [&] { order.push_back("downloads"); },
        [&] { order.push_back("wallpapers"); },
    });
    self = &flush;
    EXPECT_TRUE(flush.run());
    EXPECT_FALSE(flush.run());
    // Each name appears once, so the refused call inside the cookie step neither restarted the
    // list nor cut it short.
    EXPECT_EQ(order, (std::vector<std::string>{"popups", "settings", "cookies", "sessionStorage", "session", "library",
                                               "downloads", "wallpapers"}));
}

TEST(TerminationFlush, IsRunningOnlyWhileItsStepsRun) {
    TerminationFlush* self = nullptr;
    bool runningInside = false;
    // The {} entries are empty steps, which run has to pass over to reach the one that looks at
    // the flag.
    TerminationFlush flush({{}, {}, [&] { runningInside = self->isRunning(); }, {}, {}, {}});
    self = &flush;
    EXPECT_FALSE(flush.isRunning());
    flush.run();
    EXPECT_TRUE(runningInside);
    EXPECT_FALSE(flush.isRunning());
    EXPECT_TRUE(flush.hasRun());
}
