// The light form of a stored record, for a screen that shows only the first items of each: those items, with the
// count of all of them and, per outcome met, how many items and bytes, so totals over every item stay exact.
#pragma once
#include <cstdint>
#include <string>

#include <vusk_core/engine/transaction.hpp>

namespace vusk_core::engine {

// The record's JSON with at most `items_shown` items, then "itemCount" and "outcomes" ({word: {items, bytes}} of
// `bytesDone`, in the outcomes' order, only those met) inside the same object.
[[nodiscard]] std::string light_json(Transaction tx, std::uint32_t items_shown);

}  // namespace vusk_core::engine
