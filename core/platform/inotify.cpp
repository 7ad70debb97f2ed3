/*
 * Watches a whole folder tree with inotify, which itself covers only one folder per watch. Opening
 * adds a watch for the root and the folders below it, and paths_ maps watch numbers to folder
 * paths so that an event's bare name can be made a full path. Waiting polls the descriptor, reads
 * the queue until it is empty and returns the items in a batch; errors travel in the same list.
 * While reading, new folders gain watches and folders moved away lose theirs, so paths_ must
 * change in the order of the events.
 */
#include <vusk_core/platform/inotify.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/dir_lister.hpp>

namespace vusk_core::platform::inotify {

namespace {

// Links are never followed and only folders are watched, so a link inside the root cannot lead outside it.
constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
// A read fails with EINVAL when the next event does not fit; one with a 255-byte name needs 272
// bytes.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    // A root of / must not give paths that start with two slashes.
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::string add_failure(const std::string& folder, int err) {
    // The plain text for ENOSPC speaks of disk space, which would mislead here.
    if (err == ENOSPC)
        return "the system's limit of watched folders (fs.inotify.max_user_watches) was reached at " + folder;
    return folder + ": " + std::strerror(err);
}

// The next character decides: /a/sub/x lies within /a/sub, but /a/subway does not.
bool lies_within(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The subfolders and regular files of one folder, listed without following links; false when it cannot be read.
bool list_folder(const std::string& folder, std::vector<std::string>& folders, std::vector<std::string>& files) {
    // Both lists are appended to, not cleared: add_tree passes its stack, which may still hold
    // folders to visit.
    const auto& calls = dir_calls();
    auto fd = calls.open_dir(folder.c_str());
    if (!fd) return false;
    std::vector<std::byte> buffer(32 * 1024);
    bool ok = true;
    for (;;) {
        auto got = calls.getdents64(*fd, buffer);
        if (!got) {
            ok = false;
            break;
        }
        if (*got == 0) break;
        (void)for_each_dirent(std::span<const std::byte>(buffer.data(), *got), [&](const Dirent& d) {
            if (d.name == "." || d.name == "..") return;
            std::uint8_t type = d.type;
            // Some file systems give no type, so it is asked for here; what is neither folder nor
            // regular file ends up in neither list.
            if (type == DT_UNKNOWN) {
                struct statx sx {};
                if (!calls.statx(*fd, d.c_name, &sx)) return;
                type = S_ISDIR(sx.stx_mode) ? DT_DIR : S_ISREG(sx.stx_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) folders.push_back(join(folder, d.name));
            if (type == DT_REG) files.push_back(join(folder, d.name));
        });
    }
    calls.close(*fd);
    return ok;
}

}  // namespace

std::expected<Watcher, std::string> Watcher::open(std::string root) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("file events are unavailable: ") + std::strerror(errno));
    Watcher w{vusk_base::Fd(fd)};
    // Added here first because add_tree passes over a folder that is missing, while a missing root
    // must be an error.
    const int root_wd = inotify_add_watch(fd, root.c_str(), MASK);
    if (root_wd < 0) return std::unexpected(add_failure(root, errno));
    w.root_wd_ = root_wd;
    w.paths_.emplace(root_wd, root);
    if (auto failed = w.add_tree(root, nullptr); !failed.empty()) return std::unexpected(std::move(failed));
    w.buffer_.resize(BUFFER_BYTES);
    return w;
}

std::string Watcher::add_tree(const std::string& folder, std::vector<Item>* found) {
    std::vector<std::string> stack{folder};
    std::vector<std::string> files;
    while (!stack.empty()) {
        const std::string at = std::move(stack.back());
        stack.pop_back();
        // The watch comes before the listing: a subfolder made earlier is found by the listing,
        // and one made later sends an event. One caught by both gets the same watch number twice.
        const int wd = inotify_add_watch(fd_.get(), at.c_str(), MASK);
        if (wd < 0) {
            // Gone (or replaced by a non-folder) since it was listed: nothing to watch there.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return add_failure(at, errno);
        }
        paths_[wd] = at;
        files.clear();
        (void)list_folder(at, stack, files);
        // Files made in a new folder before its watch existed would go unseen otherwise.
        if (found)
            for (auto& f : files) found->push_back(Item{std::move(f), Kind::created, {}});
    }
    return {};
}

Batch Watcher::wait(std::chrono::milliseconds timeout) {
    Batch batch;
    pollfd p{fd_.get(), POLLIN, 0};
    // poll takes a negative timeout as no limit, so it is raised to zero.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
    if (ready < 0 && errno != EINTR) {
        batch.items.push_back(Item{{}, Kind::modified, std::string("waiting for file events failed: ") +
                                                           std::strerror(errno)});
    } else if (ready > 0) {
        read_events(batch);
    }
    return batch;
}

void Watcher::read_events(Batch& batch) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            batch.items.push_back(Item{{}, Kind::modified, std::string("reading file events failed: ") +
                                                               std::strerror(errno)});
            return;
        }
        if (n == 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buffer_.data() + at, sizeof ev);
            const char* name_at = buffer_.data() + at + sizeof ev;
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            if (at > n) break;
            if (ev.mask & IN_Q_OVERFLOW) {
                batch.items.push_back(Item{{}, Kind::modified, "file events were lost: the event queue overflowed"});
                continue;
            }
            // The kernel has dropped this watch. Its number is forgotten, and for the root this
            // ends the watching.
            if (ev.mask & IN_IGNORED) {
                paths_.erase(ev.wd);
                if (ev.wd == root_wd_) batch.closed = true;
                continue;
            }
            const auto folder = paths_.find(ev.wd);
            if (folder == paths_.end()) continue;
            // The name is padded with NUL bytes that ev.len counts; an event about the folder
            // itself has no name.
            const std::string_view name(name_at, ev.len ? ::strnlen(name_at, ev.len) : 0);
            std::string path = name.empty() ? folder->second : join(folder->second, name);

            // A name moved away matches neither branch and stays modified; if it lands in a
            // watched folder, IN_MOVED_TO reports it there as created.
            Kind kind = Kind::modified;
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) kind = Kind::created;
            else if (ev.mask & IN_DELETE) kind = Kind::removed;

            if ((ev.mask & IN_ISDIR) && (ev.mask & IN_MOVED_FROM)) {
                // The folder's watches would go on reporting under its old path: drop them (a move within the
                // root adds them again where it lands).
                for (auto it = paths_.begin(); it != paths_.end();) {
                    if (it->first != root_wd_ && lies_within(it->second, path)) {
                        inotify_rm_watch(fd_.get(), it->first);
                        it = paths_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // add_tree runs before path is moved into its item, and its finds wait here so that
            // the new folder precedes its files in the batch. A folder moved in reports no files
            // of its own.
            std::vector<Item> found;
            if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
                if (auto failed = add_tree(path, (ev.mask & IN_CREATE) ? &found : nullptr); !failed.empty())
                    batch.items.push_back(Item{{}, Kind::modified, "a new folder is not watched: " + failed});
            }
            batch.items.push_back(Item{std::move(path), kind, {}});
            for (auto& f : found) batch.items.push_back(std::move(f));
        }
    }
}

}  // namespace vusk_core::platform::inotify
