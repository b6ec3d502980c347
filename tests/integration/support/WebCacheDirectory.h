#pragma once
// The engine's network process, shared by every view of a test program, keeps watching a session's
// cache folder after the session is gone, and crashes when that folder is deleted, failing every
// load in flight. Test cache folders therefore stay until the program's scratch folder goes.

#include <filesystem>
#include <string>

namespace ostrel::itest {

// A cache folder for the views of a test folder; kept out of it, so removing the folder is safe.
std::filesystem::path webCacheDirectory(const std::filesystem::path& owner, const std::string& name = "cache");

}  // namespace ostrel::itest
