/*
 * Parses the text of the kernel's pressure-stall and meminfo files and grades the results as a
 * pressure level. Both parsers walk the text line by line through views into the caller's buffer
 * and use the first line of each kind they know; malformed input comes back as nullopt. classify
 * grades each reading it is given separately and keeps the higher level. Nothing is stored between
 * calls, and obtaining the text is the caller's part.
 */
#include "core/memory/MemoryPressureReadings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Calls f(line) for every line of text.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b". An empty line in the middle
    // is passed on as an empty view.
    while (!text.empty()) {
        size_t end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Takes the token off the front of rest, so repeated calls walk the line: "  12 kB" gives "12" and
// leaves " kB". An empty result means only blanks were left, which the callers use as the end
// mark.
std::string_view nextToken(std::string_view& rest) {
    size_t start = 0;
    while (start < rest.size() && isBlank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    std::string_view token = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return token;
}

// The whole text must be the number.
std::optional<double> parsePercent(std::string_view text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars is content with a numeric prefix, so the end pointer is checked too: "1.5x" stops
    // at the x and is refused.
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    // from_chars also reads "inf" and "nan". NaN would pass both range comparisons, hence the
    // separate finite test; 0 and 100 themselves are accepted.
    if (!std::isfinite(value) || value < 0 || value > 100) return std::nullopt;
    return value;
}

// The unsigned from_chars takes no minus sign and reports overflow as an error, so "-1" and a
// number beyond 64 bits both give nullopt.
std::optional<uint64_t> parseCount(std::string_view text) {
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The fields after "some"/"full".
std::optional<PressureStallLine> parseStallFields(std::string_view rest) {
    PressureStallLine line;
    bool has10 = false, has60 = false, has300 = false, hasTotal = false;
    for (std::string_view token = nextToken(rest); !token.empty(); token = nextToken(rest)) {
        size_t eq = token.find('=');
        // A token without "=" spoils the whole line, while an unknown key with one is passed over.
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = token.substr(0, eq);
        std::string_view value = token.substr(eq + 1);
        // Writes the field only after the value has parsed, and refuses a key that occurs twice,
        // which rejects the line.
        auto percent = [&](double& field, bool& seen) {
            auto v = parsePercent(value);
            if (!v || seen) return false;
            field = *v;
            seen = true;
            return true;
        };
        if (key == "avg10") {
            if (!percent(line.avg10, has10)) return std::nullopt;
        } else if (key == "avg60") {
            if (!percent(line.avg60, has60)) return std::nullopt;
        } else if (key == "avg300") {
            if (!percent(line.avg300, has300)) return std::nullopt;
        } else if (key == "total") {
            auto v = parseCount(value);
            if (!v || hasTotal) return std::nullopt;
            line.total = *v;
            hasTotal = true;
        }
    }
    if (!(has10 && has60 && has300 && hasTotal)) return std::nullopt;
    return line;
}

// "Key:   value kB" -> value; the unit is optional, nothing else may follow.
std::optional<uint64_t> parseMemInfoValue(std::string_view rest) {
    std::string_view number = nextToken(rest);
    auto value = parseCount(number);
    if (!value) return std::nullopt;
    std::string_view unit = nextToken(rest);
    if (!unit.empty() && unit != "kB") return std::nullopt;
    if (!nextToken(rest).empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PressureStallReading> MemoryPressureReadings::parsePressureStall(std::string_view text) {
    PressureStallReading reading;
    bool seenSome = false, seenFull = false;
    forEachLine(text, [&](std::string_view line) {
        // line is the lambda's own view; taking the kind off its front leaves just the fields for
        // parseStallFields.
        std::string_view kind = nextToken(line);
        // The first line of a kind counts, usable or not.
        if (kind == "some" && !seenSome) {
            seenSome = true;
            reading.some = parseStallFields(line);
        } else if (kind == "full" && !seenFull) {
            seenFull = true;
            reading.full = parseStallFields(line);
        }
    });
    if (!reading.some && !reading.full) return std::nullopt;
    return reading;
}

std::optional<MemoryAvailabilityReading> MemoryPressureReadings::parseMemInfo(std::string_view text) {
    std::optional<uint64_t> available, total;
    bool seenAvailable = false, seenTotal = false;
    forEachLine(text, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        std::string_view rest = line.substr(colon + 1);
        if (key == "MemAvailable" && !seenAvailable) {
            // Marked before parsing, so a malformed first entry is not replaced by a later one
            // with the same key.
            seenAvailable = true;
            available = parseMemInfoValue(rest);
        } else if (key == "MemTotal" && !seenTotal) {
            seenTotal = true;
            total = parseMemInfoValue(rest);
        }
    });
    // A zero total must stop here: classify would find 0 < 0 false and call it nominal.
    if (!available || !total || *total == 0 || *available > *total) return std::nullopt;
    return MemoryAvailabilityReading{*available, *total};
}

std::optional<MemoryPressureLevel> MemoryPressureReadings::classify(
    const std::optional<PressureStallReading>& stall, const std::optional<MemoryAvailabilityReading>& memory) {
    std::optional<MemoryPressureLevel> level;
    // The first grade is taken as it is, later ones can only lift it. An empty level therefore
    // still means that there was no reading at all.
    auto raise = [&level](MemoryPressureLevel l) { level = level ? std::max(*level, l) : l; };
    if (stall) {
        // A high "some" figure alone stops at warning: some 80 with full 2 is a warning, full 10
        // is critical. A missing "full" line falls through to the "some" test.
        if (stall->full && stall->full->avg10 >= criticalFullStallPercent) {
            raise(MemoryPressureLevel::critical);
        } else if (stall->some && stall->some->avg10 >= warningSomeStallPercent) {
            raise(MemoryPressureLevel::warning);
        } else {
            raise(MemoryPressureLevel::nominal);
        }
    }
    if (memory) {
        double available = static_cast<double>(memory->availableKiB);
        double total = static_cast<double>(memory->totalKiB);
        // With 16000000 kB in total, 700000 available is critical, 1200000 a warning and 2000000
        // nominal.
        if (available < total * criticalAvailableFraction) {
            raise(MemoryPressureLevel::critical);
        } else if (available < total * warningAvailableFraction) {
            raise(MemoryPressureLevel::warning);
        } else {
            raise(MemoryPressureLevel::nominal);
        }
    }
    return level;
}

}  // namespace ostrel
