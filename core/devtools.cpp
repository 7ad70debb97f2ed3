#include <vusk_core/devtools.hpp>

namespace vusk_core::devtools {

// The developer-tool table belongs to the junk finder; until it lands no place is known, so classification
// goes on to the application knowledge, as it does for any path no rule names.
std::optional<std::pair<knowledge::Safety, std::string_view>> rule_for(std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace vusk_core::devtools
