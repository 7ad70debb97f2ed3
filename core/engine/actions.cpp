/*
 * Carries out a cleanup plan one item at a time: `act` examines an item, then skips it, renames it
 * into its Recovery folder or deletes it, and writes the outcome, the bytes and any error sentence
 * into the item itself. The other functions serve the steps around it: turning system errors into
 * sentences, checking that a removed item is really gone, and finding the volumes a set of items
 * lies on and their free space. `mounts_of` yields a list of mount points in the form `free_of`
 * takes.
 */
#include <vusk_core/engine/actions.hpp>

#include <vusk_core/volume.hpp>

#include <algorithm>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vusk_core::engine {
namespace {

using platform::SysResult;

// Leaves `held_at` and `bytes_done` alone, so a caller that gives up on a hold must clear
// `held_at` itself.
void fail(TxItem& item, std::string sentence) {
    item.outcome = Outcome::failed;
    item.error = std::move(sentence);
}

}  // namespace

// The first match wins, and whatever matches none falls through to the system's own message.
std::string sentence_for(const std::error_code& e) {
    if (e == std::errc::no_such_file_or_directory) return std::string(ALREADY_GONE);
    if (platform::is_mounted_over(e)) return std::string(MOUNTED_OVER);
    if (e == std::errc::too_many_symbolic_link_levels) return std::string(LINK_ON_WAY);
    if (e == std::errc::operation_not_permitted || e == std::errc::permission_denied)
        return "Its permissions, or its folder's, do not allow this.";
    if (e == std::errc::device_or_resource_busy) return "It is in use. Quit the app using it and try again.";
    if (e == std::errc::file_exists) return "Something else is already in that place, so nothing was replaced.";
    if (e == std::errc::cross_device_link) return "It is on another disk than its Recovery folder, so it was left in place.";
    if (e == std::errc::no_space_on_device) return "The disk is full, so this could not be done. Nothing was lost.";
    std::string own = e.message();
    // The number is added only for these two categories, where it is an errno value; in another
    // category it would mean something else.
    if (e.category() == std::generic_category() || e.category() == std::system_category())
        own += " (os error " + std::to_string(e.value()) + ")";
    return "It could not be removed (" + own + ").";
}

// Meant for an item already marked as removed: it stays untouched if its path is absent and
// becomes failed otherwise.
void verify_removed(TxItem& item) {
    const auto st = platform::lstat_path(item.path);
    if (!st && platform::is_absent(st.error())) return;
    item.outcome = Outcome::failed;
    if (st) {
        const auto back = measure(item.path);
        // Only what stayed away counts: 1000 bytes removed and 300 back leave 700. If more came
        // back than went, the result is 0, since the unsigned subtraction would wrap.
        item.bytes_done = item.bytes_done > back ? item.bytes_done - back : 0;
        item.error = std::string(CAME_BACK);
        return;
    }
    // Nothing is seen there: the removal stands, but it cannot be confirmed, and the reason is said as it is.
    const auto& e = st.error();
    std::string cause;
    if (platform::is_mounted_over(e)) cause = "something else is now mounted over one of the folders it lay in.";
    else if (e == std::errc::too_many_symbolic_link_levels) cause = "a symbolic link now lies on its way.";
    else if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted)
        cause = "its folder can no longer be read.";
    else cause = e.message() + ".";
    // `bytes_done` is kept here, unlike when something came back. Each cause starts in lower case
    // because it continues this sentence.
    item.error = std::string(NOT_CONFIRMED) + cause;
}

std::string link_sentence(std::string_view path) {
    // The first folder on the way that is itself a link: each shorter path examined without following any.
    const auto parts = platform::components(path);
    std::string prefix;
    // Stops before the last name, since the item itself is not on its own way: for /a/b/c only /a
    // and /a/b are examined. A path that cannot be split skips the loop and gets the general
    // sentence.
    for (std::size_t i = 0; parts && i + 1 < parts->size(); ++i) {
        prefix += "/";
        prefix += (*parts)[i];
        const auto st = platform::lstat_path(prefix);
        if (!st) break;
        if (S_ISLNK(st->st_mode))
            return "It was left alone: " + vusk_base::text::printable(prefix) +
                   " on its way is a symbolic link, and Quindle never acts through one.";
    }
    return std::string(LINK_ON_WAY);
}

SysResult<void> rename_no_replace(std::string_view from, std::string_view to) {
    return platform::rename_noreplace(from, to);
}

std::uint64_t measure(std::string_view path) { return platform::measure_path(path); }

// True only when the error means absence. A path that cannot be examined for another reason, such
// as a closed folder, is not reported as gone.
bool gone(std::string_view path) {
    const auto st = platform::lstat_path(path);
    return !st && platform::is_absent(st.error());
}

std::optional<std::string> mount_of(std::string_view path) {
    auto volume = volume::for_path(path);
    if (!volume) return std::nullopt;
    return std::move(volume->mount_point);
}

std::vector<std::string> mounts_of(const std::vector<TxItem>& items) {
    // An item lies on its folder's volume (one that is itself a mount point is never moved or deleted), so the
    // mount table is read once and each folder asked once, however many items it holds.
    std::vector<std::string> folders;
    folders.reserve(items.size());
    for (const auto& item : items) folders.emplace_back(vusk_base::path::parent_of(item.path));
    // `unique` drops only neighbouring duplicates, so the sort must come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::string> mounts;
    for (auto& volume : volume::for_paths(folders))
        if (volume) mounts.push_back(std::move(volume->mount_point));
    // Different folders can share a volume: items in /a and /b, both on "/", give "/" once.
    // Folders whose volume was not found have been left out.
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    return mounts;
}

