#pragma once
#include <string>

namespace ostrel {
// A random (version 4) UUID in upper-case hex, as the platform's UUID string prints it.
std::string makeUUIDString();
// Sets up the random source, which the crypto library does at its first use; for a thread not in a hurry.
void prepareRandomSource();
}
