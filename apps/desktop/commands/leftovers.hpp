// The least of the /Library leftovers that the cleanup engine needs before the applications feature is built:
// which paths are system leftovers, the administrator runner, and their undo. Administrator scripts are fixed
// texts; every path travels as an argument (pkexec /bin/sh -c SCRIPT sh ARG...), never inside the script.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine.hpp>

namespace vusk_desktop_lib::commands::leftovers {

inline constexpr std::string_view NOT_GIVEN = "The administrator password was not given, so nothing was moved.";
inline constexpr std::string_view NOTHING_WAITING = "Nothing is waiting in Recovery for this clean.";
inline constexpr std::string_view DID_NOT_GO_BACK = "It did not go back.";
inline constexpr std::string_view UNDO_PROMPT = "Quindle wants to put an app's leftovers back in /Library.";

// Inside one of the six shared /Library folders (something after the folder's slash), and no ".." piece.
[[nodiscard]] bool is_system_leftover(std::string_view path);

// Runs `script` as root through pkexec with `args` as its positional parameters ($1, $2, ...). None on success,
// else the sentence for the user: a dismissed prompt (pkexec's 126) is the user's cancel. `prompt` says why; the
// polkit agent shows its own text, so it is only logged.
[[nodiscard]] std::optional<std::string> as_administrator(std::string_view script, std::span<const std::string> args,
                                                          std::string_view prompt);

// Puts the held leftovers back with one administrator prompt; outcomes, status and bytesHeld change in place and
// the manifests are settled. Does not save.
[[nodiscard]] vusk_core::engine::RestoreResult undo(vusk_core::engine::Transaction& tx,
                                                    const vusk_core::engine::Recovery& recovery);

}  // namespace vusk_desktop_lib::commands::leftovers
