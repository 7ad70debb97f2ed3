// The snapshot blob reader. The first byte picks how the rest is used: as a whole blob (version word, then a
// Zstandard frame), or as the JSON text inside a well-formed blob, so the one-pass reader and the strict reader
// behind it both see hostile text. A blob read back writes the same blob, and the strict reader accepts every
// text the one-pass reader takes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zstd.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/snapshot.hpp>

#include "fuzz_support.hpp"

namespace snapshot = vusk_core::snapshot;

namespace {

std::vector<std::uint8_t> blob_of(std::string_view text) {
    std::vector<std::uint8_t> blob(2 + ZSTD_compressBound(text.size()));
    blob[0] = 1;
    blob[1] = 0;
    const auto n = ZSTD_compress(blob.data() + 2, blob.size() - 2, text.data(), text.size(), 1);
    FUZZ_CHECK(!ZSTD_isError(n));
    blob.resize(2 + n);
    return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 2);
    std::vector<std::uint8_t> blob;
    if (way == 0)
        blob.assign(data + (size ? 1 : 0), data + size);
    else
        blob = blob_of(text);
    // A small cap, so a lying frame is refused quickly here as a large one is in the program.
    auto read = snapshot::Snapshot::from_blob(blob, 1u << 20);
    if (!read) {
        FUZZ_CHECK(!read.error().display().empty());
        return 0;
    }
    if (way == 1) FUZZ_CHECK(vusk_base::json::decode_text<snapshot::Snapshot>(text).has_value());
    auto written = read->to_blob();
    FUZZ_CHECK(written.has_value());
    auto again = snapshot::Snapshot::from_blob(*written);
    FUZZ_CHECK(again.has_value() && *again == *read);
    return 0;
}
