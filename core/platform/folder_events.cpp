/*
 * Answers whether a folder may have changed since it was last armed, using one non-blocking
 * inotify descriptor. Arming stores the folder's device and inode and watches it, and child
 * watches count against the same folder. Queued events are read only when a call drains them:
 * owners_ leads from a watch number to a folder path, and folders_ from there to the entry whose
 * dirty flag is set. That flag stays set until the folder is armed again, and arm must come before
 * arm_child, because it drops the children.
 */
#include <vusk_core/platform/folder_events.hpp>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vusk_base/fd.hpp>

namespace vusk_core::platform {

namespace {

constexpr std::uint32_t MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                               IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

enum class Seen { folder, absent, other };
Seen look(const std::string& path, struct stat& st) {
    // ENOTDIR means a file stands where a parent folder should, so nothing is at the path either.
    // Other errors, such as EACCES, prove nothing and count as other.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Seen::absent : Seen::other;
    return S_ISDIR(st.st_mode) ? Seen::folder : Seen::other;
}

}  // namespace

std::expected<FolderEvents, std::string> FolderEvents::open() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("inotify_init1: ") + std::strerror(errno));
    return FolderEvents(vusk_base::Fd(fd));
}

void FolderEvents::drop_children(Entry& entry) {
    for (int wd : entry.children) {
        ::inotify_rm_watch(fd_.get(), wd);
        // The number leaves owners_ at once, so the IN_IGNORED event that the removal queues finds
        // no owner and cannot mark the newly armed folder dirty.
        owners_.erase(wd);
    }
    entry.children.clear();
}

bool FolderEvents::arm(const std::string& folder) {
    drain();
    Entry& e = folders_[folder];
    drop_children(e);
    // Set first, so that each early return with false leaves the folder counted as changed.
    e.dirty = true;
    e.absent = false;
    struct stat before {};
    const Seen seen = look(folder, before);
    if (seen == Seen::absent) {
        e.absent = true;
        e.dirty = false;
        return true;
    }
    if (seen != Seen::folder) return false;
    // For a folder already watched, inotify returns the number it gave before.
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), MASK);
    if (wd < 0) return false;
    if (e.wd >= 0 && e.wd != wd) owners_.erase(e.wd);
    e.wd = wd;
    owners_[wd] = folder;
    // The watch and the path must name the same folder; a swap in between leaves it dirty.
    struct stat after {};
    if (look(folder, after) != Seen::folder || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
        return false;
    e.dev = after.st_dev;
    e.ino = after.st_ino;
    e.dirty = false;
    return true;
}

void FolderEvents::arm_child(const std::string& owner, const std::string& child) {
    auto it = folders_.find(owner);
    if (it == folders_.end()) return;
    const int wd = ::inotify_add_watch(fd_.get(), child.c_str(), MASK);
    if (wd < 0) {
        it->second.dirty = true;  // its changes would go unseen
        return;
    }
    if (!owners_.contains(wd)) {
        owners_[wd] = owner;
        it->second.children.push_back(wd);
    }
}

void FolderEvents::drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // EAGAIN is the normal end; any other failure means events may be lost.
            if (n < 0 && errno != EAGAIN)
                for (auto& [path, e] : folders_) e.dirty = true;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            // Moved on before the checks below, so that a skipped event does not stop the walk.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                for (auto& [path, e] : folders_) e.dirty = true;
                continue;
            }
            auto owner = owners_.find(ev->wd);
            if (owner == owners_.end()) continue;
            auto it = folders_.find(owner->second);
            if (it == folders_.end()) continue;
            it->second.dirty = true;
            if (ev->mask & IN_IGNORED) {
                if (it->second.wd == ev->wd) it->second.wd = -1;
                std::erase(it->second.children, ev->wd);
                owners_.erase(owner);
            }
        }
    }
}

bool FolderEvents::unchanged(const std::string& folder) {
    drain();
    auto it = folders_.find(folder);
    if (it == folders_.end() || it->second.dirty) return false;
    const Entry& e = it->second;
    struct stat st {};
    const Seen seen = look(folder, st);
    if (e.absent) return seen == Seen::absent;
    // Renaming a parent folder sends no event to this watch, so the path is looked up again and
    // must still lead to the same object.
    return e.wd >= 0 && seen == Seen::folder && st.st_dev == e.dev && st.st_ino == e.ino;
}

}  // namespace vusk_core::platform
