// quindle-admin-helper hold|undo|purge RECORD: the administrator's file actions on an app's leftovers in the
// shared /Library folders, run as root by the one administrator runner (pkexec). RECORD is the transaction's
// manifest as the program wrote it. Only held places of root's layout ("{volume}/.Quindle Recovery.noindex/0/
// {tx}/{index}/{name}") are used; every path is resolved component by component without following a link and
// every action is relative to the resolved folder's descriptor. The manifest beside the held items names every
// planned move before the first one and is written again at the engine's cadence and at the end, so a stop of
// the program (this goes on) still leaves a record that the start-up repair reads and settles from the disk;
// each transaction folder stays locked while this works on it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_base/fd.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace core = vusk_core::engine;
namespace platform = vusk_core::platform;
using vusk_base::Fd;

namespace {

constexpr int FAILED = 1;
constexpr int USAGE = 2;

int say(int status, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return status;
}

// A folder of `uid`'s that nobody else may write.
bool alone(int fd, uid_t uid) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0;
}
bool roots_alone(int fd) { return alone(fd, 0); }

// The manifest in the transaction folder `dir`: a temporary file renamed over it, readable by the user's repair.
bool write_manifest(int dir, const std::string& bytes, bool flush) {
    const std::string tmp(core::MANIFEST_TMP);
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
    if (ok) ok = platform::rename_at(dir, tmp, dir, std::string(core::MANIFEST)).has_value();
    if (!ok) {
        (void)::unlinkat(dir, tmp.c_str(), 0);
        return false;
    }
    if (flush) (void)::fsync(dir);
    return true;
}

// The transaction folders of the record's held places, each open and locked for the whole run.
struct Folders {
    std::map<std::string, Fd> open;  // by path
};

struct Job {
    core::Transaction tx;
    std::string owner;
    Folders folders;
    std::optional<core::Recovery> user;  // the data folder's own layout (older records held there)
    std::size_t changed = 0;             // items moved or deleted so far

    bool record(bool flush) {
        const std::string bytes = core::manifest_text(tx, owner);
        for (const auto& [path, fd] : folders.open)
            if (!write_manifest(fd.get(), bytes, flush)) return false;
        return true;
    }
    // The item's held place in root's layout, or none.
    std::optional<core::HeldPlace> place_of(std::size_t i) const {
        const auto& item = tx.items[i];
        if (!item.held_at) return std::nullopt;
        return core::held_place(core::Recovery::for_system(), *item.held_at, tx.id, i, item.path);
    }
};

std::string index_of(const core::HeldPlace& place) {
    return std::string(place.item_folder.substr(place.item_folder.rfind('/') + 1));
}

// A disk with no room left for a folder or a record.
bool no_room(const std::error_code& e) { return e == std::errc::no_space_on_device || e.value() == EDQUOT; }

// Makes (hold) or opens the transaction folder of `place`: root's, written by nobody else, locked. `full` tells
// that the folder could not be made for want of room.
std::optional<std::string> open_folder(Job& job, const core::HeldPlace& place, bool make, bool* full = nullptr) {
    if (job.folders.open.contains(place.tx_folder)) return std::nullopt;
    Fd tx;
    if (make) {
        auto made = core::make_place(core::Recovery::for_system(), place, false);
        if (!made && full) *full = no_room(made.error());
        if (!made) return place.tx_folder + ": " + made.error().message();
        tx = std::move(*made);
        // The user's start-up repair reads root's records here; only root writes.
        auto base = platform::open_path(place.base, O_RDONLY | O_DIRECTORY);
        if (!base || !roots_alone(base->get()) || ::fchmod(base->get(), 0755) != 0 || ::fchmod(tx.get(), 0755) != 0)
            return place.base + ": it is not root's alone";
    } else {
        auto base = platform::open_path(place.base, O_RDONLY | O_DIRECTORY);
        if (!base) return place.base + ": " + base.error().message();
        if (!roots_alone(base->get())) return place.base + ": it is not root's alone";
        auto opened = platform::open_at(base->get(), std::string(place.tx_folder.substr(place.tx_folder.rfind('/') + 1)),
                                        O_RDONLY | O_DIRECTORY);
        if (!opened) return place.tx_folder + ": " + opened.error().message();
        tx = std::move(*opened);
    }
    if (!roots_alone(tx.get())) return place.tx_folder + ": it is not root's alone";
    if (::flock(tx.get(), LOCK_EX) != 0) return place.tx_folder + ": it could not be locked";
    job.folders.open.emplace(place.tx_folder, std::move(tx));
    return std::nullopt;
}

