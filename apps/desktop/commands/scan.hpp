// The scan commands: start, cancel, the current tree's summary, the last complete scan per root with the page's
// findings, and the volume list. The walk itself is the core's; this file decodes, locks, stores and answers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vusk_core/scan/driver.hpp>
#include <vusk_core/scan/summary.hpp>
#include <vusk_core/tree.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::scan {

namespace json = vusk_base::json;

// The target and the options are the scanner's own records (vusk_core/scan/driver.hpp).
struct ScanStartArgs {
    vusk_core::scan::ScanTarget target;
    std::optional<vusk_core::scan::ScanOptions> options;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<ScanStartArgs>) {
    return std::tuple{json::field("target", &ScanStartArgs::target), json::optional("options", &ScanStartArgs::options),
                      json::field("onEvent", &ScanStartArgs::on_event)};
}

// The summary record lives with the scanner (vusk_core/scan/summary.hpp).
using vusk_core::scan::summarize;
using vusk_core::scan::TreeSummary;

struct SaveFindingsArgs {
    std::string root_path;
    decode::RawJson findings;  // required key; null is a value ("null")
};
constexpr auto json_fields(std::type_identity<SaveFindingsArgs>) {
    return std::tuple{json::field("rootPath", &SaveFindingsArgs::root_path),
                      json::field("findings", &SaveFindingsArgs::findings)};
}

// Records a complete scan's summary in last_scan (partial scans and a missing database: nothing). Only logs.
void remember(db::Db* db, const TreeSummary& summary);

[[nodiscard]] dispatch::Reply scan_start(App& app, const ScanStartArgs& args);
[[nodiscard]] dispatch::Reply scan_cancel(App& app);
[[nodiscard]] dispatch::Reply tree_summary(App& app);
[[nodiscard]] dispatch::Reply last_scan(App& app, db::Db& db);
[[nodiscard]] dispatch::Reply save_findings(App& app, db::Db& db, const SaveFindingsArgs& args);
[[nodiscard]] dispatch::Reply volumes_list(App& app);

}  // namespace vusk_desktop_lib::commands::scan
