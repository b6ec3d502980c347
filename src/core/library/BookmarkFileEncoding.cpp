/*
 * Turns the raw bytes of a bookmark file into UTF-8 by trying the strongest evidence first. A
 * byte-order mark settles the matter, then a strict UTF-8 check, then the charset named in the
 * file's head, with GB18030 as the last resort. ICU does the conversions, and each helper opens
 * and closes its own converter, so no state is kept between calls.
 */
#include "core/library/BookmarkFileEncoding.h"

#include <algorithm>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "core/library/BookmarkHTMLText.h"

namespace ostrel::bookmarkfile {

namespace {

constexpr size_t kCharsetSearchBytes = 4096;

// An empty result can mean a failed conversion as well as empty input; the caller gets no separate
// error.
std::string convertWithICU(std::string_view bytes, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset, &status);
    if (U_FAILURE(status) || !converter) return {};
    // Unmappable bytes become U+FFFD (the converter's default substitution callback).
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    // Closed before the status check so that a failed conversion does not leak the converter.
    ucnv_close(converter);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Asks ICU by opening a converter, since the name comes from the file and may be anything.
bool converterExists(const std::string& charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.c_str(), &status);
    if (converter) ucnv_close(converter);
    return U_SUCCESS(status) && converter;
}

}  // namespace

// Strict check over the whole input; one bad sequence anywhere sends decodeToUTF8 on to the
// declared charset. Empty input is valid.
bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // For E4 BD A0 the value grows 0x4, 0x13D, 0x4F60.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string declaredCharset(std::string_view bytes) {
    // Lowercasing the head makes the search ignore case and lets the loop below accept a-z only.
    const std::string head = bookmarkhtml::asciiLowercased(bytes.substr(0, kCharsetSearchBytes));
    const size_t at = head.find("charset");
    if (at == std::string::npos) return {};
    size_t i = at + 7;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i >= head.size() || head[i] != '=') return {};
    ++i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '"' || head[i] == '\'')) ++i;
    const size_t start = i;
    while (i < head.size() && ((head[i] >= 'a' && head[i] <= 'z') || (head[i] >= '0' && head[i] <= '9') ||
                               head[i] == '-' || head[i] == '_' || head[i] == '.' || head[i] == ':'))
        ++i;
    // The value ends at the first character outside the allowed set, so charset="GBK"> yields
    // "gbk". The result can be empty.
    return head.substr(start, i - start);
}

std::string decodeToUTF8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t signatureLength = 0;
    // Four bytes are needed to tell the UTF-32LE mark FF FE 00 00 from the UTF-16LE mark FF FE.
    const char* signature =
        ucnv_detectUnicodeSignature(bytes.data(), static_cast<int32_t>(std::min<size_t>(bytes.size(), 4)),
                                    &signatureLength, &status);
    if (U_SUCCESS(status) && signature) {
        std::string_view body = bytes.substr(static_cast<size_t>(signatureLength));
        std::string_view name(signature);
        if (name == "UTF-8") return std::string(body);
        return convertWithICU(body, signature);
    }
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string charset = declaredCharset(bytes);
    // The names compare directly because declaredCharset returns lower case.
    if (charset == "gbk" || charset == "gb2312" || charset == "x-gbk" || charset == "cp936") charset = "gb18030";
    // A file that claims UTF-8 (or names nothing usable) but is not: most such files are GBK.
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || !converterExists(charset)) charset = "gb18030";
    return convertWithICU(bytes, charset.c_str());
}

}  // namespace ostrel::bookmarkfile
