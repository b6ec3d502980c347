/*
 * Walks HTML text from tag to tag, returning names and attributes as views into the text, which
 * must outlive them. next skips comments and declarations and hands each other "<" to parseTagAt,
 * which reads attributes with quotes respected and falls back to the first ">" when a quote never
 * closes. contentUntilEndTag runs next ahead and rewinds if the end tag does not come in time. Two
 * remembered facts, the last ">" found and the stretch with unbalanced quotes, keep broken input
 * from being read over and over.
 */
#include "core/library/BookmarkHTMLScanner.h"

#include <algorithm>

#include "core/library/BookmarkHTMLText.h"

namespace ostrel {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isNameChar(char c) {
    return isASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

// Reads attributes from `from` up to `stop`. With quoteAware, the tag ends at the first ">" outside a
// quoted value and a quote left open fails the read; otherwise `stop` is the tag's ">" and an open
// quote runs up to it.
bool parseAttributes(std::string_view text, size_t from, size_t stop, bool quoteAware,
                     std::vector<std::pair<std::string_view, std::string_view>>& attributes, size_t& tagEnd,
                     size_t& examined) {
    size_t j = from;
    // The destructor adds the distance covered on every return path; j is held by reference, so
    // its final position is what counts.
    struct Count {
        size_t& examined;
        size_t from;
        size_t& j;
        ~Count() { examined += j > from ? j - from : 0; }
    } count{examined, from, j};
    for (;;) {
        while (j < stop && isSpace(text[j])) ++j;
        if (j >= stop) {
            // Running out of text without a ">" outside quotes means failure here; in the other
            // mode `stop` itself is the ">".
            if (quoteAware) return false;
            tagEnd = stop + 1;
            return true;
        }
        char c = text[j];
        if (c == '>') {
            tagEnd = j + 1;
            return true;
        }
        if (c == '/') {
            ++j;
            continue;
        }
        const size_t nameStart = j;
        if (c == '=') ++j;  // a stray "=" starts a name of its own
        while (j < stop && !isSpace(text[j]) && text[j] != '>' && text[j] != '=' && text[j] != '/') ++j;
        std::string_view name = text.substr(nameStart, j - nameStart);
        std::string_view value;
        // Looks ahead with k so that `HREF = "x"` is read as one attribute, while a name with no
        // "=" after its spaces leaves j in place and gets an empty value.
        size_t k = j;
        while (k < stop && isSpace(text[k])) ++k;
        if (k < stop && text[k] == '=') {
            j = k + 1;
            while (j < stop && isSpace(text[j])) ++j;
            if (j < stop && (text[j] == '"' || text[j] == '\'')) {
                const char quote = text[j];
                const size_t valueStart = j + 1;
                // Looked for within the tag's limit only: the rest of the file is not this tag's.
                size_t valueEnd = text.substr(0, stop).find(quote, valueStart);
                examined += (valueEnd == std::string_view::npos ? stop : valueEnd) - valueStart;
                if (valueEnd == std::string_view::npos || valueEnd >= stop) {
                    if (quoteAware) return false;
                    valueEnd = stop;
                }
                value = text.substr(valueStart, valueEnd - valueStart);
                // Steps over the closing quote; for a quote left open, the cap keeps j on the
                // tag's ">".
                j = std::min(valueEnd + 1, stop);
            } else {
                const size_t valueStart = j;
                while (j < stop && !isSpace(text[j]) && text[j] != '>') ++j;
                value = text.substr(valueStart, j - valueStart);
            }
        }
        attributes.emplace_back(name, value);
    }
}

}  // namespace

bool HTMLTag::is(std::string_view lowercaseName) const {
    return bookmarkhtml::equalsIgnoringASCIICase(name, lowercaseName);
}

std::optional<std::string_view> HTMLTag::attribute(std::string_view lowercaseName) const {
    // The first match wins among duplicates. An attribute without a value returns an empty view,
    // which differs from nullopt for an absent one.
    for (const auto& [key, value] : attributes)
        if (bookmarkhtml::equalsIgnoringASCIICase(key, lowercaseName)) return value;
    return std::nullopt;
}

size_t BookmarkHTMLScanner::find(char c, size_t from, size_t stop) {
    const size_t at = text_.find(c, from);
    // The matched character counts as looked at: a search from 5 that hits at 7 adds 3.
    const size_t end = std::min(at == std::string_view::npos ? text_.size() : at + 1, stop);
    if (end > from) examined_ += end - from;
    return at;
}

size_t BookmarkHTMLScanner::find(std::string_view s, size_t from) {
    const size_t at = text_.find(s, from);
    const size_t end = at == std::string_view::npos ? text_.size() : at + s.size();
    if (end > from) examined_ += end - from;
    return at;
}

size_t BookmarkHTMLScanner::nextGreaterThan(size_t from) {
    // The remembered answer holds for any start between the old start and the hit. After a search
    // from 10 that found 50, starts 10 to 50 reuse it and 51 searches again. If nothing was found,
    // every later start is covered.
    const bool covered = greaterThanKnown_ && from >= greaterThanFrom_ &&
                         (greaterThanAt_ == std::string_view::npos || from <= greaterThanAt_);
    if (!covered) {
        greaterThanAt_ = find('>', from);
        greaterThanFrom_ = from;
        greaterThanKnown_ = true;
    }
    return greaterThanAt_;
}

std::optional<HTMLTag> BookmarkHTMLScanner::parseTagAt(size_t lt) {
    size_t i = lt + 1;
    HTMLTag tag;
    tag.begin = lt;
    if (i < text_.size() && text_[i] == '/') {
        tag.isEndTag = true;
        ++i;
    }
    // A letter must follow "<" or "</", so "a < b" and "<3" are left as text.
    if (i >= text_.size() || !isASCIILetter(text_[i])) return std::nullopt;
    const size_t nameStart = i;
    while (i < text_.size() && isNameChar(text_[i])) ++i;
    tag.name = text_.substr(nameStart, i - nameStart);

    const size_t limit = std::min(text_.size(), lt + kMaxTagBytes);
    examined_ += i - lt;
    const size_t gt = nextGreaterThan(i);
    // Both ways of reading need a ">" within the limit, so this test saves the attribute pass when
    // there is none.
    if (gt == std::string_view::npos || gt >= limit) return std::nullopt;  // no end within reach either way
    if (lt >= plainTagsUntil_) {
        // With quotes respected, <A TITLE="x>y"> ends at its second ">".
        if (parseAttributes(text_, i, limit, true, tag.attributes, tag.end, examined_)) return tag;
        // One failed read may cover up to kMaxTagBytes. Sending the tags that start before this
        // point straight to the plain read keeps many broken tags from each repeating that cost.
        plainTagsUntil_ = limit;
        // The failed read may have stored some attributes already, and the plain read would add
        // them twice.
        tag.attributes.clear();
    }
    parseAttributes(text_, i, gt, false, tag.attributes, tag.end, examined_);
    return tag;
}

std::optional<HTMLTag> BookmarkHTMLScanner::next() {
    while (pos_ < text_.size()) {
        const size_t lt = find('<', pos_);
        if (lt == std::string_view::npos) break;
        if (text_.compare(lt, 4, "<!--") == 0) {
            const size_t close = find(std::string_view("-->"), lt + 4);
            // An unclosed comment takes the rest of the text; an unclosed declaration below does
            // the same.
            pos_ = close == std::string_view::npos ? text_.size() : close + 3;
            continue;
        }
        if (lt + 1 < text_.size() && (text_[lt + 1] == '!' || text_[lt + 1] == '?')) {
            const size_t close = find('>', lt + 2);
            pos_ = close == std::string_view::npos ? text_.size() : close + 1;
            continue;
        }
        if (auto tag = parseTagAt(lt)) {
            // Moving to the tag's end means a ">" or "<" inside its quoted values is not scanned
            // again.
            pos_ = tag->end;
            return tag;
        }
        pos_ = lt + 1;  // a "<" that starts no tag is text
    }
    pos_ = text_.size();
    return std::nullopt;
}

std::optional<std::string_view> BookmarkHTMLScanner::contentUntilEndTag(
    std::string_view lowercaseName, size_t maxBytes, std::initializer_list<std::string_view> interrupting,
    std::initializer_list<std::string_view> interruptingEnds) {
    const size_t start = pos_;
    for (;;) {
        auto tag = next();
        // The limit applies to the offset of the tag just read, so content of exactly maxBytes is
        // still accepted.
        if (!tag || tag->begin - start > maxBytes) break;
        // The wanted end tag is tested before the interrupting names, so it wins even if it is
        // listed among them.
        if (tag->isEndTag && tag->is(lowercaseName)) return text_.substr(start, tag->begin - start);
        const auto& names = tag->isEndTag ? interruptingEnds : interrupting;
        if (std::any_of(names.begin(), names.end(), [&](std::string_view n) { return tag->is(n); })) break;
    }
    // Only the position is rewound. examined_ keeps the work done, and the remembered ">" and
    // quote limits stay valid because the text does not change.
    pos_ = start;
    return std::nullopt;
}

}  // namespace ostrel