// The item folder of a held place, root's alone.
platform::SysResult<Fd> item_folder(Job& job, const core::HeldPlace& place, bool make) {
    const int tx = job.folders.open.at(place.tx_folder).get();
    const std::string index = index_of(place);
    bool made = false;
    if (make) {
        const auto mk = platform::make_dir_at(tx, index, 0755);
        if (!mk && mk.error() != std::errc::file_exists) return std::unexpected(mk.error());
        made = mk.has_value();
    }
    auto dir = platform::open_at(tx, index, O_RDONLY | O_DIRECTORY);
    if (!dir) return dir;
    if (made) (void)::fchmod(dir->get(), 0755);
    if (!roots_alone(dir->get())) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return dir;
}

// Folders whose items are all gone: the manifest and the emptied folders go.
void settle(Job& job) {
    std::map<std::string, bool> holding;
    for (std::size_t i = 0; i < job.tx.items.size(); ++i)
        if (const auto place = job.place_of(i); place && job.tx.items[i].outcome == core::Outcome::held)
            holding[place->tx_folder] = true;
    for (const auto& [path, fd] : job.folders.open) {
        if (holding[path]) continue;
        (void)::unlinkat(fd.get(), std::string(core::MANIFEST).c_str(), 0);
        if (auto parent = platform::open_parent(path)) (void)platform::remove_empty_dir_at(parent->dir.get(), parent->name);
    }
}

int hold(Job& job) {
    for (std::size_t i = 0; i < job.tx.items.size(); ++i) {
        const auto& item = job.tx.items[i];
        if (item.disposition != core::Disposition::hold || item.outcome != core::Outcome::pending || !item.held_at)
            continue;
        const auto place = job.place_of(i);
        if (!place) return say(FAILED, *item.held_at + ": it is not a place in Recovery");
        bool full = false;
        if (auto failure = open_folder(job, *place, true, &full))
            return say(full ? platform::HELPER_UNRECORDED : FAILED, *failure);
    }
    // The whole plan is on disk before anything moves.
    if (!job.record(true)) return say(platform::HELPER_UNRECORDED, "the record of the move could not be written");
    for (std::size_t i = 0; i < job.tx.items.size(); ++i) {
        auto& item = job.tx.items[i];
        const auto place = job.place_of(i);
        if (!place || item.disposition != core::Disposition::hold || item.outcome != core::Outcome::pending) continue;
        auto from = platform::open_parent(item.path);
        if (!from) return say(FAILED, item.path + ": " + from.error().message());
        if (const auto st = platform::stat_at(from->dir.get(), from->name); !st)
            return say(FAILED, item.path + ": " + st.error().message());
        auto into = item_folder(job, *place, true);
        if (!into) return say(FAILED, place->item_folder + ": " + into.error().message());
        const std::uint64_t bytes = platform::measure_at(from->dir.get(), from->name);
        if (const auto moved = platform::rename_noreplace_at(from->dir.get(), from->name, into->get(), place->name);
            !moved) {
            (void)platform::remove_empty_dir_at(job.folders.open.at(place->tx_folder).get(), index_of(*place));
            return say(FAILED, item.path + ": " + moved.error().message());
        }
        item.outcome = core::Outcome::held;
        item.bytes_done = bytes;
        job.tx.bytes_held += bytes;
        if (++job.changed % core::SAVE_EVERY == 0 && !job.record(false))
            return say(platform::HELPER_UNRECORDED, "the record of the move could not be written");
    }
    return job.record(true) ? 0 : say(platform::HELPER_UNRECORDED, "the record of the move could not be written");
}

