// JPEG by libjpeg-turbo: decoding with DCT scaling and the orientation from the EXIF block (libexif), and encoding.
// Errors leave through setjmp: everything a call owns hangs off a heap object made before it, so nothing is
// skipped on the way out.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include "decoders.hpp"

namespace vusk_core::similar::detail {

namespace {

// mgr must stay the first member: the library hands back a pointer to it, and jump_out casts that
// pointer to the whole struct to find jump.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The library expects error_exit not to return; the jump lands at the setjmp of the decode or
// encode call still running.
[[noreturn]] void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}
// The library's error manager, leaving by `jump` and printing nothing.
jpeg_error_mgr* quiet_errors(ErrorJump& error) {
    jpeg_error_mgr* mgr = jpeg_std_error(&error.mgr);
    mgr->error_exit = jump_out;
    mgr->output_message = stay_quiet;
    return mgr;
}

// created is set once the library object exists, so leaving before that does not destroy an object
// that was not set up. The pixels live here too, and are freed when a decode stops halfway.
struct JpegState {
    jpeg_decompress_struct info{};
    ErrorJump error{};
    std::vector<std::uint8_t> row;
    Decoded out;
    bool created = false;
    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

struct Compress {
    jpeg_compress_struct info{};
    ErrorJump error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Compress() {
        if (created) jpeg_destroy_compress(&info);
        // jpeg_mem_dest allocates this with malloc, hence free; null is fine when nothing was
        // written.
        std::free(buffer);
    }
};

// CMYK as Adobe writes it (inverted) to RGB.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned k = cmyk[4 * x + 3];
        // Inverted, 255 means no ink: a colour of 200 with k = 128 gives 200 * 128 / 255 = 100.
        for (int c = 0; c < 3; ++c) rgb[3 * x + c] = static_cast<std::uint8_t>(cmyk[4 * x + c] * k / 255);
    }
}

}  // namespace

int exif_orientation(Bytes exif) {
    ExifData* data = exif_data_new_from_data(exif.data(), static_cast<unsigned>(exif.size()));
    if (!data) return 1;
    int orientation = 1;
    if (ExifEntry* e = exif_data_get_entry(data, EXIF_TAG_ORIENTATION); e && e->format == EXIF_FORMAT_SHORT)
        orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::optional<Decoded> decode_jpeg(Bytes bytes, std::uint32_t target) {
    auto state = std::make_unique<JpegState>();
    JpegState* s = state.get();
    s->info.err = quiet_errors(s->error);
    // Errors from the library calls below come back here as a nonzero return. s was set before and
    // is not changed later, so it still holds after the jump.
    if (setjmp(s->error.jump)) return std::nullopt;
    jpeg_create_decompress(&s->info);
    s->created = true;
    s->info.mem->max_memory_to_use = 512L << 20;
    jpeg_mem_src(&s->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Has to precede jpeg_read_header, which otherwise drops the marker.
    jpeg_save_markers(&s->info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK) return std::nullopt;
    if (!within_cap(s->info.image_width, s->info.image_height)) return std::nullopt;
    s->out.full_width = s->info.image_width;
    s->out.full_height = s->info.image_height;
    // APP1 also carries XMP, so the Exif prefix is checked and not the marker alone.
    for (jpeg_saved_marker_ptr m = s->info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::equal(m->data, m->data + 6, "Exif\0\0")) {
            s->out.orientation = exif_orientation({m->data, m->data_length});
            break;
        }

    // The smallest M/8 whose longer side still reaches the target (the full size when the picture is smaller).
    const std::uint32_t longer = std::max(s->info.image_width, s->info.image_height);
    // At a longer side of 4000 and a target of 320, M = 1 gives 4007 / 8 = 500, enough; at 400 and
    // 128, M = 3 is the first to do, with 150. Adding 7 rounds up, as the library does.
    unsigned scale = 8;
    for (unsigned m = 1; m < 8; ++m)
        if ((static_cast<std::uint64_t>(longer) * m + 7) / 8 >= target) {
            scale = m;
            break;
        }
    s->info.scale_num = scale;
    s->info.scale_denom = 8;
    // The library does not convert CMYK to RGB, so such files are read as CMYK row by row and
    // converted here.
    const bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
    s->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    s->info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&s->info);
    const std::uint32_t w = s->info.output_width, h = s->info.output_height;
    // The output size is known after jpeg_start_decompress, and the reduced size is what counts:
    // 500 x 375 admits 562,500 bytes. This may block, and comes before the pixels are allocated.
    admit(std::uint64_t{w} * h * 3);
    s->out.image.width = w;
    s->out.image.height = h;
    s->out.image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    s->row.resize(static_cast<std::size_t>(w) * s->info.output_components);
    while (s->info.output_scanline < h) {
        const std::uint32_t y = s->info.output_scanline;
        std::uint8_t* dest = s->out.image.pixels.data() + static_cast<std::size_t>(y) * w * 3;
        JSAMPROW rows[1] = {cmyk ? s->row.data() : dest};
        if (jpeg_read_scanlines(&s->info, rows, 1) != 1) return std::nullopt;
        if (cmyk) cmyk_row_to_rgb(s->row.data(), dest, w);
    }
    jpeg_finish_decompress(&s->info);
    return std::move(s->out);
}

}  // namespace vusk_core::similar::detail

namespace vusk_core::similar {

using detail::Compress;
using detail::quiet_errors;

std::optional<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality) {
    if (image.width == 0 || image.height == 0 || (image.channels != 3 && image.channels != 1)) return std::nullopt;
    auto state = std::make_unique<Compress>();
    Compress* s = state.get();
    s->info.err = quiet_errors(s->error);
    if (setjmp(s->error.jump)) return std::nullopt;
    jpeg_create_compress(&s->info);
    s->created = true;
    // The library grows the buffer as needed; pointer and size are final after
    // jpeg_finish_compress.
    jpeg_mem_dest(&s->info, &s->buffer, &s->size);
    s->info.image_width = image.width;
    s->info.image_height = image.height;
    s->info.input_components = static_cast<int>(image.channels);
    s->info.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, set above, and reset the quality, so jpeg_set_quality
    // follows.
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, quality, TRUE);
    jpeg_start_compress(&s->info, TRUE);
    while (s->info.next_scanline < image.height) {
        JSAMPROW row[1] = {const_cast<std::uint8_t*>(image.pixels.data()) +
                           static_cast<std::size_t>(s->info.next_scanline) * image.width * image.channels};
        jpeg_write_scanlines(&s->info, row, 1);
    }
    jpeg_finish_compress(&s->info);
    if (!s->buffer || s->size == 0) return std::nullopt;
    // A copy, since state frees the buffer on return.
    return std::vector<std::uint8_t>(s->buffer, s->buffer + s->size);
}

}  // namespace vusk_core::similar
