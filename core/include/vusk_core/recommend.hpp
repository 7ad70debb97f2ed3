// Removal advice: the four-step safety scale and the advice record every leftover and easy-win row carries, and
// the advice for an application's component by the Library folder that holds it. Pure functions, no I/O.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::recommend {

// Ordered: a greater value asks for more care.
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
    std::uint8_t confidence = 60;
    std::string_view reason;  // always one of the fixed sentences
    AssessmentAction action = AssessmentAction::review;
    bool recoverable = true;
    friend bool operator==(const Assessment&, const Assessment&) = default;
};
constexpr auto json_fields(std::type_identity<Assessment>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("tier", &Assessment::tier), json::field("confidence", &Assessment::confidence),
                      json::field("reason", &Assessment::reason), json::field("action", &Assessment::action),
                      json::field("recoverable", &Assessment::recoverable)};
}

// Advice for a leftover by the name of the Library folder that holds it ("Caches", "Preferences", ...), compared
// whole and case-sensitively; an unknown name gets the uncertain review advice.
[[nodiscard]] Assessment assess_app_component(std::string_view location);

}  // namespace vusk_core::recommend
