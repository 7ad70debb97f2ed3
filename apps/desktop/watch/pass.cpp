/*
 * Runs one pass of the watcher: it loads the stored state, runs the startup, downloads, junk and
 * update checks that are switched on or due, and saves what changed. The checks work on a private
 * copy of the state without holding the state lock. Only at the end does run_pass take the lock,
 * load the state again and merge its own changes in, so changes made elsewhere meanwhile survive.
 * Memory carries the last state and the time of the last scheduled step from pass to pass.
 */
#include "pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

#include "../decode.hpp"
#include "../settings_reader.hpp"
#include "notices.hpp"

namespace vusk_desktop_lib::watch {

namespace {

// Null when there are no settings, so callers test the pointer before reading a value.
const vusk_base::json::Value* setting(const std::optional<vusk_base::json::Document>& settings, std::string_view key) {
    return settings ? decode::find_key(settings->root(), key) : nullptr;
}

bool flag(const Hooks& hooks, std::string_view key) { return settings::flag_in(hooks.settings(), key, true); }

// A listing as stored: an empty one becomes the placeholder ["", 0], so the first check is never repeated.
std::vector<SeenDownload> as_seen(const std::vector<DownloadEntry>& listing, const std::set<std::size_t>& left_out) {
    std::vector<SeenDownload> seen;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!left_out.contains(i)) seen.push_back({listing[i].path, listing[i].modified});
    // Also reached when left_out covers the whole listing; the list must not end up empty, as an
    // empty one means that no check has run yet.
    if (seen.empty()) seen.push_back({"", 0});
    return seen;
}

// Compares the candidates with the known paths, records each new one and posts a single notice for
// all of them.
void check_startup(const Hooks& hooks, bool fresh, WatchState& state, std::int64_t now) {
    std::erase_if(state.new_startup, [&](const NewStartup& e) { return !hooks.exists(e.path); });
    const auto candidates = hooks.startup_candidates(fresh);
    std::vector<std::string> paths;
    paths.reserve(candidates.size());
    for (const auto& c : candidates) paths.push_back(c.path);
    // The first run only takes stock: what is already installed is not reported as new.
    if (!state.startup_known) {
        state.startup_known = std::move(paths);
        return;
    }
    const std::set<std::string> known(state.startup_known->begin(), state.startup_known->end());
    std::vector<const StartupCandidate*> added;
    for (const auto& c : candidates)
        if (!known.contains(c.path)) added.push_back(&c);
    // Replaced as a whole, so an item that was removed and comes back later counts as new again.
    state.startup_known = std::move(paths);
    std::string first_name;
    for (const auto* c : added) {
        auto facts = read_startup(*c);
        if (first_name.empty()) first_name = facts.name;
        // Keeps one entry per path: an item that returns replaces its older entry.
        std::erase_if(state.new_startup, [&](const NewStartup& e) { return e.path == c->path; });
        state.new_startup.push_back({c->path, std::move(facts.name), std::move(facts.program), c->system, now});
    }
    if (added.empty()) return;
    const auto n = login_item_notice(added.size(), first_name);
    notify(hooks, state, n.title, n.body, n.route);
}

// True when `seen` is what the downloads check would store for `listing`: nothing new, nothing gone.
bool stored_as(const std::vector<SeenDownload>& seen, const std::vector<DownloadEntry>& listing) {
    if (listing.empty()) return seen.size() == 1 && seen[0] == SeenDownload{"", 0};
    return std::equal(seen.begin(), seen.end(), listing.begin(), listing.end(),
                      [](const SeenDownload& s, const DownloadEntry& e) { return s.path == e.path && s.mtime == e.modified; });
}

// The downloads check over `seen_before`, the stored list: the new list, none when it stays as it is.
std::optional<std::vector<SeenDownload>> check_downloads(const Hooks& hooks, bool fresh,
                                                         const std::vector<SeenDownload>& seen_before,
                                                         WatchState& state, std::int64_t now) {
    // No folder leaves the stored list untouched.
    const auto folder = hooks.downloads_folder();
    if (!folder) return std::nullopt;
    const auto shared = hooks.downloads(*folder, fresh);
    const auto& listing = *shared;
    if (stored_as(seen_before, listing)) return std::nullopt;
    // Keyed by path and time, so a file that was rewritten is checked again. The views borrow from
    // seen_before, which outlives the set.
    std::set<std::pair<std::string_view, std::int64_t>> seen;
    for (const auto& s : seen_before) seen.emplace(s.path, s.mtime);
    std::set<std::size_t> added;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!seen.contains({listing[i].path, listing[i].modified})) added.insert(i);
    // The first run stores the listing without checking files. An empty folder stores the
    // placeholder, so a file that arrives later finds a non-empty list and is checked.
    const bool first = seen_before.empty();
    if (first || added.empty()) return as_seen(listing, {});
    std::vector<std::string> paths;
    for (auto i : added) paths.push_back(listing[i].real);
    auto matches = hooks.check_files(paths);
    if (!matches) {
        // Unchecked files are not seen yet: a later pass checks them once the rules load.
        return as_seen(listing, added);
    }
    for (const auto& m : *matches) {
        // Threats hold paths as text, so the raw path is converted before it is compared and
        // stored.
        const std::string path = vusk_base::text::lossy_utf8(m.path);
        std::erase_if(state.threats, [&](const DownloadThreat& t) { return t.path == path; });
        state.threats.push_back({path, m.name, now});
    }
    if (!matches->empty()) {
        const auto n = malware_notice(matches->size(), matches->front().path, matches->front().name);
        notify(hooks, state, n.title, n.body, n.route);
    }
    return as_seen(listing, {});
}

