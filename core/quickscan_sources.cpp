// Where the searched junk groups come from (installers, device backups, the Trash folders of other volumes) and
// the names their items are shown with.
#include <vusk_core/quickscan.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/plist.hpp>

namespace vusk_core::quickscan {
namespace {

using vusk_base::path::join;

// The last component, none for "." and "..".
std::string_view last_component(std::string_view path) {
    // A path ending in "." or ".." names no entry of its own. The empty view makes extension()
    // answer none for it.
    const auto name = vusk_base::path::last_component(path);
    return name == "." || name == ".." ? std::string_view{} : name;
}

// The part after the last "." of the file name, when that dot is not its first character.
std::optional<std::string_view> extension(std::string_view path) {
    const auto name = last_component(path);
    // "Setup.DMG" gives "DMG" and "tool_1.0_amd64.deb" gives "deb", while ".dmg" has no extension.
    // A name that ends in a dot gives an empty extension, not none.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

using vusk_base::text::ascii_lower;

bool is_dir_following(const std::string& path) { return platform::is_folder_following(path); }

// A real folder (not a link) owned by `uid` when `uid` is given.
bool is_own_dir(const std::string& path, std::optional<unsigned> uid, bool sticky = false) {
    const auto st = platform::stat_of(path);
    if (!st || !S_ISDIR(st->st_mode)) return false;
    // Without a `uid` any owner will do, which suits a shared `.Trash` that belongs to somebody
    // else. A path that cannot be examined was refused above.
    if (uid && st->st_uid != *uid) return false;
    // In a sticky folder users cannot remove or rename one another's entries, which a folder
    // shared by several users relies on.
    return !sticky || (st->st_mode & S_ISVTX) != 0;
}

// Drops empty pieces and ".", so "/a//b/./" gives {a, b}, but keeps "..". The pieces are views
// into `path`, which has to outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // `pos` may equal the size after a trailing slash. substr then gives an empty piece, which is
    // skipped before the loop ends.
    while (pos <= path.size()) {
        const auto next = path.find('/', pos);
        const auto piece = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!piece.empty() && piece != ".") out.push_back(piece);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return out;
}

// The components of `path` below `base`, when it lies strictly below it.
std::optional<std::vector<std::string_view>> below(std::string_view path, std::string_view base) {
    // Whole components are compared, so "/a/bc" is not below "/a/b". Equal paths do pass and give
    // an empty list, a case display_name handles. The result views `path` alone, so callers may
    // pass a temporary as `base`.
    const auto p = components(path), b = components(base);
    if (p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin())) return std::nullopt;
    return std::vector<std::string_view>(p.begin() + static_cast<std::ptrdiff_t>(b.size()), p.end());
}

// The year, month and day (UTC) of a property-list date, as its text form begins.
std::string plist_day(double since_2001) {
    constexpr std::int64_t APPLE_EPOCH = 978'307'200;  // 2001-01-01 in seconds since 1970
    // Rounding down matters before 2001: -0.5 becomes -1 and falls on 2000-12-31, where plain
    // truncation would give 2001-01-01.
    const std::time_t at = static_cast<std::time_t>(APPLE_EPOCH + static_cast<std::int64_t>(std::floor(since_2001)));
    std::tm tm{};
    if (!::gmtime_r(&at, &tm)) return {};
    // Three ints of at most 11 characters, two dashes and the terminator need 36 bytes, so no date
    // is cut off.
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return out;
}

}  // namespace

// A folder that cannot be listed gives the same empty list as an empty one, so the callers below
// need no test for missing folders. The order is that of the listing, unsorted.
std::vector<std::string> list_dir(const std::string& folder) {
    std::vector<std::string> out;
    if (const auto listed = platform::list_folder(folder))
        for (const auto& e : listed->entries) out.push_back(join(folder, e.name));
    return out;
}

