/*
 * Works out which package manager holds an app and what uninstalling it would take, without
 * removing anything. plan_uninstall first asks package_of_app for a Flatpak deployment or an apt
 * package; for apt, removal_set simulates the removal and judge_removal turns the outcome into a
 * package list and perhaps a refusal. A set refusal means the removal must not go ahead. The other
 * functions read or build the package tools' text: names, .deb fields and known error messages.
 */
#include <vusk_core/apps/package_road.hpp>

#include <unistd.h>

#include <algorithm>

#include <vusk_base/text.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "package.hpp"

namespace vusk_core::apps::package_road {

namespace dpkg = platform::dpkg;

namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The views point into `text`, which must outlive them. A final newline adds no empty line ("a\n"
// gives one line), while empty lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// "a, b and c", each name as it may stand in a sentence.
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += vusk_base::text::printable(names[i]);
    }
    return out;
}

// dpkg leaves Source out when it equals the package's name, so an empty one stands for the name
// itself.
std::string source_of(const dpkg::Package& p) { return p.source.empty() ? p.name : p.source; }

// With no architecture given, the first installed entry of that name wins. The result points into
// `installed`, so the vector must stay alive and unchanged while it is used.
const dpkg::Package* find_installed(const std::vector<dpkg::Package>& installed, std::string_view name,
                                    std::string_view arch) {
    for (const auto& p : installed)
        if (p.installed && p.name == name && (arch.empty() || p.arch == arch)) return &p;
    return nullptr;
}

}  // namespace

