#pragma once
// Pumps the real main loop until a condition holds (or the timeout passes).
#include "platform/Scheduler.h"

#include <functional>

namespace ostrel::itest {

inline bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 15.0) {
    return Scheduler::main().runUntil(pred, Scheduler::Duration(timeoutSeconds));
}

}  // namespace ostrel::itest
