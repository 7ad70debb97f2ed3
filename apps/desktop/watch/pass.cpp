#include "pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <vusk_core/error.hpp>

#include "../decode.hpp"
#include "../settings_reader.hpp"
#include "notices.hpp"

namespace vusk_desktop_lib::watch {

namespace {

const vusk_base::json::Value* setting(const std::optional<vusk_base::json::Document>& settings, std::string_view key) {
    return settings ? decode::find_key(settings->root(), key) : nullptr;
}

bool flag(const Hooks& hooks, std::string_view key) { return settings::flag_in(hooks.settings(), key, true); }

// A listing as stored: an empty one becomes the placeholder ["", 0], so the first check is never repeated.
std::vector<SeenDownload> as_seen(const std::vector<DownloadEntry>& listing, const std::set<std::size_t>& left_out) {
    std::vector<SeenDownload> seen;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!left_out.contains(i)) seen.push_back({listing[i].path, listing[i].modified});
    if (seen.empty()) seen.push_back({"", 0});
    return seen;
}

void check_startup(const Hooks& hooks, const Memory& memory, WatchState& state, std::int64_t now) {
    std::erase_if(state.new_startup, [&](const NewStartup& e) { return !hooks.exists(e.path); });
    const bool fresh = !memory.startup_known || *memory.startup_known != state.startup_known;
    const auto candidates = hooks.startup_candidates(fresh);
    std::vector<std::string> paths;
    paths.reserve(candidates.size());
    for (const auto& c : candidates) paths.push_back(c.path);
    if (!state.startup_known) {
        state.startup_known = std::move(paths);
        return;
    }
    const std::set<std::string> known(state.startup_known->begin(), state.startup_known->end());
    std::vector<const StartupCandidate*> added;
    for (const auto& c : candidates)
        if (!known.contains(c.path)) added.push_back(&c);
    state.startup_known = std::move(paths);
    std::string first_name;
    for (const auto* c : added) {
        auto facts = read_startup(*c);
        if (first_name.empty()) first_name = facts.name;
        std::erase_if(state.new_startup, [&](const NewStartup& e) { return e.path == c->path; });
        state.new_startup.push_back({c->path, std::move(facts.name), std::move(facts.program), c->system, now});
    }
    if (added.empty()) return;
    const auto n = login_item_notice(added.size(), first_name);
    notify(hooks, state, n.title, n.body, n.route);
}

void check_downloads(const Hooks& hooks, const Memory& memory, WatchState& state, std::int64_t now) {
    const auto folder = hooks.downloads_folder();
    if (!folder) return;
    const bool fresh = !memory.downloads_seen || *memory.downloads_seen != state.downloads_seen;
    const auto listing = hooks.downloads(*folder, fresh);
    std::set<std::pair<std::string_view, std::int64_t>> seen;
    for (const auto& s : state.downloads_seen) seen.emplace(s.path, s.mtime);
    std::set<std::size_t> added;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!seen.contains({listing[i].path, listing[i].modified})) added.insert(i);
    const bool first = state.downloads_seen.empty();
    if (first || added.empty()) {
        state.downloads_seen = as_seen(listing, {});
        return;
    }
    std::vector<std::string> paths;
    for (auto i : added) paths.push_back(listing[i].real);
    auto matches = hooks.check_files(paths);
    if (!matches) {
        // Unchecked files are not seen yet: a later pass checks them once the rules load.
        state.downloads_seen = as_seen(listing, added);
        return;
    }
    state.downloads_seen = as_seen(listing, {});
    for (const auto& m : *matches) {
        const std::string path = vusk_core::error::lossy_utf8(m.path);
        std::erase_if(state.threats, [&](const DownloadThreat& t) { return t.path == path; });
        state.threats.push_back({path, m.name, now});
    }
    if (matches->empty()) return;
    const auto n = malware_notice(matches->size(), matches->front().path, matches->front().name);
    notify(hooks, state, n.title, n.body, n.route);
}

void check_updates(const Hooks& hooks, WatchState& state, std::int64_t now) {
    if (state.updates_at && now - *state.updates_at < UPDATE_INTERVAL) return;
    auto found = hooks.update_names();
    if (!found) return;  // tried again at the next scheduled step
    state.updates_at = now;
    std::vector<std::string> names;
    names.reserve(found->size());
    for (const auto& name : *found) names.push_back(hooks.clean_name(name));
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    state.updates = names;
    if (names.empty()) return;
    const std::set<std::string> announced(state.updates_announced.begin(), state.updates_announced.end());
    if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return announced.contains(n); })) return;
    state.updates_announced = names;
    const auto n = update_notice(names);
    notify(hooks, state, n.title, n.body, n.route);
}

