#include "core/contentblocking/AdblockFilterConverter.h"

#include <nlohmann/json.hpp>

#include "core/foundation/TextTrim.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace ostrel {

namespace {

using Section = AdblockFilterConverter::Section;
using Rule = AdblockFilterConverter::Rule;
using Converted = AdblockFilterConverter::Converted;

// Scheme, "://", then any subdomains of the host that follows.
constexpr std::string_view kHostAnchor = R"(^[^:]+://+([^:/]+\.)?)";
// A filter's "^": any character but a letter, a digit or one of _ - . %
constexpr std::string_view kSeparator = "[^a-zA-Z0-9_.%-]";

enum TypeBit : unsigned {
    kImage = 1u << 0,
    kStyleSheet = 1u << 1,
    kScript = 1u << 2,
    kFont = 1u << 3,
    kMedia = 1u << 4,
    kXHR = 1u << 5,
    kWebSocket = 1u << 6,
    kPing = 1u << 7,
    kOther = 1u << 8,
    kSubdocument = 1u << 9,
    kPopup = 1u << 10,
    kObject = 1u << 11,  // plug-ins: the engine has no such type
    kWebRTC = 1u << 12,  // nor this one
};
// What a filter without type options applies to: everything but pages and popups.
constexpr unsigned kDefaultTypes = kImage | kStyleSheet | kScript | kFont | kMedia | kXHR | kWebSocket | kPing |
                                   kOther | kSubdocument | kObject | kWebRTC;
constexpr unsigned kRawTypes = kXHR | kWebSocket | kPing | kOther;

struct TypeName {
    std::string_view name;
    unsigned bit;
};
constexpr std::array<TypeName, 17> kTypeNames{{
    {"image", kImage},
    {"stylesheet", kStyleSheet},
    {"css", kStyleSheet},
    {"script", kScript},
    {"font", kFont},
    {"media", kMedia},
    {"xmlhttprequest", kXHR},
    {"xhr", kXHR},
    {"websocket", kWebSocket},
    {"ping", kPing},
    {"beacon", kPing},
    {"other", kOther},
    {"subdocument", kSubdocument},
    {"frame", kSubdocument},
    {"popup", kPopup},
    {"object", kObject},
    {"webrtc", kWebRTC},
}};

struct Options {
    unsigned include = 0;
    unsigned exclude = 0;
    enum class Party { any, first, third } party = Party::any;
    std::vector<std::string> ifDomains;
    std::vector<std::string> unlessDomains;
    bool matchCase = false;
    bool document = false;
    bool elemhide = false;
    bool generichide = false;
    bool unsupported = false;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Host names as the rule format wants them: lower-case ASCII (punycode for the others).
bool isHostName(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    for (char c : host)
        if (!(isAlnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// "a.com|~b.com" (network options) or "a.com,~b.com" (element hiding) into the two lists.
bool parseDomains(std::string_view text, char separator, Options& o) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view entry = trim(text.substr(start, end - start));
        start = end + 1;
        bool negated = !entry.empty() && entry.front() == '~';
        if (negated) entry.remove_prefix(1);
        std::string host = lower(entry);
        // Entity filters ("example.*") match every public suffix: not expressible.
        if (!isHostName(host)) return false;
        (negated ? o.unlessDomains : o.ifDomains).push_back("*" + host);
        if (end == text.size()) break;
    }
    return !(o.ifDomains.empty() && o.unlessDomains.empty());
}

// Each option looks like ~?name(=value)?; a "$" followed by anything else belongs to the pattern.
bool looksLikeOptions(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view opt = text.substr(start, end - start);
        if (!opt.empty() && opt.front() == '~') opt.remove_prefix(1);
        size_t eq = opt.find('=');
        std::string_view name = opt.substr(0, eq);
        if (name.empty()) return false;
        for (char c : name)
            if (!(isAlnum(c) || c == '-' || c == '_')) return false;
        if (end == text.size()) break;
        start = end + 1;
    }
    return true;
}

Options parseOptions(std::string_view text) {
    Options o;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view opt = text.substr(start, end - start);
        start = end + 1;
        bool negated = !opt.empty() && opt.front() == '~';
        if (negated) opt.remove_prefix(1);
        size_t eq = opt.find('=');
        std::string name = lower(opt.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : opt.substr(eq + 1);
        bool hasValue = eq != std::string_view::npos;

        auto type =
            std::find_if(kTypeNames.begin(), kTypeNames.end(), [&](const TypeName& t) { return t.name == name; });
        if (type != kTypeNames.end() && !hasValue) {
            (negated ? o.exclude : o.include) |= type->bit;
        } else if ((name == "third-party" || name == "3p") && !hasValue) {
            o.party = negated ? Options::Party::first : Options::Party::third;
        } else if ((name == "first-party" || name == "1p") && !hasValue) {
            o.party = negated ? Options::Party::third : Options::Party::first;
        } else if ((name == "domain" || name == "from") && hasValue && !negated) {
            if (!parseDomains(value, '|', o)) o.unsupported = true;
        } else if (name == "match-case" && !hasValue && !negated) {
            o.matchCase = true;
        } else if ((name == "document" || name == "doc") && !hasValue && !negated) {
            o.document = true;
        } else if ((name == "elemhide" || name == "ehide") && !hasValue && !negated) {
            o.elemhide = true;
        } else if ((name == "generichide" || name == "ghide") && !hasValue && !negated) {
            o.generichide = true;
        } else if (name == "important" && !hasValue && !negated) {
            // Exceptions still apply; blocking without the override is the nearest we get.
        } else {
            // $csp, $rewrite, $redirect, $removeparam, $header, $sitekey, $badfilter, ...
            o.unsupported = true;
        }
        if (end == text.size()) break;
    }
    return o;
}

// "||host^", "||host/" or "||host": the host, for exceptions that whitelist whole sites. With
// withPath, also the host of "||host/path..." (hiding exceptions for some of a site's pages are
// widened to the whole site: hiding less is the safe side).
std::optional<std::string> siteOfPattern(std::string_view pattern, bool withPath) {
    if (pattern.substr(0, 2) != "||") return std::nullopt;
    pattern.remove_prefix(2);
    size_t hostEnd = pattern.find_first_of("/^");
    if (hostEnd != std::string_view::npos) {
        if (!withPath && hostEnd + 1 != pattern.size()) return std::nullopt;
        pattern = pattern.substr(0, hostEnd);
    }
    std::string host = lower(pattern);
    if (!isHostName(host)) return std::nullopt;
    return host;
}

std::vector<std::string> resourceTypes(unsigned types, bool document) {
    std::vector<std::string> out;
    if (document) {
        out.push_back("document");
    } else if (types & kSubdocument) {
        out.push_back("child-document");
    }
    if (types & kFont) out.push_back("font");
    if (types & kImage) out.push_back("image");
    if (types & kMedia) out.push_back("media");
    if (types & kPopup) out.push_back("popup");
    if ((types & kRawTypes) == kRawTypes) {
        out.push_back("raw");
    } else {
        if (types & kXHR) out.push_back("fetch");
        if (types & kOther) out.push_back("other");
        if (types & kPing) out.push_back("ping");
        if (types & kWebSocket) out.push_back("websocket");
    }
    if (types & kScript) out.push_back("script");
    if (types & kStyleSheet) out.push_back("style-sheet");
    return out;
}

Rule makeRule(Section section, const nlohmann::json& trigger, const nlohmann::json& action) {
    nlohmann::json rule = {{"trigger", trigger}, {"action", action}};
    return {section, rule.dump()};
}

const nlohmann::json kIgnorePrevious = {{"type", "ignore-previous-rules"}};

const std::string kLetPagesThrough =
    R"({"action":{"type":"ignore-previous-rules"},"trigger":{"resource-type":["top-document","popup"],"url-filter":".*"}})";

Converted unsupported() { return {Section::unsupported, {}}; }

Converted convertNetworkFilter(std::string_view text) {
    bool exception = text.substr(0, 2) == "@@";
    if (exception) text.remove_prefix(2);

    std::string_view pattern = text;
    Options o;
    size_t dollar = text.rfind('$');
    if (dollar != std::string_view::npos && looksLikeOptions(text.substr(dollar + 1))) {
        pattern = text.substr(0, dollar);
        o = parseOptions(text.substr(dollar + 1));
    }
    if (o.unsupported) return unsupported();
    // /.../ is a regular expression in this syntax; the engine's subset is too small for most.
    if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') return unsupported();

    bool siteFlags = o.document || o.elemhide || o.generichide;
    if (exception && siteFlags) {
        // Whitelisting a site: everything (or the hiding rules) placed before is cancelled on its pages.
        // The sites are either the pattern's host ("@@||host^$document") or the domain
        // option of an empty pattern ("@@$generichide,domain=a.com|b.com").
        if (o.include || o.exclude || o.party != Options::Party::any || !o.unlessDomains.empty()) return unsupported();
        std::vector<std::string> sites = o.ifDomains;
        if (auto site = siteOfPattern(pattern, !o.document); site && sites.empty()) {
            sites.push_back("*" + *site);
        } else if (sites.empty() || !trim(pattern).empty()) {
            return unsupported();
        }
        Section section = o.document   ? Section::exception
                          : o.elemhide ? Section::hidingException
                                       : Section::genericHidingException;
        nlohmann::json trigger = {{"url-filter", ".*"}, {"if-domain", sites}};
        // A hiding exception acts on the page load only: hiding rules act on document loads
        // alone, while network rules before it must still block the site's ad frames.
        if (section != Section::exception) trigger["resource-type"] = {"top-document"};
        return {section, {makeRule(section, trigger, kIgnorePrevious)}};
    }
    if (o.elemhide || o.generichide) return unsupported();  // only meaningful on exceptions

    auto urlFilter = AdblockFilterConverter::urlFilterForPattern(pattern);
    if (!urlFilter) return unsupported();
    bool hasDomains = !o.ifDomains.empty() || !o.unlessDomains.empty();
    // A filter that matches every address is only taken when a site condition narrows it.
    if (urlFilter->empty() && !hasDomains) return unsupported();

    unsigned types = o.include ? o.include : (o.document ? 0u : kDefaultTypes);
    types &= ~o.exclude;
    auto typeNames = resourceTypes(types, o.document);
    if (typeNames.empty()) return unsupported();  // only types the engine does not know

    bool anyType = !exception && !o.include && !o.exclude && !o.document;
    nlohmann::json trigger = {{"url-filter", urlFilter->empty() ? std::string(".*") : *urlFilter}};
    if (o.matchCase) trigger["url-filter-is-case-sensitive"] = true;
    if (!anyType) trigger["resource-type"] = typeNames;
    if (o.party == Options::Party::third) trigger["load-type"] = {"third-party"};
    if (o.party == Options::Party::first) trigger["load-type"] = {"first-party"};

    Section section = exception ? Section::exception : anyType ? Section::blockingAnyType : Section::blocking;
    nlohmann::json action = exception ? kIgnorePrevious : nlohmann::json{{"type", "block"}};
    Converted out{section, {}};
    if (!o.ifDomains.empty() && !o.unlessDomains.empty()) {
        // "domain=a.com|~b.a.com": block on a.com, then cancel that again on b.a.com.
        if (exception) return unsupported();
        nlohmann::json negative = trigger;
        trigger["if-domain"] = o.ifDomains;
        negative["if-domain"] = o.unlessDomains;
        out.rules.push_back(makeRule(section, trigger, action));
        out.rules.push_back(makeRule(Section::exception, negative, kIgnorePrevious));
        return out;
    }
    if (!o.ifDomains.empty()) trigger["if-domain"] = o.ifDomains;
    if (!o.unlessDomains.empty()) trigger["unless-domain"] = o.unlessDomains;
    out.rules.push_back(makeRule(section, trigger, action));
    return out;
}

// Extended selectors of other blockers that no style sheet understands.
constexpr std::array<std::string_view, 24> kProceduralPseudos{{
    ":-abp-",          ":has-text(",     ":contains(",        ":matches-css", ":xpath(",
    ":upward(",        ":nth-ancestor(", ":min-text-length(", ":watch-attr(", ":matches-path(",
    ":matches-attr(",  ":matches-prop(", ":others(",          ":if(",         ":if-not(",
    ":remove(",        ":remove-attr(",  ":remove-class(",    ":style(",      ":shadow",
    ":matches-media(", ":spath(",        ":properties(",      ":-ext-",
}};

bool isPlainSelector(std::string_view selector) {
    if (selector.empty()) return false;
    for (unsigned char c : selector)
        if (c < 0x20 || c == '{' || c == '}') return false;
    std::string low = lower(selector);
    for (auto pseudo : kProceduralPseudos)
        if (low.find(pseudo) != std::string::npos) return false;
    return true;
}

// Whether every selector of the list ends in a compound with a class or an id: the engine finds
// those through a hash, while attribute-only selectors are tried on every element.
bool isKeyedSelector(std::string_view selectors) {
    int brackets = 0, parens = 0;
    char quote = 0;
    bool keyed = false;
    for (size_t i = 0; i < selectors.size(); ++i) {
        char c = selectors[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            --parens;
        } else if (brackets == 0 && parens == 0) {
            if (c == ',') {
                if (!keyed) return false;
                keyed = false;
            } else if (c == ' ' || c == '>' || c == '+' || c == '~') {
                keyed = false;  // a new compound starts
            } else if (c == '.' || c == '#') {
                keyed = true;
            }
        }
    }
    return keyed;
}

// Letters, digits, ". , ~ - _", "*" of entity domains and the bytes of internationalised names.
bool isDomainListText(std::string_view text) {
    for (unsigned char c : text) {
        bool ok = isAlnum(static_cast<char>(c)) || c == '.' || c == ',' || c == '~' || c == '-' || c == '_' ||
                  c == '*' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

Converted convertHidingFilter(std::string_view domains, std::string_view selector) {
    selector = trim(selector);
    // "##+js(...)" scriptlets and "##^" HTML filters are not selectors.
    if (selector.empty() || selector.front() == '+' || selector.front() == '^') return unsupported();
    if (!isPlainSelector(selector)) return unsupported();
    Options o;
    domains = trim(domains);
    if (!domains.empty() && !parseDomains(domains, ',', o)) return unsupported();
    // "a.com,~b.a.com##x": cancelling it on b.a.com would cancel every other rule there as well.
    if (!o.ifDomains.empty() && !o.unlessDomains.empty()) return unsupported();

    // Only document loads bring hiding rules into a page, so a page's hiding exceptions can
    // cancel them without later subresource loads bringing them back.
    nlohmann::json trigger = {{"url-filter", ".*"}, {"resource-type", {"document"}}};
    Section section = Section::genericHiding;
    if (!o.ifDomains.empty()) {
        trigger["if-domain"] = o.ifDomains;
        section = Section::hiding;
    } else if (!o.unlessDomains.empty()) {
        trigger["unless-domain"] = o.unlessDomains;
    }
    nlohmann::json action = {{"type", "css-display-none"}, {"selector", std::string(selector)}};
    return {section, {makeRule(section, trigger, action)}};
}

}  // namespace

std::optional<std::string> AdblockFilterConverter::urlFilterForPattern(std::string_view pattern) {
    std::string out;
    size_t i = 0;
    size_t n = pattern.size();
    bool hostAnchored = false;
    bool endAnchored = false;
    if (pattern.substr(0, 2) == "||") {
        out = kHostAnchor;
        hostAnchored = true;
        i = 2;
    } else if (pattern.substr(0, 1) == "|") {
        out = "^";
        i = 1;
    }
    if (n > i && pattern[n - 1] == '|') {
        endAnchored = true;
        --n;
    }
    if (!endAnchored)
        while (n > i && pattern[n - 1] == '*') --n;  // a trailing wildcard adds nothing
    if (out.empty())
        while (i < n && pattern[i] == '*') ++i;  // nor does a leading one

    // Still inside the host of a "||" pattern: the host is always followed by "/" or ":".
    bool inHost = hostAnchored;
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;  // addresses are ASCII; so are the rules
        switch (c) {
            case '*':
                if (out.size() < 2 || out.compare(out.size() - 2, 2, ".*") != 0) out += ".*";
                inHost = false;
                break;
            case '^':
                if (i + 1 < n) {
                    out += kSeparator;
                } else if (endAnchored) {
                    out += kSeparator;
                    out += '?';
                } else if (inHost) {
                    out += kSeparator;
                } else {
                    // A separator or the end of the address, without alternation.
                    out += "(";
                    out += kSeparator;
                    out += ".*)?$";
                    return out;
                }
                inHost = false;
                break;
            case '.':
            case '+':
            case '?':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '\\':
            case '$':
            case '|':
                out += '\\';
                out += static_cast<char>(c);
                break;
            default:
                if (c == '/' || c == ':') inHost = false;
                out += static_cast<char>(c);
        }
    }
    if (endAnchored) out += '$';
    if (out == ".*" || out == "^" || out == "^.*") return std::string();
    return out;
}

AdblockFilterConverter::Converted AdblockFilterConverter::convertFilter(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '!' || line.front() == '[') return {};

