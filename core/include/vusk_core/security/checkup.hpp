// The six rows of the system protections checkup, each read from one tool's fixed phrases (or the software
// update preferences), with a level, one sentence and the System Settings address. The tools are absent here,
// so rows 1 to 5 read as unknown. Costs six tool runs, one after another; keeps nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/security/level.hpp>

namespace vusk_core::security::checkup {

namespace json = vusk_base::json;

struct CheckupRow {
    std::string id;
    std::string title;
    Level level = Level::unknown;
    std::string summary;
    std::optional<std::string> settings_url;
};
constexpr auto json_fields(std::type_identity<CheckupRow>) {
    return std::tuple{json::field("id", &CheckupRow::id), json::field("title", &CheckupRow::title),
                      json::field("level", &CheckupRow::level), json::field("summary", &CheckupRow::summary),
                      json::field("settingsUrl", &CheckupRow::settings_url)};
}

// The tools' texts (empty when a tool could not run) and today's day number: the rows, pure.
struct Readings {
    std::string csrutil, spctl, fdesetup, firewall, xprotect_version, xprotect_status;
    std::int64_t today = 0;
};
[[nodiscard]] std::vector<CheckupRow> rows_of(const Readings& readings);
// Row 6 from the preference file's path.
[[nodiscard]] CheckupRow updates_row(const std::string& path);

[[nodiscard]] std::optional<std::string> value_after(std::string_view text, std::string_view label);
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

[[nodiscard]] std::vector<CheckupRow> run();

}  // namespace vusk_core::security::checkup
