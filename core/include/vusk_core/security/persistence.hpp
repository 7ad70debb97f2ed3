// What starts by itself: launchd property lists, XDG autostart entries (login items) and systemd units (agents
// of the user's manager, daemons of the system's) where the session and systemd find them, and the
// background-task register (sfltool dumpbtm, absent here), merged into one list ordered worst first, each with
// its program's signature. Reads only. Costs: one tool run (at most 40 s) and one signature check per item, on up
// to 32 workers.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/security/level.hpp>
#include <vusk_core/security/signature.hpp>

namespace vusk_core::security::persistence {

namespace json = vusk_base::json;

// One entry of the background-task register.
struct BtmRecord {
    std::string name;
    std::string type;
    std::string identifier;
    std::optional<std::string> developer;
    std::optional<std::string> url;
    std::optional<std::string> executable;
    std::optional<std::string> parent;
    bool enabled = false;
};
[[nodiscard]] std::vector<BtmRecord> parse_btm(std::string_view text);
struct BtmReading {
    std::vector<BtmRecord> records;
    bool read = false;  // the tool ran to its end within the limit
};
[[nodiscard]] BtmReading read_btm_records();

enum class Kind : std::uint8_t { login_item, agent, daemon };
constexpr auto json_words(std::type_identity<Kind>) {
    return std::array{json::Word{Kind::login_item, "loginItem"}, json::Word{Kind::agent, "agent"},
                      json::Word{Kind::daemon, "daemon"}};
}
enum class Scope : std::uint8_t { user, system };
constexpr auto json_words(std::type_identity<Scope>) {
    return std::array{json::Word{Scope::user, "user"}, json::Word{Scope::system, "system"}};
}

struct StartupItem {
    std::string id;
    std::string name;
    Kind kind{};
    Scope scope{};
    std::optional<std::string> developer;
    std::optional<std::string> program;
    std::optional<std::string> plist;
    std::optional<std::string> plist_identity;  // of the plist's own file when listed ("DEV:INO")
    bool enabled = false;
    std::optional<signature::Signature> signature;
    Level level = Level::unknown;
    std::string summary;
};
constexpr auto json_fields(std::type_identity<StartupItem>) {
    return std::tuple{json::field("id", &StartupItem::id),           json::field("name", &StartupItem::name),
                      json::field("kind", &StartupItem::kind),       json::field("scope", &StartupItem::scope),
                      json::field("developer", &StartupItem::developer), json::field("program", &StartupItem::program),
                      json::field("plist", &StartupItem::plist),     json::field("enabled", &StartupItem::enabled),
                      json::field("signature", &StartupItem::signature), json::field("level", &StartupItem::level),
                      json::field("summary", &StartupItem::summary),
                      json::omit_empty("plistIdentity", &StartupItem::plist_identity)};
}

struct StartupReport {
    std::vector<StartupItem> items;
    bool login_items_read = false;
};
constexpr auto json_fields(std::type_identity<StartupReport>) {
    return std::tuple{json::field("items", &StartupReport::items),
                      json::field("loginItemsRead", &StartupReport::login_items_read)};
}

// What one launchd property list (or its Linux counterpart, a desktop entry or a systemd unit) says.
struct LaunchPlist {
    std::string path;
    std::vector<std::string> arguments;
    std::optional<std::string> label;
    std::optional<std::string> program;
    std::optional<std::string> bundle_program;
    bool disabled = false;
    // A property list: none when the file cannot be read as a dictionary.
    [[nodiscard]] static std::optional<LaunchPlist> read(const std::string& path);
};
// An XDG autostart entry: Name=, Exec= without field codes, Hidden=true or X-GNOME-Autostart-enabled=false.
[[nodiscard]] std::optional<LaunchPlist> read_desktop_entry(const std::string& path, std::string_view text);
// A systemd unit: its stem, its last ExecStart= (prefixes @-:+! dropped; an empty one clears those before it);
// disabled unless `enabled`.
[[nodiscard]] std::optional<LaunchPlist> read_service(const std::string& path, std::string_view text, bool enabled);
// The arguments of a desktop entry's Exec value (its quoting rules), field codes dropped.
[[nodiscard]] std::vector<std::string> exec_arguments(std::string_view value);

[[nodiscard]] std::optional<std::string> file_url_path(std::string_view url);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> interpreter_script(std::span<const std::string> args);
[[nodiscard]] std::optional<std::string> odd_place(std::string_view path, std::string_view home);

// The folders startup items live in, in their order: the user's and the system's launchd folders (the latter
// through the "system" root), then the XDG autostart and systemd unit folders of the user and of the system.
enum class Format : std::uint8_t { plist, desktop, service };
struct Folder {
    std::string path;
    Kind kind;
    Scope scope;
    Format format;
};
[[nodiscard]] std::vector<Folder> startup_folders(const std::string& home);
// Whether a file name is one of the folder's items: its extension is exactly the format's.
[[nodiscard]] bool is_candidate(std::string_view name, Format format);

// The items of the folders and of `records`, ordered; `home` for the user folders.
[[nodiscard]] std::vector<StartupItem> items(std::span<const BtmRecord> records);
[[nodiscard]] StartupReport list();

}  // namespace vusk_core::security::persistence
