// How file sizes under a node are spread: 28 bins on a 1-2-5 scale from 1,000 bytes to 10^12 with the bytes of
// each category, and the estimated median file and median byte. One pass over the subtree with an explicit stack.
#pragma once
#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::query {

inline constexpr std::size_t SIZE_BIN_COUNT = 28;

struct SizeBin {
    std::uint64_t lo = 0;  // included
    std::uint64_t hi = 0;  // excluded (the last bin also takes every larger file)
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::array<std::uint64_t, tree::category_count> by_category{};
};

constexpr auto json_fields(std::type_identity<SizeBin>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("lo", &SizeBin::lo), json::field("hi", &SizeBin::hi),
                      json::field("files", &SizeBin::files), json::field("bytes", &SizeBin::bytes),
                      json::field("byCategory", &SizeBin::by_category)};
}

struct SizeHistogram {
    std::vector<SizeBin> bins;  // always 28, ascending
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t median_file = 0;
    std::uint64_t median_byte = 0;  // half the bytes lie in files below it
};

constexpr auto json_fields(std::type_identity<SizeHistogram>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bins", &SizeHistogram::bins), json::field("files", &SizeHistogram::files),
                      json::field("bytes", &SizeHistogram::bytes),
                      json::field("medianFile", &SizeHistogram::median_file),
                      json::field("medianByte", &SizeHistogram::median_byte)};
}

// Counts every file below `root` (kind File only, zero-byte files included, further hard links left out).
// UnknownNode when `root` is not below the node count.
[[nodiscard]] Result<SizeHistogram> size_histogram(const tree::Tree& tree, std::uint32_t root);

}  // namespace vusk_core::query
