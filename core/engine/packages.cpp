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

void sum_held(Transaction& tx) {
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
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
                               const Recovery& recovery, RunHooks hooks, bool root_keeps_record) {
    const auto roots = apps::AppRoots::for_current_user();
    const auto bundles = apps::running_bundles(roots);
    const auto running = apps::running_apps(roots, bundles);
    const PlanOptions options{true, false};
    const PlanInputs inputs{context, options, bundles, running, platform::places::home_text()};
    RunRequest request{"applications", std::move(label), {}, options};
    for (const auto& path : paths) request.items.push_back({path, 0, category});
    bool unrecorded = false, any_held = false;
    TxStore* store = hooks.store;
    hooks.actor.manifests = !root_keeps_record;
    // The tree never held these paths: the package's files go with its manager, not with an item.
    hooks.taken_out = nullptr;
    hooks.actor.act_all = [&](Transaction& tx, std::vector<std::optional<Identity>>&) {
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            auto& item = tx.items[i];
            item.disposition = Disposition::hold;
            item.reason = std::string(HELD_REASON);
            item.held_at = road.place(item, tx.id, i);
        }
        // Every held place is on record before anything changes: a stop from here on is settled from it.
        if ((!root_keeps_record && !write_manifests_in(tx, recovery, true)) || !store->save(tx)) {
            unrecorded = true;
            for (auto& item : tx.items) {
                item.outcome = Outcome::failed;
                item.held_at.reset();
                item.error = std::string(STOPPED_UNRECORDED);
            }
            return;
        }
        const auto failure = road.act(tx, &unrecorded);
        for (auto& item : tx.items) {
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
                item.error = unrecorded ? std::string(STOPPED_UNRECORDED)
                                        : failure.value_or(std::string(admin::DID_NOT_MOVE));
            }
        }
    };
    if (!store) return std::unexpected(error::Error::refused(std::string(no_history_refusal())));
    auto ran = run_cleanup(request, inputs, recovery, hooks);
    if (ran && unrecorded && !any_held) return std::unexpected(error::Error::refused(std::string(NOT_RECORDED)));
    if (ran && !any_held) {
        const auto& first = ran->items.front();
        return std::unexpected(error::Error::refused(first.error.value_or(std::string(admin::DID_NOT_MOVE))));
    }
    return ran;
}

// apt's road: root's helper holds and acts behind one prompt, keeping its own record beside what it holds.
Road root_road(std::string_view action, std::string prompt, const Recovery& recovery, const admin::Note& note) {
    return {[](const TxItem& item, std::string_view tx_id, std::size_t i) {
                return admin::held_place_of_absent(item.path, tx_id, i);
            },
            [action = std::string(action), prompt = std::move(prompt), &recovery, note](Transaction& tx, bool* unrecorded)
                -> std::optional<std::string> {
                const auto failed = admin::ask_root(action, tx, recovery.owner, prompt, unrecorded, note);
                if (!failed) return std::nullopt;
                return failed->code == platform::ADMIN_FAILED ? failed->message : admin::sentence_of(*failed);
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
                auto failed = update ? flatpak({"update", where(ref), "-y", "--noninteractive", flatpak_ref(ref)})
                                     : flatpak({"uninstall", where(ref), "-y", "--noninteractive", flatpak_ref(ref)});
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
               context, recovery, std::move(hooks), false);
}

error::Result<Transaction> update_flatpak(std::string_view name, const road::FlatpakRef& ref, std::string_view from,
                                          std::string_view to, const protect::Context& context,
                                          const Recovery& recovery, RunHooks hooks) {
    const auto app = vusk_base::text::printable(name);
    return run(flatpak_road(ref, true, recovery), "Updated " + app + " from " + std::string(from) + " to " + std::string(to),
               {ref.installation + "/app/" + ref.id}, app, context, recovery, std::move(hooks), false);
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

// The held Flatpak bundles of a record, each at its trusted place in the user's Recovery.
std::vector<std::pair<std::size_t, HeldPlace>> held_bundles(const Transaction& tx, const Recovery& recovery) {
    std::vector<std::pair<std::size_t, HeldPlace>> out;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != Outcome::held || !item.held_at || !is_flatpak_item(item.path)) continue;
        if (auto place = held_place(recovery, *item.held_at, tx.id, i, item.path)) out.emplace_back(i, std::move(*place));
    }
    return out;
}

