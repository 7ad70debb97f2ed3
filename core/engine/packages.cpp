#include <vusk_core/engine/packages.hpp>

#include <algorithm>

#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/places.hpp>

namespace vusk_core::engine::packages {

namespace road = apps::package_road;

namespace {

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

// One run of root's `action` over the package versions `refs`: every item held in root's place, recorded before
// root is asked, and each a hold only where root's copy is there afterwards.
error::Result<Transaction> run(std::string_view action, std::string label, std::string_view prompt,
                               const std::vector<PackageRef>& refs, const std::string& category,
                               const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                               const admin::Note& note) {
    const auto roots = apps::AppRoots::for_current_user();
    const auto bundles = apps::running_bundles(roots);
    const auto running = apps::running_apps(roots, bundles);
    const PlanOptions options{true, false};
    const PlanInputs inputs{context, options, bundles, running, platform::places::home_text()};
    RunRequest request{"applications", std::move(label), {}, options};
    for (const auto& ref : refs) request.items.push_back({item_path(ref), 0, category});
    bool unrecorded = false, any_held = false;
    TxStore* store = hooks.store;
    hooks.actor.manifests = false;  // root keeps its own beside what it holds
    // The tree never held these paths: the package's files go with apt, not with an item.
    hooks.taken_out = nullptr;
    hooks.actor.act_all = [&](Transaction& tx, std::vector<std::optional<Identity>>&) {
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            auto& item = tx.items[i];
            item.disposition = Disposition::hold;
            item.reason = "Held in Recovery as a package, so Undo can install it again.";
            item.held_at = admin::held_place_of_absent(item.path, tx.id, i);
        }
        // Every held place is on record before root is asked: a stop from here on is settled from root's place.
        if (!store->save(tx)) {
            unrecorded = true;
            for (auto& item : tx.items) {
                item.outcome = Outcome::failed;
                item.held_at.reset();
                item.error = std::string(STOPPED_UNRECORDED);
            }
            return;
        }
        std::optional<std::string> failure;
        if (const auto failed = admin::ask_root(action, tx, recovery.owner, prompt, &unrecorded, note))
            failure = failed->code == platform::ADMIN_FAILED ? failed->message : admin::sentence_of(*failed);
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            auto& item = tx.items[i];
            if (item.held_at && found(*item.held_at)) {
                item.outcome = Outcome::held;
                item.bytes_done = measure(*item.held_at);
                any_held = true;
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
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == Outcome::held && package_of(tx.items[i].path) && in_root_place(tx, i)) return true;
    return false;
}

error::Result<Transaction> uninstall(std::string_view name, const std::vector<PackageRef>& set,
                                     const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                                     const admin::Note& note) {
    const auto app = vusk_base::text::printable(name);
    return run("package-remove", "Uninstalled " + app, "Quindle wants to uninstall " + app + ".", set, app, context,
               recovery, std::move(hooks), note);
}

error::Result<Transaction> update(std::string_view name, const PackageRef& ref, std::string_view to,
                                  const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                                  const admin::Note& note) {
    const auto app = vusk_base::text::printable(name);
    return run("package-update", "Updated " + app + " from " + ref.version + " to " + std::string(to),
               "Quindle wants to update " + app + ".", {ref}, app, context, recovery, std::move(hooks), note);
}

RestoreResult undo(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    RestoreResult result;
    if (!holds_packages(tx)) {
        result.problems.emplace_back(admin::NOTHING_WAITING);
        return result;
    }
    std::optional<std::string> failure;
    if (const auto failed = admin::ask_root("package-undo", tx, recovery.owner, UNDO_PROMPT, nullptr, note))
        failure = failed->code == platform::ADMIN_FAILED ? failed->message : admin::sentence_of(*failed);
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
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
    return result;
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const admin::Note& note) {
    if (!holds_packages(tx)) return 0;
    if (const auto failure = admin::ask_root("package-purge", tx, recovery.owner, PURGE_PROMPT, nullptr, note)) {
        if (note) note("the held packages of " + tx.id + " may stay in Recovery: " + admin::sentence_of(*failure));
        if (failure->code != platform::ADMIN_FAILED) return 0;
    }
    std::uint64_t purged = 0;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held || !package_of(item.path) || !in_root_place(tx, i) || !gone(*item.held_at))
            continue;
        item.outcome = Outcome::purged;
        purged += item.bytes_done;
    }
    sum_held(tx);
    return purged;
}

}  // namespace vusk_core::engine::packages
