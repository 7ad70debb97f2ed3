/*
 * Appends one tab-separated line per item to cleanup.log: Unix time, outcome, bytes, path. Logging
 * is best effort: if the folder, the file or the write fails, the caller is not told and the
 * cleanup goes on.
 */
#include <vusk_core/engine/cleanup_log.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <vusk_base/clock.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine {

// An unknown logs folder becomes an empty string, which log_line takes as a sign to write nothing.
std::string logs_folder() { return platform::places::logs_folder().value_or(""); }

void log_line(std::string_view folder, std::string_view path, std::uint64_t bytes, std::string_view outcome) {
    if (folder.empty()) return;
    auto dir = platform::make_dirs(folder, 0777);
    if (!dir) return;
    const auto fd = platform::open_at(dir->get(), "cleanup.log", O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!fd) return;
    std::string line = std::to_string(vusk_base::clock::unix_seconds());
    line += '\t';
    line += outcome;
    line += '\t';
    line += std::to_string(bytes);
    line += '\t';
    line += path;
    line += '\n';
    (void)!::write(fd->get(), line.data(), line.size());  // one call, so concurrent runs never split a line
}

}  // namespace vusk_core::engine
