/*
 * Keeps a copy of a transaction's record in each folder that holds its items, and reads such
 * copies back later. For writing, the items' held paths are reduced to one entry per folder, and
 * every folder gets the same bytes. Once nothing is held any more, the copies and the emptied
 * folders are removed instead. Reading lists a base folder, checks ownership and permissions
 * before a manifest's bytes are read, and then keeps the records whose id and, if asked, owner
 * match. A separate check probes locks on the system Recovery folders to see whether a transaction
 * is in progress.
 */
#include <vusk_core/engine/manifests.hpp>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {
namespace {

// The transaction folders of the items whose held path has exactly our layout, in item order.
std::vector<HeldPlace> places_of(const Transaction& tx, const Recovery& recovery) {
    std::vector<HeldPlace> out;
    // The index is part of what held_place checks, so it must be the item's position in the whole
    // list; skipped items still count.
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (!item.held_at) continue;
        if (auto place = held_place(recovery, *item.held_at, tx.id, i, item.path)) out.push_back(std::move(*place));
    }
    return out;
}

std::string in(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// Each transaction folder once, in path order: a thousand items in one folder are one write and one listing.
std::vector<HeldPlace> folders_of(const Transaction& tx, const Recovery& recovery) {
    auto places = places_of(tx, recovery);
    // Sorting brings equal folders together, which std::unique needs. Being stable, it leaves the
    // place of the earliest item first in each group, and that one is kept.
    std::stable_sort(places.begin(), places.end(),
                     [](const HeldPlace& a, const HeldPlace& b) { return a.tx_folder < b.tx_folder; });
    places.erase(std::unique(places.begin(), places.end(),
                             [](const HeldPlace& a, const HeldPlace& b) { return a.tx_folder == b.tx_folder; }),
                 places.end());
    return places;
}

// The mark as written and compared: a data folder whose path is not valid text still gets a readable one.
std::string mark_of(std::string_view owner) { return vusk_base::text::lossy_utf8(owner); }

// The marks after the record's own keys, in this order; the record itself is read by read_transaction.
struct Marks {
    std::optional<std::string> owner;
    std::optional<std::uint32_t> uid;
};
constexpr auto json_fields(std::type_identity<Marks>) {
    namespace json = vusk_base::json;
    return std::tuple{json::omit_empty("owner", &Marks::owner), json::omit_empty("uid", &Marks::uid)};
}

// Text that does not decode gives nothing, so the two mark readers below answer the same for a
// broken manifest as for one without the mark.
std::optional<Marks> marks_of(std::string_view manifest) {
    auto marks = vusk_base::json::decode_text<Marks>(manifest);
    return marks ? std::optional<Marks>(std::move(*marks)) : std::nullopt;
}

std::vector<Transaction> read_marked(std::string_view base_v, const std::optional<std::string>& owner,
                                     const ManifestNote& note);

}  // namespace

std::string manifest_text(const Transaction& tx, std::string_view owner, std::optional<std::uint32_t> uid) {
    namespace json = vusk_base::json;
    // An empty owner becomes an absent mark, not an empty string, so the key is left out of the
    // manifest.
    const Marks marks{owner.empty() ? std::nullopt : std::optional(mark_of(owner)), uid};
    // One object: the record's keys, then the marks' (the members writer the channel messages use too).
    json::Writer w(json::Style::pretty);
    w.begin_object();
    json::detail::write_members(w, tx);
    json::detail::write_members(w, marks);
    w.end_object();
    return w.take();
}

