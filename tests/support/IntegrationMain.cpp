// Entry point of the tests that need a display and a real main loop (run under scripts/with-display.sh).
#include "platform/gtk/GLibScheduler.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init();
    // WebKit derives its default folders from the program name; keep it short and fixed.
    g_set_prgname("ostrel-tests");
    static ostrel::gtk::GLibScheduler scheduler;
    ostrel::Scheduler::setMain(&scheduler);
    return RUN_ALL_TESTS();
}
