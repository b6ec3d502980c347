#pragma once
// Start-up milestones for the comparison benchmark: when OSTREL_STARTUP_TRACE_FILE names a file,
// each mark appends "<CLOCK_MONOTONIC ns> <label>" to it. Off (one branch) otherwise.
#include <string_view>

namespace ostrel::startup_trace {

bool enabled();
void mark(std::string_view label);
// Marks the label the first time only.
void markOnce(std::string_view label);

}  // namespace ostrel::startup_trace
