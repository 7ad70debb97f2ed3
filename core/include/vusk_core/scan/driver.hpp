// The scan driver: a target becomes a root folder (resolve), and a root folder becomes a finished size tree (run)
// walked by parallel reader threads, one collector on the calling thread and one progress reporter. Knows
// nothing of the command layer: progress goes to a callback, cancellation comes through a flag.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/classify.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/scan/collector.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::scan {

// What a scan covers: the whole volume from "/", the home folder, or a folder by path.
class ScanTarget {
public:
    enum class Kind : std::uint8_t { EntireMac, Home, Folder };

    ScanTarget() : ScanTarget(Kind::Home, {}) {}  // the home folder

    [[nodiscard]] static ScanTarget entire_mac() { return {Kind::EntireMac, {}}; }
    [[nodiscard]] static ScanTarget home() { return {Kind::Home, {}}; }
    [[nodiscard]] static ScanTarget folder(std::string path) { return {Kind::Folder, std::move(path)}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& path() const { return path_; }  // Folder only

    // The root folder: "/", $HOME, or the path as given (neither made absolute nor resolved). Refused "no home
    // directory" without HOME; NotFound, PermissionDenied, Io, or NotADirectory (a link to a folder included).
    [[nodiscard]] Result<std::string> resolve() const;

    friend bool operator==(const ScanTarget&, const ScanTarget&) = default;

private:
    ScanTarget(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

// The page's target: {"kind": "entireMac"|"home"|"folder", "path": ...} in either key order, or [kind, path].
constexpr auto json_tagged(std::type_identity<ScanTarget>) {
    namespace json = vusk_base::json;
    using K = ScanTarget::Kind;
    return json::tagged<ScanTarget>("kind", "path", &ScanTarget::kind,
                                    json::unit(K::EntireMac, "entireMac", &ScanTarget::entire_mac),
                                    json::unit(K::Home, "home", &ScanTarget::home),
                                    json::with_payload(K::Folder, "folder", &ScanTarget::folder, &ScanTarget::path));
}
constexpr std::string_view json_name(std::type_identity<ScanTarget>) { return "adjacently tagged enum ScanTarget"; }

struct ScanOptions {
    std::optional<std::size_t> threads;  // reader threads; none: one per processor (2 to 16), 4 on a network volume
    std::vector<std::string> exclusions;
    bool cross_volumes = false;
    bool count_hardlinks_once = true;
    bool use_bulk = true;  // readers start with the bulk reader
};
// The page's options: an object, or an array of at most three values in key order. countHardlinksOnce absent
// or null is true; the threads and the bulk reader are not the page's to choose.
constexpr auto json_fields(std::type_identity<ScanOptions>) {
    namespace json = vusk_base::json;
    return std::tuple{json::omit_empty("exclusions", &ScanOptions::exclusions),
                      json::omit_empty("crossVolumes", &ScanOptions::cross_volumes),
                      json::optional("countHardlinksOnce", &ScanOptions::count_hardlinks_once)};
}
constexpr bool json_also_positional(std::type_identity<ScanOptions>) { return true; }
constexpr std::string_view json_name(std::type_identity<ScanOptions>) { return "struct ScanArgs"; }

struct ScanProgress {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;
    std::string current;  // a folder being read lately; empty until a reader published one
    std::uint64_t elapsed_ms = 0;
};

// The root's largest direct children so far (at most 32, largest first) with the progress of that moment.
struct PartialEvent {
    std::vector<PartialSlice> top;
    ScanProgress progress;
};

constexpr auto json_fields(std::type_identity<ScanProgress>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("files", &ScanProgress::files),     json::field("dirs", &ScanProgress::dirs),
                      json::field("bytes", &ScanProgress::bytes),     json::field("errors", &ScanProgress::errors),
                      json::field("current", &ScanProgress::current), json::field("elapsedMs", &ScanProgress::elapsed_ms)};
}
constexpr auto json_fields(std::type_identity<PartialEvent>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("top", &PartialEvent::top), json::field("progress", &PartialEvent::progress)};
}

using ScanEvent = std::variant<ScanProgress, PartialEvent>;
// The event as its channel message: "progress" or "partial" with the record as data.
[[nodiscard]] std::string event_message(const ScanEvent& event);
// Called from the reporter thread only, never twice at once.
using ProgressCallback = std::function<void(const ScanEvent&)>;

// Walks `root` into a finalised tree. Nothing inside the walk is fatal: failures are counted in the tree's
// errors, and a cancelled walk gives a partial tree (root flagged Partial). Every thread it starts has ended when
// it returns. `started` is when the scan job began; elapsed times count from it.
[[nodiscard]] tree::Tree run(std::string_view root, const ScanOptions& options, const ProgressCallback& on_event,
                             const std::atomic<bool>& cancel, std::chrono::steady_clock::time_point started);

// An item put back on disk, measured as a scan of the folder holding it would have: a folder walked by `run`
// with `options`, its own entry's bytes beside (a walk rooted at it does not count them); a file or link as one
// node, classified by its name. None when the item cannot be examined.
struct Measured {
    tree::Tree tree;
    std::uint64_t own_alloc = 0;
    std::uint64_t own_logical = 0;
};
[[nodiscard]] std::optional<Measured> measure(const std::string& path, const ScanOptions& options,
                                              const std::atomic<bool>& cancel);

// ---- the driver's decisions, apart from the system ----

// Reader threads: `threads` when given (0 taken as 1); 4 on a network volume; else the processors (0: unknown,
// then 4) raised to 2 and capped at 16.
[[nodiscard]] std::size_t reader_count(std::optional<std::size_t> threads, bool network, unsigned processors);

// The device rule of a root: entries on `root_dev`, plus the data volume's when "/" is the root's device and a
// distinct data volume is known.
[[nodiscard]] classify::DeviceRule device_rule(bool cross_volumes, std::uint32_t root_dev,
                                               std::optional<std::int32_t> slash_dev,
                                               std::optional<std::int32_t> data_dev);

// The size of the "System & unaccounted" child of a whole-volume scan, or none when too small to show
// (not above used / 200).
[[nodiscard]] std::optional<std::uint64_t> unaccounted_bytes(std::uint64_t used, std::uint64_t root_alloc);

// The root node's name: the last component of an ordinary path ("Documents" for "/Users/me/Documents/"), else the
// whole root text ("/").
[[nodiscard]] std::string root_name(std::string_view root_text);

// A subfolder's path: one '/' between folder and name, never two (a root of "/" or "/a/").
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

// At most 32 of `slices`, largest first, ties in list order.
[[nodiscard]] std::vector<PartialSlice> largest_slices(std::vector<PartialSlice> slices);

}  // namespace vusk_core::scan
