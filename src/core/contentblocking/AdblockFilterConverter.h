#pragma once
// Turns Adblock Plus filter lists into the engine's content-blocker rules (a JSON array of
// trigger/action objects). Only what the rule format can say exactly enough is converted:
// network filters with their common options, "@@" exceptions, and plain element hiding.
// Regex filters, snippets, extended selectors, $csp/$redirect/$rewrite and the like are skipped.
// The rule lists in resources/rules/ are generated with it by tools/abp2cb.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct AdblockConversionLimits {
    // The engine refuses a list of more than 150,000 rules, and compiling takes longer the more
    // there are; 100,000 leaves room and covers a full EasyList.
    size_t maxRules = 100000;
    // Generic hiding rules become one style sheet in every page, so they are kept to the cheap
    // kind (keyed by a class or an id) and capped.
    size_t maxGenericHidingRules = 5000;
    bool elementHiding = true;
};

struct AdblockConversionReport {
    size_t filters = 0;      // lines that are filters (not comments or the header)
    size_t unsupported = 0;  // filters skipped as inexpressible
    size_t blockingRules = 0;
    size_t exceptionRules = 0;
    size_t hidingRules = 0;
    size_t genericHidingRules = 0;
    size_t droppedForLimits = 0;  // rules left out by the caps
    size_t duplicates = 0;
    size_t totalRules = 0;
};

class AdblockFilterConverter {
public:
    // Where a converted filter goes in the list. The order of the sections matters:
    // "ignore-previous-rules" cancels every rule placed before it that matched the same load.
    enum class Section {
        none,         // a comment, the header or an empty line
        unsupported,  // a filter that cannot be expressed
        // Network filters without type options, written without "resource-type" (every kind of
        // load) and followed by one rule that lets page loads and popups through again: the
        // filters' meaning, in far fewer bytes than a type list on each rule.
        blockingAnyType,
        genericHiding,           // ##selector (and ~domain##selector)
        genericHidingException,  // @@||host^$generichide
        hiding,                  // domain##selector
        hidingException,         // @@||host^$elemhide
        blocking,                // network filters with type options
        exception,               // @@ network filters, $document exceptions
    };

    struct Rule {
        Section section = Section::none;
        std::string json;  // one rule object, compact
        bool operator==(const Rule&) const = default;
    };

    // One filter line to zero or more rules. Section::none / unsupported lines give no rules.
    struct Converted {
        Section kind = Section::none;
        std::vector<Rule> rules;
    };
    static Converted convertFilter(std::string_view line);

    // A whole list, as a JSON array with one rule per line, ordered by section and capped.
    static std::string convertList(std::string_view text, const AdblockConversionLimits& limits = {},
                                   AdblockConversionReport* report = nullptr);

    // The url-filter for a network pattern (the part before "$"), in the subset of regular
    // expressions the engine accepts; nullopt when the pattern cannot be expressed.
    // An empty result means "matches every address".
    static std::optional<std::string> urlFilterForPattern(std::string_view pattern);
};

}  // namespace ostrel
