// Installing another application's own update in place: read its feed again, download into a private work
// folder, check the download (signature, code signature, team, Gatekeeper), then swap the old bundle into
// Recovery under a cleanup transaction and the new one into its place; a wrong new version puts the old back.
#pragma once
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

// A download above this is no app.
inline constexpr std::uint64_t MAX_DOWNLOAD = 4'000'000'000;

// What the install needs besides the path, taken from the application state before the work starts.
// The refusals of an update whose record cannot be written: nothing is set aside without one.
using vusk_core::engine::swap::UPDATE_NO_HISTORY;
using vusk_core::engine::swap::UPDATE_NOT_RECORDED;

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

// The work folders under "{data_folder}/Updates" of processes no longer alive (ended before they could remove
// them, by a kill or a crash), removed at start-up; a folder of a live process, or of a name not ours, stays.
void sweep_update_folders(const std::string& data_folder);

// A new folder "{parent}/{name}" made 0700 only by us: when the name is taken, "-1", "-2" ... are tried.
[[nodiscard]] std::expected<std::string, std::string> make_work_folder(const std::string& parent, const std::string& name);
// Downloads `url` into the new file `file` (made 0600, never replacing one), frame by frame; the error is the
// user's sentence.
[[nodiscard]] std::expected<std::string, std::string> download(const std::string& url, const std::string& file);
// The download's file name: the url up to "?" or "#", after its last "/"; "update.zip" when empty.
[[nodiscard]] std::string download_name(std::string_view url);

struct PathArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<PathArgs>) {
    return std::tuple{vusk_base::json::field("path", &PathArgs::path)};
}
[[nodiscard]] dispatch::Reply apps_update_install(App& app, const PathArgs& args);

}  // namespace vusk_desktop_lib::commands::updater
