// Small helpers shared by the agents' sources: joining path pieces and saturating sums.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vusk_core::agents::detail {

// An empty base leaves the piece relative, as the agents' lookups expect of an empty home.
[[nodiscard]] inline std::string join(std::string_view base, std::string_view piece) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
    return out;
}

[[nodiscard]] inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

}  // namespace vusk_core::agents::detail
