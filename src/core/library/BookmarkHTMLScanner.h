#pragma once
// A small forward scanner over the tags of an HTML text, enough for bookmark files: start and end
// tags with their attributes (quoted values may hold the other quote and ">"), comments and
// declarations skipped, text between tags left to the caller. No regular expressions, no recursion.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct HTMLTag {
    std::string_view name;  // as written
    bool isEndTag = false;
    size_t begin = 0;                                                       // offset of "<"
    size_t end = 0;                                                         // offset just past ">"
    std::vector<std::pair<std::string_view, std::string_view>> attributes;  // raw, entities not decoded

    bool is(std::string_view lowercaseName) const;
    // The first attribute of that name (letter case ignored).
    std::optional<std::string_view> attribute(std::string_view lowercaseName) const;
};

class BookmarkHTMLScanner {
public:
    // A tag longer than this is cut at its first ">" (a value with an unbalanced quote cannot
    // swallow the rest of the file).
    static constexpr size_t kMaxTagBytes = 1 << 20;

    explicit BookmarkHTMLScanner(std::string_view text) : text_(text) {}

    // The next tag at or after the current position; nullopt at the end of the text.
    std::optional<HTMLTag> next();

    // The raw text from the current position up to the end tag `lowercaseName`, when that end tag
    // comes within maxBytes and before any of the `interrupting` start tags or end tags named in
    // `interruptingEnds`. On success the position moves past the end tag; otherwise it stays, so the
    // interrupting tag is read next.
    std::optional<std::string_view> contentUntilEndTag(std::string_view lowercaseName, size_t maxBytes,
                                                       std::initializer_list<std::string_view> interrupting,
                                                       std::initializer_list<std::string_view> interruptingEnds);

    size_t position() const { return pos_; }
    // How many bytes the scanner has looked at so far, rereads included: the measure of its work.
    size_t examinedBytes() const { return examined_; }

private:
    std::optional<HTMLTag> parseTagAt(size_t lt);
    // text_.find, counted in examined_.
    size_t find(char c, size_t from, size_t stop = std::string_view::npos);
    size_t find(std::string_view s, size_t from);
    // The first ">" at or after from; remembered, so that the tags of a stretch without one do not
    // each look for it again.
    size_t nextGreaterThan(size_t from);

    std::string_view text_;
    size_t pos_ = 0;
    size_t examined_ = 0;
    // Where a tag's quotes were found unbalanced up to its size limit: tags that start before this
    // end at their first ">", without another quote-aware read of the same bytes.
    size_t plainTagsUntil_ = 0;
    size_t greaterThanFrom_ = 0;
    size_t greaterThanAt_ = 0;  // npos: none after greaterThanFrom_
    bool greaterThanKnown_ = false;
};

}  // namespace ostrel
