// The scan commands: start, cancel, the current tree's summary, the last complete scan per root with the page's
// findings, and the volume list. The walk itself is the core's; this file decodes, locks, stores and answers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vusk_core/tree.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../dispatch.hpp"

namespace vusk_desktop_lib::commands::scan {

namespace json = vusk_base::json;

// The scan options (`options`): an object, or an array of at most three elements in field order.
struct ScanArgs {
    std::vector<std::string> exclusions;
    bool cross_volumes = false;
    std::optional<bool> count_hardlinks_once;  // absent and null both mean true
};
constexpr auto json_fields(std::type_identity<ScanArgs>) {
    return std::tuple{json::omit_empty("exclusions", &ScanArgs::exclusions),
                      json::omit_empty("crossVolumes", &ScanArgs::cross_volumes),
                      json::field("countHardlinksOnce", &ScanArgs::count_hardlinks_once)};
}
constexpr std::string_view json_name(std::type_identity<ScanArgs>) { return "struct ScanArgs"; }
[[nodiscard]] std::expected<void, std::string> read_json(const json::Value& v, ScanArgs& out);

// The scan target: {"kind": "entireMac"|"home"|"folder", "path": ...} in either key order, or [kind, path].
struct ScanTargetArg {
    enum class Kind : std::uint8_t { entire_mac, home, folder };
    Kind kind = Kind::home;
    std::string path;  // folder only
};
constexpr auto json_words(std::type_identity<ScanTargetArg::Kind>) {
    using K = ScanTargetArg::Kind;
    return std::array{json::Word{K::entire_mac, "entireMac"}, json::Word{K::home, "home"},
                      json::Word{K::folder, "folder"}};
}
[[nodiscard]] std::expected<void, std::string> read_json(const json::Value& v, ScanTargetArg& out);

struct ScanStartArgs {
    ScanTargetArg target;
    std::optional<ScanArgs> options;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<ScanStartArgs>) {
    return std::tuple{json::field("target", &ScanStartArgs::target), json::optional("options", &ScanStartArgs::options),
                      json::field("onEvent", &ScanStartArgs::on_event)};
}

// A fixed-length list of counts, read back only at exactly N elements.
template <std::size_t N>
struct Counts {
    std::array<std::uint64_t, N> values{};
    friend bool operator==(const Counts&, const Counts&) = default;
};
template <std::size_t N>
void write_json(json::Writer& w, const Counts<N>& c) {
    w.begin_array();
    for (auto v : c.values) w.uint64(v);
    w.end_array();
}
template <std::size_t N>
[[nodiscard]] std::expected<void, std::string> read_json(const json::Value& v, Counts<N>& out) {
    if (!v.IsArray()) return std::unexpected(json::invalid_type(v, "an array of length " + std::to_string(N)));
    if (v.Size() != N)
        return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected an array of length " +
                               std::to_string(N));
    for (std::size_t i = 0; i < N; ++i)
        if (auto r = json::read(v[static_cast<rapidjson::SizeType>(i)], out.values[i]); !r) return r;
    return {};
}

// The summary of one scan; seventeen keys in this order, all required when read back, then the tree's revision
// (optional: summaries stored before it was written lack it).
struct TreeSummary {
    std::uint64_t scan_id = 0;
    std::uint32_t root = 0;
    std::string root_name;
    std::string root_path;
    std::uint64_t bytes = 0;
    std::uint64_t logical = 0;
    std::uint64_t compressed = 0;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t nodes = 0;
    std::uint64_t errors = 0;
    bool partial = false;
    std::uint64_t elapsed_ms = 0;
    std::uint32_t scanned_at = 0;
    vusk_core::tree::VolumeInfo volume;
    Counts<9> type_bytes;
    Counts<6> age_bytes;
    std::uint64_t revision = 0;
};
constexpr auto json_fields(std::type_identity<TreeSummary>) {
    return std::tuple{json::field("scanId", &TreeSummary::scan_id),      json::field("root", &TreeSummary::root),
                      json::field("rootName", &TreeSummary::root_name),  json::field("rootPath", &TreeSummary::root_path),
                      json::field("bytes", &TreeSummary::bytes),         json::field("logical", &TreeSummary::logical),
                      json::field("compressed", &TreeSummary::compressed), json::field("files", &TreeSummary::files),
                      json::field("dirs", &TreeSummary::dirs),           json::field("nodes", &TreeSummary::nodes),
                      json::field("errors", &TreeSummary::errors),       json::field("partial", &TreeSummary::partial),
                      json::field("elapsedMs", &TreeSummary::elapsed_ms),
                      json::field("scannedAt", &TreeSummary::scanned_at), json::field("volume", &TreeSummary::volume),
                      json::field("typeBytes", &TreeSummary::type_bytes), json::field("ageBytes", &TreeSummary::age_bytes),
                      json::optional("revision", &TreeSummary::revision)};
}
constexpr std::string_view json_name(std::type_identity<TreeSummary>) { return "struct TreeSummary"; }

struct SaveFindingsArgs {
    std::string root_path;
    decode::RawJson findings;  // required key; null is a value ("null")
};
constexpr auto json_fields(std::type_identity<SaveFindingsArgs>) {
    return std::tuple{json::field("rootPath", &SaveFindingsArgs::root_path),
                      json::field("findings", &SaveFindingsArgs::findings)};
}

// Copies the finished tree's root figures and scan record; never fails.
[[nodiscard]] TreeSummary summarize(const vusk_core::tree::Tree& tree, std::uint64_t scan_id);
// Records a complete scan's summary in last_scan (partial scans and a missing database: nothing). Only logs.
void remember(db::Db* db, const TreeSummary& summary);

[[nodiscard]] dispatch::Reply scan_start(App& app, const ScanStartArgs& args);
[[nodiscard]] dispatch::Reply scan_cancel(App& app);
[[nodiscard]] dispatch::Reply tree_summary(App& app);
[[nodiscard]] dispatch::Reply last_scan(App& app, db::Db& db);
[[nodiscard]] dispatch::Reply save_findings(App& app, db::Db& db, const SaveFindingsArgs& args);
[[nodiscard]] dispatch::Reply volumes_list(App& app);

}  // namespace vusk_desktop_lib::commands::scan
