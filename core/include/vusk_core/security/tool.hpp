// The two forms in which the security checks run a system tool, over the one tool runner: the plain form hands
// back standard output then standard error, the timed form standard output only. Neither looks at the exit
// status; none means the tool could not be run (or, timed, did not end in time). Both block the caller.
#pragma once
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vusk_core::security {

// Runs `tool` (a name of the tool table) to its end: stdout immediately followed by stderr, each as lossy UTF-8.
[[nodiscard]] std::optional<std::string> tool(std::string_view name, std::span<const std::string> args);
// Runs `tool` for at most `limit`, stderr discarded: its stdout as lossy UTF-8, or none when it could not start
// or was still running at the limit (it is then killed and reaped).
[[nodiscard]] std::optional<std::string> tool_within(std::string_view name, std::span<const std::string> args,
                                                     std::chrono::milliseconds limit);

}  // namespace vusk_core::security
