/*
 * Reads sizes from short texts and applies a decoder's size limit to them. Both public roads share
 * parseSize(): pixelSize() accepts just the sized form, while decode() tries that and then the
 * unsized one.
 */
#include "fakes/FakeImageDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrel::fakes {

namespace {

std::optional<ImagePixelSize> parseSize(std::string_view bytes, std::string_view prefix) {
    if (!bytes.starts_with(prefix)) return std::nullopt;
    std::string_view rest = bytes.substr(prefix.size());
    ImagePixelSize size;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), size.width);
    // The end check comes before *p is read, so a text that stops after the width is refused. Text
    // after the height is refused too, as in 40x30z.
    if (ec != std::errc() || p == rest.data() + rest.size() || *p != 'x') return std::nullopt;
    auto [q, ec2] = std::from_chars(p + 1, rest.data() + rest.size(), size.height);
    if (ec2 != std::errc() || q != rest.data() + rest.size()) return std::nullopt;
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

}  // namespace

std::string FakeImageDecoder::image(int width, int height) {
    return "IMG " + std::to_string(width) + "x" + std::to_string(height);
}

std::string FakeImageDecoder::unsizedImage(int width, int height) {
    return "NOSIZE " + std::to_string(width) + "x" + std::to_string(height);
}

std::optional<ImagePixelSize> FakeImageDecoder::pixelSize(std::string_view bytes) const {
    return parseSize(bytes, "IMG ");
}

std::shared_ptr<const DecodedImage> FakeImageDecoder::decode(std::string_view bytes, int maximumPixelSize) const {
    // Counted and recorded before the checks, so failed decodes show up as well.
    ++decodes_;
    lastBound_ = maximumPixelSize;
    if (maximumPixelSize < 1) return nullptr;
    auto size = parseSize(bytes, "IMG ");
    if (!size) size = parseSize(bytes, "NOSIZE ");
    if (!size) return nullptr;
    int longer = std::max(size->width, size->height);
    if (longer <= maximumPixelSize) return std::make_shared<FakeImage>(size->width, size->height);
    // 400x100 with a limit of 100 gives scale 0.25 and 100x25. For 1000x1 the height rounds to 0
    // and is raised to 1.
    double scale = static_cast<double>(maximumPixelSize) / longer;
    int w = std::max(1, static_cast<int>(std::lround(size->width * scale)));
    int h = std::max(1, static_cast<int>(std::lround(size->height * scale)));
    return std::make_shared<FakeImage>(w, h);
}

}  // namespace ostrel::fakes
