// What an application keeps besides its bundle: the direct entries of the Library folders (and this system's
// XDG and launcher folders) tied to it by identifier, name or team prefix, each with its removal advice. Lists
// seventeen-odd folders per call and measures only the entries that match.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/recommend.hpp>

namespace vusk_core::apps {

enum class LeftoverMatch : std::uint8_t { bundle_id, name, team_id };
constexpr auto json_words(std::type_identity<LeftoverMatch>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{LeftoverMatch::bundle_id, "bundleId"}, json::Word{LeftoverMatch::name, "name"},
                      json::Word{LeftoverMatch::team_id, "teamId"}};
}

struct Leftover {
    std::string path;
    std::uint64_t bytes = 0;
    std::string location;
    LeftoverMatch matched_by = LeftoverMatch::bundle_id;
    bool needs_admin = false;
    recommend::Assessment assessment;
    std::optional<std::string> identity;  // of its path when listed ("DEV:INO")
};
constexpr auto json_fields(std::type_identity<Leftover>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &Leftover::path),          json::field("bytes", &Leftover::bytes),
                      json::field("location", &Leftover::location),  json::field("matchedBy", &Leftover::matched_by),
                      json::field("needsAdmin", &Leftover::needs_admin),
                      json::field("assessment", &Leftover::assessment),
                      json::omit_empty("identity", &Leftover::identity)};
}

struct Footprint {
    std::uint64_t bundle_bytes = 0;
    std::uint64_t leftover_bytes = 0;
    std::uint64_t total = 0;
    std::vector<Leftover> leftovers;
    std::optional<std::string> team_id;
    AppSource source = AppSource::unknown;
};
constexpr auto json_fields(std::type_identity<Footprint>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bundleBytes", &Footprint::bundle_bytes),
                      json::field("leftoverBytes", &Footprint::leftover_bytes), json::field("total", &Footprint::total),
                      json::field("leftovers", &Footprint::leftovers), json::field("teamId", &Footprint::team_id),
                      json::field("source", &Footprint::source)};
}

// One searched folder: its path, the location text its entries carry, whether moving them needs root, and
// whether it holds desktop entries, which belong to the app they run whatever their name.
struct LibraryFolder {
    std::string path;
    std::string_view location;
    bool needs_admin = false;
    bool entries = false;
};
// The footprint's folders in order: the user Library's eleven, this system's user folders, then /Library's six.
[[nodiscard]] std::vector<LibraryFolder> footprint_folders(const AppRoots& roots);

// The footprint of `app` with teamId empty; never fails.
[[nodiscard]] Footprint footprint(const AppRoots& roots, const AppInfo& app);
// Appends the direct entries of one folder that belong to `app`: by name, and in a folder of desktop entries each
// shown entry that runs the app (its program, a program inside its folder or file, or its Flatpak id), matched
// by "name". The app's own path is never its leftover.
void match_folder(const std::string& folder, std::string_view location, const AppInfo& app, bool needs_admin,
                  std::vector<Leftover>& out);
void match_folder(const std::string& folder, std::string_view location, const AppInfo& app, bool needs_admin,
                  bool entries, std::vector<Leftover>& out);
// The rule that ties an entry name to the application, if any.
[[nodiscard]] std::optional<LeftoverMatch> match_name(std::string_view entry, std::string_view bundle_id,
                                                      std::string_view name);
// Largest first, equal sizes by path (stable).
void sort_leftovers(std::vector<Leftover>& leftovers);

}  // namespace vusk_core::apps