// The user's installation ("--user") or another ("--system") for a held app's folder.
std::string installation_of(std::string_view path) {
    const auto roots = apps::AppRoots::for_current_user();
    return path.starts_with(roots.data + "/flatpak/") ? "--user" : "--system";
}

}  // namespace

RestoreResult undo(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    RestoreResult result;
    if (!holds_packages(tx)) {
        result.problems.emplace_back(admin::NOTHING_WAITING);
        return result;
    }
    // Flatpak's bundles go back as the user; no network is needed while the app's runtime is installed.
    for (const auto& [i, place] : held_bundles(tx, recovery)) {
        auto& item = tx.items[i];
        const auto failed = flatpak({"install", installation_of(item.path), "-y", "--noninteractive", "--reinstall",
                                     "--bundle", *item.held_at});
        if (found(item.path) && !failed && delete_held_copy(item, place)) {
            item.outcome = Outcome::restored;
            item.error.reset();
            ++result.restored;
        } else {
            item.error = failed.value_or(std::string(NOT_BACK));
            result.problems.push_back(vusk_base::text::printable(item.category) + ": " + *item.error);
        }
    }
    bool for_root = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        for_root = for_root || (tx.items[i].outcome == Outcome::held && package_of(tx.items[i].path) && in_root_place(tx, i));
    std::optional<std::string> failure;
    if (for_root)
        if (const auto failed = admin::ask_root("package-undo", tx, recovery.owner, UNDO_PROMPT, nullptr, note))
            failure = failed->code == platform::ADMIN_FAILED ? failed->message : admin::sentence_of(*failed);
    for (std::size_t i = 0; i < tx.items.size() && for_root; ++i) {
        auto& item = tx.items[i];
        const auto ref = package_of(item.path);
        if (item.outcome != Outcome::held || !ref || !in_root_place(tx, i)) continue;
        if (installed_version(*ref) == ref->version && gone(*item.held_at)) {
            item.outcome = Outcome::restored;
            item.error.reset();
            ++result.restored;
        } else {
            const auto why = failure.value_or(std::string(NOT_BACK));
            item.error = why;
            result.problems.push_back(vusk_base::text::printable(ref->name) + ": " + why);
        }
    }
    if (result.restored > 0 && result.problems.empty()) tx.status = TxStatus::restored;
    sum_held(tx);
    settle_manifests(tx, recovery);
    return result;
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    std::uint64_t purged = 0;
    for (const auto& [i, place] : held_bundles(tx, recovery)) {
        auto& item = tx.items[i];
        if (!delete_held_copy(item, place)) continue;
        item.outcome = Outcome::purged;
        purged += item.bytes_done;
    }
    bool for_root = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        for_root = for_root || (tx.items[i].outcome == Outcome::held && package_of(tx.items[i].path) && in_root_place(tx, i));
    if (for_root) {
        const auto failure = admin::ask_root("package-purge", tx, recovery.owner, PURGE_PROMPT, nullptr, note);
        if (failure && note) note("the held packages of " + tx.id + " may stay in Recovery: " + admin::sentence_of(*failure));
        for (std::size_t i = 0; i < tx.items.size() && (!failure || failure->code == platform::ADMIN_FAILED); ++i) {
            auto& item = tx.items[i];
            if (item.outcome != Outcome::held || !package_of(item.path) || !in_root_place(tx, i) || !gone(*item.held_at))
                continue;
            item.outcome = Outcome::purged;
            purged += item.bytes_done;
        }
    }
    sum_held(tx);
    settle_manifests(tx, recovery);
    return purged;
}

}  // namespace vusk_core::engine::packages
