// Update discovery: an application's feed address, the newest release of an appcast read by literal text search
// (no XML parser, no entities), version comparison, the installer test of a download, and the whole discovery
// over the installed applications (their feeds, the store, the package manager's lists, Flatpak and Homebrew),
// which the command and the watcher both call. Nothing found is ever installed from here; the package manager's
// rows say whether the package road installs them.
#pragma once
#include <compare>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/installed.hpp>

namespace vusk_core::apps::updates {

// One available update. `source`: "sparkle" (the app's own feed), "appStore", "homebrew", "apt" (a newer
// version in apt's lists for the package the app came with) or "flatpak".
struct AppUpdate {
    std::string bundle_id;
    std::string name;
    std::string path;
    std::string current;
    std::string latest;
    std::string source;
    std::optional<std::string> url;
    bool installable = false;
    std::optional<std::string> notes;  // a release-notes link, or the command to copy
};
constexpr auto json_fields(std::type_identity<AppUpdate>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bundleId", &AppUpdate::bundle_id), json::field("name", &AppUpdate::name),
                      json::field("path", &AppUpdate::path),         json::field("current", &AppUpdate::current),
                      json::field("latest", &AppUpdate::latest),     json::field("source", &AppUpdate::source),
                      json::field("url", &AppUpdate::url),           json::field("installable", &AppUpdate::installable),
                      json::field("notes", &AppUpdate::notes)};
}

// Bodies kept at most: feeds and the store lookup, and the answers of Homebrew and Flatpak. Over them: no update.
inline constexpr std::uint64_t FEED_MAX_BYTES = 16u << 20;
inline constexpr std::size_t TOOL_MAX_BYTES = 8u << 20;

struct Release {
    std::string version;                   // never empty
    std::optional<std::string> url;        // only "https://..."
    std::optional<std::string> notes;      // only "https://..."
    std::optional<std::string> signature;  // the enclosure's sparkle:edSignature, trimmed, unchecked
};

// SUFeedURL of the bundle's Info.plist, trimmed, when it begins with "https://".
[[nodiscard]] std::optional<std::string> feed_url(const std::string& bundle);
// The release with the greatest version (the first of equal ones); none without a versioned item.
[[nodiscard]] std::optional<Release> newest_release(std::string_view feed);
// a against b: numbers by value, then an empty text beats a non-empty one, then texts byte-wise.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>> version_parts(std::string_view version);
// False for installer packages (.pkg, .mpkg before any query or fragment, any case).
[[nodiscard]] bool installable_url(std::string_view url);

// Outdated Homebrew casks; every failure gives an empty list. Blocking.
[[nodiscard]] std::vector<AppUpdate> homebrew_outdated();
// Homebrew's `outdated --cask --json=v2` answer as updates; casks with names unfit for a command are dropped.
[[nodiscard]] std::vector<AppUpdate> parse_casks(std::string_view json);
// Flatpak's `remote-ls --updates --app --columns=application,version` lines for the installed Flatpak apps:
// source "flatpak", the command "flatpak update ID" to copy. A line without a version offers "newer".
[[nodiscard]] std::vector<AppUpdate> parse_flatpak_updates(std::string_view text, const std::vector<AppInfo>& apps);
// The apps whose package apt's lists offer in a newer version (`newest`: package -> version), one row per
// package in the apps' order (shown by the app named after the package, else its first), with the command
// "sudo apt install --only-upgrade PACKAGE" to copy.
[[nodiscard]] std::vector<AppUpdate> apt_updates(const std::vector<AppInfo>& apps,
                                                 const std::map<std::string, std::string>& newest);
// The package manager's rows this program installs itself, the installed version held first: a Flatpak row always,
// an apt row where the administrator's prompt (pkexec) is on this computer. The rest keep their command to copy.
void mark_installable(std::vector<AppUpdate>& rows);
// The whole discovery over installed `apps`: feeds at once, then the store, apt's lists and the Flatpak
// remotes, then Homebrew (a cask named like an update already found is dropped); sorted by lower-cased name.
// Failures stay silent: a source that cannot be asked adds nothing. Blocking.
[[nodiscard]] std::vector<AppUpdate> discover(const std::vector<AppInfo>& apps);

// A discovery with what it could not ask: one sentence for each source that was there to ask but did not answer
// (Flatpak hanging past its time limit, or refusing), beside the updates the others found.
struct Discovery {
    std::vector<AppUpdate> updates;
    std::vector<std::string> problems;
};
constexpr auto json_fields(std::type_identity<Discovery>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("updates", &Discovery::updates), json::field("problems", &Discovery::problems)};
}
inline constexpr std::string_view FLATPAK_SILENT = "Flatpak did not answer, so its apps were not checked for updates.";
inline constexpr std::string_view FLATPAK_FAILED = "Flatpak could not read its remotes, so its apps were not checked for updates.";
[[nodiscard]] Discovery discover_reporting(const std::vector<AppInfo>& apps);

}  // namespace vusk_core::apps::updates
