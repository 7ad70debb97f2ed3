// The two directory readers: bulk (names in one getdents64 buffer, then statx per entry relative to the folder's
// descriptor) and plain (readdir + fstatat). Neither follows a link; both only record what the system reports.
// Stateless: each reader thread brings its own listing and buffer.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <vusk_core/scan/entry.hpp>

namespace vusk_core::scan {

// Size of a reader thread's bulk buffer, allocated once per thread.
inline constexpr std::size_t BULK_BUFFER_SIZE = 131072;

namespace bulk {
// How a folder's entries are stated. `ring`: every batch in flight through the thread's ring. `paced`: on the
// thread's own statx loop while the entries answer at memory speed, and only a folder of 32 names or more in
// flight once its entries wait on the disk (the readers of a warm walk, where a hand-over to a kernel worker and
// back costs more than the statx itself, and the read-ahead workers: dozens of folders are then in flight at once
// and the processors are busy, so a small folder's hand-over costs more than it brings; its entries sit in one or
// two inode-table blocks anyway). `own`: always the thread's own statx loop (a walk's readers while the read-ahead
// workers run: some forty threads each waiting in its own statx keep as many reads in flight as the rings did,
// without a kernel worker's hand-over and wake-up for every name).
enum class Stats : unsigned char { ring, paced, own };
inline constexpr std::size_t PACED_RING_MIN_BATCH = 32;

// Lists `path` into `listing` (emptied first). True: the listing is final, its failures counted in `errors` or
// marked by `unreadable`. False: the file system refuses bulk listing here; read the folder with posix::read_dir.
// Reads until getdents64 answers 0: a short answer does not mean the end, not even on ext4 (a cold folder block
// can end an answer early while other readers are at work).
// `waited`, when given, tells whether the folder's first listing answer waited on the disk.
// `stop`, when given, is looked at before each getdents64 answer and every 1,024 names stated within one: once
// set, the listing ends where it stands and is marked `stopped`, so a folder of any size gives way to a cancel.
[[nodiscard]] bool read_dir(const std::string& path, entry::DirListing& listing, std::span<std::byte> buffer,
                            bool* waited = nullptr, Stats stats = Stats::ring, const std::atomic<bool>* stop = nullptr);
}  // namespace bulk

namespace posix {
// Names between two looks at the plain reader's `stop`.
inline constexpr std::size_t STOP_CHECK_EVERY = 1024;
// Lists `path` into `listing` (emptied first), one fstatat per entry; failures are counted, never returned.
// `stop`, when given, ends the listing as the bulk reader's does.
void read_dir(const std::string& path, entry::DirListing& listing, const std::atomic<bool>* stop = nullptr);
}  // namespace posix

// The raw entry for one statx answer (bulk reader: a folder reads one link) and for one stat answer (plain).
// Name fields are left for the caller.
[[nodiscard]] entry::RawEntry entry_from_statx(const struct statx& st);
[[nodiscard]] entry::RawEntry entry_from_stat(const struct stat& st);

}  // namespace vusk_core::scan
