#pragma once
// Time bases used in stored records: seconds since 1970, seconds since 1 January 2001 (tab
// snapshots, the tab session, account and extension files) and milliseconds since 1970 (sync stamps).
#include <chrono>
#include <cstdint>

namespace ostrel::timeutil {

inline constexpr double kSeconds1970To2001 = 978307200.0;

inline double since1970ToReferenceDate(double s1970) { return s1970 - kSeconds1970To2001; }
inline double referenceDateToSince1970(double s2001) { return s2001 + kSeconds1970To2001; }

inline double wallClockSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

inline int64_t wallClockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace ostrel::timeutil
