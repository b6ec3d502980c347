#pragma once
// What the browser adds to the engine's user agent, for tabs and popups alike: sites that sniff it
// serve their full pages.

namespace ostrel {

inline constexpr const char* kApplicationNameForUserAgent = "Version/18.3 Safari/605.1.15";

}  // namespace ostrel