// Accepts "name" or "name:arch". The first character must be a lowercase letter or a digit, so a
// name such as "-o=x" can never reach apt-get as an option.
bool is_package_name(std::string_view name) {
    const auto colon = name.find(':');
    const auto bare = name.substr(0, colon);
    if (bare.size() < 2 || !lower_or_digit(bare.front())) return false;
    for (const char c : bare)
        if (!lower_or_digit(c) && c != '+' && c != '.' && c != '-') return false;
    if (colon == std::string_view::npos) return true;
    const auto arch = name.substr(colon + 1);
    return !arch.empty() && std::all_of(arch.begin(), arch.end(), [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Needs at least three parts between dots, none empty or starting with a digit. No slash gets
// through, so an accepted id is a single folder name.
bool is_flatpak_id(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    std::size_t parts = 0;
    while (true) {
        const auto dot = id.find('.');
        const auto part = id.substr(0, dot);
        if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
        for (const char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        ++parts;
        // Leaves only after the last part has been checked, so the empty part after a final dot
        // ("org.gnome.") is refused too.
        if (dot == std::string_view::npos) break;
        id.remove_prefix(dot + 1);
    }
    return parts >= 3;
}

// Reads lines such as "Remv libhello1:i386 [2.10-3]" into name "libhello1", architecture "i386"
// and version "2.10-3". Lines of other kinds are skipped, and a missing architecture or version
// stays empty.
std::vector<PackageRef> parse_simulated_removal(std::string_view text) {
    std::vector<PackageRef> out;
    for (auto line : lines_of(text)) {
        if (!line.starts_with("Remv ")) continue;
        line.remove_prefix(5);
        const auto space = line.find(' ');
        PackageRef ref;
        const auto name = line.substr(0, space);
        const auto colon = name.find(':');
        ref.name = std::string(name.substr(0, colon));
        if (colon != std::string_view::npos) ref.architecture = std::string(name.substr(colon + 1));
        if (space != std::string_view::npos) {
            const auto rest = line.substr(space + 1);
            // For "[2.10-3]" the bracket closes at index 7, so 6 characters are taken from index
            // 1. Without a closing bracket the rest of the line becomes the version.
            if (rest.starts_with('[')) ref.version = std::string(rest.substr(1, rest.find(']') - 1));
        }
        if (!ref.name.empty()) out.push_back(std::move(ref));
    }
    return out;
}

// The same rule as detail::is_base_system, applied to a dpkg record; a change to one has to be
// made in the other.
bool is_base_system(const dpkg::Package& package) {
    return package.essential || package.priority == "required" || package.priority == "important" ||
           package.priority == "standard";
}

// Sorts each package to be removed into base system, foreign or unknown, and refuses on the first
// group that is not empty, in that order. Packages built from the same source as the app's own are
// allowed: hello-data with source "hello" may go along with hello. set.packages is filled even
// when the removal is refused, but leaves out names dpkg does not know.
RemovalSet judge_removal(std::string_view app_name, const dpkg::Package& package,
                         const std::vector<PackageRef>& removed, const std::vector<dpkg::Package>& installed) {
    RemovalSet set;
    std::vector<std::string> base, beyond, unknown;
    for (const auto& ref : removed) {
        const auto* p = find_installed(installed, ref.name, ref.architecture);
        if (!p) {
            unknown.push_back(ref.name);
            continue;
        }
        // Version and architecture come from the dpkg record, since a simulated line may lack the
        // architecture.
        set.packages.push_back({p->name, p->version, p->arch});
        // The base system is tested before ownership, so an app whose own package belongs to it is
        // refused as well.
        if (is_base_system(*p)) base.push_back(p->name);
        else if (p->name != package.name && source_of(*p) != source_of(package)) beyond.push_back(p->name);
    }
    const auto app = vusk_base::text::printable(app_name);
    // Catches a simulation that succeeds without touching the app's package, such as one with no
    // removals at all.
    const bool own_named = std::any_of(set.packages.begin(), set.packages.end(),
                                       [&](const PackageRef& r) { return r.name == package.name; });
    if (!base.empty())
        set.refusal = "Uninstalling " + app + " would remove " + listed(base) +
                      ", which this computer's system needs, so nothing was removed.";
    else if (!beyond.empty())
        set.refusal = "Uninstalling " + app + " would also remove " + listed(beyond) + ", which " +
                      (beyond.size() == 1 ? "is" : "are") + " not part of " + app + ", so nothing was removed.";
    else if (!unknown.empty())
        set.refusal = "Uninstalling " + app + " would remove " + listed(unknown) +
                      ", which the package database does not list as installed, so nothing was removed.";
    else if (!own_named)
        set.refusal = "The package manager would not remove " + vusk_base::text::printable(package.name) +
                      ", so nothing was removed.";
    return set;
}

// Checks the name before anything runs, then finds the package and judges the simulation against
// the same reading of the status file. `own` points into `installed`, so that vector has to live
// until judge_removal returns.
RemovalSet removal_set(std::string_view app_name, std::string_view package_name) {
    RemovalSet set;
    if (!is_package_name(package_name)) {
        set.refusal = "No installed package is named " + vusk_base::text::printable(package_name) + ".";
        return set;
    }
    const auto installed = dpkg::installed();
    const auto colon = package_name.find(':');
    const auto* own = find_installed(installed, package_name.substr(0, colon),
                                     colon == std::string_view::npos ? std::string_view() : package_name.substr(colon + 1));
    if (!own) {
        set.refusal = "No installed package is named " + vusk_base::text::printable(package_name) + ".";
        return set;
    }
    // -s makes apt-get only simulate. Naming the architecture from the dpkg record ties the
    // request to the entry found above, even when several architectures are installed.
    const std::vector<std::string> args{"-s", "-q", "remove", own->name + ":" + own->arch};
    platform::ToolLimits limits;
    // The C locale keeps apt-get's output untranslated, whatever language the user has set.
    limits.env = {{"LC_ALL", "C"}};
    limits.max_output = 4u << 20;
    limits.time_limit = std::chrono::seconds(60);
    const auto ran = platform::run_tool("apt-get", args, limits);
    if (!ran || ran->status != 0) {
        // A tool that ran and failed explains itself on its error output; one that gave no result
        // has only the runner's error to show.
        const auto why = ran ? std::string(vusk_base::text::trim(vusk_base::text::lossy_utf8(ran->err), " \n\r\t"))
                             : ran.error().describe();
        set.refusal = "The package manager could not tell what uninstalling " + vusk_base::text::printable(app_name) +
                      " takes: " + vusk_base::text::printable(why);
        return set;
    }
    return judge_removal(app_name, *own, parse_simulated_removal(ran->out), installed);
}

std::string deb_name(const PackageRef& ref) {
    std::string version;
    // Only the colon of an epoch is encoded: "2:2.10-3" becomes "2%3a2.10-3".
    for (const char c : ref.version) version += c == ':' ? std::string("%3a") : std::string(1, c);
    return ref.name + "_" + version + "_" + ref.architecture + ".deb";
}

// Splits at the first colon only, so "Version: 2:2.10-3" keeps its epoch. The last of several
// equal keys counts, and all three fields must have a value.
std::optional<PackageRef> parse_deb_fields(std::string_view text) {
    PackageRef ref;
    for (const auto line : lines_of(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = line.substr(0, colon);
        const std::string value(vusk_base::text::trim(line.substr(colon + 1), " \t"));
        if (key == "Package") ref.name = value;
        else if (key == "Version") ref.version = value;
        else if (key == "Architecture") ref.architecture = value;
    }
    if (ref.name.empty() || ref.version.empty() || ref.architecture.empty()) return std::nullopt;
    return ref;
}

// True only when the .deb has the same name, version and architecture as `ref` and its md5sums
// equal the recorded ones. A tool that fails counts as no match.
bool deb_is_installed_version(const std::string& deb, const PackageRef& ref,
                              const std::map<std::string, std::string>& recorded) {
    platform::ToolLimits limits;
    limits.max_output = 16u << 20;
    limits.time_limit = std::chrono::seconds(120);
    // "--" ends the options, so a file name starting with a dash is still taken as the archive.
    const std::vector<std::string> fields{"-f", "--", deb, "Package", "Version",
                                          "Architecture"};
    const auto f = platform::run_tool("dpkg-deb", fields, limits);
    if (!f || f->status != 0 || parse_deb_fields(f->out) != ref) return false;
    const std::vector<std::string> sums{"-I", "--", deb, "md5sums"};
    const auto s = platform::run_tool("dpkg-deb", sums, limits);
    if (!s || s->status != 0) return false;
    const auto held = dpkg::parse_md5sums(s->out);
    // Two empty lists would compare equal without showing anything about the files, so an empty
    // one is no match.
    return !held.empty() && held == recorded;
}

// Looks for the tools' untranslated messages, so text in another language gives none. When several
// causes appear, the lock is reported before the network and the network before the permission.
std::optional<std::string_view> known_failure(std::string_view err) {
    if (err.find("Could not get lock") != std::string_view::npos ||
        err.find("Unable to acquire the dpkg frontend lock") != std::string_view::npos ||
        err.find("is another process using it?") != std::string_view::npos)
        return DPKG_LOCKED;
    if (err.find("Temporary failure resolving") != std::string_view::npos ||
        err.find("Could not resolve") != std::string_view::npos ||
        err.find("Failed to fetch") != std::string_view::npos ||
        err.find("Unable to fetch some archives") != std::string_view::npos ||
        err.find("Could not connect") != std::string_view::npos)
        return NO_NETWORK;
    if (err.find("not allowed for user") != std::string_view::npos) return NOT_AUTHORISED;
    return std::nullopt;
}

// Splits a link target such as "x86_64/stable" into architecture and branch at the first slash.
// `id` is taken as given, so the caller has to check it first.
std::optional<FlatpakRef> parse_current(std::string_view link, std::string_view id, std::string_view installation,
                                        bool user) {
    const auto slash = link.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    FlatpakRef ref{std::string(id), std::string(link.substr(0, slash)), std::string(link.substr(slash + 1)),
                   std::string(installation), user};
    // Keeps both parts to plain folder names: "../../../etc" fails on its architecture "..", and
    // "a/b/c" fails because the branch "b/c" holds a slash.
    const auto sound = [](std::string_view part) {
        return !part.empty() && part != "." && part != ".." && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
        });
    };
    if (!sound(ref.architecture) || !sound(ref.branch)) return std::nullopt;
    return ref;
}

// A path under an installation's app folder is settled there: if its id or link is unusable the
// result is empty, and dpkg is not asked.
AppPackage package_of_app(const AppRoots& roots, std::string_view path) {
    AppPackage out;
    for (std::size_t i = 0; i < roots.flatpak.size(); ++i) {
        const std::string apps = roots.flatpak[i] + "/app/";
        if (!path.starts_with(apps)) continue;
        const auto id = path.substr(apps.size());
        if (!is_flatpak_id(id)) return out;
        std::string link(256, '\0');
        const std::string current = std::string(path) + "/current";
        const auto n = ::readlink(current.c_str(), link.data(), link.size());
        // readlink cuts a long target without saying so and adds no terminator. A full buffer may
        // therefore be a cut target and is refused, which leaves at most 255 characters.
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return out;
        link.resize(static_cast<std::size_t>(n));
        out.flatpak = parse_current(link, id, roots.flatpak[i], roots.flatpak[i] == roots.data + "/flatpak");
        return out;
    }
    const detail::Packages packages(roots);
    // The owner record lacks the status details needed later, so the full dpkg entry is fetched by
    // name and architecture.
    if (const auto* owner = packages.owner_of(path)) out.apt = platform::dpkg::package(owner->name + ":" + owner->architecture);
    if (out.apt && !out.apt->installed) out.apt.reset();
    return out;
}

// For Flatpak the branch stands in the version field and nothing is simulated. For apt, the
// packages and any refusal come from the simulation. The command is only put together as text
// here, not run.
UninstallPlan plan_uninstall(const AppRoots& roots, const AppInfo& app) {
    UninstallPlan plan;
    const auto found = package_of_app(roots, app.path);
    if (found.flatpak) {
        plan.manager = "flatpak";
        plan.packages = {{found.flatpak->id, found.flatpak->branch, found.flatpak->architecture}};
        plan.command = std::string("flatpak uninstall ") + (found.flatpak->user ? "--user " : "--system ") + found.flatpak->id;
        return plan;
    }
    if (!found.apt) {
        plan.manager = "none";
        return plan;
    }
    plan.manager = "apt";
    plan.command = "sudo apt remove " + found.apt->name;
    auto set = removal_set(app.name, found.apt->name + ":" + found.apt->arch);
    plan.packages = std::move(set.packages);
    plan.refusal = std::move(set.refusal);
    return plan;
}

}  // namespace vusk_core::apps::package_road
