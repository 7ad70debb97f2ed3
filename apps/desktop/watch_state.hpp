// The background watcher's state file watch.json: the record, its strict reader, its atomic writer and the
// dismissal rule. Every load-change-save sequence runs under one process-wide lock so none is lost.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_desktop_lib::watch {

namespace json = vusk_base::json;

struct NewStartup {
    std::string path;
    std::string name;
    std::optional<std::string> program;
    bool system = false;
    std::int64_t seen_at = 0;
    bool operator==(const NewStartup&) const = default;
};
constexpr auto json_fields(std::type_identity<NewStartup>) {
    return std::tuple{json::field("path", &NewStartup::path), json::field("name", &NewStartup::name),
                      json::field("program", &NewStartup::program), json::field("system", &NewStartup::system),
                      json::field("seenAt", &NewStartup::seen_at)};
}

struct DownloadThreat {
    std::string path;
    std::string name;
    std::int64_t seen_at = 0;
    bool operator==(const DownloadThreat&) const = default;
};
constexpr auto json_fields(std::type_identity<DownloadThreat>) {
    return std::tuple{json::field("path", &DownloadThreat::path), json::field("name", &DownloadThreat::name),
                      json::field("seenAt", &DownloadThreat::seen_at)};
}

// One examined download, written as the two-element array [path, mtime].
struct SeenDownload {
    std::string path;
    std::int64_t mtime = 0;
    bool operator==(const SeenDownload&) const = default;
};
constexpr auto json_tuple(std::type_identity<SeenDownload>) {
    return std::tuple{&SeenDownload::path, &SeenDownload::mtime};
}

struct WatchState {
    std::optional<std::int64_t> junk_at;
    std::optional<std::uint64_t> junk_bytes;
    std::optional<std::uint64_t> junk_announced;
    std::optional<std::int64_t> updates_at;
    std::vector<std::string> updates;
    std::vector<std::string> updates_announced;
    std::optional<std::vector<std::string>> startup_known;
    std::vector<NewStartup> new_startup;
    std::vector<DownloadThreat> threats;
    std::vector<SeenDownload> downloads_seen;
    std::optional<std::string> pending;
    bool operator==(const WatchState&) const = default;
};
// Optional values: absent or null. Lists: absent gives empty, null is refused (omit_empty only reads so).
constexpr auto json_fields(std::type_identity<WatchState>) {
    return std::tuple{json::field("junkAt", &WatchState::junk_at),
                      json::field("junkBytes", &WatchState::junk_bytes),
                      json::field("junkAnnounced", &WatchState::junk_announced),
                      json::field("updatesAt", &WatchState::updates_at),
                      json::omit_empty("updates", &WatchState::updates),
                      json::omit_empty("updatesAnnounced", &WatchState::updates_announced),
                      json::field("startupKnown", &WatchState::startup_known),
                      json::omit_empty("newStartup", &WatchState::new_startup),
                      json::omit_empty("threats", &WatchState::threats),
                      json::omit_empty("downloadsSeen", &WatchState::downloads_seen),
                      json::field("pending", &WatchState::pending)};
}

// The strict reading of the file's text: nothing when it is not a valid WatchState.
[[nodiscard]] std::optional<WatchState> parse_watch_state(std::string_view text);

// <folder>/watch.json; the folder is the application data folder (none when it cannot be found).
// Never fails: a missing, unreadable or invalid file gives the empty state.
[[nodiscard]] WatchState load_watch_state(const std::optional<std::string>& folder);
// Creates the folder, writes watch.json.tmp beside the target and renames it over watch.json. Best effort.
void save_watch_state(const std::optional<std::string>& folder, const WatchState& state);

// The watcher's reading of watch.json, parsed again only when the file may differ from the one read last:
// another inode, size, modification or change time, or a save by this process since. A pass that finds
// nothing new then costs one status query instead of parsing the whole file. One thread uses it.
class StateCache {
public:
    [[nodiscard]] std::shared_ptr<const WatchState> load(const std::optional<std::string>& folder);

private:
    struct Stamp {
        std::uint64_t saves = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp_;
    std::shared_ptr<const WatchState> state_;
};

// Clears one kind of notice: "junk", "startup", "threats" or "updates"; any other word changes nothing.
void dismiss(WatchState& state, std::string_view what);

// Held from load to save by everyone who changes watch.json (watcher, dismissal, window hook).
[[nodiscard]] std::mutex& state_lock();

}  // namespace vusk_desktop_lib::watch
