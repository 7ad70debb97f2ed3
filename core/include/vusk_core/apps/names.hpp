// The name a person knows an application by, from the place apps::ProcessApps gives it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::apps {

// A desktop entry file's Name (localised as the entry list reads it); none for any other place, or an entry that
// cannot be read or is not shown.
[[nodiscard]] std::optional<std::string> entry_name(std::string_view app);

}  // namespace vusk_core::apps