// Mounts without a known volume are dropped, so the result can be shorter than the input: match
// entries by mount name, not by position.
std::vector<VolumeFree> free_of(const std::vector<std::string>& mounts) {
    std::vector<VolumeFree> out;
    const auto volumes = volume::for_paths(mounts);
    for (std::size_t i = 0; i < mounts.size(); ++i)
        if (volumes[i]) out.push_back({mounts[i], volumes[i]->free});
    return out;
}

// Returns an identity only for an item that was held. Skipped, failed and deleted items all return
// nothing, so the caller must read `outcome` to tell them apart.
std::optional<Identity> act(TxItem& item, const Recovery& recovery, std::string_view tx_id, std::size_t index,
                            TxFolders* folders, std::optional<Identity> listed) {
    if (item.disposition == Disposition::skip) {
        item.outcome = Outcome::skipped;
        return std::nullopt;
    }
    // Examine and act relative to the same resolved parent: what was looked at is what moves or goes.
    auto parent = platform::open_parent(item.path);
    // Carries a failure to open the parent into the same result, so one block below handles both
    // errors.
    SysResult<struct stat> st = parent ? platform::stat_at(parent->dir.get(), parent->name)
                                       : SysResult<struct stat>(std::unexpected(parent.error()));
    if (!st) {
        // Already absent counts as skipped, not failed, though the sentence is still set.
        if (platform::is_absent(st.error())) {
            item.outcome = Outcome::skipped;
            item.error = std::string(ALREADY_GONE);
        } else if (st.error() == std::errc::too_many_symbolic_link_levels) {
            fail(item, link_sentence(item.path));
        } else {
            fail(item, sentence_for(st.error()));
        }
        return std::nullopt;
    }
    // Device and inode together identify the file, so another one put under the same name since
    // the listing is refused.
    if (listed && *listed != Identity{st->st_dev, st->st_ino}) {
        fail(item, std::string(NOT_AS_LISTED));
        return std::nullopt;
    }
    const bool folder = S_ISDIR(st->st_mode);
    // `st_blocks` counts units of 512 bytes whatever the file system's block size: a 100-byte file
    // occupying 8 of them counts as 4096.
    const std::uint64_t own_size = static_cast<std::uint64_t>(st->st_blocks) * 512;
    const int dir = parent->dir.get();
    // Where the mount table cannot be read the removal's own check still stops at every mount point.
    if (const auto mounted = folder ? platform::has_mount_inside_at(dir, parent->name) : SysResult<bool>(false);
        mounted && *mounted) {
        fail(item, std::string(MOUNT_INSIDE));
        return std::nullopt;
    }

    if (item.disposition == Disposition::hold) {
        // The recorded place is used only if it fits this transaction, index and path. Every
        // failure from here on clears `held_at`, so the record never names a place the item did
        // not reach.
        const auto place = item.held_at ? held_place(recovery, *item.held_at, tx_id, index, item.path) : std::nullopt;
        if (!place) {
            item.held_at.reset();
            fail(item, "Quindle could not find where to keep it.");
            return std::nullopt;
        }
        auto item_folder = folders ? folders->make_item(recovery, *place) : make_place(recovery, *place, true);
        if (!item_folder) {
            item.held_at.reset();
            fail(item, "Recovery could not be made on this volume. " + sentence_for(item_folder.error()));
            return std::nullopt;
        }
        // Measured before the rename, because afterwards the name no longer exists in this folder.
        const std::uint64_t size = folder ? platform::measure_at(dir, parent->name) : own_size;
        // On failure the item is still where it was, and only the folder made for it is taken away
        // again, if empty.
        if (auto moved = platform::rename_noreplace_at(dir, parent->name, item_folder->get(), place->name); !moved) {
            (void)platform::remove_empty_dir(place->item_folder);
            item.held_at.reset();
            fail(item, sentence_for(moved.error()));
            return std::nullopt;
        }
        item.outcome = Outcome::held;
        item.bytes_done = size;
        const auto held = platform::stat_at(item_folder->get(), place->name);
        // The move has succeeded by now, so a failed look is no error: a rename within one volume
        // keeps device and inode, and the earlier values serve.
        if (!held) return Identity{st->st_dev, st->st_ino};
        return Identity{held->st_dev, held->st_ino};
    }

    // Taken first, since nothing is left to measure after a full removal.
    const std::uint64_t before = folder ? platform::measure_at(dir, parent->name) : own_size;
    if (auto removed = platform::remove_tree_at(dir, parent->name); !removed) {
        // A removal can stop halfway: with 1000 bytes before and 400 left, 600 are credited
        // although the item is marked failed. If the folder grew meanwhile, the credit is 0.
        const std::uint64_t left = platform::measure_at(dir, parent->name);
        item.bytes_done = before > left ? before - left : 0;
        fail(item, sentence_for(removed.error()));
        return std::nullopt;
    }
    item.outcome = Outcome::removed;
    item.bytes_done = before;
    return std::nullopt;
}

}  // namespace vusk_core::engine
