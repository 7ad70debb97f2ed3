// The eight upkeep tasks: their fixed table, the ledger of last successful runs (maintenance.json), which ones are
// recommended or cannot run here, the mail client's index, and running a selection: plain tasks one by one,
// administrator tasks together in one script behind one prompt. Each task runs the first facility this computer
// has: the original tool where it is found, else the Linux one (resolved, snapper, run-parts, the desktop and MIME
// databases, the thumbnail cache, fontconfig, Thunderbird's index, the desktop's file indexer); commands are built
// from the one tool table and never carry a path in their text.
#pragma once
#include <chrono>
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
// The original tool's shell command with the tool table's paths ("" for "launchServices" and "mail").
[[nodiscard]] std::string command_of(std::string_view id);
// The programs that command runs (tool names of the table).
[[nodiscard]] std::vector<std::string_view> programs_of(std::string_view id);

// What the tasks look at on this computer. `of_this_computer` reads the real places; tests fill it by hand.
struct Here {
    std::string home;
    std::string data;                  // $XDG_DATA_HOME: the user's applications and MIME folders
    std::string cache;                 // $XDG_CACHE_HOME: the thumbnail cache
    std::string etc = "/etc";          // the cron folders and snapper's configurations
    std::string run = "/run";          // where systemd-resolved keeps its socket folder
    std::string root_fs;               // the file system type of "/"
    std::vector<std::string> running;  // the running bundles (the original Mail)
    bool mail_client_runs = false;     // a Thunderbird process of this user runs
};
[[nodiscard]] Here of_this_computer(const std::string& home, std::vector<std::string> running);

// A program run without a shell: a tool name of the table and its arguments.
struct Step {
    std::string tool;
    std::vector<std::string> args;
};
// How a task runs here: the facility found, or the sentence naming what is missing.
struct Plan {
    std::optional<std::string> missing;
    bool needs_admin = false;
    // Administrator tasks: shell text in which each "{}" stands for the next of `args`, passed as positional
    // parameters of the one script (a path is never inside the text).
    std::string command;
    std::vector<std::string> args;
    std::vector<Step> steps;  // plain tasks
    std::chrono::seconds limit{300};
};
[[nodiscard]] Plan plan_of(std::string_view id, const Here& here);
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

inline constexpr std::string_view ADMIN_PROMPT = "Quindle wants to run maintenance tasks.";

// Never fails: a missing or malformed ledger (any value that is not an unsigned integer) is empty.
[[nodiscard]] Ledger read_ledger(const std::string& path);
[[nodiscard]] std::string ledger_text(const Ledger& ledger);
// Creates the folder and replaces the file atomically (a crash never empties it); failures are ignored.
void write_ledger(const std::string& path, const Ledger& ledger);

// Mail's "Envelope Index" under the V folder with the greatest number; none when it is not a regular file.
[[nodiscard]] std::optional<std::string> mail_index(const std::string& home);
// Thunderbird's global-messages-db.sqlite in its default profile (profiles.ini: the install's default, else the
// profile marked default, else the first), under ~/.thunderbird or its Flatpak and snap homes; none when absent.
[[nodiscard]] std::optional<std::string> thunderbird_index(const std::string& home);

// `now` in seconds since 1970, none when the clock stands before it.
[[nodiscard]] std::vector<MaintenanceTask> list(const Here& here, const std::string& ledger_path,
                                                std::optional<std::uint64_t> now);

// The shell run of one command line: none on success, else the sentence.
[[nodiscard]] std::optional<std::string> shell(const std::string& command);
[[nodiscard]] std::optional<std::string> compact_mail(const Here& here);
// The administrator script for the selected administrator tasks: each task's own output is discarded and the
// script prints one "id=status" line per task to its standard output. The plans' arguments are appended to `args`.
[[nodiscard]] std::string admin_script(const std::vector<std::string_view>& ids, const Here& here,
                                       std::vector<std::string>& args);
// Each task's outcome from the status lines the script printed.
[[nodiscard]] std::vector<TaskResult> judge_statuses(const std::vector<std::string_view>& ids, std::string_view text);

// Runs the selected tasks and records successes in the ledger; results in table order.
[[nodiscard]] std::vector<TaskResult> run(const std::vector<std::string>& ids,
                                          const std::function<void(std::string_view)>& progress,
                                          const std::string& ledger_path, const Here& here);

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
