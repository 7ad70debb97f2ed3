// Replacing a small file whole: the new content goes to a temporary file beside the target, which is then
// renamed over it, so a reader sees the old or the new content, never a mix.
#pragma once
#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

#include <vusk_base/fd.hpp>

namespace vusk_base::fs {

enum class Durability {
    rename_only,  // state files: a crash may lose the newest write but never leaves a torn file
    flushed,      // manifests: fsync of the temporary file before the rename and of the folder after it
};

// Writes `content` to `temp` (created 0600 unless `mode` says otherwise, truncated if present), then renames it
// over `target`. On failure the temporary file is removed and `target` is left as it was.
[[nodiscard]] std::expected<void, std::error_code> write_atomic(std::string_view target, std::string_view temp,
                                                                std::string_view content,
                                                                Durability durability = Durability::rename_only,
                                                                unsigned mode = 0600);

// Whether a final link in the path is refused (files outside hands may swap) or followed (files of the system's
// own, such as its certificate bundle, where a link is the distribution's).
enum class FinalLink { refuse, follow };

// The one way a file is opened to be read: only a regular file (never a FIFO or a device, and the open cannot
// block), never through a final link unless asked. ENOTSUP for a file that is not regular.
[[nodiscard]] std::expected<Fd, std::error_code> open_regular(std::string_view path,
                                                              FinalLink link = FinalLink::refuse);

// Reads a whole file opened as open_regular does, of at most `max_bytes` (EFBIG beyond, also for a file that grows
// past it while read or that reports no size, as /proc's do).
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(std::string_view path,
                                                                            std::size_t max_bytes,
                                                                            FinalLink link = FinalLink::refuse);

// The same for a file already open for reading (from its current offset), `size_hint` its size as last examined.
[[nodiscard]] std::expected<std::string, std::error_code> read_open(int fd, std::size_t size_hint, std::size_t max_bytes);

// The cap of read_file, for files of our own or of formats with no tighter bound.
inline constexpr std::size_t READ_FILE_MAX_BYTES = std::size_t{64} << 20;
// read_regular_file with that cap.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(std::string_view path);

}  // namespace vusk_base::fs
