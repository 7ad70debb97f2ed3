// The snapshot blob: a version word, then one Zstandard frame of the compact JSON text.
// The decoder's own allocator is part of the library's advanced interface.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <vusk_core/snapshot.hpp>

#include "snapshot_read.hpp"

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

// Entries per piece of text encoded on its own; pieces are encoded side by side, then compressed in order.
constexpr std::size_t ENTRIES_PER_PIECE = 4096;
// Compression threads: half the machine, each taking one equal share of the text as its job, with the whole
// window before it as context (overlap 9), so the frame is as small as one thread makes it. A text below two
// minimum jobs is compressed on this thread alone.
constexpr unsigned MAX_COMPRESSION_WORKERS = 8;
constexpr std::size_t MIN_JOB_BYTES = std::size_t{4} << 20;
constexpr int FULL_WINDOW_OVERLAP = 9;

unsigned machine_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs job(0) .. job(count - 1) on up to `threads` threads, the caller's included.
void in_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) job(i);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: fewer do the work
        }
    }
    work();
    for (auto& h : helpers) h.join();
}

// The compact JSON text of `s` in pieces that joined give exactly json::encode(s): the head up to the entries'
// opening bracket, the entries in runs joined by commas, then the closing brackets.
std::vector<std::string> text_pieces(const Snapshot& s) {
    Snapshot head_only;
    head_only.root_path = s.root_path;
    head_only.scanned_at = s.scanned_at;
    head_only.total_alloc = s.total_alloc;
    head_only.total_files = s.total_files;
    head_only.total_dirs = s.total_dirs;
    std::string head = vusk_base::json::encode(head_only);
    static constexpr std::string_view TAIL = R"("entries":[]})";
    // The entries are the last key: their runs go between the brackets.
    if (!head.ends_with(TAIL)) return {vusk_base::json::encode(s)};
    head.resize(head.size() - 2);

    const std::size_t count = (s.entries.size() + ENTRIES_PER_PIECE - 1) / ENTRIES_PER_PIECE;
    std::vector<std::string> pieces(count + 2);
    pieces.front() = std::move(head);
    pieces.back() = "]}";
    in_parallel(count, machine_threads(), [&](std::size_t i) {
        const auto run = std::span(s.entries).subspan(i * ENTRIES_PER_PIECE,
                                                     std::min(ENTRIES_PER_PIECE, s.entries.size() - i * ENTRIES_PER_PIECE));
        std::string text = vusk_base::json::encode(run);  // "[...]": the brackets become the joining commas
        if (i == 0) text.erase(0, 1);
        else text.front() = ',';
        text.pop_back();
        pieces[i + 1] = std::move(text);
    });
    return pieces;
}

// A text at least this long is read while it decompresses.
constexpr std::size_t GROWING_MIN_BYTES = std::size_t{2} << 20;
// The finished text: the writer's own shape in one pass, anything else through the strict reader, which words
// every refusal. `owner` holds the text, which the quick reading's paths point into.
Result<Snapshot> read_text(std::string_view text, std::shared_ptr<const void> owner) {
    if (auto plain = detail::read_plain(text, detail::reading_workers())) {
        plain->store.hold(std::move(owner));
        return std::move(*plain);
    }
    auto decoded = vusk_base::json::decode_text<Snapshot>(text);
    if (!decoded) return std::unexpected(Error::snapshot("could not read snapshot: " + decoded.error()));
    return std::move(*decoded);
}

// A frame that records its size, read piece by piece as it decompresses, the text never held whole (a large text's
// fresh pages cost more than decoding it). None when anything is not as a good blob of the writer gives it (a
// decoder error, a size that lies, an unfinished frame, bytes after it, another layout, no thread): the caller then
// decompresses again the usual way, which words every refusal.
std::optional<Snapshot> read_while_decompressing(ZSTD_DCtx* ctx, std::span<const std::uint8_t> frame,
                                                 std::size_t size) {
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    bool ended = false;
    const detail::TextSource source = [&](char* out, std::size_t room) -> std::optional<std::size_t> {
        std::size_t wrote = 0;
        while (wrote < room && !ended) {
            ZSTD_outBuffer o{out + wrote, room - wrote, 0};
            const std::size_t used = in.pos;
            const std::size_t last = ZSTD_decompressStream(ctx, &o, &in);
            if (ZSTD_isError(last)) return std::nullopt;
            wrote += o.pos;
            if (last == 0) ended = true;  // the frame is whole, its checksum read when it has one
            else if (o.pos == 0 && in.pos == used) return std::nullopt;  // the input ended inside the frame
        }
        if (ended && in.pos != in.size) return std::nullopt;
        return wrote;
    };
    return detail::read_plain_streamed(size, source, detail::reading_workers());
}

// The decoder's blocks: its window (about 4 MiB for a large frame) on huge pages, where the first touches of small
// ones would cost more than the decoding done in them; smaller blocks from the heap. Each block records where it
// came from just before itself.
constexpr std::size_t MAPPED_BLOCK_BYTES = std::size_t{1} << 20;
constexpr std::size_t BLOCK_HEADER = 64;
void* decoder_alloc(void*, std::size_t size) {
    detail::PageBuffer* mapped = nullptr;
    char* base = nullptr;
    if (size + BLOCK_HEADER >= MAPPED_BLOCK_BYTES) {
        mapped = new (std::nothrow) detail::PageBuffer(size + BLOCK_HEADER);
        if (mapped == nullptr || mapped->data() == nullptr) {
            delete mapped;
            return nullptr;
        }
        base = mapped->data();
    } else {
        base = static_cast<char*>(std::malloc(size + BLOCK_HEADER));
        if (base == nullptr) return nullptr;
    }
    std::memcpy(base, &mapped, sizeof mapped);
    return base + BLOCK_HEADER;
}
void decoder_free(void*, void* block) {
    if (block == nullptr) return;
    char* const base = static_cast<char*>(block) - BLOCK_HEADER;
    detail::PageBuffer* mapped = nullptr;
    std::memcpy(&mapped, base, sizeof mapped);
    if (mapped != nullptr) delete mapped;
    else std::free(base);
}

}  // namespace

