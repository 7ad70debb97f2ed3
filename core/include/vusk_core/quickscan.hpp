// The quick junk scan: measures the known junk places of the home folder without a size tree (caches, logs, Mail
// attachments, the Trash and the Trash folders of other volumes, application caches, device backups, installers
// and developer-tool data), judges each with the protection rules and the application knowledge, and reports
// groups with totals, measured by the shared walk (vusk_core/measure.hpp). Everything here is
// synchronous and blocking; callers run it away from the interface thread. Reads the disk, never writes.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/devtools.hpp>
#include <vusk_core/easywins.hpp>
#include <vusk_core/engine/classify.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::quickscan {

using easywins::WinKind;
using knowledge::Safety;

// ---- judging ----

struct JunkItem {
    std::string path;
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::optional<std::string_view> warn;  // the protection warning: always a fixed sentence
    Safety safety = Safety::safe;
    std::optional<std::string> why;
    std::optional<std::string> open;  // the running application that uses it
    std::optional<std::string> identity;  // the object measured (platform::identity_token), for the clean to check
};
constexpr auto json_fields(std::type_identity<JunkItem>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &JunkItem::path),   json::field("name", &JunkItem::name),
                      json::field("bytes", &JunkItem::bytes), json::field("files", &JunkItem::files),
                      json::field("warn", &JunkItem::warn),   json::field("safety", &JunkItem::safety),
                      json::field("why", &JunkItem::why),     json::field("open", &JunkItem::open),
                      json::omit_empty("identity", &JunkItem::identity)};
}

// One candidate made an item: protection check (a block gives none), measured with a flag of its own, judged by
// the application knowledge, named by its last component, with the identity of what was measured. None also for a
// path that is not UTF-8.
[[nodiscard]] std::optional<JunkItem> weigh(std::string_view path, const protect::Context& context,
                                            const knowledge::RunningApps& running);
// The accepted items of all candidates, in input order: judged one after the other until the flag is set, then
// measured together on the walk pool (a cancelled walk keeps what it counted). With fewer than two candidates the
// flag is ignored.
[[nodiscard]] std::vector<JunkItem> weigh_all(const std::vector<std::string>& paths, const protect::Context& context,
                                              const std::atomic<bool>& cancel, const knowledge::RunningApps& running);

// ---- sources ----

// The full paths of a folder's entries in listing order; none examined, unreadable ones left out.
[[nodiscard]] std::vector<std::string> list_dir(const std::string& folder);
// Disk images and installers in Downloads (also .deb and .rpm), iOS and iPadOS software, macOS installers.
[[nodiscard]] std::vector<std::string> installers(std::string_view home);
// The folders of iPhone and iPad backups (links followed).
[[nodiscard]] std::vector<std::string> device_backups(std::string_view home);
// The name shown for an item of the searched groups.
[[nodiscard]] std::string display_name(WinKind kind, std::string_view path, std::string_view home);
// The record the freedesktop Trash keeps for an entry of its files folder ({trash}/files/NAME ->
// {trash}/info/NAME.trashinfo), when it is a regular file (not a link); none for any other path.
[[nodiscard]] std::optional<std::string> trash_info_of(std::string_view path);
// `items` with each entry of a freedesktop Trash followed by its record, so a clean removes or holds both and undo
// puts both back; a record already asked for is not added twice.
[[nodiscard]] std::vector<engine::PlanItem> with_trash_pairs(std::vector<engine::PlanItem> items);

// The per-user Trash folders of the other volumes among `volume_roots`, in order: /Volumes/X/.Trashes/uid, and the
// freedesktop $topdir/.Trash-uid/files (a real folder of the user) and $topdir/.Trash/uid/files (.Trash sticky).
[[nodiscard]] std::vector<std::string> volume_trash_folders(const std::vector<std::string>& volume_roots, unsigned uid);

// ---- the scan ----

struct JunkGroup {
    WinKind kind{};
    std::string_view slug;
    std::string_view label;
    std::string_view note;
    std::string_view icon;
    std::uint64_t bytes = 0;  // without the protected items
    std::uint32_t count = 0;  // every item
    std::vector<JunkItem> items;
    bool warn = false;
};
constexpr auto json_fields(std::type_identity<JunkGroup>) {
    namespace json = vusk_base::json;
    using G = JunkGroup;
    return std::tuple{json::field("kind", &G::kind),   json::field("slug", &G::slug),   json::field("label", &G::label),
                      json::field("note", &G::note),   json::field("icon", &G::icon),   json::field("bytes", &G::bytes),
                      json::field("count", &G::count), json::field("items", &G::items), json::field("warn", &G::warn)};
}

struct QuickReport {
    std::vector<JunkGroup> groups;  // largest first
    std::uint64_t bytes = 0;        // safe junk plus every tool's safe bytes
    std::uint32_t items = 0;        // every junk item plus the safe developer items
    std::uint64_t took_ms = 0;
    bool cancelled = false;
    std::vector<devtools::DevTool> dev;
};
constexpr auto json_fields(std::type_identity<QuickReport>) {
    namespace json = vusk_base::json;
    using R = QuickReport;
    return std::tuple{json::field("groups", &R::groups), json::field("bytes", &R::bytes),
                      json::field("items", &R::items),   json::field("tookMs", &R::took_ms),
                      json::field("cancelled", &R::cancelled), json::field("dev", &R::dev)};
}

// One progress message; sent bare on the command's channel.
struct QuickProgress {
    std::string label;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const QuickProgress&, const QuickProgress&) = default;
};
constexpr auto json_fields(std::type_identity<QuickProgress>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("label", &QuickProgress::label), json::field("done", &QuickProgress::done),
                      json::field("total", &QuickProgress::total), json::field("bytes", &QuickProgress::bytes)};
}
// 5 junk folders and 23 developer tools; `done` never reaches it.
inline constexpr std::uint32_t QUICK_STEPS = 28;

using ProgressFn = std::function<void(const QuickProgress&)>;

// The scan over the context's home folder and volume roots. The cancel flag is read before each junk folder, each
// searched source and each developer tool (and between candidates); a cancelled scan reports what it gathered with
// `cancelled` true. The running applications are read once at the start. Never fails.
[[nodiscard]] QuickReport quick_scan(const protect::Context& context, const std::atomic<bool>& cancel,
                                     const ProgressFn& progress = {});

}  // namespace vusk_core::quickscan
