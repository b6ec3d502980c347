// Releasing the engine's empty reservation of a destination, on real files.
#include "core/downloads/DownloadFiles.h"
#include "core/foundation/FileIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// An empty string is a file of zero bytes and nullopt is no file. The function under test has to
// tell these apart, so the table does too.
struct Case {
    const char* what;
    std::optional<std::string> atDestination;  // nullopt: nothing there
    std::optional<std::string> engineFile;     // "<destination>.wkdownload"
    std::optional<std::string> destinationAfter;
};

// The stream is a temporary and closes at the end of the statement, so the bytes are written
// before the next call looks at them.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

// An empty destination alone proves nothing, since it may be a finished download of zero bytes. It
// is removed only with the engine's file beside it, and a destination with content stays either
// way.
TEST(DownloadFiles, TheReservationGoesWhileTheEngineWritesAndAFinishedDownloadStays) {
    const Case cases[] = {
        {"reservation while the engine writes", "", "partial bytes", std::nullopt},
        {"download the engine already finished", "the whole file", std::nullopt, "the whole file"},
        {"empty download the engine already finished", "", std::nullopt, ""},
        {"engine file beside a finished download", "the whole file", "stale", "the whole file"},
        {"nothing reserved", std::nullopt, "partial bytes", std::nullopt},
    };
    for (const Case& c : cases) {
        char pattern[] = "/tmp/ostrel-downloadfiles-XXXXXX";
        // mkdtemp writes the chosen name into its argument, hence the writable array.
        const fs::path dir = ::mkdtemp(pattern);
        const fs::path destination = dir / ".ostrel-id.part";
        if (c.atDestination) write(destination, *c.atDestination);
        if (c.engineFile) write(dir / ".ostrel-id.part.wkdownload", *c.engineFile);

        downloadfiles::releaseEngineReservation(destination.string());

        EXPECT_EQ(fs::exists(destination), c.destinationAfter.has_value()) << c.what;
        if (c.destinationAfter) {
            // The fallback keeps an unreadable file from passing as an empty one.
            EXPECT_EQ(fileio::readFile(destination).value_or("?"), *c.destinationAfter) << c.what;
        }
        if (c.engineFile) {
            EXPECT_EQ(fileio::readFile(dir / ".ostrel-id.part.wkdownload").value_or("?"), *c.engineFile) << c.what;
        }
        // Nothing is left beside it.
        size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        EXPECT_EQ(entries, size_t(c.destinationAfter ? 1 : 0) + (c.engineFile ? 1 : 0)) << c.what;
        fs::remove_all(dir);
    }
}
