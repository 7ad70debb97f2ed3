// The checkup's rows as Linux answers them: each reader says what one facility holds, below the fixture roots.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/mountinfo.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/systemd_units.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/security/checkup.hpp>
#include <vusk_core/security/malware.hpp>
#include <vusk_core/security/tool.hpp>

#include "common.hpp"

namespace vusk_core::security::checkup {

namespace {

namespace fs = std::filesystem;

// A /sys value or a configuration file is a few bytes; a fixture gone wrong must not block or swell the read.
constexpr std::size_t MAX_FACT_BYTES = std::size_t{1} << 20;
// Devices stacked under a file system (LVM on dm-crypt on a partition) are a few deep.
constexpr int MAX_STACK = 8;

std::optional<std::string> read_fact(const std::string& path) {
    auto text = vusk_base::fs::read_regular_file(path, MAX_FACT_BYTES);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::string sys(std::string_view path) { return platform::rooted("sys", path); }
std::string etc(std::string_view path) { return platform::rooted("etc", path); }

bool is_dir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool tool_runs(std::string_view name) { return ::access(platform::tool_path(name).c_str(), X_OK) == 0; }

std::string first_word(std::string_view text) {
    const auto t = detail::trim(text);
    std::size_t end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\n') ++end;
    return std::string(t.substr(0, end));
}

Finding finding(Level level, std::string summary) { return {level, std::move(summary)}; }

// A system unit enabled as systemd enables it (its own name, an alias or an instance linked in a .wants folder).
bool system_unit_enabled(std::string_view name) {
    const platform::systemd::Units units(platform::systemd::unit_folders(platform::systemd::Manager::system, {}));
    const auto unit = units.load(name);
    return unit && units.enabled(*unit);
}

// Whether apt's daily upgrade timer (and the service it starts, which runs unattended-upgrades) starts at all.
// A system without systemd's units for it starts apt's daily job from cron instead.
enum class Timer { runs, disabled, masked };
Timer upgrade_timer() {
    const platform::systemd::Units units(platform::systemd::unit_folders(platform::systemd::Manager::system, {}));
    constexpr std::string_view TIMER = "apt-daily-upgrade.timer", SERVICE = "apt-daily-upgrade.service";
    if (!units.known(TIMER)) return Timer::runs;
    const auto timer = units.load(TIMER);
    if (!timer || (units.known(SERVICE) && !units.load(SERVICE))) return Timer::masked;
    return units.wanted(*timer) ? Timer::runs : Timer::disabled;
}

// Whether the block device `dev` (a folder of /sys/class/block or /sys/dev/block) or one below it is dm-crypt.
std::optional<bool> crypt_below(const std::string& dev, int depth) {
    if (depth > MAX_STACK || !is_dir(dev)) return std::nullopt;
    if (auto uuid = read_fact(dev + "/dm/uuid"); uuid && uuid->starts_with("CRYPT-")) return true;
    std::error_code ec;
    bool readable = true;
    for (fs::directory_iterator it(dev + "/slaves", ec), end; !ec && it != end; it.increment(ec)) {
        const auto below = crypt_below(sys("/sys/class/block/" + it->path().filename().string()), depth + 1);
        if (below && *below) return true;
        if (!below) readable = false;
    }
    if (!readable) return std::nullopt;
    return false;
}

// The mount holding `path`: the entry with the longest mount point above it (the last such, as mounts stack).
const platform::MountEntry* mount_of(const std::vector<platform::MountEntry>& table, std::string_view path) {
    const platform::MountEntry* best = nullptr;
    for (const auto& m : table) {
        if (!vusk_base::path::is_under(path, m.mount_point) && path != m.mount_point) continue;
        if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
    }
    return best;
}

// Whether the file system of a mount lies on dm-crypt; none when it cannot be told.
std::optional<bool> mount_encrypted(const platform::MountEntry& m) {
    if (m.fs_type == "ecryptfs") return true;
    std::uint32_t major = m.major, minor = m.minor;
    if (major == 0 && m.source.starts_with("/dev/")) {
        // btrfs and others report an anonymous device: the source device names the disk.
        struct stat st{};
        if (::stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
        major = major(st.st_rdev);
        minor = minor(st.st_rdev);
    }
    if (major == 0) return std::nullopt;
    return crypt_below(sys("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)), 0);
}

}  // namespace

std::optional<std::string> lockdown_mode(std::string_view text) {
    const auto open = text.find('['), close = text.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const auto mode = text.substr(open + 1, close - open - 1);
    if (mode.empty()) return std::nullopt;
    return std::string(mode);
}

std::optional<bool> secure_boot_value(std::string_view bytes) {
    if (bytes.size() != 5) return std::nullopt;
    if (bytes[4] == 1) return true;
    if (bytes[4] == 0) return false;
    return std::nullopt;
}

std::optional<bool> ufw_enabled(std::string_view conf) {
    std::optional<bool> out;
    for (auto raw : detail::lines_of(conf)) {
        const auto line = detail::trim(raw);
        if (!line.starts_with("ENABLED=")) continue;
        auto value = detail::trim(line.substr(8));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value == "yes") out = true;
        else if (value == "no") out = false;
    }
    return out;
}

bool nft_input_drops(std::string_view ruleset) {
    // A chain's head: "type filter hook input priority filter; policy drop;" (one line or split at ";").
    for (auto raw : detail::lines_of(ruleset)) {
        std::string line(detail::trim(raw));
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (!detail::contains(line, "hook input")) continue;
        const auto at = line.find("policy");
        if (at == std::string::npos) continue;
        const auto policy = first_word(std::string_view(line).substr(at + 6));
        if (policy == "drop" || policy == "drop;") return true;
    }
    return false;
}

std::optional<bool> unattended_upgrade(std::string_view dump) {
    std::optional<bool> upgrade;
    bool periodic_off = false;
    for (auto raw : detail::lines_of(dump)) {
        const auto line = detail::trim(raw);
        const auto value_of = [&](std::string_view key) -> std::optional<std::string> {
            if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return std::nullopt;
            auto v = detail::trim(line.substr(key.size()));
            if (v.ends_with(';')) v.remove_suffix(1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        };
        if (auto v = value_of("APT::Periodic::Unattended-Upgrade")) upgrade = *v != "0" && !v->empty();
        if (auto v = value_of("APT::Periodic::Enable")) periodic_off = *v == "0";
    }
    if (upgrade && periodic_off) return false;
    return upgrade;
}

Finding read_integrity() {
    const auto lockdown_text = read_fact(sys("/sys/kernel/security/lockdown"));
    std::optional<std::string> lockdown = lockdown_text ? lockdown_mode(*lockdown_text) : std::nullopt;
    // securityfs mounted without the lockdown file: the kernel has no lockdown at all.
    if (!lockdown_text && read_fact(sys("/sys/kernel/security/lsm"))) lockdown = "none";
    const bool uefi = is_dir(sys("/sys/firmware/efi"));
    std::optional<bool> secure_boot;
    if (uefi)
        if (auto bytes = read_fact(sys("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c")))
            secure_boot = secure_boot_value(*bytes);

    if (lockdown && *lockdown != "none")
        return finding(Level::good, "On. The kernel is locked down, so not even an administrator can change it while it runs.");
    if (secure_boot && *secure_boot) return finding(Level::good, "On. Secure Boot lets only a signed kernel start.");
    if (lockdown) {
        if (!uefi)
            return finding(Level::risk, "Off. This computer starts without UEFI, so it has no Secure Boot, and the kernel "
                                        "is not locked down.");
        if (secure_boot)
            return finding(Level::risk, "Off. Neither Secure Boot nor the kernel's lockdown keeps the system from change.");
        return finding(Level::unknown, "The kernel is not locked down, and Quindle could not read whether Secure Boot is on.");
    }
    if (!uefi)
        return finding(Level::unknown, "This computer starts without UEFI, so it has no Secure Boot, and Quindle could not "
                                       "read the kernel's lockdown.");
    if (secure_boot) return finding(Level::unknown, "Secure Boot is off, and Quindle could not read the kernel's lockdown.");
    return finding(Level::unknown, "Quindle could not read Secure Boot or the kernel's lockdown.");
}

Finding read_confinement() {
    const auto apparmor = read_fact(sys("/sys/module/apparmor/parameters/enabled"));
    const auto selinux = read_fact(sys("/sys/fs/selinux/enforce"));
    if (apparmor && detail::trim(*apparmor) == "Y") {
        // The profiles are root's to read; when they are readable, none loaded confines nothing.
        if (auto profiles = read_fact(sys("/sys/kernel/security/apparmor/profiles"));
            profiles && detail::trim(*profiles).empty() && !(selinux && detail::trim(*selinux) == "1"))
            return finding(Level::risk, "Off. AppArmor is on but holds no profiles, so it confines no program.");
        return finding(Level::good, "On. AppArmor confines the programs it has profiles for.");
    }
    if (selinux && detail::trim(*selinux) == "1") return finding(Level::good, "On. SELinux confines programs by its policy.");
    if (selinux) return finding(Level::risk, "Off. SELinux only logs what it would block, so programs run unconfined.");
    // The kernel's modules folder is readable but names neither: neither confines anything.
    if (apparmor || is_dir(sys("/sys/module")))
        return finding(Level::risk, "Off. Programs run without AppArmor or SELinux confining them.");
    return finding(Level::unknown, "Quindle could not read whether AppArmor or SELinux is on.");
}

Finding read_encryption(const std::string& home) {
    auto table = platform::read_mount_table(platform::rooted("proc", "/proc"));
    if (!table) return finding(Level::unknown, "Quindle could not read which disks this computer uses.");
    const auto* root = mount_of(*table, "/");
    const auto* home_mount = mount_of(*table, home);
    if (!root) return finding(Level::unknown, "Quindle could not tell which disk holds the system.");
    const auto root_crypt = mount_encrypted(*root);
    const auto home_crypt = home_mount && home_mount != root ? mount_encrypted(*home_mount) : root_crypt;
    if (root_crypt && !*root_crypt) return finding(Level::review, "Off. Anyone holding this computer could read its disk.");
    if (home_crypt && !*home_crypt)
        return finding(Level::review, "Off for your home folder. Anyone holding this computer could read your files.");
    if (root_crypt && home_crypt)
        return finding(Level::good, "On. The disk is encrypted, so a lost computer keeps its secrets.");
    return finding(Level::unknown, "Quindle could not tell whether this disk is encrypted.");
}

Finding read_firewall() {
    constexpr std::string_view ON = "On. Connections apps did not ask for are refused.";
    constexpr std::string_view OFF = "Off. Turning it on refuses incoming connections that apps did not ask for.";
    bool firewalld_off = false, unreadable = false;
    // firewalld's own state is live (its chains accept by policy and refuse by a last rule, which the ruleset's
    // policy would not show).
    if (is_dir(etc("/etc/firewalld")) && tool_runs("firewall-cmd")) {
        const std::vector<std::string> args{"--state"};
        const auto state = first_word(tool("firewall-cmd", args).value_or(std::string()));
        if (state == "running") return finding(Level::good, std::string(ON));
        if (state == "not") firewalld_off = true;
        else unreadable = true;
    }
    std::optional<bool> ufw;
    if (auto conf = read_fact(etc("/etc/ufw/ufw.conf"))) {
        ufw = ufw_enabled(*conf);
        if (!ufw) unreadable = true;
    }
    const auto nft_conf = read_fact(etc("/etc/nftables.conf"));
    // The one command that turns on the firewall this computer has.
    const auto off = [&] {
        std::optional<std::string> fix;
        if (ufw) fix = "sudo ufw enable";
        else if (firewalld_off) fix = "sudo systemctl enable --now firewalld";
        else if (nft_conf && nft_input_drops(*nft_conf)) fix = "sudo systemctl enable --now nftables";
        return Finding{Level::review, std::string(OFF), std::move(fix)};
    };
    // The live rules, where they can be read, decide: a configuration that says on loads nothing by itself.
    if (tool_runs("nft")) {
        const std::vector<std::string> args{"list", "ruleset"};
        if (auto ran = platform::run_tool("nft", args); ran && ran->status == 0)
            return nft_input_drops(ran->out) ? finding(Level::good, std::string(ON)) : off();
    }
    if (ufw) return *ufw ? finding(Level::good, std::string(ON)) : off();
    if (tool_runs("nft")) {
        if (!system_unit_enabled("nftables.service")) {
            unreadable = true;
        } else {
            // Only root reads the live rules; the rules nftables loads at start are readable.
            if (nft_conf && nft_input_drops(*nft_conf)) return finding(Level::good, std::string(ON));
            return off();
        }
    }
    if (firewalld_off) return off();
    if (unreadable) return finding(Level::unknown, "Only an administrator can read this computer's firewall rules.");
    return finding(Level::review, "No firewall is set up on this computer.");
}

Finding read_signatures(std::int64_t today) {
    const std::string rules = detail::join(malware::xprotect_dir(), "XProtect.yara");
    struct stat st{};
    if (::stat(rules.c_str(), &st) != 0) return finding(Level::unknown, std::string(malware::RULES_MISSING));
    const auto version = malware::xprotect_version();
    if (!version) return finding(Level::unknown, "Quindle could not read its version.");
    const std::int64_t age = today - static_cast<std::int64_t>(st.st_mtim.tv_sec) / 86'400;
    if (age >= 46)
        return finding(Level::review, "Version " + *version + " is " + std::to_string(age) +
                                          " days old. Updating Quindle brings newer ones.");
    // A file dated ahead of the clock counts as today's.
    const std::string when = age <= 0 ? "today" : age == 1 ? "1 day ago" : std::to_string(age) + " days ago";
    return finding(Level::good, "Current. Quindle's malware signatures, version " + *version + ", updated " + when + ".");
}

Finding read_updates() {
    constexpr std::string_view WAIT = "Security updates do not install by themselves, so fixes wait for you.";
    bool read_any = false;
    std::optional<std::string> fix;
    if (tool_runs("apt-config")) {
        const std::vector<std::string> args{"dump"};
        if (auto dump = tool("apt-config", args)) {
            read_any = true;
            // The setting does nothing without the program that acts on it, nor without the timer that starts it.
            const bool installed = platform::dpkg::package("unattended-upgrades").has_value();
            const bool on = unattended_upgrade(*dump).value_or(false);
            if (on && installed) {
                switch (upgrade_timer()) {
                    case Timer::runs: return finding(Level::good, "Security updates install by themselves.");
                    case Timer::disabled:
                        return {Level::review, "Security updates are set to install by themselves, but the timer that "
                                               "starts them is off, so fixes wait for you.",
                                "sudo systemctl enable --now apt-daily-upgrade.timer"};
                    case Timer::masked:
                        return finding(Level::review, "Security updates are set to install by themselves, but the timer "
                                                      "that starts them is masked, so fixes wait for you.");
                }
            }
            // The package's own default turns them on when it is installed.
            fix = installed ? "sudo dpkg-reconfigure -plow unattended-upgrades" : "sudo apt install unattended-upgrades";
        }
    }
    // GNOME Software downloads updates by itself when asked to, then installs them at a restart.
    if (tool_runs("gsettings") && tool_runs("gnome-software")) {
        const std::vector<std::string> args{"get", "org.gnome.software", "download-updates"};
        const auto value = first_word(tool("gsettings", args).value_or(std::string()));
        if (value == "true")
            return finding(Level::review, "Updates download by themselves, but wait for you to restart and install them.");
        if (value == "false") read_any = true;
    }
    if (read_any) return {Level::review, std::string(WAIT), std::move(fix)};
    return finding(Level::unknown, "Quindle could not read its state.");
}

}  // namespace vusk_core::security::checkup
