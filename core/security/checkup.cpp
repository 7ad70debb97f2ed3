/*
 * Builds the security checkup as a list of rows, each with a level, a summary and an optional link
 * or command. run() collects the text of the macOS tools that are present into Readings, and
 * rows_of() turns it into five rows in a fixed order by looking for known phrases. run() then
 * replaces, by index, the rows whose tool is absent with findings from the Linux readers, and adds
 * the updates row last. Text that matches no phrase gives an unknown level, never a good one.
 */
#include <vusk_core/security/checkup.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <vusk_base/clock.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/plist.hpp>
#include <vusk_core/security/tool.hpp>

#include "common.hpp"

namespace vusk_core::security::checkup {

namespace {

constexpr std::string_view PRIVACY = "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension";
constexpr std::string_view NETWORK = "x-apple.systempreferences:com.apple.Network-Settings.extension";
constexpr std::string_view UPDATES = "x-apple.systempreferences:com.apple.Software-Update-Settings.extension";
constexpr std::string_view UNKNOWN_STATE = "Quindle could not read its state.";

// `url` holds a settings link for macOS rows, but linux_row in run() passes a shell command
// through the same field, so a reader of the row must expect either.
CheckupRow row(std::string_view id, std::string_view title, std::optional<std::string_view> url, Level level,
               std::string summary) {
    return {std::string(id), std::string(title), level, std::move(summary),
            url ? std::optional<std::string>(std::string(*url)) : std::nullopt};
}

// The whole piece must be a number: "", "12a" and a value too large for 64 bits all give none. The
// "+" is dropped by hand because std::from_chars does not accept one.
std::optional<std::int64_t> signed_number(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return n;
}

// Turns the date after "Installed:" into a day number. "Installed: 2024-03-10 08:00" keeps the ten
// bytes "2024-03-10", splits into 2024, 3 and 10, and gives 19792. Anything shorter than ten bytes
// gives none.
std::optional<std::int64_t> install_day(std::string_view version_output) {
    auto rest = value_after(version_output, "Installed:");
    if (!rest || rest->size() < 10) return std::nullopt;
    // The eleventh byte, if any, must begin a character.
    if (rest->size() > 10 && (static_cast<unsigned char>((*rest)[10]) & 0xC0) == 0x80) return std::nullopt;
    const std::string_view date = std::string_view(*rest).substr(0, 10);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last byte so that the final piece, which no "-" follows, is pushed
    // too.
    for (std::size_t i = 0; i <= date.size(); ++i)
        if (i == date.size() || date[i] == '-') {
            pieces.push_back(date.substr(start, i - start));
            start = i + 1;
        }
    // A leading "-" of a negative year makes an empty first piece; the Part reads year, month and day as
    // the first three pieces, so such a date is not read.
    if (pieces.size() < 3) return std::nullopt;
    const auto y = signed_number(pieces[0]), m = signed_number(pieces[1]), d = signed_number(pieces[2]);
    if (!y || !m || !d) return std::nullopt;
    return days_from_civil(*y, *m, *d);
}

// Whole days since 1970-01-01, the same scale as days_from_civil, so the two can be subtracted to
// get an age.
std::int64_t today_number() { return static_cast<std::int64_t>(vusk_base::clock::unix_seconds() / 86'400); }

// A tool that gives no answer becomes empty text, which matches no phrase in rows_of and so ends
// as an unknown row.
std::string run_text(std::string_view name, std::initializer_list<std::string> args) {
    const std::vector<std::string> argv(args);
    return tool(name, argv).value_or(std::string());
}

}  // namespace

// Returns everything after the first `label` to the end of the text, not just to the end of the
// line: "Version: 5\nInstalled: x" gives "5\nInstalled: x" for "Version:". Callers cut out the
// part they need. None when the label is missing or only white space follows it.
std::optional<std::string> value_after(std::string_view text, std::string_view label) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + label.size());
    // Must be a view into `rest`, since the pointer difference below counts the leading white
    // space.
    const auto trimmed = detail::trim(rest);
    if (trimmed.empty()) return std::nullopt;
    // Leading white space only: what follows keeps its own end.
    return std::string(rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data())));
}

