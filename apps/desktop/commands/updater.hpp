// Installing another application's own update in place: the preparation (the feed read again, the download into a
// private work folder and its checks) is the core's (vusk_core/apps/prepare.hpp), the swap the engine's
// (vusk_core/engine/swap.hpp); this file takes what they need from the state and answers.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/install.hpp>
#include <vusk_core/engine.hpp>
#include <vusk_core/engine/swap.hpp>
#include <vusk_core/protect.hpp>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::updater {

struct UpdateInstalled {
    std::string name;
    std::string from;
    std::string to;
    std::string tx_id;
};
constexpr auto json_fields(std::type_identity<UpdateInstalled>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("name", &UpdateInstalled::name), json::field("from", &UpdateInstalled::from),
                      json::field("to", &UpdateInstalled::to), json::field("txId", &UpdateInstalled::tx_id)};
}

// The refusals of an update whose record cannot be written: nothing is set aside without one.
using vusk_core::engine::swap::UPDATE_NO_HISTORY;
using vusk_core::engine::swap::UPDATE_NOT_RECORDED;

// What the install needs besides the path, taken from the application state before the work starts.
struct Context {
    std::optional<std::string> data_folder;  // none: no room for the update
    vusk_core::engine::Recovery recovery;
    vusk_core::protect::Context protect;
    db::Db* db = nullptr;  // none: the update refuses
    vusk_core::engine::RunHooks tail;  // the run's cleanup.log line and tree update
    std::function<void(vusk_core::engine::swap::Step)> reached;  // each step of the swap done (kill trials)
};

// The whole install, blocking. Its error is the user's sentence.
[[nodiscard]] std::expected<UpdateInstalled, std::string> install_update(const std::string& path, const Context& context);

struct PathArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<PathArgs>) {
    return std::tuple{vusk_base::json::field("path", &PathArgs::path)};
}
[[nodiscard]] dispatch::Reply apps_update_install(App& app, const PathArgs& args);

}  // namespace vusk_desktop_lib::commands::updater
