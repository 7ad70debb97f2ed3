// The watcher's four notices with their exact wording, the name list inside the update notice, and the cleaning
// of outside text (file, family and application names) before it reaches the notification server. Pure.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vusk_desktop_lib::watch {

struct Notice {
    std::string title;
    std::string body;
    std::string_view route;  // "protection", "cleanup" or "applications"
};

inline constexpr std::string_view ROUTE_PROTECTION = "protection";
inline constexpr std::string_view ROUTE_CLEANUP = "cleanup";
inline constexpr std::string_view ROUTE_APPLICATIONS = "applications";

// `name` is the one item's name; with several only `count` is shown.
[[nodiscard]] Notice login_item_notice(std::size_t count, std::string_view name);
// `path` and `family` are the first match's; the title shows the path's last component.
[[nodiscard]] Notice malware_notice(std::size_t count, std::string_view path, std::string_view family);
[[nodiscard]] Notice junk_notice(std::uint64_t bytes);
// `names` sorted; all of them go into the body's name list.
[[nodiscard]] Notice update_notice(std::span<const std::string> names);

// "A", "A and B", "A, B and C", "A, B and 3 more".
[[nodiscard]] std::string name_list(std::span<const std::string> names);

// The text without control characters (C0, DEL and C1), so outside names cannot break or fake lines.
[[nodiscard]] std::string without_controls(std::string_view text);

}  // namespace vusk_desktop_lib::watch
