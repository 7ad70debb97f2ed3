// Camera RAW by LibRaw: the sensor data decoded at half size (one pixel per colour block), never the preview.
#include <utility>

#include <libraw/libraw.h>

#include "decoders.hpp"

namespace vusk_core::similar::detail {

std::optional<Decoded> decode_raw(Bytes bytes) {
    libraw_data_t* raw = libraw_init(0);
    if (!raw) return std::nullopt;
    std::optional<Decoded> out;
    raw->params.half_size = 1;
    raw->params.use_camera_wb = 1;
    raw->params.output_bps = 8;
    if (libraw_open_buffer(raw, const_cast<std::uint8_t*>(bytes.data()), bytes.size()) == LIBRAW_SUCCESS &&
        // The sensor data at 16 bits, then the half-size picture and its copy.
        admitted_within_cap(raw->sizes.raw_width, raw->sizes.raw_height, 2 + 1) && libraw_unpack(raw) == LIBRAW_SUCCESS &&
        libraw_dcraw_process(raw) == LIBRAW_SUCCESS) {
        int error = 0;
        // The memory image comes already turned by the file's orientation.
        libraw_processed_image_t* img = libraw_dcraw_make_mem_image(raw, &error);
        if (img && img->type == LIBRAW_IMAGE_BITMAP && img->bits == 8 && (img->colors == 3 || img->colors == 1)) {
            Decoded d;
            d.image.width = img->width;
            d.image.height = img->height;
            d.image.pixels.resize(static_cast<std::size_t>(img->width) * img->height * 3);
            for (std::size_t i = 0; i < static_cast<std::size_t>(img->width) * img->height; ++i)
                for (int c = 0; c < 3; ++c)
                    d.image.pixels[3 * i + c] = img->data[img->colors == 3 ? 3 * i + c : i];
            // The full picture's size, upright like the image (flip bit 4 swaps the sides).
            d.full_width = raw->sizes.width;
            d.full_height = raw->sizes.height;
            if (raw->sizes.flip & 4) std::swap(d.full_width, d.full_height);
            out = std::move(d);
        }
        if (img) libraw_dcraw_clear_mem(img);
    }
    libraw_close(raw);
    return out;
}

}  // namespace vusk_core::similar::detail
