// Root's side of the administrator's removal. The record a user's process handed over is trusted for the
// transaction's id and the items it asks for, nothing more: every place is computed here from root's own view of
// the disk, undo and purge work from root's own manifest beside the held items, and every action is relative to
// a folder root opened without following a link and found to be its own alone. The manifest names every planned
// move before the first one and is written again at the engine's cadence and at the end, so a stop of the
// program (this goes on) still leaves a record the start-up repair reads; each transaction folder stays locked
// while this works on it.
#include <vusk_core/engine/admin.hpp>

#include "admin_root.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <map>
#include <vector>

#include <vusk_base/path.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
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
    bool ok = ::fchmod(fd->get(), 0644) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const auto n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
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

bool no_room(const std::error_code& e) { return e == std::errc::no_space_on_device || e.value() == EDQUOT; }


bool Job::record(bool flush) {
    const std::string bytes = root_manifest_text(tx, owner, uid);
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

RootAnswer hold(Transaction tx, std::string owner, std::uint32_t caller) {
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
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const auto& place = job.places[i];
        if (!place) continue;
        auto from = platform::open_parent(item.path);
        if (!from) return failed(item.path + ": " + from.error().message());
        if (const auto st = platform::stat_at(from->dir.get(), from->name); !st)
            return failed(item.path + ": " + st.error().message());
        auto into = item_folder(job, *place, true);
        if (!into) return failed(place->item_folder + ": " + into.error().message());
        const std::uint64_t bytes = platform::measure_at(from->dir.get(), from->name);
        if (const auto moved = platform::rename_noreplace_at(from->dir.get(), from->name, into->get(), place->name);
            !moved) {
            (void)platform::remove_empty_dir_at(job.folder(*place), place->index());
            return failed(item.path + ": " + moved.error().message());
        }
        item.outcome = Outcome::held;
        item.bytes_done = bytes;
        job.tx.bytes_held += bytes;
        if (++job.changed % SAVE_EVERY == 0 && !job.record(false))
            return failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
    }
    return job.record(true) ? RootAnswer{}
                            : failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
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

RootAnswer unhold(const Transaction& asked, bool put_back, std::uint32_t caller) {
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
    std::optional<std::string> problem;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const auto& place = job.places[i];
        if (!place) continue;
        auto from = item_folder(job, *place, false);
        if (!from) {
            if (!platform::is_absent(from.error()) && !problem) problem = place->item_folder + ": " + from.error().message();
            continue;
        }
        if (const auto there = platform::stat_at(from->get(), place->name); !there) continue;  // never moved here
        platform::SysResult<void> done;
        if (put_back) {
            auto to = platform::open_parent(item.path);
            done = to ? platform::rename_noreplace_at(from->get(), place->name, to->dir.get(), to->name)
                      : platform::SysResult<void>(std::unexpected(to.error()));
        } else {
            done = platform::remove_tree_at(from->get(), place->name);
            if (!done && platform::is_absent(done.error())) done = {};
        }
        if (!done) {
            if (!problem) problem = item.path + ": " + done.error().message();
            continue;
        }
        if (item.outcome == Outcome::held)
            job.tx.bytes_held = job.tx.bytes_held > item.bytes_done ? job.tx.bytes_held - item.bytes_done : 0;
        item.outcome = put_back ? Outcome::restored : Outcome::purged;
        (void)platform::remove_empty_dir_at(job.folder(*place), place->index());
        if (++job.changed % SAVE_EVERY == 0 && !job.record(false))
            return failed("the record could not be written", platform::HELPER_UNRECORDED);
    }
    (void)job.record(true);
    settle(job);
    return problem ? failed(*problem) : RootAnswer{};
}

}  // namespace detail

using namespace detail;

RootAnswer act_as_root(Action action, std::string_view record, std::uint32_t caller) {
    auto tx = read_transaction(record);
    if (!tx) return failed("the record could not be read");
    if (!is_tx_id(tx->id)) return failed("the record names no transaction");
    if (action == Action::hold) return hold(std::move(*tx), owner_mark(record).value_or(""), caller);
    return unhold(*tx, action == Action::undo, caller);
}

}  // namespace vusk_core::engine::admin
