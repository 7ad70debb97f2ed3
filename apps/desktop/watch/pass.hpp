// One pass of the background watcher over the hooks it is given: the startup check, the downloads check and the
// scheduled step (junk measure, weekly update check), then the merge of its own changes into a fresh load of
// watch.json under the state lock. The slow work runs without the lock. Tests give fakes for every hook.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/reader.hpp>
#include <vusk_core/security/malware.hpp>

#include "../watch_state.hpp"
#include "downloads.hpp"
#include "startup.hpp"

namespace vusk_desktop_lib::watch {

inline constexpr std::int64_t SCHEDULE_SPACING = 1'800;
inline constexpr std::int64_t DAY = 86'400;
inline constexpr std::int64_t UPDATE_INTERVAL = 604'800;
inline constexpr std::uint64_t DEFAULT_JUNK_THRESHOLD = 2'000'000'000;

struct Hooks {
    std::function<std::optional<vusk_base::json::Document>()> settings;  // settings.json afresh
    std::function<std::shared_ptr<const WatchState>()> load;  // may give the same reading while the file stays
    std::function<void(const WatchState&)> save;
    std::function<void(const WatchState&)> emit;  // watch://changed
    std::function<void(const std::string& title, const std::string& body)> post;  // one system notification
    std::function<bool(const std::string& path)> exists;                           // following links
    // `fresh`: list every folder, whatever the event watches say.
    std::function<std::vector<StartupCandidate>(bool fresh)> startup_candidates;
    std::function<std::optional<std::string>()> downloads_folder;  // none: no HOME, the check is skipped
    std::function<SharedListing(const std::string& folder, bool fresh)> downloads;
    std::function<std::expected<std::vector<vusk_core::security::malware::Threat>, std::string>(
        const std::vector<std::string>& paths)>
        check_files;
    std::function<std::uint64_t()> junk_bytes;  // the quick junk scan's total
    std::function<std::expected<std::vector<std::string>, std::string>()> update_names;
    std::function<std::string(std::string_view)> clean_name;
    std::function<void()> before_merge;  // test seam: a slow pass; may be empty
};

// The thread's working values, kept between passes (never stored).
struct Memory {
    std::int64_t last_scheduled = 0;
    // What the last pass left in watch.json: a load whose listed fields differ means a reset file.
    std::shared_ptr<const WatchState> left;
};

// The junk threshold of the settings: junkNotifyGB x 10^9 bytes, saturated; 2 x 10^9 without a number.
[[nodiscard]] std::uint64_t junk_threshold(const std::optional<vusk_base::json::Document>& settings);
// The junk interval in days, none for "off": "daily" 1, "monthly" 30, anything else 7.
[[nodiscard]] std::optional<std::int64_t> junk_interval_days(const std::optional<vusk_base::json::Document>& settings);

// Sets `pending` and posts the notice unless the setting "notifications" is off (then nothing changes).
void notify(const Hooks& hooks, WatchState& state, const std::string& title, const std::string& body,
            std::string_view route);

// The junk measure: quick scan, junkAt/junkBytes, then the threshold and the half-again rule.
void check_junk(const Hooks& hooks, WatchState& state, std::int64_t now);

// `ours` is what the pass made of `before`; its changes go onto `fresh` field by field, list entries one by one
// (what it removed, what it added or replaced), so what another writer did meanwhile stays. `routed`: the pass
// posted a notice, so its route stands whatever `fresh` holds.
[[nodiscard]] WatchState merge(WatchState fresh, const WatchState& before, const WatchState& ours, bool routed);

// One whole pass at time `now` (steps 2 to 6 of the watcher's loop).
void run_pass(const Hooks& hooks, Memory& memory, std::int64_t now);

}  // namespace vusk_desktop_lib::watch
