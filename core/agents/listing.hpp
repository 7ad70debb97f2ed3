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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/statx_ring.hpp>

#include "detail.hpp"

namespace vusk_core::agents::detail {

// One listed entry; `dir_fd` is the open folder, valid during the callback only. `stated` says the listing
// already asked for its metadata (`st`, null when it could not be read).
struct Entry {
    std::string_view name;
    const char* c_name;
    unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ...
    int dir_fd;
    bool stated = false;
    const struct statx* st = nullptr;
};

// The entry's own metadata, relative to its folder; none when it cannot be read.
[[nodiscard]] inline std::optional<struct statx> stat_entry(const Entry& e) {
    if (e.stated) return e.st ? std::optional(*e.st) : std::nullopt;
    struct statx st;
    if (!platform::dir_calls().statx(e.dir_fd, e.c_name, &st)) return std::nullopt;
    return st;
}

// One listing answer's entries, and with `stat` the metadata of every entry that is not a folder, asked all at
// once (many in flight through the thread's ring where the system allows).
struct Batch {
    std::vector<platform::Dirent> entries;
    std::vector<const char*> names;
    std::vector<std::size_t> slot;  // per entry: its answer, or npos
    std::vector<struct statx> answers;
    std::vector<int> codes;

    void stat(int fd) {
        const auto& calls = platform::dir_calls();
        names.clear();
        slot.assign(entries.size(), static_cast<std::size_t>(-1));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].type == DT_DIR) continue;
            slot[i] = names.size();
            names.push_back(entries[i].c_name);
        }
        answers.resize(names.size());
        codes.resize(names.size());
        // The ring calls statx itself, so it stands aside when a test replaced that call.
        const bool use_ring = calls.statx == platform::system_dir_calls().statx;
        platform::stat_names(fd, names, platform::STATX_WANTED, use_ring, answers, codes,
                             [&](const char* name, struct statx& answer) {
                                 const auto done = calls.statx(fd, name, &answer);
                                 return done ? 0 : done.error().code;
                             });
    }
};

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

struct Scratch {
    std::vector<std::byte> buffer = std::vector<std::byte>(65536);
    Batch batch;
};

// Calls `on_entry(const Entry&)` for every entry of `path` but "." and "..", in listing order. An entry whose
// type the listing leaves open is asked once (not following links); when that fails it is skipped. False when
// the folder cannot be opened; a listing that fails part-way keeps what was listed.
template <class F>
bool list(const std::string& path, bool follow, F&& on_entry, bool stat = false) {
    const auto& calls = platform::dir_calls();
    const int fd = open_folder(path, follow);
    if (fd < 0) return false;
    auto deliver = [&](std::string_view name, const char* c_name, unsigned char type, const Batch* batch = nullptr,
                       std::size_t index = 0) {
        if (name == "." || name == "..") return;
        Entry e{name, c_name, type, fd};
        if (batch && batch->slot[index] != static_cast<std::size_t>(-1)) {
            const std::size_t s = batch->slot[index];
            e.stated = true;
            if (batch->codes[s] == 0) e.st = &batch->answers[s];
        }
        if (e.type == DT_UNKNOWN) {
            const auto st = stat_entry(e);
            if (!st || !(st->stx_mask & STATX_TYPE)) return;
            e.type = type_of_mode(st->stx_mode);
        }
        on_entry(e);
    };
    // One listing runs inside another (a data folder's subfolders are measured while it is listed): each
    // depth keeps its own buffers.
    thread_local std::vector<std::unique_ptr<Scratch>> scratch;
    thread_local std::size_t depth = 0;
    if (scratch.size() <= depth) scratch.push_back(std::make_unique<Scratch>());
    Scratch& mine = *scratch[depth];
    ++depth;
    struct Leave {
        ~Leave() { --depth; }
    } leave;
    std::vector<std::byte>& buffer = mine.buffer;
    Batch& batch = mine.batch;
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
        if (!stat) {
            const bool whole = platform::for_each_dirent(std::span<const std::byte>(buffer.data(), *got),
                                                         [&](const platform::Dirent& d) { deliver(d.name, d.c_name, d.type); });
            if (!whole) break;
            continue;
        }
        batch.entries.clear();
        const bool whole = platform::for_each_dirent(std::span<const std::byte>(buffer.data(), *got),
                                                     [&](const platform::Dirent& d) {
                                                         if (d.name != "." && d.name != "..") batch.entries.push_back(d);
                                                     });
        batch.stat(fd);
        for (std::size_t i = 0; i < batch.entries.size(); ++i)
            deliver(batch.entries[i].name, batch.entries[i].c_name, batch.entries[i].type, &batch, i);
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
// With `stat`, every other entry arrives with its metadata already asked (see `Batch`).
template <class F>
void walk(const std::string& top, bool follow_top, F&& on_other, bool stat = false) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        (void)list(
            dir, first && follow_top,
            [&](const Entry& e) {
                if (e.type == DT_DIR)
                    stack.push_back(join(dir, e.name));
                else
                    on_other(dir, e);
            },
            stat);
        first = false;
    }
}

}  // namespace vusk_core::agents::detail
