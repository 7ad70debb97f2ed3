// Removal advice for the parts an application leaves behind, from the name of the folder that holds one. Pure.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::recommend {

// Ordered: a greater tier asks for more care.
enum class SafetyTier : std::uint8_t { safe, likely_safe, review, sensitive };
constexpr auto json_words(std::type_identity<SafetyTier>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{SafetyTier::safe, "safe"}, json::Word{SafetyTier::likely_safe, "likelySafe"},
                      json::Word{SafetyTier::review, "review"}, json::Word{SafetyTier::sensitive, "sensitive"}};
}

enum class AssessmentAction : std::uint8_t { remove, review, keep };
constexpr auto json_words(std::type_identity<AssessmentAction>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{AssessmentAction::remove, "remove"}, json::Word{AssessmentAction::review, "review"},
                      json::Word{AssessmentAction::keep, "keep"}};
}

struct Assessment {
    SafetyTier tier = SafetyTier::review;
    std::uint8_t confidence = 0;
    std::string reason;
    AssessmentAction action = AssessmentAction::review;
    bool recoverable = true;
};
constexpr auto json_fields(std::type_identity<Assessment>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("tier", &Assessment::tier), json::field("confidence", &Assessment::confidence),
                      json::field("reason", &Assessment::reason), json::field("action", &Assessment::action),
                      json::field("recoverable", &Assessment::recoverable)};
}

// The advice for a leftover found in the Library folder named `location` (whole text, case-sensitive).
[[nodiscard]] Assessment assess_app_component(std::string_view location);

}  // namespace vusk_core::recommend
