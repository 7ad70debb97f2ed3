// The quick junk scan's driver: the junk folders, the Trash folders of other volumes, the searched sources and the
// developer tools, in that order, then grouping and totals.
#include <vusk_core/quickscan.hpp>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/path.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/platform/listing.hpp>

namespace vusk_core::quickscan {
namespace {

// A row's position in the table below is also its step number, both for progress and for
// linux_folders.
struct JunkFolder {
    std::string_view path;  // relative to home
    WinKind kind;
};

// linux_folders picks steps 0 and 4 by number, and the later stages report progress from 5 on.
// Inserting, removing or moving a row means changing those numbers too.
constexpr JunkFolder JUNK_FOLDERS[] = {
    {"Library/Caches", WinKind::caches},
    {"Library/Logs", WinKind::logs},
    {"Library/Containers/com.apple.mail/Data/Library/Mail Downloads", WinKind::mail_attachments},
    {"Library/Mail Downloads", WinKind::mail_attachments},
    {".Trash", WinKind::trash},
};

// The Linux folders that join a junk folder's step: the XDG cache beside Library/Caches, the freedesktop Trash
// beside .Trash.
std::vector<std::string> linux_folders(std::size_t step, std::string_view home) {
    if (step == 0) return {knowledge::xdg_folder(platform::places::Base::cache, home)};
    if (step == 4) return {knowledge::xdg_folder(platform::places::Base::data, home) + "/Trash/files"};
    return {};
}

using vusk_base::path::join;

// A Trash entry's size counts its .trashinfo record too: a clean takes both.
std::vector<JunkItem> with_records(std::vector<JunkItem> items) {
    for (auto& item : items)
        if (const auto info = trash_info_of(item.path)) {
            // st_blocks counts 512-byte units, so this adds the space taken on disk: 8 blocks make
            // 4096 bytes. A record that cannot be read adds nothing.
            if (const auto st = platform::stat_of(*info)) item.bytes += static_cast<std::uint64_t>(st->st_blocks) * 512;
        }
    return items;
}

bool is_dir_following(const std::string& path) { return platform::is_folder_following(path); }

// The spot paths in their normalized form, so a doubled or trailing "/" makes no difference.
struct Spots {
    std::vector<std::string> paths;

