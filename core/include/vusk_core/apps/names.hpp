// The name a person knows an application by, from the place apps::ProcessApps gives it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::apps {

// A desktop entry file's Name (localised as the entry list reads it); for a folder or file that stands for an app
// (a hand-made app's folder, an AppImage, an /opt folder), the Name of the entry that runs a program inside it.
// None when no shown entry names it. Reads the current user's entries.
[[nodiscard]] std::optional<std::string> entry_name(std::string_view app);

}  // namespace vusk_core::apps
