#include <vusk_core/scan/reader.hpp>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>

#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/dir_prefetch.hpp>
#include <vusk_core/platform/statx_ring.hpp>

namespace vusk_core::scan {
namespace {

using entry::DirListing;
using entry::RawEntry;
using platform::dir_calls;

std::uint64_t blocks_to_bytes(std::uint64_t blocks) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return blocks > max / 512 ? max : blocks * 512;
}

std::uint8_t kind_of_mode(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return entry::regular;
        case S_IFDIR: return entry::directory;
        case S_IFLNK: return entry::symlink;
        default: return entry::other;
    }
}

bool is_dot_or_dotdot(std::string_view name) { return name == "." || name == ".."; }

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The errors with which a file system says it cannot answer the bulk road at all.
bool refuses_bulk(int code) { return code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS; }

// Names stated between two looks at a cancel within one listing answer.
constexpr std::size_t STOP_STRETCH = 1024;

// Marks an entry whose statx failed until the listing is compacted.
constexpr std::uint8_t DROPPED = 0xFF;

struct Pending {
    std::uint64_t ino;
    std::uint32_t index;  // in the listing
    const char* c_name;   // inside the getdents64 buffer
    int code;             // of its statx: 0 or the errno
};
// Scratch space of the reader thread, reused from folder to folder.
thread_local std::vector<Pending> pending;
thread_local std::vector<const char*> pending_names;

void append(DirListing& listing, RawEntry e, std::string_view name);

// Removes the marked entries and their names, keeping the order of the rest.
void drop_marked(DirListing& listing) {
    DirListing kept;
    kept.errors = listing.errors;
    for (const auto& e : listing.entries)
        if (e.kind != DROPPED) append(kept, e, listing.name(e));
    listing.entries.swap(kept.entries);
    listing.name_blob.swap(kept.name_blob);
}

void append(DirListing& listing, RawEntry e, std::string_view name) {
    if (name.size() > 65535) name = name.substr(0, 65535);
    e.name_offset = static_cast<std::uint32_t>(listing.name_blob.size());
    e.name_len = static_cast<std::uint16_t>(name.size());
    listing.name_blob.append(name);
    listing.entries.push_back(e);
}

// Room for every entry of one getdents answer of `bytes`, so a folder's listing grows once per answer rather than
// by doubling from one entry: a record takes at least 24 bytes, and its name fewer bytes than the record.
void make_room(DirListing& listing, std::size_t bytes) {
    constexpr std::size_t smallest_record = 24;
    const auto grow = [](auto& v, std::size_t want) {
        if (want > v.capacity()) v.reserve(std::max(want, 2 * v.capacity()));
    };
    grow(listing.entries, listing.entries.size() + bytes / smallest_record);
    grow(listing.name_blob, listing.name_blob.size() + bytes);
}

// The entry for a statx answer, keeping the name already placed.
RawEntry entry_from_statx_at(const RawEntry& named, const struct statx& st) {
    RawEntry e = entry_from_statx(st);
    e.name_offset = named.name_offset;
    e.name_len = named.name_len;
    return e;
}

// The batch in `pending`, in that order, by the road `stats` names (platform::stat_each). Each answer lands in its
// entry by index, whichever order they come in. False: the file system refuses the bulk road.
// `first` and `count` name the stretch of `pending` to state.
bool stat_pending(int dir_fd, DirListing& listing, const platform::DirCalls& calls, bulk::Stats stats,
                  std::size_t first, std::size_t count) {
    struct Context {
        DirListing& listing;
        const platform::DirCalls& calls;
        int dir_fd;
        bool refused;
        std::size_t first;
    } context{listing, calls, dir_fd, false, first};
    pending_names.clear();
    for (std::size_t i = first; i < first + count; ++i) pending_names.push_back(pending[i].c_name);
    // The ring calls statx itself, so it stands aside when a test replaced that call.
    const bool use_ring = calls.statx == platform::system_dir_calls().statx;
    const auto ring = stats == bulk::Stats::ring ? platform::RingUse{use_ring, 0, 1}
                      : stats == bulk::Stats::paced
                          ? platform::RingUse{use_ring, platform::ring_pace_ns(), bulk::PACED_RING_MIN_BATCH}
                          : platform::RingUse{false, 0, 0};
    platform::stat_each(
        dir_fd, pending_names, platform::STATX_WANTED, ring,
        [](void* c, std::size_t i, int code, const struct statx& st) {
            auto& ctx = *static_cast<Context*>(c);
            auto& p = pending[ctx.first + i];
            p.code = code;
            if (code == 0) {
                auto& slot = ctx.listing.entries[p.index];
                slot = entry_from_statx_at(slot, st);
            }
        },
        &context,
        [](void* c, const char* name, struct statx& st) {
            auto& ctx = *static_cast<Context*>(c);
            if (ctx.refused) return EOPNOTSUPP;  // the folder goes to the plain reader: no more calls
            const auto stated = ctx.calls.statx(ctx.dir_fd, name, &st);
            if (stated) return 0;
            if (refuses_bulk(stated.error().code)) ctx.refused = true;
            return stated.error().code;
        },
        &context);
    return !context.refused;
}

