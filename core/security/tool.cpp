/*
 * Runs an external tool and returns its output as valid UTF-8 text, or nullopt when the run itself
 * failed.
 */
#include <vusk_core/security/tool.hpp>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::security {

namespace platform = vusk_core::platform;

std::optional<std::string> tool(std::string_view name, std::span<const std::string> args) {
    auto ran = platform::run_tool(name, args);
    if (!ran) return std::nullopt;
    // The exit status is not looked at here; standard output comes first, then standard error.
    return vusk_base::text::lossy_utf8(ran->out) + vusk_base::text::lossy_utf8(ran->err);
}

std::optional<std::string> tool_within(std::string_view name, std::span<const std::string> args,
                                       std::chrono::milliseconds limit) {
    platform::ToolLimits limits;
    limits.time_limit = limit;
    auto ran = platform::run_tool(name, args, limits, platform::Output::capture, platform::Output::discard);
    // Output cut off by the time limit is dropped, not returned in part.
    if (!ran || ran->timed_out) return std::nullopt;
    return vusk_base::text::lossy_utf8(ran->out);
}

}  // namespace vusk_core::security
