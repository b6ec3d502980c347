#pragma once
// Folders that go with the test program's scratch folder (scripts/with-display.sh removes it after
// the program exits). The engine's network process, shared by every view of a test program, keeps
// watching a session's cache folder after the session is gone, and crashes when that folder is
// deleted, failing every load in flight; it may also write a session's data again after a test
// removed it.

#include <filesystem>
#include <string>

namespace ostrel::itest {

// A cache folder for the views of a test folder; kept out of it, so removing the folder is safe.
std::filesystem::path webCacheDirectory(const std::filesystem::path& owner, const std::string& name = "cache");

// A new folder, named after `name`, that goes with the program's scratch folder: for a session's
// data the engine may still write to after the test removed it, or a factory kept for the whole
// program, so that nothing of them is left behind in /tmp.
std::filesystem::path programScratchDirectory(const std::string& name);

// Removes the folder when the program exits: for a fixture kept to the end on purpose.
void removeAtExit(const std::filesystem::path& folder);

}  // namespace ostrel::itest