// One folder's failure does not stop the others: the loop goes on and the result is false if any
// failed. Without `create`, a folder that cannot be opened is passed over and does not count as a
// failure.
bool write_manifests_in(const Transaction& tx, const Recovery& recovery, bool create) {
    bool all_written = true;
    const std::string bytes = manifest_text(tx, recovery.owner);
    for (const auto& place : folders_of(tx, recovery)) {
        if (create) {
            if (!make_place(recovery, place, false)) {
                all_written = false;
                continue;
            }
        } else if (!platform::open_dir(place.tx_folder)) {
            continue;  // a folder that has gone (a disconnected volume) is never made again
        }
        // The temporary file sits in the same folder as the manifest, so replacing it stays within
        // one file system. Mode 0600 leaves out the group and other write bits that read_marked
        // refuses.
        if (!vusk_base::fs::write_atomic(in(place.tx_folder, MANIFEST), in(place.tx_folder, MANIFEST_TMP), bytes,
                                         vusk_base::fs::Durability::flushed, 0600))
            all_written = false;
    }
    return all_written;
}

void settle_manifests(const Transaction& tx, const Recovery& recovery) {
    // While bytes are still held the manifest is needed to find them, so it is only refreshed, and
    // folders that have gone stay gone.
    if (tx.bytes_held != 0) {
        (void)write_manifests_in(tx, recovery, false);
        return;
    }
    for (const auto& place : folders_of(tx, recovery)) {
        (void)platform::unlink_path(in(place.tx_folder, MANIFEST));
        // The parent stays open through the cleanup, so the folder is both opened and finally
        // removed by name relative to the same directory.
        auto folder = platform::open_parent(place.tx_folder);
        if (!folder) continue;
        if (auto fd = platform::open_at(folder->dir.get(), folder->name, O_RDONLY | O_DIRECTORY)) {
            if (DIR* d = ::fdopendir(fd->get())) {
                (void)fd->release();  // the stream owns it now
                // Only empty subfolders go. One that still contains something stays, and then the
                // removal of the transaction folder after the loop fails too, so no content is
                // lost.
                while (const dirent* e = ::readdir(d))
                    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                        (void)platform::remove_empty_dir_at(::dirfd(d), e->d_name);
                ::closedir(d);
            }
        }
        (void)platform::remove_empty_dir_at(folder->dir.get(), folder->name);
    }
}

std::optional<std::string> owner_mark(std::string_view manifest) {
    const auto marks = marks_of(manifest);
    return marks ? marks->owner : std::nullopt;
}

std::optional<std::uint32_t> uid_mark(std::string_view manifest) {
    const auto marks = marks_of(manifest);
    return marks ? marks->uid : std::nullopt;
}

// No owner means no filter: manifests are returned whatever their owner mark, or without one.
std::vector<Transaction> read_manifests(std::string_view base, const ManifestNote& note) {
    return read_marked(base, std::nullopt, note);
}

// The owner passes through the same conversion as when it was written; a raw path with invalid
// bytes would never equal its stored mark.
std::vector<Transaction> read_manifests(std::string_view base, std::string_view owner, const ManifestNote& note) {
    return read_marked(base, mark_of(owner), note);
}

bool being_moved(const Transaction& tx) {
    // Held paths are matched against the system layout only, so items held in a user's own
    // Recovery do not count here unless they fit it.
    const auto system = Recovery::for_system();
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (!item.held_at) continue;
        if (auto place = held_place(system, *item.held_at, tx.id, i, item.path)) folders.push_back(place->tx_folder);
    }
    // Items often share a folder; each one needs probing only once.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders) {
        auto fd = platform::open_path(folder, O_RDONLY | O_DIRECTORY);
        if (!fd) continue;
        // A shared lock is refused at once while another process holds the exclusive one, which is
        // the sign looked for. Any other error counts as not being moved. A lock that is obtained
        // ends when fd closes at the end of the pass.
        if (::flock(fd->get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return true;
    }
    return false;
}

namespace {

// Owned by `uid` and writable by nobody else.
bool private_to(const struct stat& st, uid_t uid) { return st.st_uid == uid && (st.st_mode & 022) == 0; }

std::optional<uid_t> uid_named(std::string_view name) {
    // Nine digits reach at most 999999999, which fits a 32-bit uid, so the sum below cannot
    // overflow. Leading zeros are refused so that each uid has one spelling: "0" and "1000" pass,
    // "01000" does not.
    if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
    uid_t uid = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        uid = uid * 10 + static_cast<uid_t>(c - '0');
    }
    return uid;
}

