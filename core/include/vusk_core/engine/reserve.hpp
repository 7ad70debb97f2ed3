// Room kept on the data disk for the records of a purge. Everything the engine deletes is recorded first, and on
// a disk that is completely full no record can be written, so emptying Recovery would free nothing. A file of
// allocated blocks in the data folder is given back to the disk when a purge's record does not fit, so that
// record (and with it the purge) can go on; it is made again once the purge has made room.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vusk_core::engine {

inline constexpr std::string_view RESERVE_FILE = ".reserve";
// The store's record of one batch of purged items, with SQLite's write-ahead log growing for it, takes 24-48 KiB
// for everyday paths and some 160 KiB for paths of 2,300 bytes (about 300 KiB at the longest). 4 MiB carries the
// records of some hundred batches, a purge of a few thousand items, even when the copies it deletes lie on another
// disk and free nothing on this one.
inline constexpr std::uint64_t RESERVE_BYTES = 4u << 20;

class Reserve {
public:
    // The reserve of `bytes` in the folder `data_folder` (an absolute path).
    explicit Reserve(std::string data_folder, std::uint64_t bytes = RESERVE_BYTES)
        : folder_(std::move(data_folder)), bytes_(bytes) {}

    // Makes the file, or tops it up to its size, only where the disk keeps at least as much free again beside it;
    // anything else under the name (a link, a folder, another user's file) is left alone. True when the whole
    // reserve is there afterwards. Never fails anything: without a reserve a full disk only stops purges.
    bool make() const;
    // Gives the room back to the disk: the file goes. True when there was one to give.
    bool release() const;
    // The bytes the reserve holds on the disk now; 0 without one.
    [[nodiscard]] std::uint64_t held() const;

private:
    std::string folder_;
    std::uint64_t bytes_;
};

}  // namespace vusk_core::engine
