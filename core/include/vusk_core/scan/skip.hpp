// Which subfolders a scan leaves out: the fixed system paths of a whole-volume scan and the user's exclusion
// patterns (matched by vusk_base::text::glob_match). Pure functions over their arguments.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace vusk_core::scan::skip {

// Left out of a scan of "/" only, tested in this order.
// "/home" is left out: where macOS mounts its automounter there, Linux keeps the users' own folders, and a
// whole-volume scan must count them.
inline constexpr std::array<std::string_view, 11> SYSTEM_SKIPS{
    "/System/Volumes", "/Volumes",         "/dev",          "/.vol",
    "/private/var/vm", "/private/var/folders", "/.DocumentRevisions-V100", "/.Spotlight-V100",
    "/.fseventsd",     "/.TemporaryItems", "/net",
};

// True when the folder at `path` is not to be descended: under a SYSTEM_SKIPS entry (with `skip_system`), or
// matched by an exclusion (a pattern with '*' or '?' against the whole path or the folder's name; any other
// exclusion is a path prefix).
[[nodiscard]] bool should_skip(std::string_view path, bool skip_system, std::span<const std::string> exclusions);

}  // namespace vusk_core::scan::skip
