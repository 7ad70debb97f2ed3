// Opening files to read their content without changing how they look: read-only, close-on-exec, O_NOATIME where
// the system allows it (the owner or a privileged reader), and never through a final symbolic link.
#pragma once
#include <string_view>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform {

// Opens `path` for reading; a NUL byte in the path, a final link and any open failure give an error.
[[nodiscard]] SysResult<vusk_base::Fd> open_quietly(std::string_view path);
// The same, but every component is resolved without following links (for paths from outside, such as pictures
// named by the page).
[[nodiscard]] SysResult<vusk_base::Fd> open_quietly_no_links(std::string_view path);
// The same, but a final link is followed (for programs named by their links, such as startup items).
[[nodiscard]] SysResult<vusk_base::Fd> open_quietly_following(std::string_view path);
// Opens `name` in folder `dir` the same way.
[[nodiscard]] SysResult<vusk_base::Fd> open_quietly_at(int dir, const char* name);

}  // namespace vusk_core::platform
