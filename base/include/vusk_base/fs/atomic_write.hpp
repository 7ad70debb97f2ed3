// Replacing a small file whole: the new content goes to a temporary file beside the target, which is then
// renamed over it, so a reader sees the old or the new content, never a mix.
#pragma once
#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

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

// Reads a whole (small) file.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(std::string_view path);
// Reads a state file that outside hands may have replaced: only a regular file (never a FIFO or a device, so the
// open cannot block), never through a final link, of at most `max_bytes` (EFBIG beyond, ENOTSUP for a file
// that is not regular).
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(std::string_view path,
                                                                            std::size_t max_bytes);

}  // namespace vusk_base::fs