void check_updates(const Hooks& hooks, WatchState& state, std::int64_t now) {
    if (state.updates_at && now - *state.updates_at < UPDATE_INTERVAL) return;
    auto found = hooks.update_names();
    if (!found) return;  // tried again at the next scheduled step
    // Set only after a successful query, so a failed one does not start the waiting interval.
    state.updates_at = now;
    std::vector<std::string> names;
    names.reserve(found->size());
    for (const auto& name : *found) names.push_back(hooks.clean_name(name));
    // unique drops only neighbours, so sorting must come first; cleaning can make two names equal.
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    state.updates = names;
    if (names.empty()) return;
    const std::set<std::string> announced(state.updates_announced.begin(), state.updates_announced.end());
    // Quiet unless a name is new. With Alpha and Beta announced, finding Beta alone posts nothing,
    // while Beta and Zed posts both and replaces the announced list.
    if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return announced.contains(n); })) return;
    state.updates_announced = names;
    const auto n = update_notice(names);
    notify(hooks, state, n.title, n.body, n.route);
}

// Entries of `before` missing from `ours` leave `fresh`; entries of `ours` missing from `before` replace the
// entry of their path in `fresh`, appended in their order.
template <class T>
void merge_entries(std::vector<T>& fresh, const std::vector<T>& before, const std::vector<T>& ours) {
    // Compares the encoded form, so two entries are the same when their stored fields agree.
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

// Calls `f` with the member pointer of every stored field but the seen downloads, the one list as long as the
// Downloads folder: an idle pass neither copies nor compares it.
template <class F>
void for_each_short_field(F&& f) {
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    using M = std::remove_cvref_t<decltype(field.member)>;
                    // The type test must be constexpr, since member pointers of different types
                    // cannot be compared; the test inside then tells this field from others of its
                    // type. The return leaves only the inner lambda, so the remaining fields are
                    // still visited.
                    if constexpr (std::is_same_v<M, decltype(&WatchState::downloads_seen)>) {
                        if (field.member == &WatchState::downloads_seen) return;
                    }
                    f(field.member);
                }(),
                ...);
        },
        json_fields(std::type_identity<WatchState>{}));
}

}  // namespace

