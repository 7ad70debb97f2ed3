// Leftovers of applications no longer installed: entries of the user's Library folders (and this system's user
// data folders) named by a bundle identifier that no installed application, nor one of its vendor, owns.
// Lists each folder once; only entries that pass every name test are measured.
#pragma once
#include <cstdint>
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

}  // namespace vusk_core::apps::orphans