// Folders deeper than one path can name (PATH_MAX bytes) are opened below an ancestor's descriptor, as the
// removal does. The thread keeps the last few such folders open: a deep chain is walked folder after folder, so
// the next one's parent is mostly among them and each open costs one call, not one per level.
constexpr std::size_t LONG_PATH = PATH_MAX;
constexpr std::size_t HELD_DEEP = 8;

struct DeepFolders {
    struct Held {
        std::string path;
        int fd = -1;
    };
    std::vector<Held> held;
    std::size_t next = 0;  // the slot replaced next
    ~DeepFolders() { (void)release(); }
    // Gives every held descriptor back; true when there was one.
    bool release() {
        for (const auto& h : held) ::close(h.fd);
        const bool any = !held.empty();
        held.clear();
        next = 0;
        return any;
    }
    // The held folder with the longest path that `path` lies below, or none.
    const Held* ancestor_of(std::string_view path) const {
        const Held* best = nullptr;
        for (const auto& h : held)
            if (path.size() > h.path.size() && path[h.path.size()] == '/' && path.starts_with(h.path) &&
                (!best || h.path.size() > best->path.size()))
                best = &h;
        return best;
    }
    void keep(std::string_view path, int fd) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return;
        if (held.size() < HELD_DEEP) {
            held.push_back({std::string(path), own});
            return;
        }
        ::close(held[next].fd);
        held[next] = {std::string(path), own};
        next = (next + 1) % HELD_DEEP;
    }
};
thread_local DeepFolders deep_folders;

// Opens the folder at `path` for listing; a path too long to name at once goes component by component from the
// nearest ancestor this thread holds, else from the longest leading part that can be named, never through a link.
platform::CallResult<int> open_folder_once(const platform::DirCalls& calls, const std::string& path) {
    if (path.size() < LONG_PATH) return calls.open_dir(path.c_str());
    std::size_t at = 0;
    int cur = -1;
    if (const auto* up = deep_folders.ancestor_of(path)) {
        cur = ::fcntl(up->fd, F_DUPFD_CLOEXEC, 0);
        at = up->path.size();
    } else {
        at = path.rfind('/', LONG_PATH - 1);
        if (at == std::string::npos || at == 0) return std::unexpected(platform::CallError{"open", ENAMETOOLONG});
        const auto top = calls.open_dir(path.substr(0, at).c_str());
        if (!top) return top;
        cur = *top;
    }
    while (cur >= 0 && at < path.size()) {
        const auto from = at + 1;
        const auto slash = path.find('/', from);
        at = slash == std::string::npos ? path.size() : slash;
        if (at == from) continue;  // "//"
        const std::string part = path.substr(from, at - from);
        int child = -1;
        do child = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        while (child < 0 && errno == EINTR);
        const int err = errno;
        ::close(cur);
        if (child < 0) return std::unexpected(platform::CallError{"openat", err});
        cur = child;
    }
    if (cur < 0) return std::unexpected(platform::CallError{"fcntl", errno});
    deep_folders.keep(path, cur);
    return cur;
}

// The same; out of descriptors, the folders this thread holds give theirs back and the open is tried once more,
// so that what only speeds up a deep walk never leaves a folder of it unread.
platform::CallResult<int> open_folder(const platform::DirCalls& calls, const std::string& path) {
    auto fd = open_folder_once(calls, path);
    if (!fd && (fd.error().code == EMFILE || fd.error().code == ENFILE) && deep_folders.release())
        fd = open_folder_once(calls, path);
    return fd;
}

}  // namespace

