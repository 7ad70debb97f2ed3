/*
 * Tells whether a scan passes over a path, trying the system prefixes first when asked to and then
 * the exclusions in order until one matches.
 */
#include <vusk_core/scan/skip.hpp>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>

namespace vusk_core::scan::skip {

bool should_skip(std::string_view path, bool skip_system, std::span<const std::string> exclusions) {
    if (skip_system)
        for (const auto system : SYSTEM_SKIPS)
            if (vusk_base::path::is_under(path, system)) return true;
    // Without a slash the whole path is the name; with a trailing slash the name is empty.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& exclusion : exclusions) {
        if (exclusion.find_first_of("*?") != std::string::npos) {
            if (vusk_base::text::glob_match(exclusion, path) || vusk_base::text::glob_match(exclusion, name)) return true;
        } else if (vusk_base::path::is_under(path, exclusion)) {
            return true;
        }
    }
    return false;
}

}  // namespace vusk_core::scan::skip
