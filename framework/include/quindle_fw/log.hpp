// The framework's own diagnostics (a task that threw, a failed socket call). Goes to standard error unless the
// app installs a sink; never carries secrets.
#pragma once
#include <functional>
#include <string_view>

namespace quindle_fw {

using LogSink = std::function<void(std::string_view line)>;

void set_log_sink(LogSink sink);  // empty: standard error
void log_error(std::string_view line);

}  // namespace quindle_fw
