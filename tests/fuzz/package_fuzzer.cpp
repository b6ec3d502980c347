// CRX headers and ZIP archives: refused with ExtensionPackageError or unpacked inside the staging folder
// only; anything written elsewhere aborts the run.
#include "core/extensions/PackageReader.h"
#include "core/extensions/ExtensionModel.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
const fs::path& base() {
    static fs::path dir = [] {
        // Under the run's scratch folder when the runner names one: libFuzzer may end the process
        // without running the exit handler below.
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-fuzz-pkg-XXXXXX";
        fs::path made(::mkdtemp(tmpl.data()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(base(), ec);
        });
        return made;
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fs::path staging = base() / "staging";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    try {
        ostrel::package::CrxInfo crx;
        auto zip = ostrel::package::zipPayload(bytes, &crx);
        (void)ostrel::package::unzipInto(zip, staging);
    } catch (const ostrel::ExtensionPackageError&) {}
    for (const auto& e : fs::directory_iterator(base(), ec))
        if (e.path() != staging) {
            fprintf(stderr, "written outside staging: %s\n", e.path().c_str());
            abort();
        }
    fs::remove_all(staging, ec);
    return 0;
}
