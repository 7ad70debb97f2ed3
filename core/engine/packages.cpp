#include <vusk_core/engine/packages.hpp>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/engine/upkeep.hpp>

namespace vusk_core::engine::packages {

namespace road = apps::package_road;

namespace {

constexpr std::string_view HELD_REASON = "Held in Recovery as a package, so Undo can install it again.";

bool found(std::string_view path) { return !gone(path); }

bool in_root_place(const Transaction& tx, std::size_t i) {
    const auto& item = tx.items[i];
    return item.held_at && held_place(Recovery::for_system(), *item.held_at, tx.id, i, item.path).has_value();
}

// The installed version of a package, as dpkg's status says now.
std::optional<std::string> installed_version(const PackageRef& ref) {
    for (const auto& p : platform::dpkg::installed())
        if (p.installed && p.name == ref.name && (p.arch == ref.architecture || ref.architecture.empty()))
            return p.version;
    return std::nullopt;
}

// Runs root's helper once on `action` for the record of `tx` (sealed on its standard input, marked with `owner`):
// the failure's sentence, or none. `unrecorded`: no record could be written, so root held nothing more.
std::optional<std::string> ask_root(std::string_view action, const Transaction& tx, std::string_view owner,
                                    std::string_view prompt, bool* unrecorded, const admin::Note& note) {
    if (unrecorded) *unrecorded = false;
    const auto record = admin::sealed_record(manifest_text(tx, owner));
    if (!record) {
        if (unrecorded) *unrecorded = true;
        return std::string(NOT_RECORDED);
    }
    if (note) note("asking for administrator rights: " + std::string(prompt));
    const std::vector<std::string> args{std::string(action)};
    const auto failed = platform::run_helper(args, prompt, record->get());
    if (!failed) return std::nullopt;
    if (failed->status == platform::HELPER_UNRECORDED && unrecorded) *unrecorded = true;
    return failed->code == platform::ADMIN_FAILED ? failed->message : admin::sentence_of(*failed);
}

// How one package manager's change holds and acts: where item i is held, the change itself over the record that
// names every held place (the failure's sentence), and whether an item was set aside thereby.
struct Road {
    std::function<std::optional<std::string>(const TxItem& item, std::string_view tx_id, std::size_t i)> place;
    std::function<std::optional<std::string>(Transaction& tx, bool* unrecorded)> act;
};

// One run of the engine over `paths` with a package manager's road as its actor: every item held, its held place on
// record before anything changes, and each a hold only where its held copy is there afterwards.
error::Result<Transaction> run(const Road& road, std::string label, const std::vector<std::string>& paths,
                               const std::string& category, const protect::Context& context,
                               const Recovery& recovery, RunHooks hooks, bool root_keeps_record,
                               std::optional<std::string> system_app = std::nullopt) {
    const auto roots = apps::AppRoots::for_current_user();
    const auto bundles = apps::running_bundles(roots);
    const auto running = apps::running_apps(roots, bundles);
    const PlanOptions options{true, false};
    const PlanInputs inputs{context, options, bundles, running, platform::places::home_text(), std::move(system_app)};
    RunRequest request{"applications", std::move(label), {}, options};
    for (const auto& path : paths) request.items.push_back({path, 0, category});
    bool unrecorded = false, any_held = false;
    const TxStore* store = hooks.store;
    hooks.actor.manifests = !root_keeps_record;
    // The tree never held these paths: the package's files go with its manager, not with an item.
    hooks.taken_out = nullptr;
    hooks.actor.place = road.place;
    // Every held place is on record before the first hold: the change runs once, at the first item, for all of
    // them (one prompt for the set), and each item then reads what it left.
    bool acted = false;
    std::optional<std::string> failure;
    hooks.actor.hold = [&](Transaction& tx, std::size_t i) -> std::optional<Identity> {
        if (!acted) {
            acted = true;
            failure = road.act(tx, &unrecorded);
        }
        auto& item = tx.items[i];
        if (item.held_at && found(*item.held_at)) {
            item.outcome = Outcome::held;
            item.bytes_done = measure(*item.held_at);
            any_held = true;
            // Root stopped before apt did its part (or apt failed after): said so, and Undo is harmless.
            if (const auto ref = package_of(item.path); ref && installed_version(*ref) == ref->version)
                item.error = std::string(HELD_BUT_INSTALLED);
        } else {
            item.outcome = Outcome::failed;
            item.held_at.reset();
            item.error = unrecorded ? std::string(STOPPED_UNRECORDED) : failure.value_or(std::string(admin::DID_NOT_MOVE));
        }
        return std::nullopt;
    };
    if (!store) return std::unexpected(error::Error::refused(std::string(no_history_refusal())));
    auto ran = run_cleanup(request, inputs, recovery, hooks);
    if (!ran) return std::unexpected(ran.error());
    if (unrecorded && !any_held) return std::unexpected(error::Error::refused(std::string(NOT_RECORDED)));
    if (!any_held) {
        // Nothing held: the change's sentence, or why the item was never to be held (the protection's reason).
        const auto& first = ran->tx.items.front();
        return std::unexpected(error::Error::refused(first.error.value_or(first.reason)));
    }
    return std::move(ran->tx);
}

// apt's road: root's helper holds and acts behind one prompt, keeping its own record beside what it holds.
Road root_road(std::string_view action, std::string prompt, const Recovery& recovery, const admin::Note& note) {
    return {[](const TxItem& item, std::string_view tx_id, std::size_t i) {
                return admin::held_place_of_absent(item.path, tx_id, i);
            },
            [action = std::string(action), prompt = std::move(prompt), &recovery, note](Transaction& tx, bool* unrecorded) {
                return ask_root(action, tx, recovery.owner, prompt, unrecorded, note);
            }};
}

std::vector<std::string> apt_paths(const std::vector<PackageRef>& refs) {
    std::vector<std::string> out;
    for (const auto& ref : refs) out.push_back(item_path(ref));
    return out;
}

// Flatpak as the user: what it said when it failed.
std::optional<std::string> flatpak(std::vector<std::string> args) {
    platform::ToolLimits limits;
    limits.env = {{"LC_ALL", "C"}};
    limits.max_output = 1u << 20;
    const auto ran = platform::run_tool("flatpak", args, limits);
    if (!ran) return "Flatpak could not run (" + ran.error().describe() + ").";
    if (ran->status == 0) return std::nullopt;
    auto err = std::string(vusk_base::text::trim(vusk_base::text::lossy_utf8(ran->err), " \t\r\n"));
    if (const auto known = road::known_failure(err)) return std::string(*known);
    return err.empty() ? "Flatpak ended with status " + std::to_string(ran->status) + "." : err;
}

std::string flatpak_ref(const road::FlatpakRef& ref) { return "app/" + ref.id + "/" + ref.architecture + "/" + ref.branch; }
std::string where(const road::FlatpakRef& ref) { return ref.user ? "--user" : "--system"; }

// Flatpak's arguments for a change of an installation: the system's asks polkit through Flatpak's own helper,
// which "--noninteractive" would forbid.
std::vector<std::string> change(std::string_view verb, std::string_view installation, std::vector<std::string> rest) {
    std::vector<std::string> args{std::string(verb), std::string(installation), "-y"};
    if (installation != "--system") args.emplace_back("--noninteractive");
    args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return args;
}

// The deployed commit of a Flatpak app ("active" names it).
std::string deployed(const road::FlatpakRef& ref) {
    const std::string active = ref.installation + "/app/" + ref.id + "/" + ref.architecture + "/" + ref.branch + "/active";
    std::string link(256, '\0');
    const auto n = ::readlink(active.c_str(), link.data(), link.size());
    return n > 0 && static_cast<std::size_t>(n) < link.size() ? link.substr(0, static_cast<std::size_t>(n)) : "";
}

// Flatpak's road: the bundle held in the user's own Recovery, then the change; a change that did not happen keeps
// no bundle.
Road flatpak_road(const road::FlatpakRef& ref, bool update, const Recovery& recovery) {
    return {[&recovery](const TxItem& item, std::string_view tx_id, std::size_t i) {
                return held_path(recovery, item.path, tx_id, i);
            },
            [ref, update, &recovery](Transaction& tx, bool*) -> std::optional<std::string> {
                auto& item = tx.items.front();
                const auto place = item.held_at ? held_place(recovery, *item.held_at, tx.id, 0, item.path) : std::nullopt;
                if (!place || !make_place(recovery, *place, true)) return std::string(admin::DID_NOT_MOVE);
                if (auto failed = flatpak({"build-bundle", "--arch=" + ref.architecture, ref.installation + "/repo",
                                           *item.held_at, ref.id, ref.branch}))
                    return failed;
                const auto before = deployed(ref);
                auto failed = flatpak(change(update ? "update" : "uninstall", where(ref), {flatpak_ref(ref)}));
                const bool changed = update ? !deployed(ref).empty() && deployed(ref) != before : gone(item.path);
                if (changed) return std::nullopt;
                (void)delete_held_copy(item, *place);
                return failed.value_or(std::string(STILL_INSTALLED));
            }};
}

}  // namespace

std::string item_path(const PackageRef& ref) { return std::string(road::APT_ARCHIVES) + "/" + road::deb_name(ref); }

std::optional<PackageRef> package_of(std::string_view path) {
    const std::string prefix = std::string(road::APT_ARCHIVES) + "/";
    if (!path.starts_with(prefix) || !path.ends_with(".deb")) return std::nullopt;
    auto name = path.substr(prefix.size());
    name.remove_suffix(4);
    const auto first = name.find('_');
    const auto last = name.rfind('_');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    PackageRef ref{std::string(name.substr(0, first)), {}, std::string(name.substr(last + 1))};
    const auto version = name.substr(first + 1, last - first - 1);
    for (std::size_t i = 0; i < version.size(); ++i) {
        if (version.substr(i).starts_with("%3a")) {
            ref.version += ':';
            i += 2;
        } else {
            ref.version += version[i];
        }
    }
    if (!road::is_package_name(ref.name) || ref.version.empty() || ref.version.find('/') != std::string::npos ||
        ref.architecture.empty() || !road::is_package_name("x" + ref.architecture) || item_path(ref) != path)
        return std::nullopt;
    return ref;
}

bool holds_packages(const Transaction& tx) {
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != Outcome::held) continue;
        if ((package_of(item.path) && in_root_place(tx, i)) || is_flatpak_item(item.path)) return true;
    }
    return false;
}

