// The cleanup commands: the protection verdict of paths, the plan of a clean, the run with its progress
// messages and its cancel, the cleanup log and the facts only this side can gather. The engine's logic is the
// core's (vusk_core/engine.hpp); this file decodes, copies the shared state it needs, and answers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::cleanup {

namespace json = vusk_base::json;
namespace core = vusk_core::engine;

struct ProtectCheckArgs {
    std::vector<std::string> paths;
};
constexpr auto json_fields(std::type_identity<ProtectCheckArgs>) {
    return std::tuple{json::field("paths", &ProtectCheckArgs::paths)};
}

// One answer of protect_check: the path as sent, the verdict's word and its reason (null for allow).
struct CheckRow {
    std::string path;
    std::string kind;
    std::optional<std::string> reason;
    // The object judged (platform::identity_token): a clean of this path later acts on that object only.
    std::optional<std::string> identity;
};
constexpr auto json_fields(std::type_identity<CheckRow>) {
    return std::tuple{json::field("path", &CheckRow::path), json::field("kind", &CheckRow::kind),
                      json::field("reason", &CheckRow::reason), json::omit_empty("identity", &CheckRow::identity)};
}

struct PlanArgs {
    std::vector<core::PlanItem> items;
    core::PlanOptions options;  // absent or null: both false
};
constexpr auto json_fields(std::type_identity<PlanArgs>) {
    return std::tuple{json::field("items", &PlanArgs::items), json::optional("options", &PlanArgs::options)};
}

struct RunArgs {
    std::string module;
    std::string label;
    std::vector<core::PlanItem> items;
    core::PlanOptions options;
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<RunArgs>) {
    return std::tuple{json::field("module", &RunArgs::module), json::field("label", &RunArgs::label),
                      json::field("items", &RunArgs::items), json::optional("options", &RunArgs::options),
                      json::field("onEvent", &RunArgs::on_event)};
}

// The facts of one path; HOME is read here. Never fails.
[[nodiscard]] vusk_core::protect::Facts facts_for(std::string_view path, const std::vector<std::string>& bundles,
                                                  const vusk_core::knowledge::RunningApps& running);
// The rows of protect_check for `paths`, in their order: the context's places prepared and HOME (as read, none
// when unset) taken once for the whole list.
[[nodiscard]] std::vector<CheckRow> check_paths(const vusk_core::protect::Context& context,
                                                const std::vector<std::string>& paths,
                                                const std::vector<std::string>& bundles,
                                                const vusk_core::knowledge::RunningApps& running,
                                                std::optional<std::string_view> home);
// One line in the user's cleanup.log; a failure drops it.
void log_line(std::string_view path, std::uint64_t bytes_done, std::string_view outcome);

// What a run needs besides its request, copied out of the shared state before the work starts.
struct RunContext {
    db::Db* db = nullptr;  // none: the run refuses, for nothing could be recorded
    core::Recovery recovery;
    vusk_core::protect::Context protect;
    state::CancelFlag cancel;
    std::shared_ptr<state::TreeSlot> tree;  // none: no tree to update
    std::function<void(const std::string&)> send;
};
// The run's tail every removal shares: a cleanup.log line per handled item and, with a tree, its update (the
// tree's write lock held for one item only) and its revision carried by "done".
[[nodiscard]] core::RunHooks run_tail(const std::shared_ptr<state::TreeSlot>& tree);
using core::FINAL_RECORD_UNSAVED;
// The blocking body of cleanup_run: the core's run over the transactions table, its tail (the cleanup log and
// the tree update, the tree's write lock held for one item only) before "done".
// A refused run (a path that is not valid text, no history, a record that cannot be written) moved nothing.
[[nodiscard]] AppResult<core::Transaction> run_work(const core::RunRequest& request, const RunContext& context);

[[nodiscard]] dispatch::Reply protect_check(App& app, const ProtectCheckArgs& args);
[[nodiscard]] dispatch::Reply cleanup_plan(App& app, const PlanArgs& args);
[[nodiscard]] dispatch::Reply cleanup_run(App& app, const RunArgs& args);
[[nodiscard]] dispatch::Reply cleanup_cancel(App& app);

}  // namespace vusk_desktop_lib::commands::cleanup
