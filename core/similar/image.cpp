/*
 * Makes a small upright picture from a picture file: the bytes are read whole, a decoder is
 * chosen, its pixels are averaged down and the stored orientation is applied last. The resizing,
 * turning and greying helpers take an Image and return another, keeping no state. What is shared
 * is a process-wide memory budget under a mutex, plus a tally for each thread. A DecodeScope has
 * to be alive on the same thread before a decoder calls admit, because its end gives the tally
 * back and wakes waiting threads.
 */
#include <vusk_core/similar/image.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <vusk_core/platform/file_read.hpp>

#include "decoders.hpp"

namespace vusk_core::similar {

namespace {

constexpr std::array<std::string_view, 8> RAW_EXTENSIONS{"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"};

// The file's bytes when it is a regular file of at most MAX_FILE_BYTES, reached without following a link.
std::optional<std::vector<std::uint8_t>> read_picture(std::string_view path) {
    auto fd = platform::open_quietly_no_links(path);
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd->get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        // End of file or a failed read ends the loop; the resize below drops the unread tail, so a
        // file that shrank after fstat gives a shorter buffer.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool starts(detail::Bytes b, std::size_t at, std::string_view magic) {
    // The size test comes first, so a file too short for the magic is simply no match. The cast
    // matters where char is signed: there the magic byte 0xFF is -1 and would not equal 255.
    return b.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), b.begin() + at,
                                                       [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// The decoder by the file's own bytes; camera RAW by extension, since most RAW files are TIFF inside and their
// first picture is a preview.
std::optional<detail::Decoded> decode(detail::Bytes b, std::string_view path, std::uint32_t target) {
    // Only the last path component is searched, or the dot in a folder name such as /a.b/photo
    // would be taken for the extension's.
    const auto slash = path.rfind('/');
    if (is_raw_extension(lower_extension(slash == std::string_view::npos ? path : path.substr(slash + 1))))
        return detail::decode_raw(b);
    if (starts(b, 0, "\xFF\xD8\xFF")) return detail::decode_jpeg(b, target);
    if (starts(b, 0, "\x89PNG")) return detail::decode_png(b);
    if (starts(b, 0, "GIF8")) return detail::decode_gif(b);
    if (starts(b, 0, "BM")) return detail::decode_bmp(b);
    if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return detail::decode_webp(b, target);
    if (starts(b, 4, "ftyp")) return detail::decode_heif(b);
    // The length is given because the magic holds a zero byte, at which a plain literal would be
    // cut: the second would shrink to MM.
    if (starts(b, 0, std::string_view("II*\0", 4)) || starts(b, 0, std::string_view("MM\0*", 4)))
        return detail::decode_tiff(b);
    return std::nullopt;
}

// One axis of the area average: for each output index, the source range it covers with fractional edges.
struct Span {
    std::uint32_t first = 0, last = 0;  // inclusive
    float first_weight = 1, last_weight = 1, scale = 1;
};
// Output i covers the source from i * ratio to (i + 1) * ratio. For 3 to 2 the ratio is 1.5:
// output 0 takes pixel 0 and half of pixel 1, output 1 the other half and pixel 2, so 0, 90, 180
// gives 30 and 150. The source must not be 0, as source - 1 would wrap.
std::vector<Span> spans(std::uint32_t source, std::uint32_t dest) {
    std::vector<Span> out(dest);
    const double ratio = static_cast<double>(source) / dest;
    for (std::uint32_t i = 0; i < dest; ++i) {
        const double a = i * ratio, b = (i + 1) * ratio;
        Span s;
        s.first = static_cast<std::uint32_t>(a);
        s.last = std::min(source - 1, static_cast<std::uint32_t>(std::ceil(b)) - 1);
        s.first_weight = static_cast<float>(std::min(b, s.first + 1.0) - a);
        s.last_weight = s.last == s.first ? s.first_weight : static_cast<float>(b - s.last);
        s.scale = static_cast<float>(1.0 / (b - a));
        out[i] = s;
    }
    return out;
}

struct Budget {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t limit = detail::DECODE_BUDGET_BYTES;
    std::uint64_t taken = 0;
    std::uint64_t peak = 0;
};
Budget& budget() {
    static Budget b;
    return b;
}
thread_local std::uint64_t admitted = 0;  // by this thread's decode in its scope

}  // namespace

namespace detail {

void admit(std::uint64_t bytes) {
    auto& b = budget();
    std::unique_lock hold(b.lock);
    // With nothing taken any size passes, so a picture above the limit runs alone instead of
    // waiting forever. A thread's own earlier bytes count too, so a second admit in one scope may
    // wait on itself.
    b.freed.wait(hold, [&] { return b.taken == 0 || b.taken + bytes <= b.limit; });
    b.taken += bytes;
    b.peak = std::max(b.peak, b.taken);
    admitted += bytes;
}

DecodeScope::~DecodeScope() {
    if (admitted == 0) return;
    auto& b = budget();
    {
        std::lock_guard hold(b.lock);
        b.taken -= admitted;
    }
    admitted = 0;
    // All are woken because they wait for different sizes: a single wake could reach one that
    // still does not fit while another would.
    b.freed.notify_all();
}

// Bytes already taken stay counted and blocked threads are not woken, so change the limit while no
// decode is running.
void set_decode_budget(std::uint64_t bytes) {
    auto& b = budget();
    std::lock_guard hold(b.lock);
    b.limit = bytes == 0 ? DECODE_BUDGET_BYTES : bytes;
    b.peak = 0;
}

std::uint64_t decode_peak_bytes() {
    auto& b = budget();
    std::lock_guard hold(b.lock);
    return b.peak;
}

}  // namespace detail

std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool is_raw_extension(std::string_view lower_ext) {
    return std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), lower_ext) != RAW_EXTENSIONS.end();
}

