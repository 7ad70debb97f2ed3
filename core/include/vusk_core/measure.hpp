// The one measuring walk: a path's allocated bytes and file count, many paths walked together on the shared walk
// pool. The quick scan, the developer tools, the drives and the system-status side measure through it. Reads the
// disk, never writes; blocking.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/identity.hpp>

namespace vusk_core::measuring {

// Allocated bytes and file count of a path: a regular file itself, else everything below it on its own file
// system, walked on the shared walk pool of min(2 x processors, 16) workers. None when the path cannot be examined, is a symbolic link
// (also one on the way) or is the root of another mount. A cancelled walk returns what it counted so far.
[[nodiscard]] std::optional<platform::Sizes> measure(std::string_view path, const std::atomic<bool>& cancel);
// The walkers `measure` lists one tree with: min(2 x processors, 16); 8 when the count is unknown.
[[nodiscard]] unsigned walk_workers();

// `measure` of every path in input order, the folders walked together on the walk pool; an entry is none when
// the flag was set before its path was looked at.
[[nodiscard]] std::vector<std::optional<platform::Sizes>> measure_all(const std::vector<std::string>& paths,
                                                                     const std::atomic<bool>& cancel);

// A path's sizes, and the object it named as the walk looked at it: what platform::identity_of gives, from the
// walk's own look, so a listing costs no second one. The identity is there whenever the path could be examined,
// a link or a mount root too, which are not measured.
struct Measured {
    std::optional<platform::Sizes> sizes;
    std::optional<platform::Identity> identity;
    // The identity as a finding's record keeps it (platform::identity_token).
    [[nodiscard]] std::optional<std::string> token() const;
};
// `measure_all` with each path's identity.
[[nodiscard]] std::vector<Measured> measure_identified(const std::vector<std::string>& paths,
                                                       const std::atomic<bool>& cancel);
// The bytes of each path in input order, all walked together on the walk pool. An entry is none when `measure`
// gave nothing or when the flag was set before its path was looked at; a cancelled walk keeps what it counted.
[[nodiscard]] std::vector<std::optional<std::uint64_t>> measure_many(const std::vector<std::string>& paths,
                                                                     const std::atomic<bool>& cancel);

}  // namespace vusk_core::measuring