    explicit Spots(std::string_view home) {
        // A spot whose path does not normalize is left out, so it never matches a candidate.
        for (const auto& spot : devtools::spots())
            if (auto n = protect::normalize(devtools::spot_place(home, spot.path))) paths.push_back(std::move(*n));
    }
    [[nodiscard]] bool is_spot(std::string_view path) const {
        const auto n = protect::normalize(path);
        return n && std::find(paths.begin(), paths.end(), *n) != paths.end();
    }
    // A candidate that holds a spot (on ~/.cache a spot can lie a level down): left out so nothing counts twice.
    [[nodiscard]] bool is_or_holds_spot(std::string_view path) const {
        const auto n = protect::normalize(path);
        // A path that cannot be normalized counts as no spot and therefore stays a candidate.
        if (!n) return false;
        return std::any_of(paths.begin(), paths.end(), [&](const std::string& spot) {
            // The "/" check keeps the match on whole path components: "/h/.cache/ab" does not hold
            // the spot "/h/.cache/abc", while "/h/.cache" does.
            return spot == *n || (spot.size() > n->size() && spot.starts_with(*n) && spot[n->size()] == '/');
        });
    }
};

std::uint64_t sum_bytes(const std::vector<JunkItem>& items) {
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.bytes;
    return total;
}

void drop_empty(std::vector<JunkItem>& items) {
    std::erase_if(items, [](const JunkItem& item) { return item.bytes == 0; });
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto took = std::chrono::steady_clock::now() - start;
    // A negative duration would turn into a huge number in the unsigned cast.
    if (took.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

// Merges the gathered batches into one group per kind, for example .Trash and the Trash folders of
// other volumes. The items are moved out, so gathered is used up afterwards.
std::vector<JunkGroup> group(std::vector<std::pair<WinKind, std::vector<JunkItem>>>& gathered) {
    std::vector<JunkGroup> groups;
    for (auto& [kind, items] : gathered) {
        auto found = std::find_if(groups.begin(), groups.end(), [&](const JunkGroup& g) { return g.kind == kind; });
        if (found == groups.end()) {
            const auto& text = easywins::group_text(kind);
            groups.push_back({kind, text.slug, text.label, text.note, text.icon, 0, 0, {}, false});
            // push_back may reallocate and invalidate found, so it is taken anew.
            found = groups.end() - 1;
        }
        std::move(items.begin(), items.end(), std::back_inserter(found->items));
    }
    for (auto& g : groups) {
        // Largest first; the stable sort leaves items of equal size in the order they were
        // gathered.
        std::stable_sort(g.items.begin(), g.items.end(), [](const JunkItem& a, const JunkItem& b) { return a.bytes > b.bytes; });
        // Protected items are listed and counted but add no bytes: 300 safe and 200 protected give
        // 300 bytes and a count of 2.
        for (const auto& item : g.items)
            if (item.safety != Safety::protected_) g.bytes += item.bytes;
        g.count = static_cast<std::uint32_t>(g.items.size());
        const bool any_warn = std::any_of(g.items.begin(), g.items.end(), [](const JunkItem& i) { return i.warn.has_value(); });
        // Build artifacts and derived data warn as a group even when none of their items carries a
        // warning.
        g.warn = any_warn || g.kind == WinKind::build_artifacts || g.kind == WinKind::derived_data;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const JunkGroup& a, const JunkGroup& b) { return a.bytes > b.bytes; });
    return groups;
}

}  // namespace

// Each stage fills gathered or out.dev, and the totals are computed from those at the end. A
// cancel noticed between steps sets left_early, which skips the remaining stages but not the
// grouping, so the caller still gets a report on what was found so far.
QuickReport quick_scan(const protect::Context& context, const std::atomic<bool>& cancel, const ProgressFn& progress) {
    const auto start = std::chrono::steady_clock::now();
    const std::string home = context.home;
    const Spots spots(home);
    const auto roots = apps::AppRoots::for_current_user();
    // Read once, so every candidate is weighed against the same set of running apps.
    const auto running = apps::running_apps(roots, apps::running_bundles(roots));
    std::vector<std::pair<WinKind, std::vector<JunkItem>>> gathered;
    std::uint64_t running_total = 0;
    bool left_early = false;
    // Captures running_total by reference, so each report carries the bytes kept up to that
    // moment. The callback may be empty.
    const auto report = [&](std::string_view label, std::uint32_t done) {
        if (progress) progress({std::string(label), done, QUICK_STEPS, running_total});
    };
    // Drops items without bytes before counting; a batch with nothing left never creates a group.
    const auto keep = [&](WinKind kind, std::vector<JunkItem> items) {
        drop_empty(items);
        if (items.empty()) return;
        running_total += sum_bytes(items);
        gathered.emplace_back(kind, std::move(items));
    };
    QuickReport out;

    // Junk folders: each entry is a candidate, except developer-tool data, which is reported under its tool.
    for (std::size_t step = 0; step < std::size(JUNK_FOLDERS) && !left_early; ++step) {
        const auto& row = JUNK_FOLDERS[step];
        if (cancel.load()) {
            left_early = true;
            break;
        }
        report(easywins::group_text(row.kind).label, static_cast<std::uint32_t>(step));
        // An XDG folder can be the same path as the home folder or an earlier extra; the search
        // below keeps it from being listed and counted twice.
        std::vector<std::string> folders{join(home, row.path)};
        for (auto& extra : linux_folders(step, home))
            if (std::find(folders.begin(), folders.end(), extra) == folders.end()) folders.push_back(std::move(extra));
        std::vector<std::string> candidates;
        for (const auto& folder : folders) {
            if (!is_dir_following(folder)) continue;
            for (auto& path : list_dir(folder))
                if (!spots.is_or_holds_spot(path)) candidates.push_back(std::move(path));
        }
        auto items = weigh_all(candidates, context, cancel, running);
        // The records are added before keep drops empty items, so a zero-byte Trash entry survives
        // when its record takes up space.
        keep(row.kind, row.kind == WinKind::trash ? with_records(std::move(items)) : std::move(items));
    }

    if (!left_early) {
        // The per-user Trash folders of other volumes: no progress, no cancel check, not in the running total.
        for (const auto& folder : volume_trash_folders(context.volume_roots, ::getuid())) {
            auto items = with_records(weigh_all(list_dir(folder), context, cancel, running));
            drop_empty(items);
            if (!items.empty()) gathered.emplace_back(WinKind::trash, std::move(items));
        }
    }

    if (!left_early) {
        // All three searches run while this array is built, before the first cancel check of the
        // loop below.
        const std::pair<WinKind, std::vector<std::string>> sources[] = {
            {WinKind::app_caches, knowledge::app_caches(home)},
            {WinKind::device_backups, device_backups(home)},
            {WinKind::installers, installers(home)},
        };
        for (const auto& [kind, found] : sources) {
            if (cancel.load()) {
                left_early = true;
                break;
            }
            // The three sources share step 5; only the label changes between them.
            report(easywins::group_text(kind).label, 5);
            std::vector<std::string> candidates;
            for (const auto& path : found)
                if (!spots.is_spot(path)) candidates.push_back(path);
            auto items = weigh_all(candidates, context, cancel, running);
            drop_empty(items);
            if (items.empty()) continue;
            // Backups and installers count as safe only when a rule covers their path. Without one
            // they are lowered to review, which keeps them in their group's bytes but out of the
            // report's total.
            const bool reviewed = kind == WinKind::device_backups || kind == WinKind::installers;
            for (auto& item : items) {
                item.name = display_name(kind, item.path, home);
                if (reviewed && item.safety == Safety::safe && !knowledge::rule_for(item.path, home))
                    item.safety = Safety::review;
            }
            keep(kind, std::move(items));
        }
    }

    // Tool data goes to out.dev and never into running_total, so the byte figure in these progress
    // reports stays where the sources left it.
    if (!left_early)
        out.dev = devtools::scan(home, context, cancel, [&](std::string_view name, std::size_t position) {
            report(name, static_cast<std::uint32_t>(5 + position));
        });

    out.groups = group(gathered);
    for (const auto& g : out.groups) {
        // Stricter than the group's own sum: items of 300 safe, 200 review and 100 protected give
        // the group 500 bytes but add 300 here. The item count still takes in all three.
        for (const auto& item : g.items)
            if (item.safety == Safety::safe) out.bytes += item.bytes;
        out.items += g.count;
    }
    // Tools differ from groups in the count: only their safe items are added.
    for (const auto& tool : out.dev) {
        out.bytes += tool.safe_bytes;
        for (const auto& item : tool.items)
            if (item.safety == Safety::safe) ++out.items;
    }
    out.took_ms = elapsed_ms(start);
    // The flag is read again because a cancel during the last stage leaves left_early false,
    // though the results may be incomplete.
    out.cancelled = cancel.load() || left_early;
    return out;
}

}  // namespace vusk_core::quickscan
