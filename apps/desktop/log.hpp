// Log records the program cannot hand to a caller: one line each, "LEVEL target: text", on standard error.
#pragma once
#include <string_view>

namespace vusk_desktop_lib::log {

void warn(std::string_view target, std::string_view text);
void error(std::string_view target, std::string_view text);

}  // namespace vusk_desktop_lib::log
