/*
 * Works out how much of a file's allocated space is its own by asking Linux for the extent map and
 * subtracting the extents marked shared. None means the open or the map request failed, which
 * differs from a result saying that nothing is shared.
 */
#include <vusk_core/dupes/clone.hpp>

#include <cerrno>
#include <cstring>
#include <vector>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <vusk_core/platform/file_read.hpp>

namespace vusk_core::dupes::clone {

namespace {

constexpr std::uint32_t EXTENTS_PER_CALL = 128;

// The file's whole extent map, read in batches; none when the file system has none to give.
std::optional<std::vector<Extent>> extent_map(int fd) {
    std::vector<std::uint8_t> buf(sizeof(fiemap) + EXTENTS_PER_CALL * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buf.data());
    std::vector<Extent> out;
    std::uint64_t start = 0;
    for (;;) {
        // The kernel writes its results into this same buffer, so every round, a retry after a
        // signal included, starts from zeroes.
        std::memset(buf.data(), 0, buf.size());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = EXTENTS_PER_CALL;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // An empty answer also ends the walk, as for a file with no extents.
        if (map->fm_mapped_extents == 0) return out;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            out.push_back({e.fe_length, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return out;
        }
        // The next batch begins where the last extent ends: one at 1048576 with length 4096 gives
        // 1052672.
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        start = last.fe_logical + last.fe_length;
    }
}

}  // namespace

Probe from_extents(std::span<const Extent> extents, std::uint64_t alloc) {
    std::uint64_t shared = 0;
    for (const Extent& e : extents)
        if (e.shared) shared += e.length;
    // Guards the unsigned subtraction: 16384 shared of 8192 allocated gives 0, not a wrapped
    // value.
    const std::uint64_t own = shared >= alloc ? 0 : alloc - shared;
    return {own < alloc, own};
}

namespace imp {

std::optional<Probe> probe(std::string_view path, std::uint64_t alloc) {
    auto fd = platform::open_quietly(path);
    if (!fd) return std::nullopt;
    return probe_open(fd->get(), alloc);
}

std::optional<Probe> probe_open(int fd, std::uint64_t alloc) {
    const auto extents = extent_map(fd);
    if (!extents) return std::nullopt;
    return from_extents(*extents, alloc);
}

}  // namespace imp

}  // namespace vusk_core::dupes::clone
