#include <vusk_core/engine/manifests.hpp>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {
namespace {

// The transaction folders of the items whose held path has exactly our layout, in item order.
std::vector<HeldPlace> places_of(const Transaction& tx, const Recovery& recovery) {
    std::vector<HeldPlace> out;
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
    std::stable_sort(places.begin(), places.end(),
                     [](const HeldPlace& a, const HeldPlace& b) { return a.tx_folder < b.tx_folder; });
    places.erase(std::unique(places.begin(), places.end(),
                             [](const HeldPlace& a, const HeldPlace& b) { return a.tx_folder == b.tx_folder; }),
                 places.end());
    return places;
}

// The mark as written and compared: a data folder whose path is not valid text still gets a readable one.
std::string mark_of(std::string_view owner) { return vusk_base::text::lossy_utf8(owner); }

// Only the mark of a manifest; the record itself is read by read_transaction.
struct OwnerMark {
    std::optional<std::string> owner;
};
constexpr auto json_fields(std::type_identity<OwnerMark>) {
    return std::tuple{vusk_base::json::optional("owner", &OwnerMark::owner)};
}

std::vector<Transaction> read_marked(std::string_view base_v, const std::optional<std::string>& owner);

}  // namespace

std::string manifest_text(const Transaction& tx, std::string_view owner) {
    std::string out = tx.to_manifest_json();
    if (owner.empty() || out.size() < 2 || !out.ends_with("\n}")) return out;
    std::string mark = ",\n  \"owner\": ";
    vusk_base::json::append_quoted(mark, mark_of(owner));
    out.insert(out.size() - 2, mark);
    return out;
}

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
        if (!vusk_base::fs::write_atomic(in(place.tx_folder, MANIFEST), in(place.tx_folder, MANIFEST_TMP), bytes,
                                         vusk_base::fs::Durability::flushed, 0600))
            all_written = false;
    }
    return all_written;
}

void settle_manifests(const Transaction& tx, const Recovery& recovery) {
    if (tx.bytes_held != 0) {
        (void)write_manifests_in(tx, recovery, false);
        return;
    }
    for (const auto& place : folders_of(tx, recovery)) {
        (void)platform::unlink_path(in(place.tx_folder, MANIFEST));
        auto folder = platform::open_parent(place.tx_folder);
        if (!folder) continue;
        if (auto fd = platform::open_at(folder->dir.get(), folder->name, O_RDONLY | O_DIRECTORY)) {
            if (DIR* d = ::fdopendir(fd->get())) {
                (void)fd->release();  // the stream owns it now
                while (const dirent* e = ::readdir(d))
                    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                        (void)platform::remove_empty_dir_at(::dirfd(d), e->d_name);
                ::closedir(d);
            }
        }
        (void)platform::remove_empty_dir_at(folder->dir.get(), folder->name);
    }
}

std::vector<Transaction> read_manifests(std::string_view base) { return read_marked(base, std::nullopt); }

std::vector<Transaction> read_manifests(std::string_view base, std::string_view owner) {
    return read_marked(base, mark_of(owner));
}

namespace {

std::vector<Transaction> read_marked(std::string_view base_v, const std::optional<std::string>& owner) {
    std::vector<Transaction> out;
    const std::string base(base_v);
    DIR* d = ::opendir(base.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || e->d_type == DT_LNK) continue;
        // A folder, reached without a link; opened only to ask.
        if (!platform::open_at(::dirfd(d), e->d_name, O_PATH | O_DIRECTORY)) continue;
        auto bytes = vusk_base::fs::read_regular_file(base + "/" + std::string(name) + "/" + std::string(MANIFEST), 16 << 20);
        if (!bytes) continue;
        if (owner) {
            const auto mark = vusk_base::json::decode_text<OwnerMark>(*bytes);
            if (!mark || mark->owner != *owner) continue;
        }
        auto tx = read_transaction(*bytes);
        if (tx && tx->id == name) out.push_back(std::move(*tx));
    }
    ::closedir(d);
    return out;
}

}  // namespace

}  // namespace vusk_core::engine
