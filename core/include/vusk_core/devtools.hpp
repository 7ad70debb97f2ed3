// What the program knows about developer tools' data at a path: a safety and one fixed sentence.
#pragma once
#include <optional>
#include <string_view>
#include <utility>

#include <vusk_core/knowledge.hpp>

namespace vusk_core::devtools {

// None for a path no developer-tool place holds, or that cannot be normalized.
[[nodiscard]] std::optional<std::pair<knowledge::Safety, std::string_view>> rule_for(std::string_view path,
                                                                                     std::string_view home);

}  // namespace vusk_core::devtools
