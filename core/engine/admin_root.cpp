// Root's side of the administrator's removal. The record a user's process handed over is trusted for the
// transaction's id and the items it asks for, nothing more: every place is computed here from root's own view of
// the disk, undo and purge work from root's own manifest beside the held items, and every action is relative to
// a folder root opened without following a link and found to be its own alone. The program's engine asks for one
// item at a time (its record first, at its own cadence); root's manifest names every planned move before the
// first one and is written again when the requests end, which a stop of the program also does, so what it leaves
// is a record the start-up repair reads; each transaction folder stays locked while this works on it.
#include <vusk_core/engine/admin.hpp>

#include "admin_root.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <charconv>
#include <map>
#include <vector>

#include <vusk_base/path.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/undo.hpp>
#include <vusk_core/platform/admin.hpp>

namespace vusk_core::engine::admin {
// Root's folders and manifest, shared with root's side of the package manager's moves (admin_root.hpp).
namespace detail {

using vusk_base::Fd;
using vusk_base::path::parent_of;

std::string_view last_of(std::string_view p) {
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

RootAnswer failed(std::string why, int status) { return {status, std::move(why)}; }

// A folder of root's (the effective user's) that nobody else may write.
bool alone(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The folders of a place root computed itself.
HeldPlace split(const std::string& held_at) {
    HeldPlace place;
    place.name = std::string(last_of(held_at));
    place.item_folder = std::string(parent_of(held_at));
    place.tx_folder = std::string(parent_of(place.item_folder));
    place.base = std::string(parent_of(place.tx_folder));
    return place;
}

// The volume's shared Recovery folder above root's place: root's own, so nobody else may rename root's folder in
// it (its sticky mode only keeps users from each other's).
bool shared_is_roots(const HeldPlace& place) {
    const auto st = platform::lstat_path(parent_of(place.base));
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid();
}


// A path root may act on: valid text, below the six folders.
bool acceptable(std::string_view path) { return !is_unreadable_path(path) && names_system_leftover(path); }

// The manifest in the transaction folder `dir`: a temporary file renamed over it, readable by the user's repair.
bool write_manifest(int dir, const std::string& bytes, bool flush) {
    const std::string tmp(MANIFEST_TMP);
    (void)::unlinkat(dir, tmp.c_str(), 0);
    auto fd = platform::open_at(dir, tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd) return false;
    bool ok = ::fchmod(fd->get(), 0644) == 0 && platform::write_all(fd->get(), bytes).has_value();
    if (ok && flush) ok = ::fsync(fd->get()) == 0;
    if (ok) ok = platform::rename_at(dir, tmp, dir, std::string(MANIFEST)).has_value();
    if (!ok) {
        (void)::unlinkat(dir, tmp.c_str(), 0);
        return false;
    }
    if (flush) (void)::fsync(dir);
    return true;
}

// Root's manifest in an open transaction folder: a regular file of root's alone, bounded.
std::optional<std::string> read_manifest(int dir) {
    auto fd = platform::open_at(dir, std::string(MANIFEST), O_RDONLY | O_NONBLOCK);
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > MANIFEST_MAX_BYTES)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t done = 0; done < out.size();) {
        const auto n = ::pread(fd->get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Where root's requests come from and its answers go: the program's socket, one index a line, or without one
// every item in order.
class Channel {
public:
    Channel(int fd, std::size_t items) : fd_(fd), items_(items) {}
    void ready() { send(std::string(READY) + "\n"); }
    // The next item asked for; none at the end of the requests (the program's, or its end).
    std::optional<std::size_t> next() {
        if (fd_ < 0) return all_ < items_ ? std::optional(all_++) : std::nullopt;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                const std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                std::size_t index = 0;
                const auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), index);
                if (line.empty() || err != std::errc{} || end != line.data() + line.size()) return std::nullopt;
                return index;
            }
            char chunk[512];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void answer(const RootStep& step) { send(vusk_base::json::encode(step) + "\n"); }

private:
    // An answer nobody reads any more (the program is gone) is dropped: the work ends at the next request.
    void send(const std::string& line) {
        if (fd_ < 0) return;
        for (std::size_t done = 0; done < line.size();) {
            const auto n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_;
    std::size_t items_, all_ = 0;
    std::string buffer_;
};

RootStep failed_step(std::size_t index, const std::string& why, const std::error_code& e = {}) {
    return {index, RootDone::failed, 0, {}, e.value(), why};
}

bool no_room(const std::error_code& e) { return e == std::errc::no_space_on_device || e.value() == EDQUOT; }


bool Job::record(bool flush) {
    const std::string bytes = manifest_text(tx, owner, uid);
    for (const auto& [path, fd] : folders)
        if (!write_manifest(fd.get(), bytes, flush)) return false;
    return true;
}

std::optional<std::string> lock(Job& job, const std::string& path, Fd tx) {
    if (!alone(tx.get())) return path + ": it is not root's alone";
    if (::flock(tx.get(), LOCK_EX) != 0) return path + ": it could not be locked";
    job.folders.emplace(path, std::move(tx));
    return std::nullopt;
}

// Makes root's transaction folder of `place`; `full` tells that it could not be made for want of room.
std::optional<std::string> make_folder(Job& job, const HeldPlace& place, bool* full) {
    if (job.folders.contains(place.tx_folder)) return std::nullopt;
    auto made = make_place(Recovery::for_system(), place, false);
    if (!made) {
        *full = no_room(made.error());
        return place.tx_folder + ": " + made.error().message();
    }
    // The user's start-up repair reads root's records here; only root writes.
    auto base = platform::open_path(place.base, O_RDONLY | O_DIRECTORY);
    if (!base || !alone(base->get()) || !shared_is_roots(place) || ::fchmod(base->get(), 0755) != 0 ||
        ::fchmod(made->get(), 0755) != 0)
        return place.base + ": it is not root's alone";
    const int fd = made->get();
    if (auto failure = lock(job, place.tx_folder, std::move(*made))) return failure;
    // A transaction root already holds (another's id named again) is never written over.
    if (platform::stat_at(fd, std::string(MANIFEST))) {
        job.folders.erase(place.tx_folder);
        return place.tx_folder + ": root already holds this transaction";
    }
    return std::nullopt;
}

// The item folder of a held place, root's alone.
platform::SysResult<Fd> item_folder(Job& job, const HeldPlace& place, bool make) {
    const int tx = job.folder(place);
    const std::string index = place.index();
    bool made = false;
    if (make) {
        const auto mk = platform::make_dir_at(tx, index, 0755);
        if (!mk && mk.error() != std::errc::file_exists) return std::unexpected(mk.error());
        made = mk.has_value();
    }
    auto dir = platform::open_at(tx, index, O_RDONLY | O_DIRECTORY);
    if (!dir) return dir;
    if (made) (void)::fchmod(dir->get(), 0755);
    if (!alone(dir->get())) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return dir;
}

// Folders whose items are all gone: the manifest and the emptied folders go.
void settle(Job& job) {
    std::map<std::string, bool> holding;
    for (std::size_t i = 0; i < job.tx.items.size(); ++i)
        if (job.places[i] && job.tx.items[i].outcome == Outcome::held) holding[job.places[i]->tx_folder] = true;
    for (const auto& [path, fd] : job.folders) {
        if (holding[path]) continue;
        (void)::unlinkat(fd.get(), std::string(MANIFEST).c_str(), 0);
        if (auto parent = platform::open_parent(path)) (void)platform::remove_empty_dir_at(parent->dir.get(), parent->name);
    }
}

// Moves the item `index` into its place; its answer.
RootStep hold_one(Job& job, std::size_t index) {
    auto& items = job.tx.items;
    if (index >= items.size() || !job.places[index] || items[index].outcome != Outcome::pending)
        return failed_step(index, "it is not one of the record's moves");
    auto& item = items[index];
    const auto& place = *job.places[index];
    auto from = platform::open_parent(item.path);
    if (!from) return failed_step(index, item.path + ": " + from.error().message(), from.error());
    const auto st = platform::stat_at(from->dir.get(), from->name);
    if (!st) return failed_step(index, item.path + ": " + st.error().message(), st.error());
    // A folder with a mount inside stays whole: moving it would carry the mount into root's place.
    if (S_ISDIR(st->st_mode))
        if (const auto mounted = platform::has_mount_inside_at(from->dir.get(), from->name); mounted && *mounted)
            return {index, RootDone::mounted, 0, {}, 0, item.path + ": something is mounted inside it"};
    auto into = item_folder(job, place, true);
    if (!into) return failed_step(index, place.item_folder + ": " + into.error().message(), into.error());
    const std::uint64_t bytes = platform::measure_at(from->dir.get(), from->name);
    if (const auto moved = platform::rename_noreplace_at(from->dir.get(), from->name, into->get(), place.name); !moved) {
        (void)platform::remove_empty_dir_at(job.folder(place), place.index());
        return failed_step(index, item.path + ": " + moved.error().message(), moved.error());
    }
    item.outcome = Outcome::held;
    item.bytes_done = bytes;
    job.tx.bytes_held += bytes;
    return {index, RootDone::done, bytes, {}, 0, {}};
}

RootAnswer hold(Transaction tx, std::string owner, std::uint32_t caller, int channel) {
    Job job{std::move(tx), std::move(owner), caller, {}, {}, 0};
    auto& items = job.tx.items;
    job.places.resize(items.size());
    // Every item to be moved is checked before anything moves; one that is not ours refuses the whole record.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.disposition != Disposition::hold || item.outcome != Outcome::pending || !item.held_at) continue;
        if (!acceptable(item.path))
            return failed(item.path + ": it is not an app leftover in the system's Library folders, so nothing was moved");
        const auto mine = held_place_for(item.path, job.tx.id, i);
        if (!mine || *mine != *item.held_at)
            return failed(*item.held_at + ": it is not root's place for " + item.path + ", so nothing was moved");
        job.places[i] = split(*mine);
    }
    for (const auto& place : job.places) {
        if (!place) continue;
        bool full = false;
        if (auto failure = make_folder(job, *place, &full))
            return failed(*failure, full ? platform::HELPER_UNRECORDED : ROOT_FAILED);
    }
    // The whole plan is on disk before anything moves.
    if (!job.record(true)) return failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
    Channel requests(channel, items.size());
    requests.ready();
    std::optional<std::string> problem;
    while (const auto index = requests.next()) {
        // Without the program's requests every planned move is made, in order.
        if (channel < 0 && !job.places[*index]) continue;
        const auto step = hold_one(job, *index);
        if (step.done != RootDone::done && !problem) problem = step.why;
        requests.answer(step);
    }
    if (!job.record(true)) return failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
    return problem ? failed(*problem) : RootAnswer{};
}

// Opens root's transaction folder for `tx_id` at root's place on the volume of the item at `path` and reads the
// manifest there. None when there is nothing of root's there; an error when there is and it may not be used.
std::expected<std::optional<Found>, std::string> find_manifest(const std::string& place_text, std::string_view tx_id) {
    const auto place = split(place_text);
    auto base = platform::open_path(place.base, O_RDONLY | O_DIRECTORY);
    if (!base) {
        if (platform::is_absent(base.error())) return std::nullopt;
        return std::unexpected(place.base + ": " + base.error().message());
    }
    if (!alone(base->get()) || !shared_is_roots(place)) return std::unexpected(place.base + ": it is not root's alone");
    auto tx = platform::open_at(base->get(), std::string(last_of(place.tx_folder)), O_RDONLY | O_DIRECTORY);
    if (!tx) {
        if (platform::is_absent(tx.error())) return std::nullopt;
        return std::unexpected(place.tx_folder + ": " + tx.error().message());
    }
    if (!alone(tx->get())) return std::unexpected(place.tx_folder + ": it is not root's alone");
    const auto bytes = read_manifest(tx->get());
    if (!bytes) return std::unexpected(place.tx_folder + ": root's record there could not be read");
    auto record = read_transaction(*bytes);
    if (!record || record->id != tx_id) return std::unexpected(place.tx_folder + ": root's record there is another's");
    return Found{place.tx_folder, std::move(*tx), std::move(*record), owner_mark(*bytes), uid_mark(*bytes)};
}

// Whether `caller` may undo or purge what root holds for a manifest: the uid it was held for, or for an older
// manifest without one the owner of the data folder its mark names.
bool belongs_to(const Found& found, std::uint32_t caller) {
    if (caller == 0) return true;
    if (found.uid) return *found.uid == caller;
    if (!found.owner || found.owner->empty() || found.owner->front() != '/') return false;
    const auto st = platform::lstat_path(*found.owner);
    return st && S_ISDIR(st->st_mode) && st->st_uid == caller;
}

// Puts back or deletes the held copy of item `index` that root's record names; its answer.
RootStep unhold_one(Job& job, std::size_t index, bool put_back) {
    auto& items = job.tx.items;
    if (index >= items.size() || !job.places[index]) return {index, RootDone::absent, 0, {}, 0, {}};
    auto& item = items[index];
    const auto& place = *job.places[index];
    // Absent only when nothing is there: a link in the way (swapped in by someone) keeps the copy as it is.
    auto from = item_folder(job, place, false);
    if (!from) {
        if (from.error() == std::errc::no_such_file_or_directory) return {index, RootDone::absent, 0, {}, 0, {}};
        return failed_step(index, place.item_folder + ": " + from.error().message(), from.error());
    }
    if (const auto there = platform::stat_at(from->get(), place.name); !there) {
        if (there.error() == std::errc::no_such_file_or_directory) return {index, RootDone::absent, 0, {}, 0, {}};
        return failed_step(index, *item.held_at + ": " + there.error().message(), there.error());
    }
    RootStep step{index, RootDone::done, 0, {}, 0, {}};
    if (put_back) {
        // The item's own name, else the first free name beside it, as the user's own undo chooses.
        const auto slash = item.path.rfind('/');
        auto to = platform::make_dirs(item.path.substr(0, slash), 0755);
        if (!to) return failed_step(index, item.path + ": " + to.error().message(), to.error());
        auto name = free_name(to->get(), item.path.substr(slash + 1));
        if (!name) return failed_step(index, item.path + ": " + name.error().message(), name.error());
        if (const auto moved = platform::rename_noreplace_at(from->get(), place.name, to->get(), *name); !moved)
            return failed_step(index, item.path + ": " + moved.error().message(), moved.error());
        step.name = std::move(*name);
    } else {
        auto done = platform::remove_tree_at(from->get(), place.name);
        if (!done && !platform::is_absent(done.error()))
            return failed_step(index, item.path + ": " + done.error().message(), done.error());
        if (const auto left = platform::stat_at(from->get(), place.name); left || !platform::is_absent(left.error()))
            return failed_step(index, *item.held_at + ": it is still there");
    }
    if (item.outcome == Outcome::held)
        job.tx.bytes_held = job.tx.bytes_held > item.bytes_done ? job.tx.bytes_held - item.bytes_done : 0;
    item.outcome = put_back ? Outcome::restored : Outcome::purged;
    from->reset();
    (void)platform::remove_empty_dir_at(job.folder(place), place.index());
    return step;
}

std::optional<RootAnswer> open_held(Job& job, const Transaction& asked,
                                    const std::function<bool(std::string_view)>& ours, std::string_view what,
                                    std::uint32_t caller) {
    // Root's folders on the volumes of the items asked about; the record's held paths are never used.
    std::vector<std::string> tried;
    std::optional<Found> first;
    for (std::size_t i = 0; i < asked.items.size(); ++i) {
        const auto& item = asked.items[i];
        if (!ours(item.path)) continue;
        const auto place = held_place_of_absent(item.path, asked.id, i);
        if (!place) continue;
        const std::string folder(parent_of(parent_of(*place)));
        if (std::find(tried.begin(), tried.end(), folder) != tried.end()) continue;
        tried.push_back(folder);
        auto found = find_manifest(*place, asked.id);
        if (!found) return failed(found.error() + ", so nothing was changed");
        if (!*found) continue;
        if (!belongs_to(**found, caller))
            return failed((*found)->path + ": these " + std::string(what) +
                          " were held for another user, so nothing was changed");
        if (auto failure = lock(job, (*found)->path, std::move((*found)->folder))) return failed(*failure);
        if (!first) first = std::move(**found);
    }
    if (!first) return failed("root holds nothing of " + asked.id);
    job.tx = std::move(first->tx);
    job.owner = first->owner.value_or("");
    job.uid = first->uid.value_or(caller);
    return std::nullopt;
}

RootAnswer unhold(const Transaction& asked, bool put_back, std::uint32_t caller, int channel) {
    Job job;
    if (auto failure = open_held(job, asked, acceptable, "leftovers", caller)) return *failure;
    auto& items = job.tx.items;
    job.places.resize(items.size());
    // Only what root's own record names, each at the place root computes for it in a folder root opened.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if ((item.outcome != Outcome::held && item.outcome != Outcome::pending) || !item.held_at ||
            !acceptable(item.path))
            continue;
        const auto mine = held_place_of_absent(item.path, job.tx.id, i);
        if (!mine || *mine != *item.held_at) continue;
        auto place = split(*mine);
        if (job.folders.contains(place.tx_folder)) job.places[i] = std::move(place);
    }
    Channel requests(channel, items.size());
    requests.ready();
    std::optional<std::string> problem;
    while (const auto index = requests.next()) {
        // Without the program's requests every item root's record names is taken, in order.
        if (channel < 0 && !job.places[*index]) continue;
        const auto step = unhold_one(job, *index, put_back);
        if (step.done == RootDone::failed && !problem) problem = step.why;
        requests.answer(step);
    }
    (void)job.record(true);
    settle(job);
    return problem ? failed(*problem) : RootAnswer{};
}

}  // namespace detail

using namespace detail;

RootAnswer act_as_root(Action action, std::string_view record, std::uint32_t caller, int channel) {
    auto tx = read_transaction(record);
    if (!tx) return failed("the record could not be read");
    if (!is_tx_id(tx->id)) return failed("the record names no transaction");
    if (action == Action::hold) return hold(std::move(*tx), owner_mark(record).value_or(""), caller, channel);
    return unhold(*tx, action == Action::undo, caller, channel);
}

}  // namespace vusk_core::engine::admin
