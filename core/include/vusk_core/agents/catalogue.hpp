// The nine AI coding tools Quindle knows, where each keeps its data under the home folder, and `find`, which
// measures a tool's data place by place (one place per subfolder of a data folder, one for its loose files).
// Everything here only reads: metadata is read relative to the open folder, never following a link inside a
// data folder, and only logical sizes are summed. Failures drop the unit concerned; nothing is reported.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/agents/usage.hpp>

namespace vusk_core::agents {

// One catalogue entry: the id and the display name handed to `find`.
struct Tool {
    std::string_view id;
    std::string_view name;
};
// The catalogue, in the order the agent scan walks it.
[[nodiscard]] std::span<const Tool> catalogue();

// Where `find` looks. The Electron applications (Claude, Cursor, Windsurf) keep their data in the XDG
// configuration folder on Linux, where macOS has "Library/Application Support".
struct Folders {
    std::string home;                            // as given; an empty home leaves the paths relative
    std::string config;                          // $XDG_CONFIG_HOME, by default <home>/.config
    std::string applications = "/Applications";  // the system-wide applications folder
    [[nodiscard]] static Folders of_home(std::string home);
};

struct Place {
    std::string label;
    std::string path;  // as text: bytes that are not UTF-8 become U+FFFD
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool spare = false;
    bool bulky = false;
};
constexpr auto json_fields(std::type_identity<Place>) {
    return std::tuple{json::field("label", &Place::label), json::field("path", &Place::path),
                      json::field("bytes", &Place::bytes), json::field("files", &Place::files),
                      json::field("spare", &Place::spare), json::field("bulky", &Place::bulky)};
}

struct Agent {
    std::string id;
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t spare = 0;   // bytes of the spare places
    std::vector<Place> places;  // largest first, ties in discovery order
    std::optional<std::uint64_t> last_used;  // ms since 1970
    std::optional<std::string> app_path;     // as text, like Place::path
    std::optional<Usage> usage;              // filled by the agent scan
};
constexpr auto json_fields(std::type_identity<Agent>) {
    return std::tuple{json::field("id", &Agent::id),         json::field("name", &Agent::name),
                      json::field("bytes", &Agent::bytes),   json::field("files", &Agent::files),
                      json::field("spare", &Agent::spare),   json::field("places", &Agent::places),
                      json::field("lastUsed", &Agent::last_used), json::field("appPath", &Agent::app_path),
                      json::field("usage", &Agent::usage)};
}

// The tool's record, or none when it left no file in any of its data folders.
[[nodiscard]] std::optional<Agent> find(const Folders& folders, const Tool& tool);

struct Measured {
    std::uint64_t bytes = 0;  // logical sizes of every non-folder inside, saturating
    std::uint64_t files = 0;
    std::optional<std::uint64_t> newest;  // ms since 1970 of the newest modification at or after 1970
};
// Walks `path` with the one walker of core/platform (its shared workers, no other file system entered); links
// inside are counted as themselves and never entered. None when `path` itself cannot be queried (following links).
[[nodiscard]] std::optional<Measured> measure(const std::string& path);

// The disposable-data names and the large-store names, compared after ASCII lower-casing.
[[nodiscard]] bool is_spare(std::string_view name);
[[nodiscard]] bool is_bulky(std::string_view name);
// The label of a subfolder found directly in a data folder (case-sensitive; else the name itself, lossy).
[[nodiscard]] std::string label_of(std::string_view name);

// A modification time in ms since 1970; none before 1970 or when the product would overflow.
[[nodiscard]] std::optional<std::uint64_t> time_ms(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace vusk_core::agents
