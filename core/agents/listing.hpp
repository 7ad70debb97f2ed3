// Listing one folder for the agents' walks through the directory lister of core/platform: names in bulk
// (getdents64, with readdir where a file system refuses it), each entry's type as the listing reports it, and
// metadata read relative to the open folder without following links.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/dir_lister.hpp>

#include "detail.hpp"

namespace vusk_core::agents::detail {

// One listed entry; `dir_fd` is the open folder, valid during the callback only.
struct Entry {
    std::string_view name;
    const char* c_name;
    unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ...
    int dir_fd;
};

// The entry's own metadata, relative to its folder; none when it cannot be read.
[[nodiscard]] inline std::optional<struct statx> stat_entry(const Entry& e) {
    struct statx st;
    if (!platform::dir_calls().statx(e.dir_fd, e.c_name, &st)) return std::nullopt;
    return st;
}

[[nodiscard]] inline unsigned char type_of_mode(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return DT_DIR;
        case S_IFREG: return DT_REG;
        case S_IFLNK: return DT_LNK;
        default: return DT_UNKNOWN;
    }
}

// Opens a folder; `follow` lets `path` itself be a link (a data folder may be one; nothing below it may).
[[nodiscard]] inline int open_folder(const std::string& path, bool follow) {
    if (path.find('\0') != std::string::npos) return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    for (;;) {
        const int fd = ::open(path.empty() ? "." : path.c_str(), flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Calls `on_entry(const Entry&)` for every entry of `path` but "." and "..", in listing order. An entry whose
// type the listing leaves open is asked once (not following links); when that fails it is skipped. False when
// the folder cannot be opened; a listing that fails part-way keeps what was listed.
template <class F>
bool list(const std::string& path, bool follow, F&& on_entry) {
    const auto& calls = platform::dir_calls();
    const int fd = open_folder(path, follow);
    if (fd < 0) return false;
    auto deliver = [&](std::string_view name, const char* c_name, unsigned char type) {
        if (name == "." || name == "..") return;
        Entry e{name, c_name, type, fd};
        if (e.type == DT_UNKNOWN) {
            const auto st = stat_entry(e);
            if (!st || !(st->stx_mask & STATX_TYPE)) return;
            e.type = type_of_mode(st->stx_mode);
        }
        on_entry(e);
    };
    thread_local std::vector<std::byte> buffer(65536);
    bool listed_any = false;
    for (;;) {
        const auto got = calls.getdents64(fd, buffer);
        if (!got) {
            const int code = got.error().code;
            const bool refused = code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS;
            if (!refused || listed_any) break;
            // The plain road; it takes over (and closes) the descriptor.
            const int again = ::dup(fd);
            if (again < 0) break;
            const auto dir = calls.fdopendir(again);
            if (!dir) {
                calls.close(again);
                break;
            }
            for (;;) {
                const auto next = calls.readdir(*dir);
                if (!next || *next == nullptr) break;
                deliver((*next)->d_name, (*next)->d_name, (*next)->d_type);
            }
            calls.closedir(*dir);
            break;
        }
        if (*got == 0) break;
        listed_any = true;
        const bool whole = platform::for_each_dirent(std::span<const std::byte>(buffer.data(), *got),
                                                     [&](const platform::Dirent& d) { deliver(d.name, d.c_name, d.type); });
        if (!whole) break;
    }
    calls.close(fd);
    return true;
}

}  // namespace vusk_core::agents::detail

namespace vusk_core::agents::detail {

// Depth first with an explicit stack of folder paths, from `top` (which may itself be a link when
// `follow_top`): folders are pushed, never entered through a link; `on_other(dir, entry)` gets every other
// entry. A folder that cannot be listed is skipped.
template <class F>
void walk(const std::string& top, bool follow_top, F&& on_other) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        (void)list(dir, first && follow_top, [&](const Entry& e) {
            if (e.type == DT_DIR)
                stack.push_back(join(dir, e.name));
            else
                on_other(dir, e);
        });
        first = false;
    }
}

}  // namespace vusk_core::agents::detail
