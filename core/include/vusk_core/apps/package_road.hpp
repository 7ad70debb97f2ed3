// What uninstalling or updating an app through its package manager takes, decided before anything runs: the
// packages `apt-get -s remove` would take with the app and whether that may go ahead, the names apt and Flatpak
// accept, where apt keeps a version's .deb and whether a cached one is the installed version, and the sentences of
// the package managers' usual failures. Pure but for the tools it names (through the tool runner).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/platform/dpkg.hpp>

namespace vusk_core::apps::package_road {

// One package version, as apt names it.
struct PackageRef {
    std::string name;
    std::string version;
    std::string architecture;
    friend bool operator==(const PackageRef&, const PackageRef&) = default;
};
constexpr auto json_fields(std::type_identity<PackageRef>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("name", &PackageRef::name), json::field("version", &PackageRef::version),
                      json::field("architecture", &PackageRef::architecture)};
}

// The packages an uninstall takes, and why it may not go ahead (none: it may).
struct RemovalSet {
    std::vector<PackageRef> packages;
    std::optional<std::string> refusal;
};
constexpr auto json_fields(std::type_identity<RemovalSet>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("packages", &RemovalSet::packages), json::field("refusal", &RemovalSet::refusal)};
}

// Debian's package names ("[a-z0-9][a-z0-9+.-]+", an optional ":arch"), and Flatpak's application ids (reverse
// DNS, three parts or more of letters, digits, "_" and "-", no part starting with a digit).
[[nodiscard]] bool is_package_name(std::string_view name);
[[nodiscard]] bool is_flatpak_id(std::string_view id);

// The "Remv NAME [VERSION]" lines of `apt-get -s remove` (a name may carry ":arch"), in apt's order.
[[nodiscard]] std::vector<PackageRef> parse_simulated_removal(std::string_view text);

// A package that is the system's own: Essential, or of Priority required, important or standard.
[[nodiscard]] bool is_base_system(const platform::dpkg::Package& package);

// Judges what apt would remove with `package` (the app's, as dpkg knows it): every package gets its version and
// architecture from dpkg's record; the removal is refused when it reaches the base system or beyond the app's own
// packages (its own and those built from the same source), naming them.
[[nodiscard]] RemovalSet judge_removal(std::string_view app_name, const platform::dpkg::Package& package,
                                       const std::vector<PackageRef>& removed,
                                       const std::vector<platform::dpkg::Package>& installed);

// The whole decision for the installed package `package_name` of the app `app_name`: checked against dpkg's
// status, then `apt-get -s remove`. Blocking.
[[nodiscard]] RemovalSet removal_set(std::string_view app_name, std::string_view package_name);

// The file name apt's cache gives a version: "name_version_arch.deb", the epoch's ":" written "%3a".
[[nodiscard]] std::string deb_name(const PackageRef& ref);
inline constexpr std::string_view APT_ARCHIVES = "/var/cache/apt/archives";

// The fields "Package", "Version" and "Architecture" of `dpkg-deb -f DEB Package Version Architecture`.
[[nodiscard]] std::optional<PackageRef> parse_deb_fields(std::string_view text);
// Whether the .deb at `deb` is the installed version `ref`: its fields match, and the checksums its md5sums member
// holds are those dpkg recorded when it was installed (`recorded`). Runs dpkg-deb.
[[nodiscard]] bool deb_is_installed_version(const std::string& deb, const PackageRef& ref,
                                            const std::map<std::string, std::string>& recorded);

// The sentence for a failed apt-get or dpkg run from its error output, else none.
inline constexpr std::string_view DPKG_LOCKED =
    "Another program is installing or removing software right now, so nothing was changed. Wait until it has "
    "finished, then try again.";
inline constexpr std::string_view NO_NETWORK =
    "The new version could not be downloaded: this computer could not reach the package archive, so nothing was "
    "changed.";
// Flatpak's system helper when polkit's prompt was dismissed or refused.
inline constexpr std::string_view NOT_AUTHORISED =
    "The administrator's permission was not given, so nothing was changed.";
[[nodiscard]] std::optional<std::string_view> known_failure(std::string_view err);

// A Flatpak app as its installation has it deployed.
struct FlatpakRef {
    std::string id;
    std::string architecture;  // "x86_64"
    std::string branch;        // "stable"
    std::string installation;  // the installation's folder
    bool user = true;          // the user's installation (--user), else the system's (--system)
};
// The deployment "{installation}/app/{ID}/current" names ("ARCH/BRANCH"); none when it names nothing sound.
[[nodiscard]] std::optional<FlatpakRef> parse_current(std::string_view link, std::string_view id,
                                                      std::string_view installation, bool user);

// Which package manager installed the app at `path`: apt (dpkg's record owns the file), Flatpak (the app's
// folder in one of the roots' installations), or none. Checked against their own records, never the wire's.
struct AppPackage {
    std::optional<platform::dpkg::Package> apt;
    std::optional<FlatpakRef> flatpak;
};
[[nodiscard]] AppPackage package_of_app(const AppRoots& roots, std::string_view path);

// What uninstalling an app through its package manager takes, for the review: the manager's word ("apt",
// "flatpak" or "none"), the packages that go, why it may not (none: it may), and the command that does it by hand.
struct UninstallPlan {
    std::string manager;
    std::vector<PackageRef> packages;
    std::optional<std::string> refusal;
    std::optional<std::string> command;
};
constexpr auto json_fields(std::type_identity<UninstallPlan>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("manager", &UninstallPlan::manager), json::field("packages", &UninstallPlan::packages),
                      json::field("refusal", &UninstallPlan::refusal), json::field("command", &UninstallPlan::command)};
}
// Blocking: dpkg's status and apt's simulation, or the Flatpak installation's folders.
[[nodiscard]] UninstallPlan plan_uninstall(const AppRoots& roots, const AppInfo& app);

}  // namespace vusk_core::apps::package_road
