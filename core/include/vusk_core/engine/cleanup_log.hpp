// One tab-separated line per handled item in cleanup.log, appended and never read back. Failures drop the line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vusk_core::engine {

// The user's Logs folder on Linux: $XDG_STATE_HOME (else ~/.local/state)/com.quenmarrow.quindle/logs; empty
// when neither that variable nor HOME is set.
[[nodiscard]] std::string logs_folder();
// "<seconds>\t<outcome>\t<bytes>\t<path>\n" appended to <folder>/cleanup.log (folder created when missing).
void log_line(std::string_view folder, std::string_view path, std::uint64_t bytes, std::string_view outcome);

}  // namespace vusk_core::engine
