#pragma once
#include <string>

namespace ostrel {
// A random (version 4) UUID in upper-case hex, as the platform's UUID string prints it.
std::string makeUUIDString();
}
