// Test pictures written by the format libraries themselves: a two-colour picture in every format the facade
// reads, a JPEG with an EXIF orientation, a HEIF with a container orientation, and a linear DNG written with
// libtiff.
#pragma once
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <vusk_core/similar/image.hpp>

namespace vusk_core::similar::picture_fixture {

// Red on the left half, blue on the right.
inline Image halves(std::uint32_t w, std::uint32_t h) {
    // The buffer starts zeroed, so each pixel gets 220 in one channel and keeps 0 in the other
    // two. With an odd width the blue side is the wider one: for w = 5, w / 2 is 2, so columns 0
    // and 1 are red and 2 to 4 blue.
    Image img{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) img.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + (x < w / 2 ? 0 : 2)] = 220;
    return img;
}

// Reads one pixel as three values, repeating the single value when the picture does not have three
// channels, so encoders can take grey pictures too. x and y must lie inside the picture.
inline std::array<std::uint8_t, 3> pixel(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * img.channels;
    return img.channels == 3 ? std::array<std::uint8_t, 3>{p[0], p[1], p[2]} : std::array<std::uint8_t, 3>{p[0], p[0], p[0]};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the function returns and a test can read it at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream-buffer iterators take raw bytes without skipping white space. A file that cannot
    // be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The picture must be one encode_jpeg can encode, since its result is dereferenced straight away.
inline std::vector<std::uint8_t> jpeg_bytes(const Image& img, int quality = 90) { return *encode_jpeg(img, quality); }

inline std::vector<std::uint8_t> png_bytes(const Image& img) {
    png_image png{};
    // libpng checks this version before it accepts the structure. The other fields were zeroed
    // above.
    png.version = PNG_IMAGE_VERSION;
    png.width = img.width;
    png.height = img.height;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer this call only works out the size needed. The row stride of 0 tells libpng
    // that the rows are packed without padding.
    png_image_write_to_memory(&png, nullptr, &size, 0, img.pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    // On entry size is the room in the buffer, on return the bytes really written, hence the
    // resize that follows.
    png_image_write_to_memory(&png, out.data(), &size, 0, img.pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Through a scratch file, since libtiff writes to files.
inline std::vector<std::uint8_t> tiff_like(const Image& img, bool dng) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array. From then on
    // it holds the path to open, read and remove.
    char name[] = "/tmp/picture-fixture-XXXXXX";
    // Only the reserved name is wanted here: the descriptor is closed and libtiff opens the file
    // again by name.
    const int fd = ::mkstemp(name);
    ::close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The whole picture goes into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.height);
    std::vector<std::uint16_t> wide;
    if (dng) {
        static const std::uint8_t version[4] = {1, 4, 0, 0};
        // With an identity matrix and equal neutral values, these tags favour no channel over
        // another.
        static const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        static const float neutral[3] = {1, 1, 1};
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // LinearRaw
        TIFFSetField(tif, TIFFTAG_MAKE, "Quindle");
        TIFFSetField(tif, TIFFTAG_MODEL, "Fixture");
        // The version tags have a fixed length of four bytes, so no count is passed. The matrix
        // and neutral tags vary in length and take their count before the pointer.
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Quindle Fixture");
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
        wide.resize(img.pixels.size());
        // Multiplying by 257 repeats the byte in both halves of the 16-bit sample, so the full
        // range is kept: 0 stays 0, 220 becomes 56540 and 255 becomes 65535.
        for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(img.pixels[i] * 257);
        // The offset counts 16-bit samples, not bytes, because wide.data() is a pointer to 16-bit
        // values.
        for (std::uint32_t y = 0; y < img.height; ++y) TIFFWriteScanline(tif, wide.data() + static_cast<std::size_t>(y) * img.width * 3, y, 0);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        for (std::uint32_t y = 0; y < img.height; ++y)
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(img.pixels.data()) + static_cast<std::size_t>(y) * img.width * 3, y, 0);
    }
    // Closing writes out the pending data and the directory, so it must come before the file is
    // read back.
    TIFFClose(tif);
    auto bytes = read_bytes(name);
    std::remove(name);
    return bytes;
}
inline std::vector<std::uint8_t> tiff_bytes(const Image& img) { return tiff_like(img, false); }
inline std::vector<std::uint8_t> dng_bytes(const Image& img) { return tiff_like(img, true); }

inline std::vector<std::uint8_t> gif_bytes(const Image& img) {
    char name[] = "/tmp/picture-fixture-XXXXXX";
    const int fd = ::mkstemp(name);
    int error = 0;
    // giflib takes the descriptor over and EGifCloseFile closes it, so unlike in tiff_like there
    // is no close here.
    GifFileType* gif = EGifOpenFileHandle(fd, &error);
    // A 3-3-2 palette.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // The index itself holds the colour: three bits of red, three of green, two of blue, each
    // spread over 0 to 255. Index 0xE0 is full red, index 3 full blue.
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {static_cast<GifByteType>((i >> 5) * 255 / 7), static_cast<GifByteType>(((i >> 2) & 7) * 255 / 7),
                          static_cast<GifByteType>((i & 3) * 255 / 3)};
    EGifPutScreenDesc(gif, static_cast<int>(img.width), static_cast<int>(img.height), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(img.width), static_cast<int>(img.height), false, nullptr);
    std::vector<GifPixelType> row(img.width);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const auto p = pixel(img, x, y);
            // The inverse of the palette, rounding down. Red 220 becomes level 6 and reads back as
            // 218. Blue has only four levels, so 220 becomes level 2 and reads back as 170. Tests
            // must allow for that loss.
            row[x] = static_cast<GifPixelType>(((p[0] * 7 / 255) << 5) | ((p[1] * 7 / 255) << 2) | (p[2] * 3 / 255));
        }
        EGifPutLine(gif, row.data(), static_cast<int>(img.width));
    }
    // The file is complete only once closed, so this comes before read_bytes. The map made above
    // is not released by it and is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    auto bytes = read_bytes(name);
    std::remove(name);
    return bytes;
}

