// The one administrator runner, through pkexec and the tool table: a fixed script (`pkexec /bin/sh -c SCRIPT sh
// ARG...`, values as its positional parameters, never inside its text) or our own helper program
// (`pkexec HELPER ARG...`), which makes the file moves of an administrator by descriptors. Blocks until the user
// answered the prompt and the program ended.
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

// The helper's file name, beside the program's executable.
inline constexpr std::string_view ADMIN_HELPER = "quindle-admin-helper";
// The helper's exit status when it could not write its record, so it moved nothing more.
inline constexpr int HELPER_UNRECORDED = 3;

struct AdminFailure {
    std::string code;     // ADMIN_CANCELLED, ADMIN_NOT_STARTED (no pkexec or no shell) or ADMIN_FAILED
    std::string message;  // the cause: the start error, the program's trimmed error output or its exit status
    int status = 0;       // the exit status when it ran
};

// None when the script ran as root and exited 0. `prompt` says why; the polkit agent shows its own text, so the
// caller logs it.
[[nodiscard]] std::optional<AdminFailure> as_administrator(std::string_view script, std::span<const std::string> args,
                                                           std::string_view prompt);
// The same, answering what the script wrote to its standard output when it exited 0.
[[nodiscard]] std::expected<std::string, AdminFailure> as_administrator_output(std::string_view script,
                                                                               std::span<const std::string> args,
                                                                               std::string_view prompt);

// The helper's fixed place, found from this process's own executable and never looked up in PATH: ADMIN_HELPER
// beside it (the build puts it there), else in ../libexec/quindle from its folder (where an installed program's
// helpers go). Empty when the executable cannot be read.
[[nodiscard]] std::string helper_path();
// Tests: the helper at `path` instead (empty: back to the fixed place). Safe from any thread.
void set_helper_path(std::string path);
// Runs the helper as root with `args`, `input` (when not -1) as its standard input and `output` (when not -1) as
// its standard output, which pkexec passes on; as as_administrator.
[[nodiscard]] std::optional<AdminFailure> run_helper(std::span<const std::string> args, std::string_view prompt,
                                                     int input = -1, int output = -1);

}  // namespace vusk_core::platform
