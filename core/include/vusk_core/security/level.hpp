// How serious a finding is, shared by signatures, startup items, browser extensions and the checkup rows.
#pragma once
#include <array>
#include <cstdint>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::security {

enum class Level : std::uint8_t { good, info, review, risk, unknown };
constexpr auto json_words(std::type_identity<Level>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{Level::good, "good"}, json::Word{Level::info, "info"},
                      json::Word{Level::review, "review"}, json::Word{Level::risk, "risk"},
                      json::Word{Level::unknown, "unknown"}};
}

// Worst first: risk, review, unknown, info, good. Lists that carry a level sort by this rank.
[[nodiscard]] constexpr int rank_of(Level level) {
    switch (level) {
        case Level::risk: return 0;
        case Level::review: return 1;
        case Level::unknown: return 2;
        case Level::info: return 3;
        case Level::good: return 4;
    }
    return 5;
}

}  // namespace vusk_core::security
