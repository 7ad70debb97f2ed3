// Pictures decoded for the similar-image search and for thumbnails: one facade over the format libraries
// (libjpeg-turbo, libpng, libtiff, giflib, libwebp, libheif, LibRaw, and our own BMP reader). Pictures are outside
// input: every decoder runs with a pixel cap and the libraries' memory limits, any error drops the picture, and
// no symbolic link is followed on the way to the file. Decoding holds the file's bytes and one decoded picture at
// the smallest scale the format allows above the asked size.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::similar {

// Pictures larger than this many pixels are not decoded.
inline constexpr std::uint64_t MAX_PIXELS = 200'000'000;
// Files larger than this are not read.
inline constexpr std::uint64_t MAX_FILE_BYTES = 512ULL << 20;

// 8-bit pixels, rows top first, `channels` bytes per pixel (3: RGB, 1: grey).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    std::vector<std::uint8_t> pixels;
};

// A thumbnail and the pixel size of the whole picture it was made from, both upright (orientation applied).
struct Thumbnail {
    Image image;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

// A thumbnail whose longer side is at most `max_pixels`, made from the full picture (never an embedded preview),
// with the file's orientation applied. None when the file cannot be opened or decoded.
[[nodiscard]] std::optional<Thumbnail> make_thumbnail(std::string_view path, std::uint32_t max_pixels);

// Area-average resampling to exactly `width` x `height` (both at least 1).
[[nodiscard]] Image resize_area(const Image& source, std::uint32_t width, std::uint32_t height);
// The size that fits `width` x `height` into a square of `max_pixels` keeping the aspect (never larger).
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
[[nodiscard]] Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_pixels);
// The picture turned upright for an EXIF/TIFF orientation value (1-8; others change nothing).
[[nodiscard]] Image apply_orientation(Image image, int orientation);
// Rec. 601 luma of an RGB picture.
[[nodiscard]] Image to_grey(const Image& rgb);

// JPEG bytes of `image` (RGB or grey) at `quality` (libjpeg-turbo), or none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality);
// make_thumbnail, then encode_jpeg at quality 80.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(std::string_view path, std::uint32_t max_pixels);

}  // namespace vusk_core::similar

namespace vusk_core::similar {

// The ASCII-lower-cased text after the last "." of a file name; empty when there is none or the only dot is the
// name's first character.
[[nodiscard]] std::string lower_extension(std::string_view name);
// The camera RAW extensions: dng, cr2, cr3, nef, arw, raf, orf, rw2.
[[nodiscard]] bool is_raw_extension(std::string_view lower_ext);

}  // namespace vusk_core::similar