error::Result<Transaction> uninstall(std::string_view name, const std::vector<PackageRef>& set,
                                     const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                                     const admin::Note& note) {
    const auto app = vusk_base::text::printable(name);
    return run(root_road("package-remove", "Quindle wants to uninstall " + app + ".", recovery, note),
               "Uninstalled " + app, apt_paths(set), app, context, recovery, std::move(hooks), true);
}

error::Result<Transaction> update(std::string_view name, const PackageRef& ref, std::string_view to,
                                  const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                                  const admin::Note& note) {
    const auto app = vusk_base::text::printable(name);
    return run(root_road("package-update", "Quindle wants to update " + app + ".", recovery, note),
               "Updated " + app + " from " + ref.version + " to " + std::string(to), apt_paths({ref}), app, context,
               recovery, std::move(hooks), true);
}

error::Result<Transaction> uninstall_flatpak(std::string_view name, const road::FlatpakRef& ref,
                                             const protect::Context& context, const Recovery& recovery, RunHooks hooks) {
    const auto app = vusk_base::text::printable(name);
    return run(flatpak_road(ref, false, recovery), "Uninstalled " + app, {ref.installation + "/app/" + ref.id}, app,
               context, recovery, std::move(hooks), false, system_flatpak_app(ref));
}

error::Result<Transaction> update_flatpak(std::string_view name, const road::FlatpakRef& ref, std::string_view from,
                                          std::string_view to, const protect::Context& context,
                                          const Recovery& recovery, RunHooks hooks) {
    const auto app = vusk_base::text::printable(name);
    return run(flatpak_road(ref, true, recovery), "Updated " + app + " from " + std::string(from) + " to " + std::string(to),
               {ref.installation + "/app/" + ref.id}, app, context, recovery, std::move(hooks), false,
               system_flatpak_app(ref));
}

