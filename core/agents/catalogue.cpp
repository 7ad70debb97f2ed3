/*
 * Works out which of a fixed set of coding agents have left data on this machine, and how many
 * bytes and files each one holds. `find` takes the table row with the tool's id, keeps the data
 * folders that exist and passes each to `places_of`. That measures the subfolders together through
 * `walk_all` and counts loose files itself. The places from every folder land in one list, which
 * is then sorted by size and summed into the agent.
 */
#include <vusk_core/agents/catalogue.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include <vusk_base/fd.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/measure.hpp>

#include "listing.hpp"
#include "detail.hpp"

namespace vusk_core::agents {
namespace {

using detail::add_saturating;
using detail::join;

constexpr std::array<Tool, 9> CATALOGUE{{{"claude-code", "Claude Code"},
                                         {"claude-desktop", "Claude"},
                                         {"codex", "Codex"},
                                         {"cursor", "Cursor"},
                                         {"gemini", "Gemini"},
                                         {"copilot", "GitHub Copilot"},
                                         {"opencode", "OpenCode"},
                                         {"windsurf", "Windsurf"},
                                         {"continue", "Continue"}}};

// What a data folder is relative to: the home folder, or the XDG configuration folder that stands in for
// "Library/Application Support" on Linux.
enum class Base : std::uint8_t { home, config };
struct DataFolder {
    Base base;
    std::string_view path;
};
// `folders` has two slots in every row and `count` says how many are in use. A one-folder row
// leaves the second slot as `Base::home` with an empty path, so a loop past `count` would take in
// the home folder itself.
struct ToolFolders {
    std::string_view id;
    std::array<DataFolder, 2> folders;
    std::size_t count;
    std::string_view bundle;  // empty: none
};

// Rows are tied to CATALOGUE by `id`, not by position. A tool without a row here makes `find`
// return nothing.
constexpr std::array<ToolFolders, 9> FOLDERS{{
    {"claude-code", {{{Base::home, ".claude"}}}, 1, {}},
    {"claude-desktop", {{{Base::config, "Claude"}}}, 1, "Claude.app"},
    {"codex", {{{Base::home, ".codex"}}}, 1, {}},
    {"cursor", {{{Base::home, ".cursor"}, {Base::config, "Cursor"}}}, 2, "Cursor.app"},
    {"gemini", {{{Base::home, ".gemini"}}}, 1, "Antigravity.app"},
    {"copilot", {{{Base::home, ".copilot"}, {Base::home, ".config/github-copilot"}}}, 2, {}},
    {"opencode", {{{Base::home, ".opencode"}, {Base::home, ".local/share/opencode"}}}, 2, {}},
    {"windsurf", {{{Base::home, ".windsurf"}, {Base::config, "Windsurf"}}}, 2, "Windsurf.app"},
    {"continue", {{{Base::home, ".continue"}}}, 1, "Continue.app"},
}};

struct Label {
    std::string_view name;
    std::string_view label;
};
// Matched against the exact name, case included, unlike SPARE and BULKY: "history" becomes "File
// history" but "History" keeps its own name.
constexpr std::array<Label, 11> LABELS{{{"User", "Settings and workspaces"},
                                        {"extensions", "Extensions"},
                                        {"skills", "Skills"},
                                        {"history", "File history"},
                                        {"file-history", "File history"},
                                        {"plugins", "Plugins"},
                                        {"uploads", "Uploads"},
                                        {"projects", "Sessions"},
                                        {"sessions", "Sessions"},
                                        {"IndexedDB", "Stored data"},
                                        {"Local Storage", "Stored data"}}};

// Entries must be lower case, because the folder name is lowered before the comparison. Whole
// names are compared: "GPUCache" matches "gpucache", while "logs-old" does not match "logs".
constexpr std::array<std::string_view, 19> SPARE{
    "log",        "tmp",          "logs",          ".tmp",           "cache",           "caches",
    "gpucache",   "crashpad",     "dawncache",     "telemetry",      "cacheddata",      "code cache",
    "blob_storage", "service worker", "shell-snapshots", "cachedextensions", "cachedprofilesdata",
    "component_crx_cache", "cachedextensionvsixs"};

constexpr std::array<std::string_view, 3> BULKY{"vm_bundles", "simulator-builds", "local-agent-mode-sessions"};

using vusk_base::text::ascii_lower;

bool lower_is_one_of(std::string_view name, std::span<const std::string_view> names) {
    const std::string lower = ascii_lower(name);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

// An absent candidate leaves `newest` alone, and any present one replaces an absent `newest`, so
// unknown times never win over known ones.
void raise(std::optional<std::uint64_t>& newest, std::optional<std::uint64_t> candidate) {
    if (candidate && (!newest || *candidate > *newest)) newest = candidate;
}

// statx sets a mask bit for each field it filled in; without the check, an unreported time would
// be read as a real one.
std::optional<std::uint64_t> mtime_of(const struct statx& st) {
    if (!(st.stx_mask & STATX_MTIME)) return std::nullopt;
    return time_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

// What a non-folder entry adds: its own size and time.
void count_stat(const struct statx& st, Measured& into) {
    into.bytes = add_saturating(into.bytes, (st.stx_mask & STATX_SIZE) ? st.stx_size : 0);
    ++into.files;
    raise(into.newest, mtime_of(st));
}

// An entry that cannot be statted adds nothing, not even to the file count.
void count_entry(const detail::Entry& e, Measured& into) {
    if (const auto st = detail::stat_entry(e)) count_stat(*st, into);
}

// The walks of `measure`, all folders at once on the one walker's shared workers; `follow_top` lets each
// starting folder itself be a link. Links inside count as themselves; nothing leaves a folder's file system.
std::vector<Measured> walk_all(const std::vector<std::string>& tops, bool follow_top) {
    // `folders` owns the descriptors and `roots` only borrows their numbers, so `folders` has to
    // outlive the walk. Each path pushes exactly one entry, which keeps a root's index equal to
    // its index in `tops` and in `out`.
    std::vector<vusk_base::Fd> folders;
    std::vector<int> roots;
    folders.reserve(tops.size());
    for (const auto& top : tops) {
        folders.emplace_back(detail::open_folder(top, follow_top));
        roots.push_back(folders.back().get());
    }
    std::vector<Measured> out(tops.size());
    std::mutex lock;
    // Workers share this callback. Each batch is summed into a local `part` first, so the lock is
    // held only for the short merge into the folder's total.
    const platform::WalkVisit visit = [&](std::size_t root, std::string_view, std::span<const platform::WalkFile> files) {
        Measured part;
        for (const auto& f : files) count_stat(*f.st, part);
        std::lock_guard guard(lock);
        Measured& into = out[root];
        into.bytes = add_saturating(into.bytes, part.bytes);
        into.files += part.files;
        raise(into.newest, part.newest);
    };
    (void)platform::walk_open(roots, {.workers = measuring::walk_workers(), .count_links = true, .visit = &visit});
    return out;
}

bool exists(const std::string& path) { return platform::stat_of(path, platform::FinalLinkStat::follow).has_value(); }

bool is_directory(const std::string& path) { return platform::is_folder_following(path); }

std::optional<std::string> app_path(const Folders& folders, std::string_view bundle) {
    if (bundle.empty()) return std::nullopt;
    for (const std::string& candidate :
         {join(folders.applications, bundle), join(join(folders.home, "Applications"), bundle)})
        if (is_directory(candidate)) return vusk_base::text::lossy_utf8(candidate);
    return std::nullopt;
}

// The places of one data folder, in discovery order: subfolders in listing order, then its loose files.
void places_of(const std::string& folder, std::vector<Place>& places, std::optional<std::uint64_t>& last_used) {
    Measured loose;
    // Parallel lists: `names[i]`, `paths[i]` and later `measured[i]` describe the same subfolder,
    // so both are pushed together or not at all.
    std::vector<std::string> names, paths;
    const bool listed = detail::list(folder, true, [&](const detail::Entry& e) {
        if (e.type != DT_DIR) {
            count_entry(e, loose);
            return;
        }
        std::string path = join(folder, e.name);
        if (!exists(path)) return;
        names.emplace_back(e.name);
        paths.push_back(std::move(path));
    });
    const auto measured = walk_all(paths, false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Measured& m = measured[i];
        // A subfolder in which no file was counted is not shown as a place.
        if (m.files == 0) continue;
        places.push_back({label_of(names[i]), vusk_base::text::lossy_utf8(paths[i]), m.bytes, m.files, is_spare(names[i]),
                          is_bulky(names[i])});
        raise(last_used, m.newest);
    }
    // When the listing fails, the loose total may be incomplete and is dropped, while the
    // subfolders already measured stay.
    if (!listed || loose.files == 0) return;
    // The path is the data folder itself but the size covers its loose files only, so nothing is
    // counted twice with the subfolder places.
    places.push_back({"Settings", vusk_base::text::lossy_utf8(folder), loose.bytes, loose.files, false, false});
    raise(last_used, loose.newest);
}

}  // namespace

std::span<const Tool> catalogue() { return CATALOGUE; }

Folders Folders::of_home(std::string home) {
    Folders f;
    // Built before `home` is moved from on the next line; `applications` keeps its default.
    f.config = join(home, ".config");
    f.home = std::move(home);
    return f;
}

// Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2345. Times before 1970 give
// nothing, as do seconds whose product with 1000, plus up to 999 ms, would not fit in 64 bits.
std::optional<std::uint64_t> time_ms(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (seconds < 0) return std::nullopt;
    const auto s = static_cast<std::uint64_t>(seconds);
    if (s > (std::numeric_limits<std::uint64_t>::max() - 999) / 1000) return std::nullopt;
    return s * 1000 + nanoseconds / 1'000'000;
}

bool is_spare(std::string_view name) { return lower_is_one_of(name, SPARE); }
bool is_bulky(std::string_view name) { return lower_is_one_of(name, BULKY); }

std::string label_of(std::string_view name) {
    for (const auto& l : LABELS)
        if (l.name == name) return std::string(l.label);
    return vusk_base::text::lossy_utf8(name);
}

// Nothing means the path does not exist; an existing but empty folder gives a result with zero
// files.
std::optional<Measured> measure(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    return walk_all({path}, true)[0];
}

// Returns nothing for an unknown id, when none of the data folders exist, or when they exist but
// yield no places.
std::optional<Agent> find(const Folders& folders, const Tool& tool) {
    const auto row = std::find_if(FOLDERS.begin(), FOLDERS.end(), [&](const ToolFolders& t) { return t.id == tool.id; });
    if (row == FOLDERS.end()) return std::nullopt;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < row->count; ++i) {
        const DataFolder& d = row->folders[i];
        std::string path = join(d.base == Base::home ? folders.home : folders.config, d.path);
        if (exists(path)) kept.push_back(std::move(path));
    }
    if (kept.empty()) return std::nullopt;

    Agent agent;
    agent.id = std::string(tool.id);
    agent.name = std::string(tool.name);
    agent.app_path = app_path(folders, row->bundle);
    for (const auto& folder : kept) places_of(folder, agent.places, agent.last_used);
    if (agent.places.empty()) return std::nullopt;
    // Largest first. The stable sort keeps places of equal size in discovery order: table order of
    // the data folders, then listing order, with loose files last in each.
    std::stable_sort(agent.places.begin(), agent.places.end(),
                     [](const Place& a, const Place& b) { return a.bytes > b.bytes; });
    for (const auto& p : agent.places) {
        agent.bytes = add_saturating(agent.bytes, p.bytes);
        agent.files = add_saturating(agent.files, p.files);
        // `spare` is a part of `bytes`, not an addition to it: a 700-byte "logs" and a 300-byte
        // "extensions" give bytes 1000 and spare 700.
        if (p.spare) agent.spare = add_saturating(agent.spare, p.bytes);
    }
    return agent;
}

}  // namespace vusk_core::agents
