// Root's side of the package manager's moves. The record a user's process handed over is trusted for the
// transaction's id and the package versions it names, nothing more: each must be installed in that version as
// dpkg says, an uninstall must be exactly what apt's simulation as root says it takes and may take, and every held
// place is root's own. Every package is held (and root's manifest says so) before apt changes anything, so at
// every moment a package is installed or held; undo and purge act only on what root's own manifest names.
#include <vusk_core/engine/packages.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vusk_base/text.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "admin_root.hpp"

namespace vusk_core::engine::packages {

namespace road = apps::package_road;
namespace dpkg = platform::dpkg;
using admin::RootAnswer;
using admin::detail::failed;
using vusk_base::Fd;

namespace {

// The cached .deb is copied under this name and gets its final name only after it has been
// checked, so a half-written or rejected copy is not taken for a held package.
constexpr std::string_view WORKING = ".package.tmp";

// Asks dpkg again on each call, so answers from before and after an apt run can be compared. Name
// and architecture must both match, as the same package can be installed for two architectures. An
// absent package gives nullopt, which differs from every version string.
std::optional<std::string> version_now(const PackageRef& ref) {
    for (const auto& p : dpkg::installed())
        if (p.installed && p.name == ref.name && p.arch == ref.architecture) return p.version;
    return std::nullopt;
}

// apt and dpkg as root, never asking anything; what they said on failure.
std::optional<std::string> run_quiet(std::string_view tool, std::vector<std::string> args) {
    // The result is inverted: nullopt means the tool ran and exited with 0, and a string is the
    // reason to show.
    platform::ToolLimits limits;
    // dpkg runs maintainer scripts and ldconfig by PATH: root's own, whatever the caller's was.
    limits.env = {{"DEBIAN_FRONTEND", "noninteractive"}, {"LC_ALL", "C"},
                  {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
    limits.max_output = 4u << 20;
    const auto ran = platform::run_tool(tool, args, limits);
    // The tool gave no exit status at all here, so the runner's own error is the reason.
    if (!ran) return ran.error().describe();
    if (ran->status == 0) return std::nullopt;
    const auto err = vusk_base::text::lossy_utf8(ran->err);
    // A failure that is recognised anywhere in stderr wins over the last line, which may be only a
    // follow-up message.
    if (const auto known = road::known_failure(err)) return std::string(*known);
    std::string last;
    // Keeps the last line that is not blank: "W: a\nE: b\n\n" gives "E: b". A final line without a
    // newline is still taken before the loop ends.
    for (std::string_view rest = err; !rest.empty();) {
        const auto end = rest.find('\n');
        const auto line = vusk_base::text::trim(rest.substr(0, end), " \t\r");
        if (!line.empty()) last = std::string(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // With nothing on stderr the status is the only clue, for example "exit status 100".
    return last.empty() ? "exit status " + std::to_string(ran->status) : last;
}

// O_EXCL makes this fail when the name already exists, so it never writes into a file it did not
// create. After a failed read or write the partial file stays, and hold_package unlinks it.
bool copy_into(int from, int dir, const std::string& name) {
    auto to = platform::open_at(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!to) return false;
    char buffer[1 << 16];
    for (;;) {
        const auto n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!platform::write_all(to->get(), {buffer, static_cast<std::size_t>(n)})) return false;
    }
    // The bytes must be on disk before the manifest calls the package held, because apt then
    // removes the installed files.
    return ::fsync(to->get()) == 0;
}

// The one .deb dpkg-repack left in the folder, besides our own working name.
std::optional<std::string> repacked_in(int dir) {
    // An unreadable folder and one without a .deb both give nullopt, which hold_package treats as
    // a failed rebuild.
    const auto listed = platform::list_folder_at(dir);
    if (!listed) return std::nullopt;
    std::optional<std::string> out;
    for (const auto& entry : *listed)
        if (entry.name.ends_with(".deb") && entry.name != WORKING) out = entry.name;
    return out;
}

// Holds the installed `ref` as `name` in root's item folder `dir`: apt's cached .deb when it is the installed
// version (checked on root's own copy), else one dpkg-repack rebuilds from the installed files.
std::optional<std::string> hold_package(int dir, const std::string& folder, const std::string& name,
                                        const PackageRef& ref) {
    const std::string working(WORKING);
    // The checksum list is looked up as "name:arch" first and then by bare name, since dpkg uses
    // the qualified form only for some packages. With neither, the cached .deb cannot be compared
    // and the package is rebuilt.
    const auto recorded = dpkg::md5sums_of(ref.name + ":" + ref.architecture);
    const auto sums = recorded ? recorded : dpkg::md5sums_of(ref.name);
    // O_NOFOLLOW refuses a link in the last path component, and O_NONBLOCK keeps the open from
    // hanging on a FIFO before fstat can turn it down.
    if (auto cached = platform::open_path(item_path(ref), O_RDONLY | O_NOFOLLOW | O_NONBLOCK); cached && sums) {
        struct stat st{};
        // The order matters: the file type is checked on the open descriptor, the bytes are
        // copied, the copy is checked, and only then is it renamed. The first step that fails
        // skips the rest, and the package is rebuilt instead.
        if (::fstat(cached->get(), &st) == 0 && S_ISREG(st.st_mode) && copy_into(cached->get(), dir, working) &&
            road::deb_is_installed_version(folder + "/" + working, ref, *sums) &&
            platform::rename_at(dir, working, dir, name))
            return std::nullopt;
        (void)::unlinkat(dir, working.c_str(), 0);
    }
    // dpkg-repack writes into the folder it runs in: this process's own, root's item folder.
    if (::fchdir(dir) != 0) return "the held package's folder could not be entered";
    const auto repacked = run_quiet("dpkg-repack", {ref.name + ":" + ref.architecture});
    (void)::chdir("/");
    const auto made = repacked_in(dir);
    // Both signs are needed: a tool that exits with 0 but leaves no .deb counts as a failure too.
    if (repacked || !made) return "it could not be rebuilt as a package" + (repacked ? ": " + *repacked : "");
    if (!platform::rename_at(dir, *made, dir, name)) return "the rebuilt package could not be kept";
    return std::nullopt;
}

// Takes copies so that it can sort them. Order does not matter but repeats do: {a, a, b} is not
// the same as {a, b}.
bool same_set(std::vector<PackageRef> a, std::vector<PackageRef> b) {
    const auto less = [](const PackageRef& x, const PackageRef& y) {
        return std::tie(x.name, x.architecture, x.version) < std::tie(y.name, y.architecture, y.version);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}

// Runs in fixed stages: check every item, make the folders, write the record, hold each package,
// write the record again, run apt, then settle each item by what dpkg reports. Failures up to the
// second record return before apt has run, so the packages are still installed as they were.
RootAnswer hold_and_change(bool remove, Transaction tx, std::string owner, std::uint32_t caller) {
    admin::detail::Job job{std::move(tx), std::move(owner), caller, {}, {}, 0};
    auto& items = job.tx.items;
    job.places.resize(items.size());
    std::vector<PackageRef> refs;
    // An update takes exactly one package, an uninstall one or more. This also lets the code below
    // use front().
    if (items.empty() || (!remove && items.size() != 1)) return failed("the record names no package to change");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto ref = package_of(item.path);
        // Only pending items pass, so a record whose items were already held or finished cannot be
        // run again.
        if (!ref || item.outcome != Outcome::pending || !item.held_at)
            return failed(item.path + ": it names no package, so nothing was changed");
        if (version_now(*ref) != ref->version)
            return failed(ref->name + " " + ref->version + " is not installed, so nothing was changed.");
        // The place is worked out afresh from the path, the transaction id and the item's
        // position, and the recorded one must equal it. Reordering the items would therefore make
        // this fail.
        const auto mine = admin::held_place_of_absent(item.path, job.tx.id, i);
        if (!mine || *mine != *item.held_at)
            return failed(*item.held_at + ": it is not root's place for " + ref->name + ", so nothing was changed");
        job.places[i] = admin::detail::split(*mine);
        refs.push_back(*ref);
    }
    if (remove) {
        // The removal set is computed from the first item alone, so the record must begin with the
        // package whose uninstall was asked for. The other items are what goes with it.
        const auto set = road::removal_set(items.front().category, refs.front().name + ":" + refs.front().architecture);
        if (set.refusal) return failed(*set.refusal);
        if (!same_set(set.packages, refs))
            return failed("What uninstalling it takes has changed since it was shown, so nothing was removed.");
    }
    for (const auto& place : job.places) {
        bool full = false;
        if (auto failure = admin::detail::make_folder(job, *place, &full))
            return failed(*failure, full ? platform::HELPER_UNRECORDED : admin::ROOT_FAILED);
    }
    // Written while the items are still pending, so the manifest exists before the first .deb is
    // put into a folder.
    if (!job.record(true)) return failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
    // Every package held, and recorded so, before apt changes anything.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        const auto& place = *job.places[i];
        auto into = admin::detail::item_folder(job, place, true);
        if (!into) return failed(place.item_folder + ": " + into.error().message());
        // Stopping here leaves every package installed. Items handled earlier in this loop keep
        // their copies and are recorded as held; only this item's folder is removed, if it is
        // empty.
        if (const auto why = hold_package(into->get(), place.item_folder, place.name, refs[i])) {
            (void)platform::remove_empty_dir_at(job.folder(place), place.index());
            job.record(true);
            admin::detail::settle(job);
            return failed(refs[i].name + ": " + *why + ", so nothing was changed.");
        }
        (void)::fsync(into->get());
        item.outcome = Outcome::held;
        // The measured size is kept on the item so that the same amount can be taken off
        // bytes_held if its copy is dropped later.
        item.bytes_done = platform::measure_at(into->get(), place.name);
        job.tx.bytes_held += item.bytes_done;
    }
    // This is the last stop before apt: if the held state cannot be written, apt is not started.
    if (!job.record(true)) return failed("the record of the move could not be written", platform::HELPER_UNRECORDED);
    // --only-upgrade keeps apt from installing the package anew if it has gone since the check
    // above.
    std::vector<std::string> args = remove ? std::vector<std::string>{"remove", "-y", "-q"}
                                           : std::vector<std::string>{"install", "--only-upgrade", "-y", "-q"};
    for (const auto& ref : refs) args.push_back(ref.name + ":" + ref.architecture);
    // An error here does not end the function, because apt may have changed some packages before
    // it failed. If it removed two of three, those two stay held and the third is marked failed.
    const auto apt = run_quiet("apt-get", args);
    // What dpkg says now decides: a package still installed in the held version keeps no copy.
    bool all = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        // A package that is gone and one that now has another version both differ from the held
        // version, so one test serves uninstall and update.
        if (version_now(refs[i]) != refs[i].version) continue;
        all = false;
        const auto& place = *job.places[i];
        if (auto dir = admin::detail::item_folder(job, place, false)) {
            (void)platform::remove_tree_at(dir->get(), place.name);
            dir->reset();
            (void)platform::remove_empty_dir_at(job.folder(place), place.index());
        }
        // The min stops the total at zero: 500 held less 800 gives 0 instead of wrapping round.
        job.tx.bytes_held -= std::min(job.tx.bytes_held, item.bytes_done);
        item.outcome = Outcome::failed;
        item.error = apt.value_or(std::string(STILL_INSTALLED));
    }
    (void)job.record(true);
    admin::detail::settle(job);
    // When every package has left its held version the answer is success, even if apt reported an
    // error.
    if (all) return {};
    return failed(apt.value_or(std::string(STILL_INSTALLED)));
}

// Both undo and purge first collect the items whose held .deb passes every check, then drop those
// copies. Undo installs them in between. An item that fails a check is passed over and keeps its
// outcome.
RootAnswer unhold(const Transaction& asked, bool put_back, std::uint32_t caller) {
    admin::detail::Job job;
    const auto ours = [](std::string_view path) { return package_of(path).has_value(); };
    // The request is used only here; from this point the items come from the job that open_held
    // fills.
    if (auto failure = admin::detail::open_held(job, asked, ours, "packages", caller)) return *failure;
    auto& items = job.tx.items;
    job.places.resize(items.size());
    std::vector<std::size_t> held;
    std::vector<std::string> debs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (item.outcome != Outcome::held || !item.held_at || !package_of(item.path)) continue;
        const auto mine = admin::held_place_of_absent(item.path, job.tx.id, i);
        if (!mine || *mine != *item.held_at) continue;
        auto place = admin::detail::split(*mine);
        if (!job.folders.contains(place.tx_folder)) continue;
        auto dir = admin::detail::item_folder(job, place, false);
        if (!dir) continue;
        // The .deb must be a regular file owned by the effective user, since dpkg runs a package's
        // own scripts as root.
        const auto st = platform::stat_at(dir->get(), place.name);
        if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) continue;
        debs.push_back(*mine);
        held.push_back(i);
        // Set only for the indexes in `held`, which is the list the later loop walks, so its
        // dereference finds a value.
        job.places[i] = std::move(place);
    }
    std::optional<std::string> problem;
    if (put_back && !debs.empty()) {
        // The files go to one dpkg call, so held packages that depend on each other can be
        // configured together.
        std::vector<std::string> args{"-i"};
        args.insert(args.end(), debs.begin(), debs.end());
        problem = run_quiet("dpkg", args);
        // What the held packages need and no longer have, from what is on this computer only.
        if (const auto fixed = run_quiet("apt-get", {"-f", "install", "-y", "-q", "--no-download"}); fixed && !problem)
            problem = fixed;
    }
    for (const auto i : held) {
        auto& item = items[i];
        const auto& place = *job.places[i];
        // On undo a copy is given up only once dpkg shows its exact version installed. Otherwise
        // the item stays held and can be tried again.
        if (put_back && version_now(*package_of(item.path)) != package_of(item.path)->version) continue;
        if (auto dir = admin::detail::item_folder(job, place, false)) {
            // A copy that is already absent counts as deleted. Any other error leaves the item
            // held and reports the first problem met.
            if (const auto gone = platform::remove_tree_at(dir->get(), place.name); !gone && !platform::is_absent(gone.error())) {
                if (!problem) problem = item.path + ": " + gone.error().message();
                continue;
            }
            dir->reset();
            (void)platform::remove_empty_dir_at(job.folder(place), place.index());
        }
        job.tx.bytes_held -= std::min(job.tx.bytes_held, item.bytes_done);
        item.outcome = put_back ? Outcome::restored : Outcome::purged;
    }
    (void)job.record(true);
    admin::detail::settle(job);
    // A problem does not undo the rest: items that were restored or purged are already recorded as
    // such.
    return problem ? failed(*problem) : RootAnswer{};
}

}  // namespace

// These four words must match the ones act_as_root handles, or an action accepted here ends there
// as unknown.
bool is_root_action(std::string_view word) {
    return word == "package-remove" || word == "package-update" || word == "package-undo" || word == "package-purge";
}

RootAnswer act_as_root(std::string_view action, std::string_view record, std::uint32_t caller) {
    auto tx = read_transaction(record);
    if (!tx) return failed("the record could not be read");
    // The id becomes part of the held paths, so its form is checked before any place is worked out
    // from it.
    if (!is_tx_id(tx->id)) return failed("the record names no transaction");
    if (action == "package-remove" || action == "package-update")
        return hold_and_change(action == "package-remove", std::move(*tx), owner_mark(record).value_or(""), caller);
    if (action == "package-undo" || action == "package-purge") return unhold(*tx, action == "package-undo", caller);
    return failed("unknown action " + std::string(action));
}

}  // namespace vusk_core::engine::packages
