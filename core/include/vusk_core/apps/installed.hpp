// The installed applications: where they are looked for, what one is, and the small services the rest of the
// program reuses (size on disk, name cleaning, signing team, last use). Every call reads the disk or runs a tool
// afresh; nothing is cached. Fixed system folders are read through the "system" root (platform/roots.hpp).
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

namespace vusk_core::apps {

// The folders to look in. The first four are the bundle folders; the rest are this system's own places.
struct AppRoots {
    std::vector<std::string> apps;         // /Applications, HOME/Applications
    std::vector<std::string> system_apps;  // /System/Applications
    std::string user_library;              // HOME/Library
    std::string system_library;            // /Library

    std::string home;                          // HOME, or "/Users/unknown"
    std::vector<std::string> entry_folders;    // XDG application folders, highest precedence first
    std::vector<std::string> app_image_folders;  // HOME/Applications, HOME/.local/bin
    std::vector<std::string> flatpak;          // Flatpak installations: user, then system
    std::string opt;                           // /opt
    std::string config;                        // XDG_CONFIG_HOME, else HOME/.config
    std::string data;                          // XDG_DATA_HOME, else HOME/.local/share
    std::string state;                         // XDG_STATE_HOME, else HOME/.local/state
    std::string cache;                         // XDG_CACHE_HOME, else HOME/.cache

    // Built from HOME and the XDG variables of this process; system folders through the "system" root.
    [[nodiscard]] static AppRoots for_current_user();
};

enum class AppSource : std::uint8_t { app_store, developer_id, system, unknown };
constexpr auto json_words(std::type_identity<AppSource>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{AppSource::app_store, "appStore"}, json::Word{AppSource::developer_id, "developerId"},
                      json::Word{AppSource::system, "system"}, json::Word{AppSource::unknown, "unknown"}};
}

struct AppInfo {
    std::string bundle_id;
    std::string name;
    std::string version;
    std::string path;
    AppSource source = AppSource::unknown;
    bool system = false;
    std::uint64_t bundle_bytes = 0;
    std::optional<std::uint32_t> last_used;
    std::optional<std::string> identity;  // of its path when listed ("DEV:INO"); none when it could not be examined
    // Not on the wire: the file whose last use stands for the application's (its executable or its file).
    std::string use_path;
    // Not on the wire: the installed package the application came with and its architecture; empty when none.
    std::string package;
    std::string architecture;
};
constexpr auto json_fields(std::type_identity<AppInfo>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("bundleId", &AppInfo::bundle_id), json::field("name", &AppInfo::name),
                      json::field("version", &AppInfo::version),    json::field("path", &AppInfo::path),
                      json::field("source", &AppInfo::source),      json::field("system", &AppInfo::system),
                      json::field("bundleBytes", &AppInfo::bundle_bytes),
                      json::optional("lastUsed", &AppInfo::last_used),
                      json::omit_empty("identity", &AppInfo::identity)};
}

inline constexpr std::string_view NO_VERSION = "\u2014";

// Every application of the roots, largest bundleBytes first (stable); lastUsed left empty. Bundles (.app), then
// desktop entries, AppImages, Flatpak apps and /opt folders. Unreadable places add nothing.
[[nodiscard]] std::vector<AppInfo> list(const AppRoots& roots);
// The .app bundles of one folder and of its direct sub-folders (never deeper, never inside a bundle).
void collect_from(const std::string& folder, bool system, std::vector<AppInfo>& out);
// One bundle from its Contents/Info.plist; none without a string CFBundleIdentifier.
[[nodiscard]] std::optional<AppInfo> read_app(const std::string& bundle, bool system);

// Allocated bytes of a path and everything below it; links count 0, nothing is followed. Never fails (0).
[[nodiscard]] std::uint64_t size_on_disk(const std::string& path);
// The same bytes and the identity token of the object the path names, both from its one statx; no identity when
// it cannot be examined.
struct Measured {
    std::uint64_t bytes = 0;
    std::optional<std::string> identity;
};
[[nodiscard]] Measured measure(const std::string& path);
// Drops directional marks and the zero-width no-break space, then trims Unicode white space.
[[nodiscard]] std::string clean_name(std::string_view text);
// The file stem: the last component without its last extension (a leading dot is no extension).
[[nodiscard]] std::string file_stem(std::string_view path);

// The code-signing team of a bundle from codesign's error stream; none when the tool is absent or says nothing.
[[nodiscard]] std::optional<std::string> signing_team(const std::string& bundle);
// The team of one codesign -dv text: the first "TeamIdentifier=" line; "not set" is none.
[[nodiscard]] std::optional<std::string> parse_team(std::string_view err);

// Last use of each path, same length and order. The Spotlight tool's date when it runs, else the access time
// of the file (a desktop entry: of its program) on a mount that records access times. Up to 8 threads.
[[nodiscard]] std::vector<std::optional<std::uint32_t>> last_used(const std::vector<std::string>& paths);
// One mdls -raw answer in seconds since 1970 (UTC); none for "(null)", an unreadable or out-of-range date.
[[nodiscard]] std::optional<std::uint32_t> parse_mdls_date(std::string_view text);

}  // namespace vusk_core::apps