RawEntry entry_from_statx(const struct statx& st) {
    RawEntry e;
    const unsigned mask = st.stx_mask;
    if (mask & STATX_BLOCKS) e.alloc = blocks_to_bytes(st.stx_blocks);
    if (mask & STATX_SIZE) e.logical = st.stx_size;
    if (mask & STATX_INO) e.file_id = st.stx_ino;
    if (mask & STATX_MTIME) e.mtime = entry::clamp_seconds(st.stx_mtime.tv_sec);
    if (mask & STATX_BTIME) e.ctime = entry::clamp_seconds(st.stx_btime.tv_sec);
    if ((st.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (st.stx_attributes & STATX_ATTR_COMPRESSED))
        e.bsd_flags |= entry::UF_COMPRESSED;
    e.dev = static_cast<std::uint32_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    e.kind = (mask & STATX_TYPE) ? kind_of_mode(st.stx_mode) : std::uint8_t{entry::other};
    // Like a bulk listing elsewhere, the link count is reported for non-folders only.
    e.nlink = (mask & STATX_NLINK) && e.kind != entry::directory ? st.stx_nlink : 1;
    return e;
}

RawEntry entry_from_stat(const struct stat& st) {
    RawEntry e;
    e.alloc = st.st_blocks > 0 ? blocks_to_bytes(static_cast<std::uint64_t>(st.st_blocks)) : 0;
    e.logical = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.file_id = st.st_ino;
    e.mtime = entry::clamp_seconds(st.st_mtim.tv_sec);
    e.ctime = 0;  // stat carries no birth time
    e.dev = static_cast<std::uint32_t>(st.st_dev);
    e.nlink = static_cast<std::uint32_t>(st.st_nlink);
    e.kind = kind_of_mode(st.st_mode);
    return e;
}

namespace bulk {

bool read_dir(const std::string& path, DirListing& listing, std::span<std::byte> buffer, bool* waited, Stats stats,
              const std::atomic<bool>* stop) {
    listing.clear();
    if (waited) *waited = false;
    if (path.find('\0') != std::string::npos) {
        listing.unreadable = true;
        return true;
    }
    const auto& calls = dir_calls();
    platform::ListingTimer timer;
    if (waited) timer.start();
    const auto fd = open_folder(calls, path);
    if (!fd) {
        listing.unreadable = true;
        return true;
    }
    bool refused = false;
    bool first = true;
    for (;;) {
        if (stopped(stop)) {
            listing.stopped = true;
            break;
        }
        const auto got = calls.getdents64(*fd, buffer);
        if (waited && first) *waited = timer.waited(got ? *got : 0);
        first = false;
        if (!got) {
            if (refuses_bulk(got.error().code)) refused = true;
            else ++listing.errors;
            break;
        }
        if (*got == 0) break;
        // Names first, in the order listed; then one statx each in inode order, which on a cold cache walks the
        // inode table forwards instead of seeking back and forth. The listing keeps the listed order.
        pending.clear();
        make_room(listing, *got);
        const bool whole = platform::for_each_dirent(buffer.first(*got), [&](const platform::Dirent& d) {
            if (is_dot_or_dotdot(d.name)) return;
            pending.push_back({d.ino, static_cast<std::uint32_t>(listing.entries.size()), d.c_name, 0});
            append(listing, RawEntry{}, d.name);
        });
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.ino < b.ino; });
        // Stated in stretches when a cancel may come, so one answer's few thousand names never hold it up.
        const std::size_t stretch = stop ? STOP_STRETCH : pending.size();
        for (std::size_t from = 0; from < pending.size() && !refused && !listing.stopped; from += stretch) {
            if (from > 0 && stopped(stop)) listing.stopped = true;
            else if (!stat_pending(*fd, listing, calls, stats, from, std::min(stretch, pending.size() - from)))
                refused = true;
        }
        if (refused || listing.stopped) break;
        bool dropped = false;
        for (const auto& p : pending) {
            if (p.code == 0) continue;
            ++listing.errors;  // vanished meanwhile, no permission, ...
            listing.entries[p.index].kind = DROPPED;
            dropped = true;
        }
        if (dropped) drop_marked(listing);
        if (!whole) ++listing.errors;
    }
    calls.close(*fd);
    return !refused;
}

}  // namespace bulk

namespace posix {

void read_dir(const std::string& path, DirListing& listing, const std::atomic<bool>* stop) {
    listing.clear();
    if (path.find('\0') != std::string::npos) {
        listing.unreadable = true;
        return;
    }
    const auto& calls = dir_calls();
    const auto fd = open_folder(calls, path);
    if (!fd) {
        listing.unreadable = true;
        return;
    }
    const auto dir = calls.fdopendir(*fd);
    if (!dir) {
        calls.close(*fd);
        listing.unreadable = true;
        return;
    }
    for (std::size_t seen = 0;; ++seen) {
        if (seen % STOP_CHECK_EVERY == 0 && stopped(stop)) {
            listing.stopped = true;
            break;
        }
        const auto next = calls.readdir(*dir);
        if (!next) {
            ++listing.errors;  // the stream failed rather than ended
            break;
        }
        if (*next == nullptr) break;
        const std::string_view name((*next)->d_name);
        if (is_dot_or_dotdot(name)) continue;
        struct stat st;
        if (!calls.fstatat(*fd, (*next)->d_name, &st)) {
            ++listing.errors;
            continue;
        }
        append(listing, entry_from_stat(st), name);
    }
    calls.closedir(*dir);
}

}  // namespace posix
}  // namespace vusk_core::scan
