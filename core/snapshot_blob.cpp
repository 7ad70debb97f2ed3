// The snapshot blob: a version word, then one Zstandard frame of the compact JSON text.
#include <zstd.h>

#include <memory>

#include <vusk_core/snapshot.hpp>

namespace vusk_core::snapshot {

namespace {

constexpr std::uint16_t FORMAT_VERSION = 1;
constexpr int COMPRESSION_LEVEL = 9;

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Error compress_error(std::string_view cause) {
    return Error::snapshot("could not compress snapshot: " + std::string(cause));
}
Error decompress_error(std::string_view cause) {
    return Error::snapshot("could not decompress snapshot: " + std::string(cause));
}

}  // namespace

Result<std::vector<std::uint8_t>> Snapshot::to_blob() const {
    // The writer cannot fail on these records: every text is already valid UTF-8 from Tree::path_of.
    const std::string text = vusk_base::json::encode(*this);

    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx) return std::unexpected(compress_error("out of memory"));
    if (const auto rc = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
        ZSTD_isError(rc))
        return std::unexpected(compress_error(ZSTD_getErrorName(rc)));

    std::vector<std::uint8_t> out;
    out.resize(2 + text.size() / 8 + 4);
    out[0] = static_cast<std::uint8_t>(FORMAT_VERSION & 0xFF);
    out[1] = static_cast<std::uint8_t>(FORMAT_VERSION >> 8);
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    std::size_t written = 2;
    for (;;) {
        ZSTD_outBuffer o{out.data() + written, out.size() - written, 0};
        const std::size_t left = ZSTD_compressStream2(ctx.get(), &o, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) return std::unexpected(compress_error(ZSTD_getErrorName(left)));
        written += o.pos;
        if (left == 0) break;
        out.resize(out.size() + std::max(left, out.size() / 2));
    }
    out.resize(written);
    return out;
}

Result<Snapshot> Snapshot::from_blob(std::span<const std::uint8_t> blob) { return from_blob(blob, MAX_JSON_BYTES); }

Result<Snapshot> Snapshot::from_blob(std::span<const std::uint8_t> blob, std::size_t max_json_bytes) {
    if (blob.size() < 2) return std::unexpected(Error::snapshot("snapshot blob is empty"));
    const std::uint16_t version = static_cast<std::uint16_t>(blob[0] | (blob[1] << 8));
    if (version != FORMAT_VERSION)
        return std::unexpected(Error::snapshot("snapshot format " + std::to_string(version) + ", expected " +
                                               std::to_string(FORMAT_VERSION)));

    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return std::unexpected(decompress_error("out of memory"));
    std::string text;
    const auto known = ZSTD_getFrameContentSize(blob.data() + 2, blob.size() - 2);
    // A recorded size is only a hint (it may lie); reserve it only when it is within the cap.
    if (known != ZSTD_CONTENTSIZE_UNKNOWN && known != ZSTD_CONTENTSIZE_ERROR && known <= max_json_bytes)
        text.reserve(static_cast<std::size_t>(known));
    std::vector<char> chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{blob.data() + 2, blob.size() - 2, 0};
    std::size_t last = 0;
    for (;;) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        last = ZSTD_decompressStream(ctx.get(), &o, &in);
        if (ZSTD_isError(last)) return std::unexpected(decompress_error(ZSTD_getErrorName(last)));
        if (text.size() + o.pos > max_json_bytes) return std::unexpected(decompress_error("too large"));
        text.append(chunk.data(), o.pos);
        // A full output buffer may mean the decoder still holds data although the input is used up.
        if (in.pos == in.size && o.pos < o.size) break;
    }
    if (last != 0) return std::unexpected(decompress_error("incomplete frame"));

    auto decoded = vusk_base::json::decode_text<Snapshot>(text);
    if (!decoded) return std::unexpected(Error::snapshot("could not read snapshot: " + decoded.error()));
    return std::move(*decoded);
}

}  // namespace vusk_core::snapshot
