// The six rows of the system protections checkup, each with a level, one sentence and the settings address.
// A row is read from macOS's own tool by its fixed phrases where that tool is on the computer, else from the
// Linux facility that answers the same question (kernel lockdown and Secure Boot, AppArmor or SELinux, dm-crypt
// under "/" and home, ufw, firewalld or nftables, our malware rules' age, unattended-upgrades and its timer), below
// the "sys", "proc", "etc" and "system" roots. Costs a few small reads and at most five tool runs, one after another; keeps nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/security/level.hpp>

namespace vusk_core::security::checkup {

namespace json = vusk_base::json;

struct CheckupRow {
    std::string id;
    std::string title;
    Level level = Level::unknown;
    std::string summary;
    std::optional<std::string> settings_url;
};
constexpr auto json_fields(std::type_identity<CheckupRow>) {
    return std::tuple{json::field("id", &CheckupRow::id), json::field("title", &CheckupRow::title),
                      json::field("level", &CheckupRow::level), json::field("summary", &CheckupRow::summary),
                      json::field("settingsUrl", &CheckupRow::settings_url)};
}

// The tools' texts (empty when a tool could not run) and today's day number: the rows, pure.
struct Readings {
    std::string csrutil, spctl, fdesetup, firewall, xprotect_version, xprotect_status;
    std::int64_t today = 0;
};
[[nodiscard]] std::vector<CheckupRow> rows_of(const Readings& readings);
// Row 6 from the preference file's path.
[[nodiscard]] CheckupRow updates_row(const std::string& path);

[[nodiscard]] std::optional<std::string> value_after(std::string_view text, std::string_view label);
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// What a Linux facility said about one row: its level, the sentence that says so about this computer, and the one
// command that puts it right where there is one (the row carries it in `settingsUrl`, to copy into a terminal, as
// an update of a package carries its command).
struct Finding {
    Level level = Level::unknown;
    std::string summary;
    std::optional<std::string> command;
    friend bool operator==(const Finding&, const Finding&) = default;
};

// The bracketed mode of /sys/kernel/security/lockdown ("none [integrity] confidentiality" gives "integrity").
[[nodiscard]] std::optional<std::string> lockdown_mode(std::string_view text);
// The EFI variable's bytes (four of attributes, then the value): on, off, or none when it is not such a value.
[[nodiscard]] std::optional<bool> secure_boot_value(std::string_view bytes);
// ufw.conf's ENABLED=: on, off, or none when the file does not say.
[[nodiscard]] std::optional<bool> ufw_enabled(std::string_view conf);
// Whether an nftables ruleset (`nft list ruleset`, or nftables.conf) has a filter chain on the input hook whose
// policy drops what no rule accepted.
[[nodiscard]] bool nft_input_drops(std::string_view ruleset);
// APT::Periodic::Unattended-Upgrade of `apt-config dump`: on unless "0" (APT::Periodic::Enable "0" turns it
// off too), none when the dump does not set it.
[[nodiscard]] std::optional<bool> unattended_upgrade(std::string_view dump);

// The rows' Linux facts, each read on its own (tests point the roots at fixture trees).
[[nodiscard]] Finding read_integrity();
[[nodiscard]] Finding read_confinement();
[[nodiscard]] Finding read_encryption(const std::string& home);
[[nodiscard]] Finding read_firewall();
// Our malware rules: their version and how many days before `today` their file was written.
[[nodiscard]] Finding read_signatures(std::int64_t today);
[[nodiscard]] Finding read_updates();

[[nodiscard]] std::vector<CheckupRow> run();

}  // namespace vusk_core::security::checkup
