// PNG, TIFF, GIF, WebP, HEIF and BMP, each from the file's bytes in memory.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "decoders.hpp"

namespace vusk_core::similar::detail {

namespace {

// For decoders that deliver the picture at full size, where the image's own size is also the full
// size.
Decoded stored(Image image) {
    Decoded d;
    d.full_width = image.width;
    d.full_height = image.height;
    d.image = std::move(image);
    return d;
}

Image blank(std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying, since the product can pass 32 bits: 40,000 x 40,000 x 3 is
    // 4,800,000,000. The bytes start at zero, so a pixel a decoder leaves out is black.
    return {width, height, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
}

// ---- TIFF from memory ----

struct MemoryFile {
    Bytes bytes;
    toff_t at = 0;
};
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // A seek may leave the position past the end, where the subtraction would wrap, so that case
    // counts as nothing left. With 100 bytes, position 90 and a request for 20, ten are copied and
    // returned.
    const auto left = f->at >= f->bytes.size() ? 0 : f->bytes.size() - f->at;
    const auto take = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
    std::memcpy(buf, f->bytes.data() + f->at, take);
    f->at += take;
    return static_cast<tsize_t>(take);
}
// The picture is opened for reading only, so there is nothing to write.
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    // toff_t is unsigned, so a step back arrives as a huge number and the addition wraps round to
    // the right place: from 10, an offset of -4 gives 6.
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : f->bytes.size();
    f->at = base + off;
    return f->at;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Zero tells libtiff that the file cannot be mapped, so it goes through mem_read.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

void quiet_tiff() {
    static std::once_flag once;
    // The handlers are global to libtiff, so they are set once even when several threads decode.
    // Without them a damaged picture would print messages to standard error.
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// ---- GIF from memory ----

int gif_read(GifFileType* gif, GifByteType* buf, int n) {
    auto* f = static_cast<MemoryFile*>(gif->UserData);
    return static_cast<int>(mem_read(f, buf, n));
}

}  // namespace

std::optional<Decoded> decode_png(Bytes bytes) {
    png_image png{};
    // libpng's simplified interface requires a zeroed structure with the version filled in before
    // the first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    // So far just the header has been read, so an oversized picture is turned away before memory
    // is taken for its pixels.
    if (!within_cap(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGB;  // alpha composed over black by libpng's default background
    admit(std::uint64_t{png.width} * png.height * 3);
    Image image = blank(png.width, png.height);
    // A row stride of 0 means tightly packed rows, width x 3 bytes here, which is how blank lays
    // them out.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return stored(std::move(image));
}

std::optional<Decoded> decode_tiff(Bytes bytes) {
    quiet_tiff();
    // libtiff keeps the pointer to this object and calls back through it until TIFFClose, so it
    // has to outlive tif.
    MemoryFile file{bytes};
    TIFF* tif = TIFFClientOpen("picture", "rm", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    if (!tif) return std::nullopt;
    // A missing size tag leaves its variable at zero, and within_cap decides on that value.
    std::uint32_t w = 0, h = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    std::optional<Decoded> out;
    if (within_cap(w, h)) {
        // Seven bytes a pixel: four for the packed raster word and three for RGB, so 1000 x 1000
        // is admitted as 7,000,000.
        admit(std::uint64_t{w} * h * (4 + 3));  // the raster, then the picture
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
        // Asked in the file's own orientation, libtiff flips nothing: the raster as stored, its first row first.
        // The orientation is then applied as for the other formats.
        if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
        // The final 0 asks libtiff not to stop at the first error, so a partly damaged picture can
        // still give an image.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 0)) {
            Image image = blank(w, h);
            for (std::size_t i = 0; i < raster.size(); ++i) {
                image.pixels[3 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
                image.pixels[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
                image.pixels[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
            }
            out = stored(std::move(image));
            // The pixels and both sizes stay as stored; the turn is only passed on for the caller
            // to apply.
            out->orientation = orientation;
        }
    }
    TIFFClose(tif);
    return out;
}

std::optional<Decoded> decode_gif(Bytes bytes) {
    MemoryFile file{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&file, gif_read, &error);
    if (!gif) return std::nullopt;
    std::optional<Decoded> out;
    const bool fits = within_cap(gif->SWidth, gif->SHeight);
    // One byte for the palette index and three for RGB, for each pixel of the screen.
    if (fits) admit(static_cast<std::uint64_t>(gif->SWidth) * static_cast<std::uint64_t>(gif->SHeight) * (1 + 3));
    // The order matters: DGifSlurp decodes the pixel data, so it must not run before the screen
    // size has passed the cap. An animation is represented by its first frame.
    if (fits && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        // A frame's own palette takes the place of the shared one. Both may be missing, and then
        // there is no picture.
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        const auto fw = static_cast<std::uint32_t>(frame.ImageDesc.Width);
        const auto fh = static_cast<std::uint32_t>(frame.ImageDesc.Height);
        // The frame has a size of its own that may differ from the screen's, so it is checked
        // separately before its buffer is made.
        if (map && within_cap(fw, fh)) {
            Image image = blank(fw, fh);
            for (std::size_t i = 0; i < static_cast<std::size_t>(fw) * fh; ++i) {
                const int index = frame.RasterBits[i];
                // A damaged file can name a colour its palette lacks. With 4 colours, index 7 is
                // passed over and the pixel stays black.
                if (index >= map->ColorCount) continue;
                const GifColorType c = map->Colors[index];
                image.pixels[3 * i] = c.Red;
                image.pixels[3 * i + 1] = c.Green;
                image.pixels[3 * i + 2] = c.Blue;
            }
            out = stored(std::move(image));
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

std::optional<Decoded> decode_webp(Bytes bytes, std::uint32_t target) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    // Reads the header alone, which gives the size to check and to scale from before any pixels
    // are decoded.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(config.input.width), h = static_cast<std::uint32_t>(config.input.height);
    if (!within_cap(w, h)) return std::nullopt;
    // The library's own scaler, straight to the asked size (never above the picture's).
    const Size size = fit_within(w, h, target);
    if (size.width != w || size.height != h) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(size.width);
        config.options.scaled_height = static_cast<int>(size.height);
    }
    admit(std::uint64_t{size.width} * size.height * 3);
    Image image = blank(size.width, size.height);
    config.output.colorspace = MODE_RGB;
    // libwebp writes straight into the image's own buffer, so that vector must not be resized or
    // moved until the decode is over. Stride and size must describe the same packed rows that
    // blank made.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(size.width * 3);
    config.output.u.RGBA.size = image.pixels.size();
    const bool ok = WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK;
    // Frees what the library allocated itself; the external pixel buffer is left alone.
    WebPFreeDecBuffer(&config.output);
    if (!ok) return std::nullopt;
    // Filled in by hand, not through stored, because the image may be scaled down while the full
    // size must stay that of the file.
    Decoded d;
    d.image = std::move(image);
    d.full_width = w;
    d.full_height = h;
    return d;
}

std::optional<Decoded> decode_heif(Bytes bytes) {
    heif_context* ctx = heif_context_alloc();
    if (!ctx) return std::nullopt;
    std::optional<Decoded> out;
    // Both start as null so that the release below can tell how far the chain of calls got.
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    heif_context_set_maximum_image_size_limit(ctx, 32'768);
    // Each step runs only if the one before succeeded, which puts the size check ahead of the
    // costly decode. The context reads the bytes in place, so they must stay valid until it is
    // freed.
    if (heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        admitted_within_cap(static_cast<std::uint32_t>(heif_image_handle_get_width(handle)),
                            static_cast<std::uint32_t>(heif_image_handle_get_height(handle)), 3 + 3) &&
        // The container's rotation and mirroring are applied by the decode (its default options).
        heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
        // Taken from the decoded image and not from the handle, so the copy matches the plane that
        // was really produced.
        const int w = heif_image_get_width(img, heif_channel_interleaved);
        const int h = heif_image_get_height(img, heif_channel_interleaved);
        if (plane && w > 0 && h > 0) {
            Image image = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            // Rows are copied one by one because the library may pad them: at a width of 101 a row
            // holds 303 bytes, but its stride can be larger.
            for (int y = 0; y < h; ++y)
                std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * w * 3, plane + static_cast<std::size_t>(y) * stride,
                            static_cast<std::size_t>(w) * 3);
            out = stored(std::move(image));
        }
    }
    if (img) heif_image_release(img);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// Uncompressed BMP of 24 or 32 bits, or 8 bits with a palette; rows bottom-up or top-down.
std::optional<Decoded> decode_bmp(Bytes b) {
    // Little-endian, put together byte by byte, so alignment does not matter: 0x36 0x00 gives 54.
    // There is no range check here; the 54-byte minimum below covers the header fields, the last
    // of which ends at byte 49.
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); };
    const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t data_at = u32(10), header = u32(14);
    const auto width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
    const std::uint32_t bits = u16(28), compression = u32(30);
    const bool top_down = height < 0;
    const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    // A negative height marks rows stored from the top down. It is negated in 64 bits because
    // -2,147,483,648 has no positive counterpart in 32. A negative width becomes 0 and is left to
    // the cap check.
    const std::uint64_t h = top_down ? 0ULL - static_cast<std::uint64_t>(static_cast<std::int64_t>(height))
                                     : static_cast<std::uint64_t>(height);
    if (!within_cap(w, h) || header < 40 || (compression != 0 && !(compression == 3 && bits == 32))) return std::nullopt;
    if (bits != 24 && bits != 32 && bits != 8) return std::nullopt;
    admit(w * h * 3);
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes for 15 of data.
    const std::uint64_t stride = (w * bits + 31) / 32 * 4;
    // data_at is compared first, since the subtraction would wrap if it lay beyond the end.
    if (data_at > b.size() || stride * h > b.size() - data_at) return std::nullopt;
    // A count of 0 stands for the full 256, and a larger one is cut to 256 because an 8-bit index
    // reaches no further.
    std::uint32_t colours = bits == 8 ? (u32(46) == 0 ? 256 : std::min<std::uint32_t>(u32(46), 256)) : 0;
    const std::size_t palette_at = 14 + header;
    // The palette must end before the pixel data, which was just found to lie within the file.
    // After a 40-byte header, 256 colours of four bytes end at 54 + 1024 = 1078.
    if (bits == 8 && palette_at + 4ULL * colours > data_at) return std::nullopt;
    Image image = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    for (std::uint64_t y = 0; y < h; ++y) {
        // Output rows run from the top. In a bottom-up file of 3 rows, output row 0 is read from
        // stored row 2.
        const std::uint8_t* row = b.data() + data_at + (top_down ? y : h - 1 - y) * stride;
        std::uint8_t* out = image.pixels.data() + y * w * 3;
        for (std::uint64_t x = 0; x < w; ++x) {
            // An index past the palette gives no pointer, and that pixel keeps the black that
            // blank put there.
            const std::uint8_t* px = bits == 8 ? (row[x] < colours ? b.data() + palette_at + 4 * row[x] : nullptr)
                                               : row + x * (bits / 8);
            if (!px) continue;
            // Pixels and palette entries are stored blue, green, red, so the order is reversed; a
            // fourth byte, where there is one, is ignored.
            out[3 * x] = px[2];
            out[3 * x + 1] = px[1];
            out[3 * x + 2] = px[0];
        }
    }
    return stored(std::move(image));
}

}  // namespace vusk_core::similar::detail
