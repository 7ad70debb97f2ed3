// Fixture roots for the platform readers: a place ("proc", "sys", "etc", "system", ...) can be moved below a
// folder, so readers of /proc, /sys and system folders run on fixture trees in tests. Unset places read the
// real ones. Safe from any thread.
#pragma once
#include <string>
#include <string_view>

namespace vusk_core::platform {

// `path` (absolute) below the root set for `place`, else `path` itself.
[[nodiscard]] std::string rooted(std::string_view place, std::string_view path);
// Moves `place` below `root`; an empty root puts it back. Tests and the test host only.
void set_root(std::string_view place, std::string root);

}  // namespace vusk_core::platform