    // Cosmetic filters: "domains" + one of ##, #@#, #?#, #$#, #%# ... + body. The domain part
    // holds only what domain lists hold, which tells them from addresses with a "#".
    size_t hash = line.find('#');
    if (hash != std::string_view::npos && isDomainListText(line.substr(0, hash))) {
        std::string_view rest = line.substr(hash + 1);
        if (!rest.empty() && rest.front() == '#') return convertHidingFilter(line.substr(0, hash), rest.substr(1));
        for (std::string_view marker : {"@#", "?#", "$#", "%#", "@?#", "@$#", "@%#", "$?#", "@$?#"})
            if (rest.substr(0, marker.size()) == marker) return unsupported();  // exceptions, snippets, scripts
    }
    return convertNetworkFilter(line);
}

namespace {

using Section = AdblockFilterConverter::Section;
using Sections = std::array<std::vector<std::string>, 9>;

std::vector<std::string>& section(Sections& sections, Section s) { return sections[static_cast<size_t>(s)]; }

bool isHidingSection(Section s) {
    return s == Section::genericHiding || s == Section::hiding || s == Section::genericHidingException ||
           s == Section::hidingException;
}

// One converted rule into its section, unless it repeats one or the element-hiding limits leave it out.
void addRule(Sections& sections, std::unordered_set<std::string>& seen, AdblockFilterConverter::Rule&& rule,
             const AdblockConversionLimits& limits, AdblockConversionReport& report) {
    if (isHidingSection(rule.section) && !limits.elementHiding) {
        ++report.droppedForLimits;
        return;
    }
    // The same rule in two sections does different things (its position decides what it cancels).
    if (!seen.insert(std::to_string(static_cast<int>(rule.section)) + rule.json).second) {
        ++report.duplicates;
        return;
    }
    if (rule.section == Section::genericHiding) {
        auto parsed = nlohmann::json::parse(rule.json);
        if (!isKeyedSelector(parsed["action"]["selector"].get<std::string>()) ||
            section(sections, Section::genericHiding).size() >= limits.maxGenericHidingRules) {
            ++report.droppedForLimits;
            return;
        }
    }
    section(sections, rule.section).push_back(std::move(rule.json));
}

// Each line's rules into their sections.
Sections collectRules(std::string_view text, const AdblockConversionLimits& limits, AdblockConversionReport& report) {
    Sections sections;
    std::unordered_set<std::string> seen;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Rules are JSON text: a line that is not UTF-8 cannot become one, and counts as inexpressible.
        if (!text::isValidUTF8(line)) {
            ++report.filters;
            ++report.unsupported;
            continue;
        }
        AdblockFilterConverter::Converted converted = AdblockFilterConverter::convertFilter(line);
        if (converted.kind == Section::none) continue;
        ++report.filters;
        if (converted.kind == Section::unsupported) {
            ++report.unsupported;
            continue;
        }
        for (auto& rule : converted.rules) addRule(sections, seen, std::move(rule), limits, report);
    }
    return sections;
}

// Exceptions are few and keep the lists from breaking sites: they are kept first, then network
// blocking, then site-specific hiding, then generic hiding.
void capToRuleBudget(Sections& sections, size_t maxRules, AdblockConversionReport& report) {
    size_t budget = maxRules;
    auto cap = [&](std::vector<std::string>& rules) {
        if (rules.size() > budget) {
            report.droppedForLimits += rules.size() - budget;
            rules.resize(budget);
        }
        budget -= rules.size();
    };
    cap(section(sections, Section::exception));
    cap(section(sections, Section::hidingException));
    cap(section(sections, Section::genericHidingException));
    auto& blockingAnyType = section(sections, Section::blockingAnyType);
    if (!blockingAnyType.empty()) {
        // One rule follows the untyped ones; without room for both, none of them is kept.
        if (budget >= 2) {
            --budget;
        } else {
            report.droppedForLimits += blockingAnyType.size();
            blockingAnyType.clear();
        }
    }
    cap(blockingAnyType);
    cap(section(sections, Section::blocking));
    cap(section(sections, Section::hiding));
    cap(section(sections, Section::genericHiding));
}

void countKeptRules(Sections& sections, AdblockConversionReport& report) {
    report.blockingRules =
        section(sections, Section::blockingAnyType).size() + section(sections, Section::blocking).size();
    report.hidingRules = section(sections, Section::hiding).size();
    report.genericHidingRules = section(sections, Section::genericHiding).size();
    report.exceptionRules = section(sections, Section::exception).size() +
                            section(sections, Section::hidingException).size() +
                            section(sections, Section::genericHidingException).size();
}

std::string writeRuleList(Sections& sections, AdblockConversionReport& report) {
    std::string out = "[";
    bool first = true;
    auto append = [&](const std::string& rule) {
        out += first ? "\n" : ",\n";
        out += rule;
        first = false;
        ++report.totalRules;
    };
    const auto& blockingAnyType = section(sections, Section::blockingAnyType);
    for (const auto& rule : blockingAnyType) append(rule);
    // Filters without types never block the page itself or a popup. This also cancels every
    // rule above it for page loads, so hiding rules (which act on page loads) come after it.
    if (!blockingAnyType.empty()) append(kLetPagesThrough);
    for (Section s : {Section::genericHiding, Section::genericHidingException, Section::hiding,
                      Section::hidingException, Section::blocking, Section::exception}) {
        for (const auto& rule : section(sections, s)) append(rule);
    }
    out += "\n]\n";
    return out;
}

}  // namespace

std::string AdblockFilterConverter::convertList(std::string_view text, const AdblockConversionLimits& limits,
                                                AdblockConversionReport* reportOut) {
    AdblockConversionReport report;
    Sections sections = collectRules(text, limits, report);
    capToRuleBudget(sections, limits.maxRules, report);
    countKeptRules(sections, report);
    std::string out = writeRuleList(sections, report);
    if (reportOut) *reportOut = report;
    return out;
}

}  // namespace ostrel
