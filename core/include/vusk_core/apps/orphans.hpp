// Leftovers of applications no longer installed: entries of the user's Library folders (and this system's user
// data folders) named by a bundle identifier that no installed application, nor one of its vendor, owns, and
// this system's user folders named after an application no longer installed. Lists each folder once; only
// entries that pass every name test are measured.
#pragma once
#include <cstdint>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/footprint.hpp>
#include <vusk_core/apps/installed.hpp>

namespace vusk_core::apps::orphans {

struct Orphan {
    std::string bundle_id;
    std::string name;
    std::uint64_t bytes = 0;
    std::vector<Leftover> leftovers;
};
constexpr auto json_fields(std::type_identity<Orphan>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bundleId", &Orphan::bundle_id), json::field("name", &Orphan::name),
                      json::field("bytes", &Orphan::bytes), json::field("leftovers", &Orphan::leftovers)};
}

// Entries touched within this many seconds are left alone: the application may just have been moved.
inline constexpr std::int64_t AGE_LIMIT = 259200;

// The identifier an entry name carries (one suffix removed), in its own case; none when it is not one.
[[nodiscard]] std::optional<std::string> bundle_id_of(std::string_view entry);
// The first two dot-separated pieces, ASCII lower-cased.
[[nodiscard]] std::string vendor_of(std::string_view id);
// A readable name from an identifier ("com.example.editor" gives "Editor").
[[nodiscard]] std::string display_name(std::string_view id);

// The folders searched, in order: ten of the user Library, then this system's user folders.
[[nodiscard]] std::vector<LibraryFolder> orphan_folders(const AppRoots& roots);
// The identifiers of the applications on this machine, sorted, unique: the listed ones, those Spotlight knows,
// the system's CoreServices and /Library/Application Support bundles, every desktop-file ID, and ours.
[[nodiscard]] std::vector<std::string> known_bundle_ids(const AppRoots& roots);
// The orphans of `folders`, largest first; `now` in seconds since 1970. Never fails.
[[nodiscard]] std::vector<Orphan> find(const std::vector<LibraryFolder>& folders, const std::vector<std::string>& known,
                                       std::int64_t now);

// Leftovers named after an application rather than by an identifier: folders of this system's user places
// (~/.config/GIMP) named, ignoring case, like a package the package manager offers for an application, while no
// installed application or package has that name.
struct NamedApps {
    std::set<std::string, std::less<>> installed;      // lower-case names of what is installed
    std::set<std::string, std::less<>> offered;         // lower-case folder names the lists offer a package of
};
// The user places whose folders are named after applications: the XDG config, data, state and cache folders.
[[nodiscard]] std::vector<LibraryFolder> named_folders(const AppRoots& roots);
// The lower-case names of those folders' sub-folders that could name an application (no identifier, no dot
// folder, none of the places' own standard folders).
[[nodiscard]] std::set<std::string, std::less<>> folder_names(const std::vector<LibraryFolder>& folders);
// What is installed (the listed apps' names, identifiers, packages and programs; every installed package) and
// which of `names` the package manager's lists offer as a package outside the library and font sections.
[[nodiscard]] NamedApps named_apps(const AppRoots& roots, const std::set<std::string, std::less<>>& names);
// The orphans those folders give, each named by its folder as first found and identified by its package; the
// age and size rules of `find` apply. Never fails.
[[nodiscard]] std::vector<Orphan> find_named(const std::vector<LibraryFolder>& folders, const NamedApps& known,
                                             std::int64_t now);
// Both searches' orphans in one list, largest first; equal totals keep the identifiers' orphans first.
[[nodiscard]] std::vector<Orphan> merged(std::vector<Orphan> by_id, std::vector<Orphan> by_name);

}  // namespace vusk_core::apps::orphans