// The setting is in units of 1e9 bytes: 2.5 gives 2,500,000,000. Zero, negative and NaN values
// give 0, which no amount of junk is below.
std::uint64_t junk_threshold(const std::optional<vusk_base::json::Document>& settings) {
    const auto* value = setting(settings, "junkNotifyGB");
    if (!value || !value->IsNumber()) return DEFAULT_JUNK_THRESHOLD;
    const double bytes = value->GetDouble() * 1e9;
    if (std::isnan(bytes) || bytes <= 0) return 0;
    // The literal is 2^64. Converting a double that large to uint64_t is undefined, so it is
    // capped first.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// A missing, non-text or unknown value means weekly. No value means off, and run_pass then skips
// the update check too.
std::optional<std::int64_t> junk_interval_days(const std::optional<vusk_base::json::Document>& settings) {
    const auto* value = setting(settings, "autoCare");
    if (!value || !value->IsString()) return 7;
    const auto word = vusk_base::json::text_of(*value);
    if (word == "off") return std::nullopt;
    if (word == "daily") return 1;
    if (word == "monthly") return 30;
    return 7;
}

// With notifications off neither the route nor the post happens, but callers still record the
// finding as announced, so it is not posted later just because they are switched on.
void notify(const Hooks& hooks, WatchState& state, const std::string& title, const std::string& body,
            std::string_view route) {
    if (!flag(hooks, "notifications")) return;
    state.pending = std::string(route);
    hooks.post(title, body);
}

// Announces once at the threshold and again only after growth by half: after a notice at 2 GB the
// next comes at 3 GB. Falling below the threshold forgets the notice, so the next crossing is
// announced at once.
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
        // Unsigned addition wraps on overflow, which shows as a sum smaller than was; the limit is
        // then the maximum.
        const std::uint64_t again = was + was / 2 < was ? std::numeric_limits<std::uint64_t>::max() : was + was / 2;
        if (bytes < again) return;
    }
    state.junk_announced = bytes;
    const auto n = junk_notice(bytes);
    notify(hooks, state, n.title, n.body, n.route);
}

// A three-way merge: a field this pass changed from before overrides fresh, any other keeps what
// fresh holds. The two entry lists are merged entry by entry, so additions from both sides can
// stay.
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
    const auto loaded = hooks.load();
    const WatchState& before = *loaded;
    const auto& left = memory.left;
    // Listings are forced on the first pass, or when the state is no longer the one this watcher
    // left and the list in question differs. The pointer test comes first and spares comparing the
    // lists in the usual case.
    const bool startup_fresh = !left || (left != loaded && left->startup_known != before.startup_known);
    const bool downloads_fresh = !left || (left != loaded && left->downloads_seen != before.downloads_seen);
    WatchState state;
    // downloads_seen stays empty in state until just before the merge; check_downloads reads the
    // list from before instead.
    for_each_short_field([&](auto member) { state.*member = before.*member; });
    std::optional<std::vector<SeenDownload>> seen;
    if (flag(hooks, "watchStartup")) check_startup(hooks, startup_fresh, state, now);
    if (flag(hooks, "watchDownloads")) seen = check_downloads(hooks, downloads_fresh, before.downloads_seen, state, now);
    if (now - memory.last_scheduled >= SCHEDULE_SPACING) {
        // Moved before the checks run; whether junk or updates are due is then decided by their
        // own stored times.
        memory.last_scheduled = now;
        if (const auto days = junk_interval_days(hooks.settings())) {
            if (!state.junk_at || now - *state.junk_at >= *days * DAY) check_junk(hooks, state, now);
            check_updates(hooks, state, now);
        }
    }
    if (hooks.before_merge) hooks.before_merge();
    bool same = !seen;
    for_each_short_field([&](auto member) { same = same && state.*member == before.*member; });
    if (same) {
        memory.left = loaded;
        return;
    }
    // Must be filled in before merging: an empty list would look like a change and wipe the stored
    // one.
    state.downloads_seen = seen ? std::move(*seen) : before.downloads_seen;
    std::shared_ptr<const WatchState> saved;
    {
        // Load, merge and save stay under one lock, so no other holder of it can write between
        // them. The slow checks are already done.
        std::lock_guard lock(state_lock());
        const auto fresh = hooks.load();
        WatchState merged = merge(*fresh, before, state, routed);
        if (merged == *fresh) {
            memory.left = fresh;
            return;
        }
        hooks.save(merged);
        saved = std::make_shared<const WatchState>(std::move(merged));
    }
    memory.left = saved;
    // Sent after the save and outside the lock, so receivers hear of a state that is already
    // stored.
    hooks.emit(*saved);
}

}  // namespace vusk_desktop_lib::watch
