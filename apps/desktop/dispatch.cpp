/*
 * Maps a command name to its handler and decides on which thread the handler runs. The dispatcher
 * looks the name up in COMMANDS, then either calls the entry's invoke instantiation at once or
 * moves the call into a task on the app's runtime; invoke passes the handler's reply to one of the
 * answer overloads. The table is a compile-time constant whose order valid_table proves during the
 * build, so the search needs no start-up sorting and no lock.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <array>

#include "commands/agents.hpp"
#include "commands/activity.hpp"
#include "commands/apps.hpp"
#include "commands/care/app_updates.hpp"
#include "commands/care/privacy.hpp"
#include "commands/care/similar.hpp"
#include "commands/care/status.hpp"
#include "commands/cleanup.hpp"
#include "commands/dupes.hpp"
#include "commands/engine.hpp"
#include "commands/leftovers.hpp"
#include "commands/monitor.hpp"
#include "commands/query.hpp"
#include "commands/quick.hpp"
#include "commands/scan.hpp"
#include "commands/security.hpp"
#include "commands/settings_window.hpp"
#include "commands/snapshots.hpp"
#include "commands/system.hpp"
#include "commands/updater.hpp"
#include "commands/watch.hpp"

namespace vusk_desktop_lib::dispatch {

namespace {

namespace agents = commands::agents;
namespace activity = commands::activity;
namespace apps = commands::apps;
namespace care = commands::care;
namespace cleanup = commands::cleanup;
namespace dupes = commands::dupes;
namespace engine = commands::engine;
namespace leftovers = commands::leftovers;
namespace monitor = commands::monitor;
namespace query = commands::query;
namespace quick = commands::quick;
namespace scan = commands::scan;
namespace security = commands::security;
namespace settings_window = commands::settings_window;
namespace snapshots = commands::snapshots;
namespace system = commands::system;
namespace updater = commands::updater;
namespace watch = commands::watch;

// Sorted by name (checked below), so lookup is a binary search over string_views: no allocation.
constexpr std::array<Command, 98> COMMANDS{{
    {"activity_now", Mode::task, &invoke<&activity::activity_now>},
    {"activity_start", Mode::task, &invoke<&activity::activity_start>},
    {"activity_stop", Mode::task, &invoke<&activity::activity_stop>},
    {"age_summary", Mode::task, &invoke<&query::age_summary>},
    {"agents_forget_missing", Mode::task, &invoke<&agents::agents_forget_missing>},
    {"agents_scan", Mode::task, &invoke<&agents::agents_scan>},
    {"ancestors", Mode::task, &invoke<&query::ancestors>},
    {"app_footprint", Mode::task, &invoke<&apps::app_footprint>},
    {"app_icon", Mode::task, &invoke<&apps::app_icon>},
    {"app_is_running", Mode::task, &invoke<&apps::app_is_running>},
    {"app_quit", Mode::task, &invoke<&activity::app_quit>},
    {"app_quit_bundle", Mode::task, &invoke<&activity::app_quit_bundle>},
    {"app_trust", Mode::task, &invoke<&security::app_trust>},
    {"app_uninstall", Mode::task, &invoke<&apps::app_uninstall>},
    {"app_uninstall_plan", Mode::task, &invoke<&apps::app_uninstall_plan>},
    {"apps_list", Mode::task, &invoke<&apps::apps_list>},
    {"apps_orphans", Mode::task, &invoke<&care::apps_orphans>},
    {"apps_remove_system_leftovers", Mode::task, &invoke<&leftovers::apps_remove_system_leftovers>},
    {"apps_update_install", Mode::task, &invoke<&updater::apps_update_install>},
    {"apps_updates", Mode::task, &invoke<&care::apps_updates>},
    {"apps_updates_checked", Mode::task, &invoke<&care::apps_updates_checked>},
    {"children", Mode::task, &invoke<&query::children>},
    {"cleanup_cancel", Mode::task, &invoke<&cleanup::cleanup_cancel>},
    {"cleanup_plan", Mode::task, &invoke<&cleanup::cleanup_plan>},
    {"cleanup_run", Mode::task, &invoke<&cleanup::cleanup_run>},
    {"cloud_evict", Mode::task, &invoke<&care::cloud_evict>},
    {"cloud_list", Mode::task, &invoke<&care::cloud_list>},
    {"drive_eject", Mode::task, &invoke<&care::drive_eject>},
    {"drives_list", Mode::task, &invoke<&care::drives_list>},
    {"dupes_cancel", Mode::task, &invoke<&dupes::dupes_cancel>},
    {"dupes_start", Mode::task, &invoke<&dupes::dupes_start>},
    {"easy_wins", Mode::task, &invoke<&query::easy_wins>},
    {"fda_open_settings", Mode::task, &invoke<&system::fda_open_settings>},
    {"fda_status", Mode::task, &invoke<&system::fda_status>},
    {"files_last_used", Mode::task, &invoke<&care::files_last_used>},
    {"find", Mode::task, &invoke<&query::find>},
    {"find_ids", Mode::task, &invoke<&query::find_ids>},
    {"free_space_history", Mode::task, &invoke<&monitor::free_space_history>},
    {"home_dir", Mode::task, &invoke<&system::home_dir>},
    {"id_of_path", Mode::task, &invoke<&query::id_of_path>},
    {"image_thumb", Mode::task, &invoke<&care::image_thumb>},
    {"last_scan", Mode::task, &invoke<&scan::last_scan>},
    {"login_item_get", Mode::task, &invoke<&system::login_item_get>},
    {"login_item_remove", Mode::task, &invoke<&care::login_item_remove>},
    {"login_item_set", Mode::task, &invoke<&system::login_item_set>},
    {"logs_folder", Mode::task, &invoke<&system::logs_folder>},
    {"mac_model", Mode::task, &invoke<&system::mac_model>},
    {"maintenance_list", Mode::task, &invoke<&care::maintenance_list>},
    {"maintenance_run", Mode::task, &invoke<&care::maintenance_run>},
    {"menu_bar_action", Mode::task, &invoke<&settings_window::menu_bar_action>},
    {"menu_bar_set", Mode::task, &invoke<&settings_window::menu_bar_set>},
    {"monitor_start", Mode::task, &invoke<&monitor::monitor_start>},
    {"monitor_stop", Mode::task, &invoke<&monitor::monitor_stop>},
    {"node_details", Mode::task, &invoke<&query::node_details>},
    {"open_settings_window", Mode::task, &invoke<&settings_window::open_settings_window>},
    {"path_of", Mode::task, &invoke<&query::path_of>},
    {"permission_reset", Mode::task, &invoke<&care::permission_reset>},
    {"privacy_traces", Mode::task, &invoke<&care::privacy_traces>},
    {"protect_check", Mode::task, &invoke<&cleanup::protect_check>},
    {"quick_look", Mode::task, &invoke<&system::quick_look>},
    {"quick_scan", Mode::task, &invoke<&quick::quick_scan>},
    {"quick_scan_cancel", Mode::task, &invoke<&quick::quick_scan_cancel>},
    {"recovery_empty", Mode::task, &invoke<&engine::recovery_empty>},
    {"recovery_status", Mode::task, &invoke<&engine::recovery_status>},
    {"recovery_trim", Mode::task, &invoke<&engine::recovery_trim>},
    {"remove_unavailable_simulators", Mode::task, &invoke<&system::remove_unavailable_simulators>},
    {"reveal_in_finder", Mode::task, &invoke<&system::reveal_in_finder>},
    {"save_findings", Mode::task, &invoke<&scan::save_findings>},
    {"scan_cancel", Mode::task, &invoke<&scan::scan_cancel>},
    {"scan_start", Mode::task, &invoke<&scan::scan_start>},
    {"security_checkup", Mode::task, &invoke<&security::security_checkup>},
    {"security_extensions", Mode::task, &invoke<&security::security_extensions>},
    {"security_permissions", Mode::task, &invoke<&security::security_permissions>},
    {"security_scan_cancel", Mode::task, &invoke<&security::security_scan_cancel>},
    {"security_scan_start", Mode::task, &invoke<&security::security_scan_start>},
    {"security_startup", Mode::task, &invoke<&security::security_startup>},
    {"similar_cancel", Mode::task, &invoke<&care::similar_cancel>},
    {"similar_start", Mode::task, &invoke<&care::similar_start>},
    {"size_histogram", Mode::task, &invoke<&query::size_histogram>},
    {"smart_care", Mode::task, &invoke<&query::smart_care>},
    {"snapshot_delete", Mode::task, &invoke<&snapshots::snapshot_delete>},
    {"snapshot_diff", Mode::task, &invoke<&snapshots::snapshot_diff>},
    {"snapshot_pin", Mode::task, &invoke<&snapshots::snapshot_pin>},
    {"snapshot_save", Mode::task, &invoke<&snapshots::snapshot_save>},
    {"snapshots_list", Mode::task, &invoke<&snapshots::snapshots_list>},
    {"startup_unload", Mode::task, &invoke<&care::startup_unload>},
    {"system_data_explain", Mode::task, &invoke<&care::system_data_explain>},
    {"tm_delete", Mode::task, &invoke<&care::tm_delete>},
    {"tm_snapshots", Mode::task, &invoke<&care::tm_snapshots>},
    {"top_items", Mode::task, &invoke<&query::top_items>},
    {"transaction_undo", Mode::task, &invoke<&engine::transaction_undo>},
    {"transactions_list", Mode::task, &invoke<&engine::transactions_list>},
    {"transactions_purge", Mode::task, &invoke<&engine::transactions_purge>},
    {"tree_summary", Mode::task, &invoke<&scan::tree_summary>},
    {"view_slice", Mode::task, &invoke<&query::view_slice>},
    {"volumes_list", Mode::task, &invoke<&scan::volumes_list>},
    {"watch_dismiss", Mode::inline_, &invoke<&watch::watch_dismiss>},
    {"watch_status", Mode::inline_, &invoke<&watch::watch_status>},
}};

// Evaluated by the compiler, through the static_assert below. A new command goes in at its sorted
// place and the array's size of 98 goes up by one: an initialiser too many does not compile, and
// one too few leaves a blank last entry that the length check turns down.
constexpr bool valid_table() {
    std::size_t inline_count = 0;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        const auto name = COMMANDS[i].name;
        // The shortest name now is find with 4 bytes and the longest remove_unavailable_simulators
        // with 29, so a name outside that range needs these bounds and the assertion text changed
        // with it.
        if (name.size() < 4 || name.size() > 29) return false;
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
        // Strictly less, so a duplicate fails as well as a misplaced name. The order is by byte
        // value: the underscore (0x5F) comes before the letters (from 0x61), which puts
        // app_uninstall_plan ahead of apps_list, and a prefix comes before its extension, as find
        // before find_ids.
        if (i > 0 && !(COMMANDS[i - 1].name < name)) return false;
        if (COMMANDS[i].mode == Mode::inline_) ++inline_count;
    }
    // Giving another entry Mode::inline_ stops the build until this number is raised. An inline
    // handler holds up the thread that called the dispatcher for as long as it runs.
    return inline_count == 2;
}
// Guards the precondition of the search in find: std::lower_bound on an unsorted table could miss
// names that are present. It also fires when the inline count is off.
static_assert(valid_table(), "command names must be sorted, unique, lower-case words of 4 to 29 bytes");

}  // namespace

// The span refers to static storage, so entry addresses stay valid for the whole run.
std::span<const Command> commands() { return COMMANDS; }

const Command* find(std::string_view name) {
    // Finds the first entry not less than the name, in at most 7 comparisons for 98 entries.
    const auto it = std::lower_bound(COMMANDS.begin(), COMMANDS.end(), name,
                                     [](const Command& c, std::string_view n) { return c.name < n; });
    // lower_bound gives a position, not a match. For scan_star it stops at scan_start, which is
    // unequal, so the result is nullptr; for zzz it gives end(), which is tested first because it
    // cannot be dereferenced.
    return it != COMMANDS.end() && it->name == name ? &*it : nullptr;
}

// The returned function keeps a reference to app, and so does each task it spawns, so app has to
// outlive both the dispatcher and its unfinished tasks.
quindle_fw::Dispatcher make_dispatcher(App& app) {
    return [&app](quindle_fw::Call& call) {
        const Command* command = find(call.name);
        // The call is still untouched here, so the caller keeps it unanswered and can refuse it
        // itself.
        if (!command) return false;
        if (command->mode == Mode::inline_) {
            command->run(app, call);
            return true;
        }
        // The call is moved into the closure because the task may run after the dispatcher has
        // returned; from here on the caller's object is a moved-from one. The lambda is mutable
        // since run takes the call by non-const reference. True means accepted here, not yet
        // answered.
        app.runtime.spawn([&app, run = command->run, call = std::move(call)]() mutable { run(app, call); });
        return true;
    };
}

namespace detail {

// Takes the reply by value so its text can be moved out. That text is passed on as finished JSON,
// whereas an error still has to be encoded.
void answer(quindle_fw::Call& call, Reply reply) {
    if (reply)
        call.answer.resolve_json(std::move(reply->text));
    else
        call.answer.reject_error(vusk_base::json::encode(reply.error()));
}

// Picked by overload when a handler returns BytesReply. Only success differs: the data goes out as
// raw bytes, while a failure is still encoded as JSON.
void answer(quindle_fw::Call& call, BytesReply reply) {
    if (reply)
        call.answer.resolve_bytes(std::move(reply->data));
    else
        call.answer.reject_error(vusk_base::json::encode(reply.error()));
}

}  // namespace detail

}  // namespace vusk_desktop_lib::dispatch
