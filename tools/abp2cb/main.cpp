// abp2cb: Adblock Plus filters in, content-blocker rules (JSON) out.
//   abp2cb [--max-rules N] [--max-generic-hiding N] [--no-element-hiding] INPUT OUTPUT
// The converted counts go to standard error.
#include "core/foundation/FileIO.h"
#include "core/contentblocking/AdblockFilterConverter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Returns 2, the status for a bad command line, so that main can write "return usage()". A failed
// read or write returns 1 instead.
int usage() {
    std::fprintf(stderr, "usage: abp2cb [--max-rules N] [--max-generic-hiding N] [--no-element-hiding] INPUT OUTPUT\n");
    return 2;
}

// Succeeds only if from_chars uses up the whole text: "12x" stops at the x and is refused, as are
// an empty string, a minus sign and a number too large for size_t. By then out may already have
// been written, so use it only after true.
bool parseCount(const char* text, size_t& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::AdblockConversionLimits limits;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option with a value matches only when another argument follows. As the last argument,
        // "--max-rules" falls through to the dash test below and prints the usage.
        if (arg == "--max-rules" && i + 1 < argc) {
            if (!parseCount(argv[++i], limits.maxRules)) return usage();
        } else if (arg == "--max-generic-hiding" && i + 1 < argc) {
            if (!parseCount(argv[++i], limits.maxGenericHidingRules)) return usage();
        } else if (arg == "--no-element-hiding") {
            limits.elementHiding = false;
        } else if (!arg.empty() && arg[0] == '-') {
            // A path that begins with a dash ends up here as well, so it has to be given as
            // ./-name.
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return usage();
        }
    }
    // An empty string stands for "not given yet" in the loop above, so one path alone leaves
    // output empty and is refused here.
    if (input.empty() || output.empty()) return usage();
    // The engine accepts at most 150,000 rules in one list.
    if (limits.maxRules > 150000) {
        std::fprintf(stderr, "abp2cb: --max-rules above 150000 would not compile\n");
        return 2;
    }

    auto text = ostrel::fileio::readFile(input);
    if (!text) {
        std::fprintf(stderr, "abp2cb: cannot read %s\n", input.c_str());
        return 1;
    }
    ostrel::AdblockConversionReport report;
    std::string json = ostrel::AdblockFilterConverter::convertList(*text, limits, &report);
    if (!ostrel::fileio::writeFileAtomically(output, json, 0644)) {
        std::fprintf(stderr, "abp2cb: cannot write %s\n", output.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "abp2cb: %zu filters, %zu skipped as inexpressible; %zu rules written (%zu blocking, %zu exceptions, "
                 "%zu site hiding, %zu generic hiding), %zu left out by the limits, %zu duplicates; %zu bytes\n",
                 report.filters, report.unsupported, report.totalRules, report.blockingRules, report.exceptionRules,
                 report.hidingRules, report.genericHidingRules, report.droppedForLimits, report.duplicates,
                 json.size());
    return 0;
}