// Day number of a Gregorian date, with 1970-01-01 as 0. The year is counted from March, so a leap
// day falls at its end and does not shift the other months. 2024-03-10 gives era 5, year 24 of the
// era and day 9 of the year: 5 * 146097 + 8775 - 719468 = 19792.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t y = month < 3 ? year - 1 : year;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1, which keeps `yoe` between 0 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    // Days before the month, March being 0: April has mp 1, and (153 + 2) / 5 = 31, the length of
    // March.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// Each block must add exactly one row, in the order sip, gatekeeper, filevault, firewall,
// xprotect. run() replaces rows by these positions, so a skipped, extra or moved row would put a
// finding in the wrong place.
std::vector<CheckupRow> rows_of(const Readings& r) {
    using detail::contains;
    std::vector<CheckupRow> out;
    if (contains(r.csrutil, "status: enabled"))
        out.push_back(row("sip", "System Integrity Protection", std::nullopt, Level::good,
                          "On. macOS's own files cannot be changed, even by an administrator."));
    else if (contains(r.csrutil, "disabled"))
        out.push_back(row("sip", "System Integrity Protection", std::nullopt, Level::risk,
                          "Off. macOS's own files are not protected from change."));
    else
        out.push_back(row("sip", "System Integrity Protection", std::nullopt, Level::unknown, std::string(UNKNOWN_STATE)));

    if (contains(r.spctl, "assessments enabled"))
        out.push_back(row("gatekeeper", "Gatekeeper", PRIVACY, Level::good, "On. Apps are checked with Apple before they first open."));
    else if (contains(r.spctl, "assessments disabled"))
        out.push_back(row("gatekeeper", "Gatekeeper", PRIVACY, Level::risk, "Off. Apps open without Apple's check."));
    else
        out.push_back(row("gatekeeper", "Gatekeeper", PRIVACY, Level::unknown, std::string(UNKNOWN_STATE)));

    // The order of the tests decides when several phrases occur: "On" wins over "in progress", and
    // "in progress" over "Off", so a disk still being encrypted is not reported as merely off.
    if (contains(r.fdesetup, "FileVault is On"))
        out.push_back(row("filevault", "FileVault", PRIVACY, Level::good, "On. The disk is encrypted, so a lost Mac keeps its secrets."));
    else if (contains(r.fdesetup, "in progress"))
        out.push_back(row("filevault", "FileVault", PRIVACY, Level::info, "Encrypting the disk now."));
    else if (contains(r.fdesetup, "FileVault is Off"))
        out.push_back(row("filevault", "FileVault", PRIVACY, Level::review, "Off. Anyone holding this Mac could read its disk."));
    else
        out.push_back(row("filevault", "FileVault", PRIVACY, Level::unknown, std::string(UNKNOWN_STATE)));

    // "blocking all" also means the firewall is on, even where the text lacks the word "enabled".
    if (contains(r.firewall, "enabled") || contains(r.firewall, "blocking all"))
        out.push_back(row("firewall", "Firewall", NETWORK, Level::good, "On. Connections apps did not ask for are refused."));
    else if (contains(r.firewall, "disabled"))
        out.push_back(row("firewall", "Firewall", NETWORK, Level::review,
                          "Off. Turning it on refuses incoming connections that apps did not ask for."));
    else
        out.push_back(row("firewall", "Firewall", NETWORK, Level::unknown, std::string(UNKNOWN_STATE)));

    std::optional<std::string> version;
    if (auto rest = value_after(r.xprotect_version, "Version:")) {
        std::string_view v = *rest;
        // value_after returned the rest of the whole text, so the version ends at the first white
        // space. Trimming a single byte to nothing is the test for that.
        std::size_t end = 0;
        while (end < v.size() && !detail::trim(v.substr(end, 1)).empty()) ++end;
        version = std::string(v.substr(0, end));
    }
    const auto installed = install_day(r.xprotect_version);
    // Tested before the age, so that switched-off scans are a risk even when the signatures are
    // recent.
    if (contains(r.xprotect_status, "scans: disabled")) {
        out.push_back(row("xprotect", "XProtect", UPDATES, Level::risk,
                          "Its scans are switched off, so macOS is not checking for known malware."));
    } else if (version && installed) {
        const std::int64_t age = r.today - *installed;
        // From 46 days on the row asks for review; 45 is still good. read_signatures uses the same
        // limit for the Linux row.
        if (age >= 46)
            out.push_back(row("xprotect", "XProtect", UPDATES, Level::review,
                              "Version " + *version + " is " + std::to_string(age) +
                                  " days old. macOS normally updates it by itself."));
        else
            out.push_back(row("xprotect", "XProtect", UPDATES, Level::good,
                              "Current. Apple's malware signatures, version " + *version + ", updated " +
                                  std::to_string(age) + " days ago."));
    } else {
        out.push_back(row("xprotect", "XProtect", UPDATES, Level::unknown, "Quindle could not read its version."));
    }
    return out;
}

