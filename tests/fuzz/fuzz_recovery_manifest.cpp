// A Recovery folder's manifest: any text is a transaction or none, and one that reads writes both of its forms
// (compact and the manifest's) back to the same transaction.
#include <cstddef>
#include <cstdint>

#include <vusk_core/engine/transaction.hpp>

#include "fuzz_support.hpp"

namespace engine = vusk_core::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tx = engine::read_transaction(quindle_fuzz::text_of(data, size));
    if (!tx) return 0;
    const auto compact = engine::read_transaction(tx->to_json());
    FUZZ_CHECK(compact && *compact == *tx);
    const auto manifest = engine::read_transaction(tx->to_manifest_json());
    FUZZ_CHECK(manifest && *manifest == *tx);
    return 0;
}
