// File-level tools of the duplicate search: the edge digest, the content digest (BLAKE3), the byte-for-byte
// comparison and the digest's text. Plain functions without state; each opens and closes what it reads, never
// follows a final symbolic link, and reads with O_NOATIME where the system allows it, so a search does not make
// files look recently opened. Failures are answers (none, false), never errors.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::dupes {

// The standard unkeyed BLAKE3 hash.
using Digest = std::array<std::uint8_t, 32>;

// Files below this many bytes are digested by one sequential read; from here on by positional reads of subtrees
// hashed on several threads.
inline constexpr std::uint64_t PARALLEL_FROM = 16'777'216;

// BLAKE3 of the first and last 16 KiB when `size` (the tree's logical size) is above 32 KiB, else of the whole
// file up to `size` bytes. None when the file cannot be opened or read, or, above 32 KiB, is now shorter.
[[nodiscard]] std::optional<Digest> edge_digest(std::string_view path, std::uint64_t size);

// BLAKE3 of the whole file as it is now; `size` only selects the reading method. None on any failure, also when
// a file of PARALLEL_FROM bytes or more shrinks while it is read.
[[nodiscard]] std::optional<Digest> hash_file(std::string_view path, std::uint64_t size);

// The content digest of an open descriptor, read by positional reads from offset 0; what hash_file does once the
// file is open.
[[nodiscard]] std::optional<Digest> hash_descriptor(int fd, std::uint64_t size);

// True when both files could be read to their ends and hold the same bytes.
[[nodiscard]] bool same_bytes(std::string_view first, std::string_view second);

// For each of `others`, what same_bytes(first, other) answers, with `first` read once for a few of them at a time
// rather than once for each.
[[nodiscard]] std::vector<bool> same_bytes_as(std::string_view first, std::span<const std::string_view> others);

// Files below PARALLEL_FROM read side by side from their starts in blocks (at most SIDE_BY_SIDE open): each one's
// content digest as hash_descriptor gives it, and whether it holds the bytes of the first (fds[0]) as
// same_bytes_as tells it, from one read of each. A file with a read error has no digest and is not the same.
inline constexpr std::size_t SIDE_BY_SIDE = 17;
struct ReadSideBySide {
    std::optional<Digest> digest;
    bool same_as_first = false;
};
[[nodiscard]] std::vector<ReadSideBySide> hash_side_by_side(std::span<const int> fds);

// 64 lower-case hexadecimal digits, high nibble first.
[[nodiscard]] std::string hex(const Digest& digest);

// BLAKE3 of bytes in memory (tests and small callers).
[[nodiscard]] Digest digest_of(std::string_view bytes);

}  // namespace vusk_core::dupes