// The data folder the record's owner mark names, with the uid that owns it: older records held items in its own
// Recovery layout, which undo still puts back.
std::optional<core::Recovery> user_layout(const std::string& owner) {
    if (owner.empty() || owner.front() != '/') return std::nullopt;
    const auto st = platform::lstat_path(owner);
    if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
    core::Recovery r;
    r.home_folder = owner + "/" + std::string(core::HOME_RECOVERY);
    r.owner = owner;
    r.uid = st->st_uid;
    return r;
}

// Puts a held copy of the user's own layout back: its folders the user's alone, nothing followed on the way.
platform::SysResult<void> put_back_from_user(const core::Recovery& user, const core::HeldPlace& place,
                                             const std::string& path) {
    const auto refused = std::make_error_code(std::errc::operation_not_permitted);
    auto tx = platform::open_path(place.tx_folder, O_RDONLY | O_DIRECTORY);
    if (!tx) return std::unexpected(tx.error());
    if (!alone(tx->get(), user.uid)) return std::unexpected(refused);
    auto from = platform::open_at(tx->get(), index_of(place), O_RDONLY | O_DIRECTORY);
    if (!from) return std::unexpected(from.error());
    if (!alone(from->get(), user.uid)) return std::unexpected(refused);
    auto to = platform::open_parent(path);
    if (!to) return std::unexpected(to.error());
    const auto moved = platform::rename_noreplace_at(from->get(), place.name, to->dir.get(), to->name);
    if (moved) (void)platform::remove_empty_dir_at(tx->get(), index_of(place));
    return moved;
}

// Puts back (undo) or deletes (purge) every held copy in root's place, and on undo those of the user's own
// layout too; goes on after a failure and names the first.
int unhold(Job& job, bool put_back) {
    std::optional<std::string> first;
    for (std::size_t i = 0; i < job.tx.items.size(); ++i) {
        auto& item = job.tx.items[i];
        if (item.outcome != core::Outcome::held || !item.held_at) continue;
        const auto place = job.place_of(i);
        if (!place) {
            const auto mine = job.user && put_back
                                  ? core::held_place(*job.user, *item.held_at, job.tx.id, i, item.path)
                                  : std::nullopt;
            if (!mine) continue;
            if (const auto moved = put_back_from_user(*job.user, *mine, item.path); !moved) {
                if (!first) first = item.path + ": " + moved.error().message();
            } else {
                item.outcome = core::Outcome::restored;
            }
            continue;
        }
        if (auto failure = open_folder(job, *place, false)) {
            if (!first) first = *failure;
            continue;
        }
        auto from = item_folder(job, *place, false);
        if (!from) {
            if (!first) first = place->item_folder + ": " + from.error().message();
            continue;
        }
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
            if (!first) first = item.path + ": " + done.error().message();
            continue;
        }
        item.outcome = put_back ? core::Outcome::restored : core::Outcome::purged;
        job.tx.bytes_held = job.tx.bytes_held > item.bytes_done ? job.tx.bytes_held - item.bytes_done : 0;
        (void)platform::remove_empty_dir_at(job.folders.open.at(place->tx_folder).get(), index_of(*place));
        if (++job.changed % core::SAVE_EVERY == 0 && !job.record(false))
            return say(platform::HELPER_UNRECORDED, "the record could not be written");
    }
    (void)job.record(true);
    settle(job);
    return first ? say(FAILED, *first) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return say(USAGE, "usage: quindle-admin-helper hold|undo|purge RECORD");
    const std::string_view verb = argv[1];
    if (verb != "hold" && verb != "undo" && verb != "purge") return say(USAGE, "unknown action " + std::string(verb));
    ::umask(022);
    // The program that asked may be gone (killed) with the pipe of our error output: the work goes on.
    ::signal(SIGPIPE, SIG_IGN);
    const auto bytes = vusk_base::fs::read_regular_file(argv[2], core::MANIFEST_MAX_BYTES);
    if (!bytes) return say(FAILED, std::string("the record could not be read: ") + bytes.error().message());
    auto tx = core::read_transaction(*bytes);
    if (!tx) return say(FAILED, "the record could not be read");
    Job job{std::move(*tx), core::owner_mark(*bytes).value_or(""), {}, std::nullopt, 0};
    job.user = user_layout(job.owner);
    if (verb == "hold") return hold(job);
    return unhold(job, verb == "undo");
}
