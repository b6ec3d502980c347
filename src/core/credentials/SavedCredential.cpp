/*
 * Lower-cases and trims host names, finds their registrable domain in the public suffix list, and
 * lists the hosts from the full name down to that domain. Both lookups start from normalizedHost
 * and work on the split labels, so stray dots drop out of multi-label names, while an IP address
 * stays whole. The suffix list is shared by all calls; it is loaded on first use and kept.
 */
#include "core/credentials/SavedCredential.h"

#include "core/foundation/TextTrim.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ostrel {

namespace {

const psl_ctx_t* publicSuffixList() {
    // The system's current list when installed, else the copy built into libpsl.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// Empty labels are skipped: "a..b." gives "a" and "b".
std::vector<std::string> labelsOf(std::string_view host) {
    std::vector<std::string> labels;
    size_t start = 0;
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        if (dot > start) labels.emplace_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

std::string joined(const std::vector<std::string>& labels, size_t from) {
    std::string out;
    for (size_t i = from; i < labels.size(); ++i) {
        if (!out.empty()) out += '.';
        out += labels[i];
    }
    return out;
}

// An address has no parent domains: 10.0.0.5 is not a subdomain of "0.5".
bool isIPAddress(std::string_view host) {
    std::string h(host);
    // inet_pton wants a bare address, so "[::1]" is tested as "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    unsigned char buffer[16];
    return inet_pton(AF_INET, h.c_str(), buffer) == 1 || inet_pton(AF_INET6, h.c_str(), buffer) == 1;
}

}  // namespace

// this->domain is the member, not the parameter of the same name. It is declared before
// rootDomain, so it is already lower-cased when the root is worked out from it.
SavedCredential::SavedCredential(std::string_view domain, std::string username)
    : domain(lowercased(domain)), username(std::move(username)), rootDomain(extractRootDomain(this->domain)) {}

bool SavedCredential::isFillablePassword(std::string_view password) {
    return !password.empty() && password != legacyPlaceholderPassword;
}

std::string SavedCredential::lowercased(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string SavedCredential::normalizedHost(std::string_view host) {
    return lowercased(text::trimWhitespaceAndNewlines(host));
}

std::string SavedCredential::extractRootDomain(std::string_view host) {
    std::string trimmed = normalizedHost(host);
    auto labels = labelsOf(trimmed);
    if (labels.size() < 2 || isIPAddress(trimmed)) return trimmed;
    std::string clean = joined(labels, 0);
    const char* registrable = psl_registrable_domain(publicSuffixList(), clean.c_str());
    // The result points into clean, so it is copied before clean goes away. A bare public suffix
    // such as "co.uk" gives null and is returned as it is.
    return registrable ? std::string(registrable) : clean;
}

std::vector<std::string> SavedCredential::candidateHosts(std::string_view host) {
    std::string trimmed = normalizedHost(host);
    if (trimmed.empty()) return {};
    if (isIPAddress(trimmed)) return {trimmed};
    std::string root = extractRootDomain(trimmed);
    auto labels = labelsOf(trimmed);
    std::vector<std::string> candidates;
    // For "a.b.example.co.uk" this gives that name, "b.example.co.uk" and "example.co.uk", then
    // stops at the root. first stays below labels.size(), so the unsigned subtraction cannot wrap.
    for (size_t first = 0; labels.size() - first >= 2; ++first) {
        candidates.push_back(joined(labels, first));
        if (candidates.back() == root) break;
    }
    if (candidates.empty()) candidates.push_back(trimmed);
    return candidates;
}

}  // namespace ostrel
