/*
 * Carries UTF-8 text into ICU's UTF-16 strings, works on it there and converts the result back, so
 * case, character boundaries, equality and order follow Unicode rules instead of bytes. When ICU
 * reports an error the functions settle for a plainer answer and throw nothing of their own. Only
 * the comparison keeps anything between calls: one collator, shared behind a mutex.
 */
#include "core/library/LibraryText.h"

#include "core/foundation/TextTrim.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ostrel::librarytext {

namespace {

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUTF8(std::string_view text) {
    // Ill-formed bytes become U+FFFD here, so damaged text still passes through but does not
    // convert back to the same bytes.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string trim(std::string_view text) { return std::string(text::trimWhitespaceAndNewlines(text)); }

bool isBlank(std::string_view text) { return trim(text).empty(); }

std::string lowercased(std::string_view text) {
    auto s = fromUTF8(text);
    // The root locale keeps the result the same on every system: under Turkish rules "I" would
    // become a dotless "ı" and a search for "i" would miss it.
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

std::string uppercased(std::string_view text) {
    auto s = fromUTF8(text);
    s.toUpper(icu::Locale::getRoot());
    return toUTF8(s);
}

std::string firstCharacter(std::string_view text) {
    if (text.empty()) return {};
    auto s = fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator one code point is taken; moveIndex32 keeps a surrogate pair whole.
    if (U_FAILURE(status) || !it) return toUTF8(s.tempSubString(0, s.moveIndex32(0, 1)));
    it->setText(s);
    it->first();
    // The boundary after the first is where the first cluster ends: "e", U+0301, "x" gives 2, so
    // the accent stays with its letter.
    int32_t end = it->next();
    if (end == icu::BreakIterator::DONE) end = s.length();
    return toUTF8(s.tempSubString(0, end));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto isASCII = [](std::string_view s) {
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        return true;
    };
    // Normalisation leaves ASCII unchanged, so two ASCII texts with different bytes cannot be
    // equal.
    if (isASCII(a) && isASCII(b)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    auto na = nfc->normalize(fromUTF8(a), status);
    auto nb = nfc->normalize(fromUTF8(b), status);
    return U_SUCCESS(status) && na == nb;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Opening a collator is costly, so one is kept; the lock keeps its use simple to reason about.
    static std::mutex mutex;
    // Built on the first call, so a later change of the default locale has no effect on the order.
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Under LANG=C ICU reports en_US_POSIX, whose collation sorts every capital before every small
        // letter; the root order is the neutral choice there.
        const icu::Locale& current = icu::Locale::getDefault();
        bool neutral = std::string_view(current.getVariant()) == "POSIX" || std::string_view(current.getName()).empty();
        std::unique_ptr<icu::Collator> c(neutral ? icu::Collator::createInstance(icu::Locale("und"), status)
                                                 : icu::Collator::createInstance(current, status));
        if (U_FAILURE(status)) c.reset();
        // Secondary strength ignores case but keeps accents: "a" equals "A" and differs from "á".
        if (c) c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    auto ua = fromUTF8(a);
    auto ub = fromUTF8(b);
    if (!collator) {
        ua.foldCase();
        ub.foldCase();
        return ua.compare(ub);
    }
    std::lock_guard<std::mutex> lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    auto r = collator->compare(ua, ub, status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace ostrel::librarytext
