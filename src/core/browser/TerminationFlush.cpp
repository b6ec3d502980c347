/*
 * Calls each set step once, in list order, on the calling thread; started_ is raised before the
 * first step so a nested call returns false.
 */
#include "core/browser/TerminationFlush.h"

namespace ostrel {

bool TerminationFlush::run() {
    if (started_) return false;
    started_ = true;
    for (auto* step : {&steps_.closePopups, &steps_.flushSettings, &steps_.persistCookies, &steps_.flushSessionStorage,
                       &steps_.captureSession, &steps_.flushLibrary, &steps_.flushDownloads, &steps_.flushWallpapers}) {
        if (*step) (*step)();
    }
    finished_ = true;
    return true;
}

}  // namespace ostrel
