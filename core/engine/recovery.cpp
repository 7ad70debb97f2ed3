/*
 * Decides where an item is held in Recovery, checks recorded places, and creates or opens the
 * folders they name. A held path has the form base/transaction/index/name, where the base lies in
 * the user's data folder or at the top of the item's own volume. held_path builds such a path, and
 * held_place_any and its stricter callers take it apart again and refuse whatever does not fit.
 * The resulting HeldPlace is what make_place and open_tx_folder turn into descriptors, going down
 * from a parent folder already open. TxFolders keeps one descriptor per transaction folder, so
 * many items can share it.
 */
#include <vusk_core/engine/recovery.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <vusk_base/fd.hpp>
#include <vusk_base/text.hpp>
#include <vusk_base/try.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine {
namespace {

using vusk_base::Fd;
using platform::SysResult;

std::error_code error_of(int err) { return {err, std::generic_category()}; }

using vusk_base::path::parent_of;
// "/a/b" gives "b", while "/a/" gives an empty string, which the callers that take a name from a
// path refuse.
std::string_view last_of(std::string_view p) {
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}
using vusk_base::path::join;

// Allows one spelling per index: "0" and "12" pass, "012" and an empty string do not.
bool is_decimal(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Opens (creating when missing) the folder `name` in `parent`, without following a link. A folder we create
// gets `mode` exactly, and with `flush` its entry is flushed to disk; an existing one must pass `trusted`.
template <class Trust>
SysResult<Fd> sub_dir(int parent, const std::string& name, mode_t mode, Trust trusted, bool flush = true) {
    // Creating first and accepting "already exists" leaves no gap between a check and the
    // creation. `made` then tells the two cases apart.
    const auto mkdir = platform::make_dir_at(parent, name, mode);
    const bool made = mkdir.has_value();
    if (!made && mkdir.error() != std::errc::file_exists) return std::unexpected(mkdir.error());
    // Never onto a mount: a folder put over one of ours would take in what Recovery holds, or give up its own.
    auto dir = VUSK_TRY(platform::open_beneath(parent, name, O_RDONLY | O_DIRECTORY));
    if (made) ::fchmod(dir.get(), mode);  // the umask must not widen or narrow it
    struct stat st{};
    // The check reads the opened descriptor, so the folder that is judged is the same one that is
    // returned.
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(error_of(errno));
    if (!made && !trusted(st)) return std::unexpected(error_of(EPERM));
    // A new folder's entry lives in its parent, so the parent is what has to be flushed.
    if (made && flush) ::fsync(parent);
    return dir;
}

// Compares with the effective user, so in a process running as root it accepts only root's
// folders.
bool owned_by_us(const struct stat& st) { return st.st_uid == ::geteuid(); }

// One item folder per held item: the move into it that follows is not flushed either, and the journal keeps
// the two in order, so a flush here would cost a disk wait per item and secure nothing.
SysResult<Fd> item_dir(int tx, const HeldPlace& place) {
    return sub_dir(tx, place.index(), 0700, owned_by_us, false);
}

}  // namespace

// Needs "tx-" and at least one lowercase hex digit: "tx-3f" passes, "tx-" and "tx-3F" do not. With
// no slash or dot possible, an id is always a single plain path component.
bool is_tx_id(std::string_view id) {
    if (id.size() < 4 || !id.starts_with("tx-")) return false;
    for (const char c : id.substr(3))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Recovery Recovery::for_data_folder(std::string_view data_folder) {
    Recovery r;
    r.home_folder = join(data_folder, HOME_RECOVERY);
    r.owner = std::string(data_folder);
    if (const auto home = platform::places::home_variable()) {
        struct stat st{};
        // The uid comes from the owner of the home folder, not from the process, so the volume
        // folder is still the user's when the process runs under another uid.
        if (::stat(home->c_str(), &st) == 0) r.uid = st.st_uid;
    }
    return r;
}

Recovery Recovery::for_data_folder_or_home(const std::optional<std::string>& data_folder) {
    if (data_folder) return for_data_folder(*data_folder);
    namespace places = platform::places;
    return for_data_folder(places::home_variable().value_or("") + "/.local/share/" + std::string(places::IDENTITY));
}

// Sets no home folder, so base_for passes over its home case and picks a folder named 0 on the
// item's own volume.
Recovery Recovery::for_system() {
    Recovery r;
    r.uid = 0;
    return r;
}

// Keeps an item on the volume it is already on, so that holding it can be a rename. For
// /mnt/usb/docs/a.txt on a volume mounted at /mnt/usb, the climb accepts docs and /mnt/usb and
// stops at /mnt, and the user's folder goes under /mnt/usb.
SysResult<std::string> Recovery::base_for(std::string_view path) const {
    // lstat looks at a link itself, so a link is held on the volume where it lies and not on its
    // target's.
    const auto item = VUSK_TRY(platform::lstat_path(path));
    // The home Recovery folder, or its nearest existing ancestor, decides for the home volume.
    for (std::string_view probe = home_folder; !probe.empty(); probe = parent_of(probe)) {
        struct stat st{};
        // The Recovery folder may not exist yet. The first ancestor that does settles the
        // question, whether or not its device matches.
        if (::stat(std::string(probe).c_str(), &st) == 0) {
            if (st.st_dev == item.st_dev) return home_folder;
            break;
        }
        if (probe == "/") break;
    }
    // Starts at the item itself, which remains the answer when its parent is already on another
    // device.
    std::string candidate(path);
    for (std::string_view up = parent_of(path); !up.empty(); up = parent_of(up)) {
        struct stat st{};
        if (::stat(std::string(up).c_str(), &st) != 0 || st.st_dev != item.st_dev) break;
        candidate = std::string(up);
        if (up == "/") break;
    }
    return join(join(candidate, protect::VOLUME_RECOVERY), std::to_string(uid));
}

// Item 2 of transaction tx-3f named a.txt becomes base/tx-3f/2/a.txt; the index folder keeps items
// with equal names apart. The item must still be at its path, because base_for reads its device.
std::optional<std::string> held_path(const Recovery& recovery, std::string_view item_path, std::string_view tx_id,
                                     std::size_t index) {
    auto base = recovery.base_for(item_path);
    if (!base) return std::nullopt;
    const auto name = last_of(item_path);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return vusk_base::text::lossy_utf8(join(join(join(*base, tx_id), std::to_string(index)), name));
}

std::optional<HeldPlace> held_place_any(const Recovery& recovery, std::string_view held_at, std::string_view tx_id) {
    // The path must already equal its normalized form, since the parts below are cut from the text
    // as it stands.
    const auto normal = protect::normalize(held_at);
    if (!normal || *normal != held_at || !is_tx_id(tx_id)) return std::nullopt;
    HeldPlace place;
    // Peels the path from the right: for base/tx-3f/2/a.txt the name is a.txt, the item folder
    // ends in 2, the transaction folder in tx-3f, and what is left is the base.
    place.name = std::string(last_of(held_at));
    place.item_folder = std::string(parent_of(held_at));
    place.tx_folder = std::string(parent_of(place.item_folder));
    place.base = std::string(parent_of(place.tx_folder));
    if (place.name.empty() || !is_decimal(last_of(place.item_folder)) || last_of(place.tx_folder) != tx_id)
        return std::nullopt;
    const auto home = protect::normalize(recovery.home_folder);
    if (home && place.base == *home) {
        place.home = true;
        return place;
    }
    // The leading slash makes the comparison cover whole components, and the uid must match in
    // full: for uid 1000 a base ending in 11000 is refused.
    const std::string user_folder = "/" + std::string(protect::VOLUME_RECOVERY) + "/" + std::to_string(recovery.uid);
    if (place.base.ends_with(user_folder)) return place;
    return std::nullopt;
}

std::optional<HeldPlace> held_place(const Recovery& recovery, std::string_view held_at, std::string_view tx_id,
                                    std::size_t index, std::string_view item_path) {
    auto place = held_place_any(recovery, held_at, tx_id);
    if (!place || last_of(place->item_folder) != std::to_string(index)) return std::nullopt;
    // held_path stores the name after lossy_utf8, so the item's name gets the same conversion
    // here. Without it a name that is not valid UTF-8 would never match.
    if (place->name != vusk_base::text::lossy_utf8(last_of(item_path))) return std::nullopt;
    return place;
}

// Tries the user's own Recovery first and then the system's, so items held under uid 0 are
// recognised as well.
std::optional<HeldPlace> trusted_place(const Recovery& recovery, std::string_view held_at, std::string_view tx_id,
                                       std::size_t index, std::string_view item_path) {
    if (auto place = held_place(recovery, held_at, tx_id, index, item_path)) return place;
    return held_place(Recovery::for_system(), held_at, tx_id, index, item_path);
}

std::string unreachable_sentence(const HeldPlace& place, const std::error_code& error) {
    const std::string where = vusk_base::text::printable(place.tx_folder);
    std::string out = "Not everything was deleted from Recovery: ";
    // These two cases name the transaction folder, because the error does not tell which level of
    // the path caused it.
    if (platform::is_mounted_over(error))
        return out + "something else is mounted over " + where + " or a folder in it, so nothing it shows was deleted.";
    if (error == std::errc::too_many_symbolic_link_levels)
        return out + where + " or a folder on its way is a symbolic link, and Quindle never deletes through one.";
    return out + vusk_base::text::printable(place.item_folder) + " could not be opened (" + error.message() + ").";
}

// Goes down one level at a time, each opened relative to the descriptor above it, and sub_dir
// checks the owner of folders that already exist. With `item` false it stops at the transaction
// folder.
SysResult<Fd> make_place(const Recovery& recovery, const HeldPlace& place, bool item) {
    Fd base;
    if (place.home) {
        // The data folder and its Recovery folder are ours alone.
        auto data = VUSK_TRY(platform::make_dirs(parent_of(place.base), 0700));
        base = VUSK_TRY(sub_dir(data.get(), std::string(HOME_RECOVERY), 0700, owned_by_us));
    } else {
        const auto shared_path = parent_of(place.base);
        // The top of the volume is only opened, never created, so a volume that is not there gives
        // an error.
        auto top = VUSK_TRY(platform::open_dir(parent_of(shared_path)));
        // Shared by every user of the volume, like a volume's trash: sticky, so nobody renames another's folder.
        auto shared = VUSK_TRY(sub_dir(top.get(), std::string(protect::VOLUME_RECOVERY), 01777, [](const struct stat& st) {
            return owned_by_us(st) || st.st_uid == 0 || (st.st_mode & S_ISVTX) != 0;
        }));
        base = VUSK_TRY(sub_dir(shared.get(), std::to_string(recovery.uid), 0700, owned_by_us));
    }
    auto tx = VUSK_TRY(sub_dir(base.get(), std::string(last_of(place.tx_folder)), 0700, owned_by_us));
    if (!item) return tx;
    return item_dir(tx.get(), place);
}

SysResult<Fd> open_tx_folder(const HeldPlace& place) {
    // Picks the folder above everything Recovery creates. For a volume base /mnt/usb/R/1000 this
    // is /mnt/usb, and the rest, R/1000/tx-3f, is opened beneath it in one step.
    const std::string_view above = place.home ? parent_of(place.base) : parent_of(parent_of(place.base));
    auto top = VUSK_TRY(platform::open_dir(above));
    // "/" already ends in the separator, so there is no extra character to skip after it.
    std::string rel(std::string_view(place.tx_folder).substr(above.size() + (above == "/" ? 0 : 1)));
    return platform::open_beneath(top.get(), rel, O_PATH | O_DIRECTORY);
}

// The returned number still belongs to open_, so callers must not close it or use it after this
// object is gone.
SysResult<int> TxFolders::open(const Recovery& recovery, const HeldPlace& place, bool make) {
    for (const auto& [path, fd] : open_)
        if (path == place.tx_folder) return fd.get();
    auto tx = make ? make_place(recovery, place, false) : open_tx_folder(place);
    if (!tx) return std::unexpected(tx.error());
    // make_place has already checked ownership on its way down, while open_tx_folder has not, so
    // it is done here.
    if (!make) {
        struct stat st{};
        if (::fstat(tx->get(), &st) != 0) return std::unexpected(error_of(errno));
        if (!owned_by_us(st)) return std::unexpected(error_of(EPERM));
    }
    // Stored only after the checks, so a failed open is not remembered and a later call tries
    // again.
    open_.emplace_back(place.tx_folder, std::move(*tx));
    return open_.back().second.get();
}

SysResult<Fd> TxFolders::make_item(const Recovery& recovery, const HeldPlace& place) {
    const int tx = VUSK_TRY(open(recovery, place, true));
    return item_dir(tx, place);
}

// Creates nothing: a missing transaction or item folder comes back as an error.
SysResult<Fd> TxFolders::open_item(const Recovery& recovery, const HeldPlace& place) {
    const int tx = VUSK_TRY(open(recovery, place, false));
    return platform::open_beneath(tx, place.index(), O_PATH | O_DIRECTORY);
}

}  // namespace vusk_core::engine
