// Small system commands: the home folder, Full Disk Access, showing an item in the file manager or its default
// application, Xcode's simulators, the login item (an XDG autostart entry) and the machine's model (DMI).
// External tools go through the core's one tool runner; no shell, paths travel as arguments.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::system {

struct NodeArgs {
    std::uint32_t id = 0;
};
constexpr auto json_fields(std::type_identity<NodeArgs>) {
    return std::tuple{vusk_base::json::field("id", &NodeArgs::id)};
}
struct EnabledArgs {
    bool enabled = false;
};
constexpr auto json_fields(std::type_identity<EnabledArgs>) {
    return std::tuple{vusk_base::json::field("enabled", &EnabledArgs::enabled)};
}

// The node's path as the file system knows it; NoTree / UnknownNode. Holds the tree's read lock only inside.
[[nodiscard]] AppResult<std::string> path_for(state::TreeSlot& slot, std::uint32_t id);

// The model name from the hardware report's JSON ("SPHardwareDataType"[0]."machine_name"); none otherwise.
[[nodiscard]] std::optional<std::string> parse_hardware_report(std::string_view output);
// The model from DMI: product_name under `dmi_root` (normally /sys/class/dmi/id), trimmed; none when empty.
[[nodiscard]] std::optional<std::string> read_dmi_model(const std::string& dmi_root);
// file:// URI of an absolute path, every byte but unreserved ones and '/' percent-encoded.
[[nodiscard]] std::string file_uri(std::string_view path);
// The autostart entry: $XDG_CONFIG_HOME (else ~/.config) /autostart/com.quenmarrow.quindle.desktop.
[[nodiscard]] std::optional<std::string> autostart_entry_path();
// The entry's text for program `exe`, started with "--at-login".
[[nodiscard]] std::string autostart_entry(std::string_view exe);
// The program the entry starts: the installed one (`bindir` as configured, beside its resolved form
// `real_bindir`) when the running executable `exe` (as /proc/self/exe reads) lies in it, else `exe` itself.
[[nodiscard]] std::string login_program(std::string_view exe, std::string_view bindir, std::string_view real_bindir);

[[nodiscard]] dispatch::Reply home_dir(App& app);
// The logs folder as the user reads it: "~/.local/state/com.quenmarrow.quindle/logs"; none without a state folder.
[[nodiscard]] std::optional<std::string> logs_folder_shown();
[[nodiscard]] dispatch::Reply logs_folder(App& app);
[[nodiscard]] dispatch::Reply fda_status(App& app);
[[nodiscard]] dispatch::Reply fda_open_settings(App& app);
[[nodiscard]] dispatch::Reply reveal_in_finder(App& app, const NodeArgs& args);
[[nodiscard]] dispatch::Reply quick_look(App& app, const NodeArgs& args);
[[nodiscard]] dispatch::Reply remove_unavailable_simulators(App& app);
[[nodiscard]] dispatch::Reply login_item_get(App& app);
[[nodiscard]] dispatch::Reply login_item_set(App& app, const EnabledArgs& args);
[[nodiscard]] dispatch::Reply mac_model(App& app);

// Where read_dmi_model looks (tests point it at a fixture folder).
void set_dmi_root(std::string root);

}  // namespace vusk_desktop_lib::commands::system