// The bytes of a regular file opened without following a link and without blocking, at most `cap`.
std::optional<std::string> read_capped(int fd, const struct stat& st, std::size_t cap) {
    // The size comes from the caller's fstat and fixes the buffer, so a file that grows afterwards
    // is read only up to that size.
    if (static_cast<std::uint64_t>(st.st_size) > cap) return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const auto n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the loop, and the bytes read so far are returned; a
        // file that shrank gives a shorter string.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::vector<Transaction> read_marked(std::string_view base_v, const std::optional<std::string>& owner,
                                     const ManifestNote& note) {
    std::vector<Transaction> out;
    const std::string base(base_v);
    const auto skip = [&](const std::string& what) {
        if (note) note("skipped the manifest " + what + ": it is not this user's alone");
    };
    // A base whose last component is a uid, such as ".../1000", must belong to that uid, whoever
    // runs this. Any other base must belong to the effective user.
    const auto named = uid_named(vusk_base::path::last_component(base));
    const uid_t uid = named ? *named : ::geteuid();
    auto opened = platform::open_path(base, O_RDONLY | O_DIRECTORY);
    if (!opened) return out;
    struct stat st{};
    if (::fstat(opened->get(), &st) != 0) return out;
    if (!private_to(st, uid)) {
        skip("folder " + base);
        return out;
    }
    if (named) {
        // A volume's shared folder: its owner could rename what is in it, so it must be this user's or root's.
        const auto shared = platform::lstat_path(vusk_base::path::parent_of(base));
        // Write access for group or others is accepted only with the sticky bit, which keeps users
        // from renaming entries they do not own: mode 01777 passes, 0777 does not.
        if (!shared || !S_ISDIR(shared->st_mode) || (shared->st_uid != uid && shared->st_uid != 0) ||
            ((shared->st_mode & 022) != 0 && (shared->st_mode & S_ISVTX) == 0)) {
            skip("folder " + base);
            return out;
        }
    }
    DIR* d = ::fdopendir(opened->get());
    // On failure the descriptor still belongs to `opened`, which closes it; it is released only
    // once the stream exists.
    if (!d) return out;
    (void)opened->release();  // the stream owns it now
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_LNK) continue;
        // A folder, reached without a link.
        auto folder = platform::open_at(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY);
        if (!folder) continue;
        const std::string where = base + "/" + std::string(name) + "/" + std::string(MANIFEST);
        // Without O_NONBLOCK, opening a FIFO placed under this name would wait for a writer. The
        // file type is checked after opening, on the descriptor itself.
        auto file = platform::open_at(folder->get(), std::string(MANIFEST), O_RDONLY | O_NONBLOCK);
        if (!file) continue;
        struct stat folder_st{}, file_st{};
        // Both checks use the open descriptors, so they describe the very folder and file that are
        // read, even if a name is replaced meanwhile.
        if (::fstat(folder->get(), &folder_st) != 0 || ::fstat(file->get(), &file_st) != 0) continue;
        if (!S_ISREG(file_st.st_mode)) {
            if (note) note("skipped the manifest " + where + ": it is not a regular file");
            continue;
        }
        if (!private_to(folder_st, uid) || !private_to(file_st, uid)) {
            skip(where);
            continue;
        }
        auto bytes = read_capped(file->get(), file_st, MANIFEST_MAX_BYTES);
        if (!bytes) {
            if (note) note("skipped the manifest " + where + ": it is too large");
            continue;
        }
        // When an owner is asked for, a manifest without an owner mark compares unequal and is
        // passed over silently.
        if (owner && owner_mark(*bytes) != *owner) continue;
        auto tx = read_transaction(*bytes);
        // The folder's name must be the record's own id, so a manifest copied into another folder
        // is not taken for that folder's transaction.
        if (tx && tx->id == name) out.push_back(std::move(*tx));
    }
    ::closedir(d);
    return out;
}

}  // namespace

}  // namespace vusk_core::engine