// Entries of `before` missing from `ours` leave `fresh`; entries of `ours` missing from `before` replace the
// entry of their path in `fresh`, appended in their order.
template <class T>
void merge_entries(std::vector<T>& fresh, const std::vector<T>& before, const std::vector<T>& ours) {
    const auto same = [](const T& a, const T& b) { return json::encode(a) == json::encode(b); };
    const auto holds = [&](const std::vector<T>& list, const T& e) {
        return std::any_of(list.begin(), list.end(), [&](const T& x) { return same(x, e); });
    };
    for (const auto& e : before)
        if (!holds(ours, e)) std::erase_if(fresh, [&](const T& x) { return same(x, e); });
    for (const auto& e : ours) {
        if (holds(before, e)) continue;
        std::erase_if(fresh, [&](const T& x) { return x.path == e.path; });
        fresh.push_back(e);
    }
}

}  // namespace

std::uint64_t junk_threshold(const std::optional<vusk_base::json::Document>& settings) {
    const auto* value = setting(settings, "junkNotifyGB");
    if (!value || !value->IsNumber()) return DEFAULT_JUNK_THRESHOLD;
    const double bytes = value->GetDouble() * 1e9;
    if (std::isnan(bytes) || bytes <= 0) return 0;
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

std::optional<std::int64_t> junk_interval_days(const std::optional<vusk_base::json::Document>& settings) {
    const auto* value = setting(settings, "autoCare");
    if (!value || !value->IsString()) return 7;
    const auto word = vusk_base::json::text_of(*value);
    if (word == "off") return std::nullopt;
    if (word == "daily") return 1;
    if (word == "monthly") return 30;
    return 7;
}

void notify(const Hooks& hooks, WatchState& state, const std::string& title, const std::string& body,
            std::string_view route) {
    if (!flag(hooks, "notifications")) return;
    state.pending = std::string(route);
    hooks.post(title, body);
}

void check_junk(const Hooks& hooks, WatchState& state, std::int64_t now) {
    const std::uint64_t bytes = hooks.junk_bytes();
    state.junk_at = now;
    state.junk_bytes = bytes;
    if (bytes < junk_threshold(hooks.settings())) {
        state.junk_announced.reset();
        return;
    }
    if (state.junk_announced) {
        const std::uint64_t was = *state.junk_announced;
        const std::uint64_t again = was + was / 2 < was ? std::numeric_limits<std::uint64_t>::max() : was + was / 2;
        if (bytes < again) return;
    }
    state.junk_announced = bytes;
    const auto n = junk_notice(bytes);
    notify(hooks, state, n.title, n.body, n.route);
}

WatchState merge(WatchState fresh, const WatchState& before, const WatchState& ours, bool routed) {
    const auto take = [](auto& into, const auto& was, const auto& now) {
        if (now != was) into = now;
    };
    take(fresh.junk_at, before.junk_at, ours.junk_at);
    take(fresh.junk_bytes, before.junk_bytes, ours.junk_bytes);
    take(fresh.junk_announced, before.junk_announced, ours.junk_announced);
    take(fresh.updates_at, before.updates_at, ours.updates_at);
    take(fresh.updates, before.updates, ours.updates);
    take(fresh.updates_announced, before.updates_announced, ours.updates_announced);
    take(fresh.startup_known, before.startup_known, ours.startup_known);
    take(fresh.downloads_seen, before.downloads_seen, ours.downloads_seen);
    if (routed)
        fresh.pending = ours.pending;
    else
        take(fresh.pending, before.pending, ours.pending);
    merge_entries(fresh.new_startup, before.new_startup, ours.new_startup);
    merge_entries(fresh.threats, before.threats, ours.threats);
    return fresh;
}

void run_pass(const Hooks& outer, Memory& memory, std::int64_t now) {
    // A notice posted in this pass sets the route even when it equals the one that stood before.
    bool routed = false;
    Hooks hooks = outer;
    hooks.post = [&](const std::string& title, const std::string& body) {
        routed = true;
        outer.post(title, body);
    };
    const WatchState before = hooks.load();
    WatchState state = before;
    if (flag(hooks, "watchStartup")) check_startup(hooks, memory, state, now);
    if (flag(hooks, "watchDownloads")) check_downloads(hooks, memory, state, now);
    if (now - memory.last_scheduled >= SCHEDULE_SPACING) {
        memory.last_scheduled = now;
        if (const auto days = junk_interval_days(hooks.settings())) {
            if (!state.junk_at || now - *state.junk_at >= *days * DAY) check_junk(hooks, state, now);
            check_updates(hooks, state, now);
        }
    }
    if (hooks.before_merge) hooks.before_merge();
    const auto same = [](const WatchState& a, const WatchState& b) { return json::encode(a) == json::encode(b); };
    if (same(state, before)) {
        memory.startup_known = before.startup_known;
        memory.downloads_seen = before.downloads_seen;
        return;
    }
    WatchState merged;
    {
        std::lock_guard lock(state_lock());
        const WatchState fresh = hooks.load();
        merged = merge(fresh, before, state, routed);
        if (same(merged, fresh)) {
            memory.startup_known = merged.startup_known;
            memory.downloads_seen = merged.downloads_seen;
            return;
        }
        hooks.save(merged);
    }
    memory.startup_known = merged.startup_known;
    memory.downloads_seen = merged.downloads_seen;
    hooks.emit(merged);
}

}  // namespace vusk_desktop_lib::watch
