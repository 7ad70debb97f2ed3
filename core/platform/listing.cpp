/*
 * Lists a folder's entries with their kinds and, on request, a stat of each, and answers questions
 * about single paths. Both listing functions open the folder and share one reader, which works on
 * a duplicate descriptor and leaves closing the original to its caller. Paths with a NUL byte are
 * refused, since the system would cut them there: /a followed by NUL and b would name /a.
 */
#include <vusk_core/platform/listing.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vusk_core/platform/dir_lister.hpp>

namespace vusk_core::platform {
namespace {

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::file;
        case DT_DIR: return EntryKind::folder;
        case DT_LNK: return EntryKind::link;
        case DT_UNKNOWN: return EntryKind::unknown;
        default: return EntryKind::other;
    }
}

// Reads the folder open at `fd` (owned) to its end; every stat is relative to it.
CallResult<std::vector<FolderEntry>> read_entries(int fd, EntryStat stat) {
    const auto& calls = dir_calls();
    // The stream takes over (and closes) a descriptor of its own, so `fd` stays usable for the stats.
    const int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0) return last_call_error("fcntl");
    const auto dir = calls.fdopendir(stream_fd);
    if (!dir) {
        // A failed fdopendir does not take the descriptor over, so it is closed here.
        calls.close(stream_fd);
        return std::unexpected(dir.error());
    }
    std::vector<FolderEntry> out;
    for (;;) {
        const auto next = calls.readdir(*dir);
        if (!next || *next == nullptr) break;
        const char* c_name = (*next)->d_name;
        const std::string_view name = c_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry{std::string(name), kind_of_type((*next)->d_type), std::nullopt};
        // Without a type from the folder, the kind has to come from a stat even when the caller
        // asked for none.
        if (stat == EntryStat::each || entry.kind == EntryKind::unknown) {
            struct stat st{};
            // An entry whose stat fails, for example because it was just removed, stays in the
            // list without one.
            if (calls.fstatat(fd, c_name, &st)) {
                if (entry.kind == EntryKind::unknown) entry.kind = kind_of_mode(st.st_mode);
                if (stat == EntryStat::each) entry.st = st;
            }
        }
        out.push_back(std::move(entry));
    }
    calls.closedir(*dir);
    return out;
}

}  // namespace

EntryKind kind_of_mode(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return EntryKind::file;
        case S_IFDIR: return EntryKind::folder;
        case S_IFLNK: return EntryKind::link;
        default: return EntryKind::other;
    }
}

CallResult<Listing> list_folder(std::string_view path, EntryStat stat) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(CallError{"open", EINVAL});
    const auto& calls = dir_calls();
    const auto fd = calls.open_dir(std::string(path).c_str());
    if (!fd) return std::unexpected(fd.error());
    // Owned from here on, so the error return below closes it; on success the caller gets the open
    // folder with the entries.
    Listing listing{vusk_base::Fd(*fd), {}};
    auto entries = read_entries(listing.dir.get(), stat);
    if (!entries) return std::unexpected(entries.error());
    listing.entries = std::move(*entries);
    return listing;
}

CallResult<std::vector<FolderEntry>> list_folder_at(int dir, EntryStat stat) {
    // A fresh open of the folder itself: its own position, and readable even when `dir` is an O_PATH handle.
    int fd;
    // A signal can interrupt the open; only that failure is tried again.
    do fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_call_error("openat");
    const vusk_base::Fd owned(fd);
    return read_entries(owned.get(), stat);
}

std::optional<struct stat> stat_of(std::string_view path, FinalLinkStat link) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(path);
    struct stat st{};
    // Only a link as the last part of the path makes a difference here; links further up are
    // followed by both calls.
    const int done = link == FinalLinkStat::follow ? ::stat(text.c_str(), &st) : ::lstat(text.c_str(), &st);
    if (done != 0) return std::nullopt;
    return st;
}

// A link to a folder counts as one; a dangling link makes the stat fail and gives false.
bool is_folder_following(std::string_view path) {
    const auto st = stat_of(path, FinalLinkStat::follow);
    return st && S_ISDIR(st->st_mode);
}

bool is_file_following(std::string_view path) {
    const auto st = stat_of(path, FinalLinkStat::follow);
    return st && S_ISREG(st->st_mode);
}

}  // namespace vusk_core::platform
