// The eight upkeep tasks: their fixed table, the ledger of last successful runs (maintenance.json), which ones are
// recommended or cannot run here, Mail's index, and running a selection: plain tasks one by one through the shell,
// administrator tasks together in one script behind one prompt. Commands are built from the one tool table.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::maintenance {

struct TaskSpec {
    std::string_view id;
    std::string_view title;
    std::string_view summary;
    bool needs_admin = false;
    std::optional<std::uint32_t> recommend_after_days;
};

// The table, in its fixed order.
[[nodiscard]] const std::vector<TaskSpec>& tasks();
// The task's shell command with the tool table's paths ("" for "mail", which the run compacts itself).
[[nodiscard]] std::string command_of(std::string_view id);
// The programs the command runs (tool names of the table).
[[nodiscard]] std::vector<std::string_view> programs_of(std::string_view id);
// The table index of `id`; the largest value for an unknown id.
[[nodiscard]] std::size_t maintenance_order(std::string_view id);
[[nodiscard]] std::string_view done_message(std::string_view id);

struct MaintenanceTask {
    std::string id;
    std::string title;
    std::string summary;
    bool needs_admin = false;
    bool recommended = false;
    std::optional<std::uint64_t> last_run;
    std::optional<std::string> unavailable;
};

struct TaskResult {
    std::string id;
    bool ok = false;
    std::string message;
};

struct Ledger {
    std::map<std::string, std::uint64_t> last;
};
constexpr auto json_fields(std::type_identity<Ledger>) {
    return std::tuple{vusk_base::json::field("last", &Ledger::last)};
}

inline constexpr std::string_view NO_TOOL = "The tool for this task is not on this computer.";
inline constexpr std::string_view ADMIN_PROMPT = "Quindle wants to run maintenance tasks.";

// Never fails: a missing or malformed ledger (any value that is not an unsigned integer) is empty.
[[nodiscard]] Ledger read_ledger(const std::string& path);
[[nodiscard]] std::string ledger_text(const Ledger& ledger);
// Creates the folder and replaces the file atomically (a crash never empties it); failures are ignored.
void write_ledger(const std::string& path, const Ledger& ledger);

// Mail's "Envelope Index" under the V folder with the greatest number; none when it is not a regular file.
[[nodiscard]] std::optional<std::string> mail_index(const std::string& home);

// `now` in seconds since 1970, none when the clock stands before it.
[[nodiscard]] std::vector<MaintenanceTask> list(const std::string& home, const std::string& ledger_path,
                                                const std::vector<std::string>& running, std::optional<std::uint64_t> now);

// The shell run of one command line: none on success, else the sentence.
[[nodiscard]] std::optional<std::string> shell(const std::string& command);
[[nodiscard]] std::optional<std::string> compact_mail(const std::string& home, const std::vector<std::string>& running);
// The administrator script for the selected administrator tasks: each task's own output is discarded and the
// script prints one "id=status" line per task to its standard output.
[[nodiscard]] std::string admin_script(const std::vector<std::string_view>& ids);
// Each task's outcome from the status lines the script printed.
[[nodiscard]] std::vector<TaskResult> judge_statuses(const std::vector<std::string_view>& ids, std::string_view text);

// Runs the selected tasks and records successes in the ledger; results in table order.
[[nodiscard]] std::vector<TaskResult> run(const std::vector<std::string>& ids,
                                          const std::function<void(std::string_view)>& progress,
                                          const std::string& ledger_path, const std::string& home,
                                          const std::vector<std::string>& running);

constexpr auto json_fields(std::type_identity<MaintenanceTask>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &MaintenanceTask::id),
                      json::field("title", &MaintenanceTask::title),
                      json::field("summary", &MaintenanceTask::summary),
                      json::field("needsAdmin", &MaintenanceTask::needs_admin),
                      json::field("recommended", &MaintenanceTask::recommended),
                      json::field("lastRun", &MaintenanceTask::last_run),
                      json::field("unavailable", &MaintenanceTask::unavailable)};
}
constexpr auto json_fields(std::type_identity<TaskResult>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &TaskResult::id), json::field("ok", &TaskResult::ok),
                      json::field("message", &TaskResult::message)};
}

}  // namespace vusk_core::maintenance