std::vector<std::string> installers(std::string_view home) {
    std::vector<std::string> out;
    for (auto& path : list_dir(join(home, "Downloads"))) {
        // `ext` is a view into `path`, so `path` may be moved away only after the last use of the
        // extension.
        const auto ext = extension(path);
        if (!ext || !vusk_base::text::is_utf8(*ext)) continue;
        const auto lower = ascii_lower(*ext);
        // Disk images and installers of macOS, and the packages Linux installs from.
        for (const auto wanted : {"dmg", "pkg", "mpkg", "iso", "xip", "deb", "rpm"})
            if (lower == wanted) {
                // The break has to follow at once, since `path` has been moved from.
                out.push_back(std::move(path));
                break;
            }
    }
    for (const auto folder : {"Library/iTunes/iPhone Software Updates", "Library/iTunes/iPad Software Updates"})
        for (auto& path : list_dir(join(home, folder)))
            if (extension(path) == "ipsw") out.push_back(std::move(path));
    // macOS installers in the system's Applications folder.
    for (auto& path : list_dir(platform::rooted("system", "/Applications"))) {
        if (extension(path) != "app") continue;
        const auto info = plist::read_file(path + "/Contents/Info.plist");
        if (!info || !info->is_dict()) continue;
        const auto* id = info->get("CFBundleIdentifier");
        // The identifier decides, not the bundle's name. It may go on after the prefix, as in
        // "com.apple.InstallAssistant.macOSSequoia", but a shorter one such as "com.apple.Install"
        // fails. An entry that is not a string is passed over.
        if (id && id->string() && id->string()->starts_with("com.apple.InstallAssistant")) out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> device_backups(std::string_view home) {
    std::vector<std::string> out;
    for (auto& path : list_dir(join(home, "Library/Application Support/MobileSync/Backup")))
        if (is_dir_following(path)) out.push_back(std::move(path));
    return out;
}

std::string display_name(WinKind kind, std::string_view path, std::string_view home) {
    const std::string last = vusk_base::text::lossy_utf8(last_component(path));
    switch (kind) {
        case WinKind::app_caches: {
            // The folder right below Application Support or the configuration folder names the
            // app: "Slack/Code Cache" becomes "Slack · Code Cache". A path outside both keeps its
            // last component alone.
            auto rel = below(path, join(home, "Library/Application Support"));
            if (!rel) rel = below(path, knowledge::config_folder(home));
            if (!rel) return last;
            std::string app = rel->empty() ? last : vusk_base::text::lossy_utf8(rel->front());
            if (app == "Google") app = "Chrome";
            if (app == "BraveSoftware") app = "Brave";
            // The last two components decide. "Google/Chrome/Default/Service Worker/CacheStorage"
            // has five, with "Service Worker" at index 3, and becomes "Chrome · Offline web data".
            // The size test keeps the index from wrapping below zero.
            const bool offline =
                rel->size() >= 2 && (*rel)[rel->size() - 2] == "Service Worker" && rel->back() == "CacheStorage";
            return app + " \u00b7 " + (offline ? std::string("Offline web data") : last);
        }
        case WinKind::installers: {
            const auto at = last.find(".app");
            return at == std::string::npos ? last : last.substr(0, at);
        }
        case WinKind::device_backups: {
            // Falls back in steps: without a readable device name the folder's name is shown, and
            // without a date the device name stands alone.
            const auto info = plist::read_file(std::string(path) + "/Info.plist");
            const auto* device = info && info->is_dict() ? info->get("Device Name") : nullptr;
            if (!device || !device->string()) return last;
            const auto* date = info->get("Last Backup Date");
            if (!date || date->kind != plist::Value::Kind::date) return *device->string();
            return *device->string() + ", backed up " + plist_day(date->real);
        }
        default: return last;
    }
}

std::vector<std::string> volume_trash_folders(const std::vector<std::string>& volume_roots, unsigned uid) {
    std::vector<std::string> out;
    const std::string id = std::to_string(uid);
    for (const auto& root : volume_roots) {
        // Index 8 is the slash after "/Volumes", so "/VolumesX/usb" does not match, and the size
        // test makes that index valid. A match does not end the turn: the same root is also tried
        // for the freedesktop folders below.
        if (root.size() > 8 && root.starts_with("/Volumes") && root[8] == '/') {
            const auto trashes = join(join(root, ".Trashes"), id);
            if (is_dir_following(trashes)) out.push_back(trashes);
        }
        const auto top = protect::normalize(root);
        // The root file system is left out, as is a root that cannot be normalized.
        if (!top || *top == "/") continue;
        // The freedesktop Trash of the volume, used only as its specification allows.
        const auto own = join(*top, ".Trash-" + id);
        // Both the Trash folder and its `files` must be real folders of this user. A link, or a
        // folder owned by someone else, is refused even when its name fits.
        if (is_own_dir(own, uid) && is_own_dir(join(own, "files"), uid)) out.push_back(join(own, "files"));
        const auto shared = join(*top, ".Trash");
        const auto mine = join(shared, id);
        // The shared folder may have any owner but must be sticky, while the user's folder inside
        // it and its `files` must be the user's own.
        if (is_own_dir(shared, std::nullopt, true) && is_own_dir(mine, uid) && is_own_dir(join(mine, "files"), uid))
            out.push_back(join(mine, "files"));
    }
    return out;
}

std::optional<std::string> trash_info_of(std::string_view path) {
    const std::string_view name = vusk_base::path::last_component(path);
    const std::string_view files = vusk_base::path::parent_of(path);
    // The entry must lie directly in `files`: a path deeper inside a trashed folder has another
    // parent and gives none.
    if (name.empty() || name == "." || name == ".." || vusk_base::path::last_component(files) != "files") return std::nullopt;
    const std::string_view trash = vusk_base::path::parent_of(files);
    const std::string_view trash_name = vusk_base::path::last_component(trash);
    // ~/.local/share/Trash, <top>/.Trash-<uid>, <top>/.Trash/<uid>.
    const bool is_trash = trash_name == "Trash" || trash_name.starts_with(".Trash-") ||
                          vusk_base::path::last_component(vusk_base::path::parent_of(trash)) == ".Trash";
    if (!is_trash) return std::nullopt;
    auto info = std::string(trash) + "/info/" + std::string(name) + ".trashinfo";
    // Besides a missing record, a link or a folder under the record's name is refused, so the path
    // returned was a regular file when examined.
    if (const auto st = platform::stat_of(info); !st || !S_ISREG(st->st_mode)) return std::nullopt;
    return info;
}

std::vector<engine::PlanItem> with_trash_pairs(std::vector<engine::PlanItem> items) {
    std::vector<engine::PlanItem> out;
    out.reserve(items.size());
    std::set<std::string> asked;
    // Gathered before the main loop, so a record that stands later in the input counts as asked
    // for when its entry is reached.
    for (const auto& item : items) asked.insert(item.path);
    for (auto& item : items) {
        // The record's path and the category are taken before the item is moved into `out` on the
        // way.
        auto info = trash_info_of(item.path);
        std::string category = item.category;
        out.push_back(std::move(item));
        // A successful insert also marks the record as asked for, so the same entry given twice
        // brings it once.
        if (!info || !asked.insert(*info).second) continue;
        const auto st = platform::stat_of(*info);
        const std::uint64_t bytes = st ? static_cast<std::uint64_t>(st->st_blocks) * 512 : 0;
        // The index is worked out before the push, so it points at the entry just added, in `out`
        // and not in `items`. For {a.txt, b.txt} with records, the output is a.txt, its record
        // with 0, b.txt at 2, its record with 2.
        out.push_back({std::move(*info), bytes, std::move(category), std::nullopt, out.size() - 1});
    }
    return out;
}

}  // namespace vusk_core::quickscan
