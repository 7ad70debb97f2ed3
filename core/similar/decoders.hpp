// The format decoders behind make_thumbnail. Each reads a whole file's bytes, checks the pixel cap before it
// allocates the picture, and decodes at the smallest scale the format offers whose longer side is still at least
// `target` (formats without scaling decode in full). Errors are none; nothing is printed.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <vusk_core/similar/image.hpp>

namespace vusk_core::similar::detail {

struct Decoded {
    Image image;                    // as stored, RGB
    int orientation = 1;            // EXIF/TIFF orientation still to apply (1: none)
    std::uint32_t full_width = 0;   // the whole picture as stored
    std::uint32_t full_height = 0;
};

using Bytes = std::span<const std::uint8_t>;

[[nodiscard]] std::optional<Decoded> decode_jpeg(Bytes bytes, std::uint32_t target);
[[nodiscard]] std::optional<Decoded> decode_png(Bytes bytes);
[[nodiscard]] std::optional<Decoded> decode_tiff(Bytes bytes);
[[nodiscard]] std::optional<Decoded> decode_gif(Bytes bytes);
[[nodiscard]] std::optional<Decoded> decode_webp(Bytes bytes, std::uint32_t target);
[[nodiscard]] std::optional<Decoded> decode_heif(Bytes bytes);
[[nodiscard]] std::optional<Decoded> decode_bmp(Bytes bytes);
// Camera RAW by LibRaw's half-size decode of the sensor data (never the embedded preview).
[[nodiscard]] std::optional<Decoded> decode_raw(Bytes bytes);

// The orientation value of an EXIF block (the APP1 payload, starting "Exif\0\0", or a bare TIFF header); 1 when
// it has none.
[[nodiscard]] int exif_orientation(Bytes exif);

// The memory of the decodes in flight across the process: a decode waits until its picture fits within the
// budget beside the others (one larger than the budget waits to run alone), so a folder of huge pictures decoded
// on every core cannot take the machine. What a thread admitted is given back when its DecodeScope ends.
inline constexpr std::uint64_t DECODE_BUDGET_BYTES = 512ULL << 20;
// Called by a decoder once it knows the bytes it is about to hold; blocks while the budget is taken.
void admit(std::uint64_t bytes);
class DecodeScope {
public:
    DecodeScope() = default;
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;
};
// For tests: a budget other than DECODE_BUDGET_BYTES (0: that one again), and the most ever admitted at once.
void set_decode_budget(std::uint64_t bytes);
[[nodiscard]] std::uint64_t decode_peak_bytes();

// True when width x height stays within MAX_PIXELS (and neither is 0).
[[nodiscard]] inline bool within_cap(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width * height <= MAX_PIXELS;
}

// within_cap, and then the picture's bytes at `bytes_per_pixel` admitted to the budget.
[[nodiscard]] inline bool admitted_within_cap(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (!within_cap(width, height)) return false;
    admit(width * height * bytes_per_pixel);
    return true;
}

}  // namespace vusk_core::similar::detail
