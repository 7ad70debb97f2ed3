// What "System Data" is made of here: the temporary folder, a fixed table of well-known places and the local
// Time Machine snapshots (listed and deleted through the snapshot tool). Measures only the listed places; the
// snapshot deletion runs one administrator script. Nothing else is changed.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::sysdata {

enum class Remedy : std::uint8_t { cleanup, developer, managed, review };
constexpr auto json_words(std::type_identity<Remedy>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{Remedy::cleanup, "cleanup"}, json::Word{Remedy::developer, "developer"},
                      json::Word{Remedy::managed, "managed"}, json::Word{Remedy::review, "review"}};
}

struct Part {
    std::string id;
    std::string label;
    std::string path;
    std::optional<std::uint64_t> bytes;
    std::string what;
    Remedy remedy = Remedy::review;
};

struct LocalSnapshot {
    std::string name;
    std::optional<std::int64_t> date;
    friend bool operator==(const LocalSnapshot&, const LocalSnapshot&) = default;
};

struct SystemData {
    std::vector<Part> parts;
    std::uint64_t measured = 0;
    std::uint32_t unreadable = 0;
    std::vector<LocalSnapshot> snapshots;
    bool time_machine = false;  // whether this system has Time Machine at all: without it, no snapshots to speak of
};

struct TmDeleteResult {
    std::vector<std::string> deleted;
    std::vector<std::string> failed;
    std::optional<std::string> message;
    std::uint64_t free_before = 0;
    std::uint64_t free_after = 0;
    std::vector<LocalSnapshot> remaining;
};

// Where this system keeps what macOS keeps in the user's Library (absolute paths; empty: the Part's own path).
struct Places {
    std::string caches;      // $XDG_CACHE_HOME
    std::string logs;        // $XDG_STATE_HOME
    std::string containers;  // ~/.var/app (Flatpak)
    std::string support;     // $XDG_DATA_HOME
    std::string tmpdir;      // $TMPDIR, empty when unset or on a memory file system
    std::vector<std::string> swap_files;  // the file swaps of /proc/swaps
    std::string var;         // the system's /var (tests: a fixture's); empty: /var
    std::string tmp;         // the system's /tmp when it holds disk space (see disk_temp); empty: none
};

// One optional allocated size per path, in order: none for an error or a symbolic link, a regular file's blocks,
// a folder's whole walk on the measuring walk's workers (quickscan::walk_workers). Not measure_many: that refuses
// a path reached through a link, and the home folder may sit behind one.
[[nodiscard]] std::vector<std::optional<std::uint64_t>> measure_paths(const std::vector<std::string>& paths,
                                                                      const std::atomic<bool>& cancel);

// The temporary folder to measure: TMPDIR's parent for the per-user ".../T" layout, else TMPDIR itself; none when
// unset, relative, or when that would be "/".
[[nodiscard]] std::optional<std::string> temp_folder(std::string_view tmpdir);
// The temporary folders counted as one part: the system's /tmp where it exists, then TMPDIR's folder unless it lies in that /tmp
// or in /var/tmp below Places::var (a part of its own), so no folder is counted twice.
[[nodiscard]] std::vector<std::string> temp_folders(const Places& places);
// `tmp` when its file system keeps files on a disk; empty when it is a memory file system (tmpfs, ramfs), whose
// files take no disk space.
[[nodiscard]] std::string disk_temp(std::string tmp);
// The file names of /proc/swaps' "file" entries (octal escapes decoded).
[[nodiscard]] std::vector<std::string> parse_swaps(std::string_view text);

// Never fails: what cannot be read shows in the result.
[[nodiscard]] SystemData explain(const std::string& home, const Places& places, const std::atomic<bool>& cancel);

// Parsing of the snapshot tool's listing, sorted newest first (undated last, in listing order).
[[nodiscard]] std::vector<LocalSnapshot> parse_listing(std::string_view output);
// Seconds since 1970 of a snapshot name's stamp; none when unreadable, negative, or when the arithmetic overflows.
[[nodiscard]] std::optional<std::int64_t> date_of(std::string_view name);
// The 17-character stamp of a valid 45-character snapshot name.
[[nodiscard]] std::optional<std::string> stamp_of(std::string_view name);

// Whether this system has Time Machine at all: its snapshot tool is there to run.
[[nodiscard]] bool time_machine_present();

// Where Linux keeps local snapshots: snapper's snapshots of a btrfs file system.
struct SnapperPlace {
    std::string mount = "/";
    std::string etc = "/etc";  // snapper's configurations are in <etc>/snapper/configs
    std::string fs_type;       // the mount's file system type; empty: read from the mount table
};
// The name of snapper's configuration whose SUBVOLUME is the mount, or the sentence saying why no local snapshots
// are kept here (not btrfs, no snapper, no configuration).
[[nodiscard]] std::expected<std::string, std::string> snapper_config(const SnapperPlace& place);
// Snapper's snapshots as `snapper --utc --jsonout list` prints them for `config`: named "snapper-N", dated from
// their UTC time, newest first; snapshot 0 (the live system) is not one.
[[nodiscard]] std::vector<LocalSnapshot> parse_snapper(std::string_view json, std::string_view config);
// The snapshot number of a "snapper-N" name; none for any other text.
[[nodiscard]] std::optional<std::string> snapper_number(std::string_view name);

// Why no local snapshots can be listed here; none when Time Machine or snapper keeps them.
[[nodiscard]] std::optional<std::string> snapshots_absent(const SnapperPlace& place = {});
// Time Machine's snapshots where its tool is found, else snapper's of `place`.
[[nodiscard]] std::vector<LocalSnapshot> local_snapshots(const SnapperPlace& place = {});
// The shell text that deletes the snapshots of `stamps` (checked stamps only), built from the tool table.
[[nodiscard]] std::string delete_script(const std::vector<std::string>& stamps);
[[nodiscard]] TmDeleteResult delete_snapshots(const std::vector<std::string>& names, const SnapperPlace& place = {});

inline constexpr std::string_view TM_PROMPT = "Quindle wants to delete local snapshots.";

constexpr auto json_fields(std::type_identity<Part>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &Part::id),       json::field("label", &Part::label),
                      json::field("path", &Part::path),   json::field("bytes", &Part::bytes),
                      json::field("what", &Part::what),   json::field("remedy", &Part::remedy)};
}
constexpr auto json_fields(std::type_identity<LocalSnapshot>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("name", &LocalSnapshot::name), json::field("date", &LocalSnapshot::date)};
}
constexpr auto json_fields(std::type_identity<SystemData>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("parts", &SystemData::parts), json::field("measured", &SystemData::measured),
                      json::field("unreadable", &SystemData::unreadable),
                      json::field("snapshots", &SystemData::snapshots),
                      json::field("timeMachine", &SystemData::time_machine)};
}
constexpr auto json_fields(std::type_identity<TmDeleteResult>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("deleted", &TmDeleteResult::deleted), json::field("failed", &TmDeleteResult::failed),
                      json::field("message", &TmDeleteResult::message),
                      json::field("freeBefore", &TmDeleteResult::free_before),
                      json::field("freeAfter", &TmDeleteResult::free_after),
                      json::field("remaining", &TmDeleteResult::remaining)};
}

}  // namespace vusk_core::sysdata