// Good when both settings hold or the file is simply absent from an existing folder, review when
// either is off, and unknown when the folder is missing or the file cannot be read as a
// dictionary.
CheckupRow updates_row(const std::string& path) {
    const auto good = row("updates", "Security updates", UPDATES, Level::good,
                          "Security responses and system files install by themselves.");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // macOS leaves the file out while its defaults hold; without the preferences folder itself there is no
        // such system here, and nothing was checked.
        const std::string folder(vusk_base::path::parent_of(path));
        struct stat dir{};
        if (::stat(folder.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) return good;
        return row("updates", "Security updates", UPDATES, Level::unknown, std::string(UNKNOWN_STATE));
    }
    auto root = plist::read_file(path);
    // A file that is there but cannot be read is not a sign that all is well (only a missing one is).
    if (!root || !root->is_dict())
        return row("updates", "Security updates", UPDATES, Level::unknown, std::string(UNKNOWN_STATE));
    // A missing key, or one whose value is not a boolean, counts as on; only an explicit false
    // turns the row to review.
    const auto flag = [&](std::string_view key) {
        const auto* v = root->get(key);
        return v && v->kind == plist::Value::Kind::boolean ? v->boolean : true;
    };
    if (!flag("CriticalUpdateInstall") || !flag("ConfigDataInstall"))
        return row("updates", "Security updates", UPDATES, Level::review,
                   "Security responses do not install by themselves, so fixes wait for you.");
    return good;
}

std::vector<CheckupRow> run() {
    // macOS's own tool answers its row where it is on the computer; the Linux facility answers the rest.
    const auto present = [](std::string_view name) { return ::access(platform::tool_path(name).c_str(), X_OK) == 0; };
    Readings r;
    r.today = today_number();
    // Presence is looked up once per tool, so the same answer decides both whether to run it and
    // whether to replace its row below.
    const bool sip = present("csrutil"), gatekeeper = present("spctl"), filevault = present("fdesetup"),
               firewall = present("socketfilterfw"), xprotect = present("xprotect");
    // A reading left empty makes a placeholder row that is replaced below. A tool that is present
    // but fails keeps its unknown row, and the Linux reader is not asked.
    if (sip) r.csrutil = run_text("csrutil", {"status"});
    if (gatekeeper) r.spctl = run_text("spctl", {"--status"});
    if (filevault) r.fdesetup = run_text("fdesetup", {"status"});
    if (firewall) r.firewall = run_text("socketfilterfw", {"--getglobalstate"});
    if (xprotect) {
        r.xprotect_version = run_text("xprotect", {"version"});
        r.xprotect_status = run_text("xprotect", {"status"});
    }
    auto rows = rows_of(r);
    const auto linux_row = [](std::string_view id, std::string_view title, Finding f) {
        return row(id, title, f.command, f.level, std::move(f.summary));
    };
    // The indices rely on the order in which rows_of adds its rows.
    if (!sip) rows[0] = linux_row("sip", "System integrity", read_integrity());
    if (!gatekeeper) rows[1] = linux_row("gatekeeper", "App confinement", read_confinement());
    if (!filevault) rows[2] = linux_row("filevault", "Disk encryption", read_encryption(detail::home_folder()));
    if (!firewall) rows[3] = linux_row("firewall", "Firewall", read_firewall());
    if (!xprotect) rows[4] = linux_row("xprotect", "Malware signatures", read_signatures(r.today));
    const std::string preferences = platform::rooted("system", "/Library/Preferences");
    struct stat st{};
    // This folder, not the presence of a tool, decides which system answers the updates row.
    if (::stat(preferences.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        rows.push_back(updates_row(preferences + "/com.apple.SoftwareUpdate.plist"));
    else
        rows.push_back(linux_row("updates", "Security updates", read_updates()));
    return rows;
}

}  // namespace vusk_core::security::checkup
