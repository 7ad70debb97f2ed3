// Log records the program cannot hand to a caller: one line each, "LEVEL target: text", on standard error.
#pragma once
#include <string_view>

namespace vusk_desktop_lib::log {

void info(std::string_view target, std::string_view text);
void warn(std::string_view target, std::string_view text);
void error(std::string_view target, std::string_view text);

// Where records go instead of standard error (the desktop program's log service); nullptr: standard error.
using Sink = void (*)(std::string_view level, std::string_view target, std::string_view text);
void set_sink(Sink sink);

}  // namespace vusk_desktop_lib::log