Result<std::vector<std::uint8_t>> Snapshot::to_blob() const {
    // The writer cannot fail on these records: every text is already valid UTF-8 from Tree::path_of.
    const std::vector<std::string> pieces = text_pieces(*this);
    std::size_t text_size = 0;
    for (const auto& p : pieces) text_size += p.size();

    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx) return std::unexpected(compress_error("out of memory"));
    if (const auto rc = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
        ZSTD_isError(rc))
        return std::unexpected(compress_error(ZSTD_getErrorName(rc)));
    if (const auto rc = ZSTD_CCtx_setPledgedSrcSize(ctx.get(), text_size); ZSTD_isError(rc))
        return std::unexpected(compress_error(ZSTD_getErrorName(rc)));
    // A library built without threads refuses the workers and compresses on this thread: the same frame format.
    const unsigned workers = std::clamp(machine_threads() / 2, 1u, MAX_COMPRESSION_WORKERS);
    if (workers > 1 && text_size >= 2 * MIN_JOB_BYTES &&
        !ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workers)))) {
        const std::size_t job = std::max(MIN_JOB_BYTES, (text_size + workers - 1) / workers);
        (void)ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_jobSize, static_cast<int>(std::min<std::size_t>(job, 1u << 30)));
        (void)ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_overlapLog, FULL_WINDOW_OVERLAP);
    }

    std::vector<std::uint8_t> out;
    out.resize(2 + text_size / 8 + 4);
    out[0] = static_cast<std::uint8_t>(FORMAT_VERSION & 0xFF);
    out[1] = static_cast<std::uint8_t>(FORMAT_VERSION >> 8);
    std::size_t written = 2;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        ZSTD_inBuffer in{pieces[i].data(), pieces[i].size(), 0};
        for (;;) {
            ZSTD_outBuffer o{out.data() + written, out.size() - written, 0};
            const std::size_t left = ZSTD_compressStream2(ctx.get(), &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return std::unexpected(compress_error(ZSTD_getErrorName(left)));
            written += o.pos;
            if (last ? left == 0 : in.pos == in.size) break;
            if (written == out.size()) out.resize(out.size() + std::max(left, out.size() / 2));
        }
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

    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx_advanced({decoder_alloc, decoder_free, nullptr}));
    if (!ctx) return std::unexpected(decompress_error("out of memory"));
    const auto known = ZSTD_getFrameContentSize(blob.data() + 2, blob.size() - 2);
    if (known != ZSTD_CONTENTSIZE_UNKNOWN && known != ZSTD_CONTENTSIZE_ERROR && known <= max_json_bytes &&
        known >= GROWING_MIN_BYTES) {
        if (auto read = read_while_decompressing(ctx.get(), blob.subspan(2), static_cast<std::size_t>(known)))
            return std::move(*read);
        (void)ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
    }
    std::string text;
    // A recorded size is only a hint (it may lie); reserve it only when it is within the cap.
    if (known != ZSTD_CONTENTSIZE_UNKNOWN && known != ZSTD_CONTENTSIZE_ERROR && known <= max_json_bytes)
        text.reserve(static_cast<std::size_t>(known));
    // Decompressed straight into the text's spare room, which grows by half (never past one byte over the cap).
    const std::size_t step = ZSTD_DStreamOutSize();
    ZSTD_inBuffer in{blob.data() + 2, blob.size() - 2, 0};
    std::size_t last = 0;
    for (;;) {
        if (text.capacity() - text.size() < step / 4) {
            const std::size_t grown = text.size() + std::max(step, text.size() / 2);
            text.reserve(std::min(grown, max_json_bytes + 1));
        }
        const std::size_t before = text.size();
        std::size_t room = 0;
        std::size_t wrote = 0;
        text.resize_and_overwrite(text.capacity(), [&](char* data, std::size_t size) {
            room = size - before;
            ZSTD_outBuffer o{data + before, room, 0};
            last = ZSTD_decompressStream(ctx.get(), &o, &in);
            wrote = ZSTD_isError(last) ? 0 : o.pos;
            return before + wrote;
        });
        if (ZSTD_isError(last)) return std::unexpected(decompress_error(ZSTD_getErrorName(last)));
        if (text.size() > max_json_bytes) return std::unexpected(decompress_error("too large"));
        // A full output buffer may mean the decoder still holds data although the input is used up, unless the
        // frame just ended (a further call would wait for another frame).
        if (in.pos == in.size && (last == 0 || wrote < room)) break;
    }
    if (last != 0) return std::unexpected(decompress_error("incomplete frame"));

    auto owned = std::make_shared<const std::string>(std::move(text));
    return read_text(*owned, owned);
}

Result<std::pair<Snapshot, Snapshot>> Snapshot::from_blobs(std::span<const std::uint8_t> first,
                                                          std::span<const std::uint8_t> second) {
    std::optional<Result<Snapshot>> later;
    std::optional<std::thread> worker;
    try {
        worker.emplace([&] { later.emplace(from_blob(second)); });
    } catch (const std::system_error&) {
        // no thread to spare: the second is read after the first
    }
    auto earlier = from_blob(first);
    if (worker) worker->join();
    if (!later) later.emplace(from_blob(second));
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    if (!*later) return std::unexpected(std::move(later->error()));
    return std::pair{std::move(*earlier), std::move(**later)};
}

}  // namespace vusk_core::snapshot
