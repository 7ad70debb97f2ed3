// The one administrator runner: `pkexec /bin/sh -c SCRIPT sh ARG...` through the tool table. Paths and other
// values travel as the script's positional parameters ($1, $2, ...), never inside its text. Blocks until the
// user answered the prompt and the script ended.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vusk_core::platform {

// The code of a dismissed prompt (pkexec's 126), as the macOS prompt's "-128".
inline constexpr std::string_view ADMIN_CANCELLED = "-128";
inline constexpr std::string_view ADMIN_NOT_STARTED = "start";
inline constexpr std::string_view ADMIN_FAILED = "failed";

struct AdminFailure {
    std::string code;     // ADMIN_CANCELLED, ADMIN_NOT_STARTED (no pkexec or no shell) or ADMIN_FAILED
    std::string message;  // the cause: the start error, the script's trimmed error output or its exit status
};

// None when the script ran as root and exited 0. `prompt` says why; the polkit agent shows its own text, so the
// caller logs it.
[[nodiscard]] std::optional<AdminFailure> as_administrator(std::string_view script, std::span<const std::string> args,
                                                           std::string_view prompt);
// The same, answering what the script wrote to its standard output when it exited 0.
[[nodiscard]] std::expected<std::string, AdminFailure> as_administrator_output(std::string_view script,
                                                                               std::span<const std::string> args,
                                                                               std::string_view prompt);

}  // namespace vusk_core::platform
