// The two directory readers: bulk (names in one getdents64 buffer, then statx per entry relative to the folder's
// descriptor) and plain (readdir + fstatat). Neither follows a link; both only record what the system reports.
// Stateless: each reader thread brings its own listing and buffer.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <vusk_core/scan/entry.hpp>

namespace vusk_core::scan {

// Size of a reader thread's bulk buffer, allocated once per thread.
inline constexpr std::size_t BULK_BUFFER_SIZE = 131072;

namespace bulk {
// Lists `path` into `listing` (emptied first). True: the listing is final, its failures counted in `errors` or
// marked by `unreadable`. False: the file system refuses bulk listing here; read the folder with posix::read_dir.
// With `short_answer_ends` (only for file systems where short_answer_ends(type) holds) an answer that leaves room
// for another record is taken as the last, saving the call that would return 0.
[[nodiscard]] bool read_dir(const std::string& path, entry::DirListing& listing, std::span<std::byte> buffer,
                            bool short_answer_ends = false);

// True for file systems whose getdents64 fills the buffer until the folder ends (ext2/3/4, tmpfs), so a short
// answer means the end. Not true in general: FUSE, for one, answers a page at a time.
[[nodiscard]] bool short_answer_ends(std::string_view fs_type);
}  // namespace bulk

namespace posix {
// Lists `path` into `listing` (emptied first), one fstatat per entry; failures are counted, never returned.
void read_dir(const std::string& path, entry::DirListing& listing);
}  // namespace posix

// The raw entry for one statx answer (bulk reader: a folder reads one link) and for one stat answer (plain).
// Name fields are left for the caller.
[[nodiscard]] entry::RawEntry entry_from_statx(const struct statx& st);
[[nodiscard]] entry::RawEntry entry_from_stat(const struct stat& st);

}  // namespace vusk_core::scan