std::optional<std::string> system_flatpak_app(const road::FlatpakRef& ref) {
    const auto roots = apps::AppRoots::for_current_user();
    const auto& installs = roots.flatpak;
    if (ref.user || ref.installation == roots.data + "/flatpak" ||
        std::find(installs.begin(), installs.end(), ref.installation) == installs.end())
        return std::nullopt;
    const std::string path = ref.installation + "/app/" + ref.id;
    const auto found = road::package_of_app(roots, path).flatpak;
    if (!found || found->user || found->id != ref.id || found->architecture != ref.architecture ||
        found->branch != ref.branch || found->installation != ref.installation)
        return std::nullopt;
    return path;
}

bool settle_interrupted(Transaction& tx) {
    if (!tx.interrupted) return false;
    bool changed = false;
    for (auto& item : tx.items) {
        const auto ref = package_of(item.path);
        if (!ref || installed_version(*ref) != ref->version) continue;
        const auto say = [&](Outcome outcome, std::string_view sentence) {
            if (item.outcome == outcome && item.error == sentence) return;
            item.outcome = outcome;
            item.error = std::string(sentence);
            changed = true;
        };
        if (item.outcome == Outcome::held) say(Outcome::held, HELD_BUT_INSTALLED);
        else if (item.outcome == Outcome::failed || item.outcome == Outcome::pending) say(Outcome::failed, STILL_INSTALLED);
    }
    return changed;
}