// 4000 x 3000 at 320 has scale 0.08 and gives 320 x 240. For 10000 x 1 at 128 the short side
// rounds to 0 and is raised to 1, so it does not vanish.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_pixels) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= max_pixels || longer == 0) return {width, height};
    const double scale = static_cast<double>(max_pixels) / longer;
    const auto side = [&](std::uint32_t v) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * scale)));
    };
    return {std::min(side(width), max_pixels), std::min(side(height), max_pixels)};
}

// The two axes are averaged separately, and the floats between them keep rounding to the last
// step. An empty source or target gives a zero-filled image of the asked size.
Image resize_area(const Image& source, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t ch = source.channels;
    Image out{width, height, ch, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * ch)};
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return out;
    const auto xs = spans(source.width, width), ys = spans(source.height, height);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> rows(static_cast<std::size_t>(source.height) * width * ch);
    for (std::uint32_t y = 0; y < source.height; ++y) {
        const std::uint8_t* in = source.pixels.data() + static_cast<std::size_t>(y) * source.width * ch;
        float* row = rows.data() + static_cast<std::size_t>(y) * width * ch;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Span& s = xs[x];
            for (std::uint32_t c = 0; c < ch; ++c) {
                float sum = in[s.first * ch + c] * s.first_weight;
                for (std::uint32_t k = s.first + 1; k < s.last; ++k) sum += in[k * ch + c];
                // When the range lies in one pixel, first_weight already covers it; adding the
                // last would count it twice.
                if (s.last != s.first) sum += in[s.last * ch + c] * s.last_weight;
                row[x * ch + c] = sum * s.scale;
            }
        }
    }
    const std::size_t row_len = static_cast<std::size_t>(width) * ch;
    for (std::uint32_t y = 0; y < height; ++y) {
        const Span& s = ys[y];
        std::uint8_t* dest = out.pixels.data() + y * row_len;
        for (std::size_t i = 0; i < row_len; ++i) {
            float sum = rows[s.first * row_len + i] * s.first_weight;
            for (std::uint32_t k = s.first + 1; k < s.last; ++k) sum += rows[k * row_len + i];
            if (s.last != s.first) sum += rows[s.last * row_len + i] * s.last_weight;
            // Adding 0.5 makes the cast round to nearest; the clamp comes before it, as converting
            // a float beyond the byte range is undefined.
            dest[i] = static_cast<std::uint8_t>(std::clamp(sum * s.scale + 0.5F, 0.0F, 255.0F));
        }
    }
    return out;
}

// Walks the output and looks up each pixel's stored place, so no output pixel is left unset.
// Values 5 to 8 swap the sides. For 6, output (0, 0) comes from stored (0, h - 1), so rows 1 2 / 3
// 4 become 3 1 / 4 2.
Image apply_orientation(Image image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const std::uint32_t w = image.width, h = image.height, ch = image.channels;
    const bool transpose = orientation >= 5;
    Image out{transpose ? h : w, transpose ? w : h, ch, std::vector<std::uint8_t>(image.pixels.size())};
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // The stored pixel shown at (x, y) of the upright picture.
            std::uint32_t sx = 0, sy = 0;
            switch (orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            std::copy_n(image.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * ch, ch,
                        out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * ch);
        }
    return out;
}

Image to_grey(const Image& rgb) {
    Image out{rgb.width, rgb.height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(rgb.width) * rgb.height)};
    if (rgb.channels == 1) {
        out.pixels = rgb.pixels;
        return out;
    }
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        const std::uint8_t* p = rgb.pixels.data() + 3 * i;
        // The weights add up to 1000 and the 500 rounds, so white is 255500 / 1000 = 255 and pure
        // red 76745 / 1000 = 76.
        out.pixels[i] = static_cast<std::uint8_t>((299U * p[0] + 587U * p[1] + 114U * p[2] + 500U) / 1000U);
    }
    return out;
}

std::optional<Thumbnail> make_thumbnail(std::string_view path, std::uint32_t max_pixels) {
    if (max_pixels == 0) return std::nullopt;
    const auto bytes = read_picture(path);
    if (!bytes) return std::nullopt;
    const detail::DecodeScope scope;  // the decode's pixels, their resize and turn are done before it ends
    // Declared after the scope and so destroyed before it: the pixels are freed before their bytes
    // go back to the budget.
    auto decoded = decode(*bytes, path, max_pixels);
    if (!decoded || decoded->image.width == 0 || decoded->image.height == 0) return std::nullopt;
    const Size size = fit_within(decoded->image.width, decoded->image.height, max_pixels);
    Image image = size.width == decoded->image.width && size.height == decoded->image.height
                      ? std::move(decoded->image)
                      : resize_area(decoded->image, size.width, size.height);
    Thumbnail out;
    out.image = apply_orientation(std::move(image), decoded->orientation);
    // A 400 x 300 file with orientation 6 is reported as 300 x 400, matching its turned image.
    const bool turned = decoded->orientation >= 5 && decoded->orientation <= 8;
    out.full_width = turned ? decoded->full_height : decoded->full_width;
    out.full_height = turned ? decoded->full_width : decoded->full_height;
    return out;
}

std::optional<std::vector<std::uint8_t>> thumbnail_jpeg(std::string_view path, std::uint32_t max_pixels) {
    const auto thumb = make_thumbnail(path, max_pixels);
    if (!thumb) return std::nullopt;
    return encode_jpeg(thumb->image, 80);
}

}  // namespace vusk_core::similar