inline std::vector<std::uint8_t> webp_bytes(const Image& img) {
    std::uint8_t* out = nullptr;
    // The stride is in bytes, three for each pixel. A failed encode returns size 0, which makes
    // the vector below empty.
    const std::size_t size = WebPEncodeRGB(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                           static_cast<int>(img.width * 3), 90, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    // The buffer belongs to libwebp's allocator and is released through it, after the bytes have
    // been copied.
    WebPFree(out);
    return bytes;
}

// HEVC-coded HEIF by libheif's own encoder, the orientation written as the container's rotation and mirroring
// (the stored pixels stay as given, as a camera writes them). Empty when libheif has no HEVC encoder.
inline std::vector<std::uint8_t> heif_bytes(const Image& img, heif_orientation orientation = heif_orientation_normal) {
    std::vector<std::uint8_t> out;
    heif_context* ctx = heif_context_alloc();
    // Both start as null so that the clean-up at the end can tell which of them were created.
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    // Each step runs only when the one before it succeeded. A failure leaves out empty and goes on
    // to the releases below.
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Copied row by row, because libheif may pad its rows: stride can be larger than w * 3.
        for (int y = 0; y < h; ++y)
            std::memcpy(plane + static_cast<std::size_t>(y) * stride, img.pixels.data() + static_cast<std::size_t>(y) * w * 3,
                        static_cast<std::size_t>(w) * 3);
        options->image_orientation = orientation;
        // A lambda without captures converts to the C callback libheif expects, so the vector
        // travels through the user-data pointer. Appending keeps the result right when the data
        // comes in several pieces.
        heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* sink) {
                               auto* bytes = static_cast<std::vector<std::uint8_t>*>(sink);
                               const auto* p = static_cast<const std::uint8_t*>(data);
                               bytes->insert(bytes->end(), p, p + size);
                               return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                           }};
        // Encoding must come before writing, which serialises what the context holds. Bytes from a
        // write that failed part-way are dropped.
        if (heif_context_encode_image(ctx, image, encoder, options, nullptr).code != heif_error_Ok ||
            heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
            out.clear();
    }
    heif_encoding_options_free(options);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

inline std::vector<std::uint8_t> bmp_bytes(const Image& img) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    const std::uint32_t stride = (img.width * 3 + 3) / 4 * 4, data = stride * img.height;
    // 54 bytes are the 14-byte file header and the 40-byte info header. Zero filling covers the
    // row padding and the header fields not set below.
    std::vector<std::uint8_t> b(54 + data);
    // Copies the value in the machine's own byte order, which matches BMP on a little-endian
    // machine.
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, img.width);
    // A positive height means the rows are stored bottom-up, which the pixel loop follows.
    put32(22, img.height);
    b[26] = 1;
    b[28] = 24;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // File row 0 is the picture's last row: with height 4, y = 0 reads row 3. The bytes
            // are then written blue, green, red.
            const auto p = pixel(img, x, img.height - 1 - y);
            std::uint8_t* out = b.data() + 54 + y * stride + x * 3;
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
    return b;
}

// The JPEG with an APP1 EXIF block holding only the orientation, right after its start marker.
inline std::vector<std::uint8_t> with_exif_orientation(std::vector<std::uint8_t> jpeg, std::uint16_t orientation) {
    // "II" makes the block little-endian, so the low byte of the orientation comes first. The high
    // byte is written as 0, which is enough for the EXIF values 1 to 8.
    const std::vector<std::uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0,  // header, first IFD at 8
                                         1, 0,                         // one entry
                                         0x12, 0x01, 3, 0, 1, 0, 0, 0,  // 0x0112 SHORT x1
                                         static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                         0, 0, 0, 0};                   // no next IFD
    std::vector<std::uint8_t> app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two bytes but not the marker. The block is 10 + 26 = 36
    // bytes, so 34 is stored, high byte first as JPEG has it, whatever order the TIFF part uses.
    const std::size_t len = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(len >> 8);
    app1[3] = static_cast<std::uint8_t>(len & 0xFF);
    // Skips the two bytes of the start marker, so jpeg must hold at least those.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

}  // namespace vusk_core::similar::picture_fixture