bool is_flatpak_item(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || !road::is_flatpak_id(path.substr(slash + 1))) return false;
    return path.substr(0, slash).ends_with("/flatpak/app");
}

namespace {

// The user's installation ("--user") or another ("--system") for a held app's folder.
std::string installation_of(std::string_view path) {
    const auto roots = apps::AppRoots::for_current_user();
    return path.starts_with(roots.data + "/flatpak/") ? "--user" : "--system";
}

std::string last_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

}  // namespace

Actor package_actor(const Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    // Root's session for the apt items is one run of the helper over the whole record, at the first of them.
    struct Session {
        Transaction tx;
        std::optional<std::optional<std::string>> undo, purge;  // root's answer, once asked
    };
    auto session = std::make_shared<Session>(Session{tx, std::nullopt, std::nullopt});
    Actor actor;
    actor.put_back = [session, &recovery, note](const TxItem& item, std::size_t, const HeldPlace& place) -> PutBack {
        if (is_flatpak_item(item.path)) {
            // Flatpak's bundle goes back as the user; no network is needed while the app's runtime is installed.
            const auto failed =
                flatpak(change("install", installation_of(item.path), {"--reinstall", "--bundle", *item.held_at}));
            if (failed || !found(item.path)) return {PutBack::Done::failed, {}, failed.value_or(std::string(NOT_BACK))};
            (void)delete_held_copy(item, place);
            return {PutBack::Done::back, last_of(item.path), {}};
        }
        const auto ref = package_of(item.path);
        if (!ref) return {PutBack::Done::failed, {}, std::string(NOT_BACK)};
        if (!session->undo)
            session->undo = ask_root("package-undo", session->tx, recovery.owner, UNDO_PROMPT, nullptr, note);
        if (installed_version(*ref) == ref->version && gone(*item.held_at)) return {PutBack::Done::back, last_of(item.path), {}};
        return {PutBack::Done::failed, {}, session->undo->value_or(std::string(NOT_BACK))};
    };
    actor.purge = [session, &recovery, note](const TxItem& item, std::size_t, const HeldPlace& place) -> PurgeDone {
        if (is_flatpak_item(item.path)) return delete_held_copy(item, place) ? PurgeDone::deleted : PurgeDone::kept;
        if (!session->purge) {
            session->purge = ask_root("package-purge", session->tx, recovery.owner, PURGE_PROMPT, nullptr, note);
            if (*session->purge && note)
                note("the held packages of " + session->tx.id + " may stay in Recovery: " + **session->purge);
        }
        return gone(*item.held_at) ? PurgeDone::deleted : PurgeDone::kept;
    };
    return actor;
}

RestoreResult undo(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    const auto actor = package_actor(tx, recovery, note);
    return restore(tx, recovery, {}, actor);
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    const auto actor = package_actor(tx, recovery, note);
    return engine::purge(tx, recovery, {}, actor);
}

}  // namespace vusk_core::engine::packages
