// The one lookup of a program by name, as a launcher finds it on a search path (PATH, or systemd's fixed one):
// the first folder holding an executable regular file of that name. Reads the file system only.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::platform {

// The session's search path: PATH of this process's environment, else the login default.
[[nodiscard]] std::string session_path();
// The search path systemd gives the units it starts.
inline constexpr std::string_view SYSTEMD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";

// Whether `path` is a regular file (links followed) this process may run.
[[nodiscard]] bool is_executable(const std::string& path);
// The path a program name runs: an absolute one when it is executable; a bare name joined with the first
// absolute folder of `folders` (":"-separated; relative and empty entries are passed over) that holds it. A
// relative path with a "/" is no name to look up: none, as is an empty one.
[[nodiscard]] std::optional<std::string> find_program(std::string_view program, std::string_view folders);

}  // namespace vusk_core::platform
