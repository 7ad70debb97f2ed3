/*
 * Collects which apps hold which privacy permissions and shapes them into one report. read() tries
 * the system's TCC database, then the one under the home folder, through read_access(), and turns
 * to the output of "flatpak permissions" when neither can be read. Both sources yield the same
 * AccessRow shape, so group() can merge rows without knowing where they came from. group() keeps
 * the first of two equal grants, so the order in which rows are appended decides which one
 * survives. The service table supplies the wording, the sensitive flag and the sort order, and
 * derived_title() names services absent from it.
 */
#include <vusk_core/security/privacy.hpp>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "common.hpp"

namespace vusk_core::security::privacy {

namespace {

struct Service {
    std::string_view id, title, what;
    bool sensitive;
};
// Row order matters: group() sorts by the sensitive flag and then by position here, so moving a
// row moves it in the report. Ids are matched exactly, case included.
constexpr Service SERVICES[] = {
    {"kTCCServiceSystemPolicyAllFiles", "Full Disk Access", "Can read every file, including mail, messages and other apps' data.", true},
    {"kTCCServiceAccessibility", "Accessibility", "Can control this computer: click, type and read what is on screen.", true},
    {"kTCCServiceScreenCapture", "Screen recording", "Can see everything on screen.", true},
    {"kTCCServiceListenEvent", "Input monitoring", "Can read every key you press.", true},
    {"kTCCServicePostEvent", "Send keystrokes", "Can type into other apps as if it were you.", true},
    {"kTCCServiceCamera", "Camera", "Can use the camera.", true},
    {"kTCCServiceMicrophone", "Microphone", "Can listen through the microphone.", true},
    {"kTCCServiceSystemPolicyAppBundles", "App management", "Can change or delete other apps.", true},
    {"kTCCServiceSystemPolicyAppData", "Other apps' data", "Can read what other apps keep for themselves.", true},
    {"kTCCServiceDeveloperTool", "Developer tools", "Can run software that would otherwise be blocked.", true},
    {"kTCCServiceEndpointSecurityClient", "Endpoint security", "Can watch every program that runs.", true},
    {"kTCCServiceAppleEvents", "Automation", "Can control other apps.", false},
    {"kTCCServiceAddressBook", "Contacts", "Can read your contacts.", false},
    {"kTCCServiceCalendar", "Calendars", "Can read and change your calendars.", false},
    {"kTCCServiceReminders", "Reminders", "Can read and change your reminders.", false},
    {"kTCCServicePhotos", "Photos", "Can see your photo library.", false},
    {"kTCCServicePhotosAdd", "Add to Photos", "Can add to your photo library.", false},
    {"kTCCServiceSystemPolicyDesktopFolder", "Desktop folder", "Can read files on your Desktop.", false},
    {"kTCCServiceSystemPolicyDocumentsFolder", "Documents folder", "Can read your Documents.", false},
    {"kTCCServiceSystemPolicyDownloadsFolder", "Downloads folder", "Can read your Downloads.", false},
    {"kTCCServiceSystemPolicyNetworkVolumes", "Network volumes", "Can read network drives.", false},
    {"kTCCServiceSystemPolicyRemovableVolumes", "Removable volumes", "Can read USB and external drives.", false},
    {"kTCCServiceFileProviderDomain", "File providers", "Can reach files kept by cloud storage apps.", false},
    {"kTCCServiceBluetoothAlways", "Bluetooth", "Can use Bluetooth.", false},
    {"kTCCServiceSpeechRecognition", "Speech recognition", "Can send what you say for recognition.", false},
    {"kTCCServiceMediaLibrary", "Media and Apple Music", "Can read your music and media library.", false},
    {"kTCCServiceMotion", "Motion and fitness", "Can read motion activity.", false},
    {"kTCCServiceFocusStatus", "Focus", "Can see whether a Focus is on.", false},
    // The portals' permissions that have no row above, as Flatpak keeps them.
    {"screenshot", "Screenshots", "Can take pictures of the screen without asking.", true},
    {"location", "Location", "Can tell where this computer is.", false},
    {"notifications", "Notifications", "Can show notifications.", false},
    {"background", "Running in the background", "Can keep running after its window closes, and start at login.", false},
};
// Maps a table and object in Flatpak's store to a service id. Each service named here needs a row
// in SERVICES, or group() would give it a derived title and no description. Camera and microphone
// reuse the TCC ids and so share their wording.
constexpr PortalEntry PORTALS[] = {
    {"devices", "camera", "kTCCServiceCamera"},     {"devices", "microphone", "kTCCServiceMicrophone"},
    {"location", "location", "location"},           {"notifications", "notification", "notifications"},
    {"background", "background", "background"},     {"screenshot", "screenshot", "screenshot"},
};
// One past the last index, so a service without a row compares greater than those that have one.
constexpr std::size_t NOT_IN_TABLE = std::size(SERVICES);

// read_access() fetches these columns by number, 0 to 5, so the two must change together. Rows
// with another auth_value, such as 0 for a denial, are filtered out here; group() marks 3 as
// limited and 2 as not.
constexpr std::string_view QUERY =
    "SELECT service, client, client_type, auth_value, indirect_object_identifier, last_modified\n"
    "         FROM access WHERE auth_value IN (2, 3)";

std::size_t position_of(std::string_view service) {
    for (std::size_t i = 0; i < std::size(SERVICES); ++i)
        if (SERVICES[i].id == service) return i;
    return NOT_IN_TABLE;
}

// Builds the URI form that SQLite needs for its open options. A bare ? would end the path, # would
// start a fragment and % would be read as an escape, so "/a b#1" becomes
// "file:/a%20b%231?mode=ro".
std::string uri_of(const std::string& path, bool immutable) {
    std::string out = "file:";
    for (char c : vusk_base::text::lossy_utf8(path)) {
        switch (c) {
            case ' ': out += "%20"; break;
            case '#': out += "%23"; break;
            case '%': out += "%25"; break;
            case '?': out += "%3f"; break;
            default: out += c;
        }
    }
    out += "?mode=ro";
    // With immutable set, SQLite takes no locks and does not look for changes, so a file it could
    // not lock may still open. A write during the read could then go unnoticed, which is why
    // read() asks for this second.
    if (immutable) out += "&immutable=1";
    return out;
}

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Copies the value out, because SQLite's pointer is good only until the next step or finalize. The
// type is checked first, since SQLite would otherwise convert a number to text without complaint.
std::expected<std::string, std::string> text_column(sqlite3_stmt* s, int col) {
    if (sqlite3_column_type(s, col) != SQLITE_TEXT) return std::unexpected(std::string("a column is not text"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    // The length comes from SQLite rather than from a terminator, so embedded zero bytes are kept.
    std::string t(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    if (!vusk_base::text::is_utf8(t)) return std::unexpected(std::string("a column is not UTF-8"));
    return t;
}

// NULL gives an empty optional when nullable is set and an error otherwise. A success with
// nullable false therefore holds a value, and read_access() relies on that when it dereferences
// the result for auth_value.
std::expected<std::optional<std::int64_t>, std::string> integer_column(sqlite3_stmt* s, int col, bool nullable) {
    const int type = sqlite3_column_type(s, col);
    if (type == SQLITE_NULL && nullable) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return std::unexpected(std::string("a column is not an integer"));
    return std::optional<std::int64_t>(sqlite3_column_int64(s, col));
}

// stat follows symbolic links, so a link whose target is gone counts as missing too.
bool path_missing(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) != 0;
}

}  // namespace

// Returns the full list of rows or an error, never a partial list: one bad column or failed step
// discards the rows read so far.
std::expected<std::vector<AccessRow>, std::string> read_access(const std::string& path, bool immutable) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(uri_of(path, immutable).c_str(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the result
    // is checked. The handle is null if SQLite could not allocate it, hence the separate message
    // below.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (opened != SQLITE_OK) return std::unexpected(std::string(raw ? sqlite3_errmsg(raw) : "out of memory"));
    // Waits up to five seconds for another process's lock before a step fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* stmt_raw = nullptr;
    if (sqlite3_prepare_v2(raw, QUERY.data(), static_cast<int>(QUERY.size()), &stmt_raw, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(raw)));
    // Declared after db so that it is destroyed first; sqlite3_close refuses to close a connection
    // that still has an unfinalized statement.
    std::unique_ptr<sqlite3_stmt, Closer> stmt(stmt_raw);
    std::vector<AccessRow> rows;
    for (;;) {
        const int rc = sqlite3_step(stmt_raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(raw)));
        AccessRow row;
        row.service = VUSK_TRY(text_column(stmt_raw, 0));
        row.client = VUSK_TRY(text_column(stmt_raw, 1));
        // A NULL client type is read as 0, which group() does not treat as a path.
        row.client_type = VUSK_TRY(integer_column(stmt_raw, 2, true)).value_or(0);
        row.auth_value = *VUSK_TRY(integer_column(stmt_raw, 3, false));
        if (sqlite3_column_type(stmt_raw, 4) != SQLITE_NULL) {
            auto target = VUSK_TRY(text_column(stmt_raw, 4));
            // The word UNUSED stands for no target. Dropping it makes such a row equal to one with
            // a NULL target, so group() can see them as duplicates.
            if (target != "UNUSED") row.target = std::move(target);
        }
        row.modified = VUSK_TRY(integer_column(stmt_raw, 5, true));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Makes a readable title from an id by dropping the prefix and starting a new lower-case word at
// each later capital: "kTCCServiceUserTracking" gives "User tracking". Capitals in a row are split
// as well, so "USBAccess" gives "U s b access".
std::string derived_title(std::string_view service) {
    // The prefix is 11 characters long, so an id that is nothing but the prefix leaves an empty
    // title.
    if (service.size() > 10 && service.starts_with("kTCCService")) service.remove_prefix(11);
    std::string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(service.size());
    bool first = true;
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(service.data(), i, n, c);
        const std::string_view piece = service.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        // U8_NEXT sets c below zero for malformed UTF-8; those bytes are copied through unchanged.
        if (!first && c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE)) {
            out += ' ';
            out += detail::lower(piece);
        } else {
            out += piece;
        }
        first = false;
    }
    return out;
}

// Gathers rows per service, drops duplicates, sorts the grants and then the services. The map
// yields services in id order, which the stable sort at the end keeps for those without a table
// row.
std::vector<Permission> group(const std::vector<AccessRow>& rows) {
    std::map<std::string, std::vector<Grant>> by_service;
    for (const auto& row : rows) {
        Grant g;
        g.client = row.client;
        g.by_path = row.client_type == 1;
        g.limited = row.auth_value == 3;
        g.target = row.target;
        g.modified = row.modified;
        if (g.by_path) {
            g.path = row.client;
            g.missing = path_missing(row.client);
        }
        auto& grants = by_service[row.service];
        // Client and target together identify a grant. A later row that differs only in its date
        // or limit is dropped, so the caller must put the preferred source first.
        const bool dup = std::any_of(grants.begin(), grants.end(),
                                     [&](const Grant& o) { return o.client == g.client && o.target == g.target; });
        if (!dup) grants.push_back(std::move(g));
    }
    std::vector<Permission> out;
    for (auto& [service, grants] : by_service) {
        std::vector<std::pair<std::string, Grant>> keyed;
        // The lower-case key is built before the grant is moved from, because std::move is only a
        // cast and the move itself happens inside emplace_back.
        for (auto& g : grants) keyed.emplace_back(detail::lower(g.client), std::move(g));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Permission p;
        p.service = service;
        const auto at = position_of(service);
        if (at < NOT_IN_TABLE) {
            p.title = SERVICES[at].title;
            p.what = SERVICES[at].what;
            p.sensitive = SERVICES[at].sensitive;
        } else {
            p.title = derived_title(service);
        }
        for (auto& [key, g] : keyed) p.grants.push_back(std::move(g));
        out.push_back(std::move(p));
    }
    // Sensitive services come first, then table order. Services not in the table tie on
    // NOT_IN_TABLE and end up last among those with the same flag.
    std::stable_sort(out.begin(), out.end(), [](const Permission& a, const Permission& b) {
        if (a.sensitive != b.sensitive) return a.sensitive;
        return position_of(a.service) < position_of(b.service);
    });
    return out;
}

// The reverse of the lookup in the parser: from a service id back to its table and object, or
// nullopt when no portal covers it.
std::optional<PortalEntry> portal_of_service(std::string_view service) {
    for (const auto& p : PORTALS)
        if (p.service == service) return p;
    return std::nullopt;
}

// Accepts both layouts of the listing and skips a line it cannot use instead of failing. The
// header goes the same way, since "Table" and "Object" match no portal.
std::vector<AccessRow> parse_flatpak_permissions(std::string_view text) {
    std::vector<AccessRow> out;
    for (auto raw : detail::lines_of(text)) {
        std::vector<std::string_view> columns;
        // Chosen per line. With tabs each one ends a column, so an empty column keeps its place;
        // without them a run of blanks counts as one separator.
        const bool tabs = raw.find('\t') != std::string_view::npos;
        std::string_view rest = raw;
        // Stops after four columns, so the trailing data column is never looked at.
        while (!rest.empty() && columns.size() < 4) {
            if (!tabs) rest = detail::trim(rest);
            const auto end = tabs ? rest.find('\t') : rest.find_first_of(" \t");
            columns.push_back(detail::trim(rest.substr(0, end)));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        if (columns.size() < 4 || columns[2].empty()) continue;
        const PortalEntry* portal = nullptr;
        for (const auto& p : PORTALS)
            if (p.table == columns[0] && p.object == columns[1]) portal = &p;
        if (!portal) continue;
        const std::string_view value = columns[3];
        const auto comma = value.find(',');
        const std::string_view first = value.substr(0, comma);
        AccessRow row;
        row.service = std::string(portal->service);
        row.client = std::string(columns[2]);
        // Location values carry an accuracy and a time: "CITY,1669826441" becomes a limited grant
        // (3) with that number as its date, and EXACT a full one (2). Another accuracy, such as
        // NONE, is no grant and the row is skipped.
        if (portal->table == "location") {
            if (first == "EXACT") row.auth_value = 2;
            else if (first == "CITY" || first == "NEIGHBORHOOD" || first == "STREET" || first == "COUNTRY") row.auth_value = 3;
            else continue;
            if (comma != std::string_view::npos) {
                std::int64_t when = 0;
                const auto t = value.substr(comma + 1);
                // A time that does not parse leaves the date unset but keeps the grant.
                if (auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), when); ec == std::errc{}) row.modified = when;
            }
        } else if (first == "yes") {
            row.auth_value = 2;
        } else {
            continue;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// The report is readable if at least one source could be read, even when it lists nothing.
// Otherwise the note tells whether flatpak is absent or its listing failed.
PermissionReport read() {
    const std::string paths[] = {
        platform::rooted("system", "/Library/Application Support/com.apple.TCC/TCC.db"),
        detail::join(platform::places::home_variable().value_or("/"), "Library/Application Support/com.apple.TCC/TCC.db")};
    PermissionReport report;
    std::vector<AccessRow> rows;
    for (const auto& path : paths) {
        auto read = read_access(path, false);
        // A failed read is tried once more as immutable; if that fails too, this database is
        // skipped and the other still counts.
        if (!read) read = read_access(path, true);
        if (!read) continue;
        report.readable = true;
        // The system's rows go in first, so they win over equal grants from the home folder.
        for (auto& r : *read) rows.push_back(std::move(r));
    }
    if (!report.readable) {
        // This computer keeps its apps' permissions in Flatpak's store, if anywhere.
        if (::access(platform::tool_path("flatpak").c_str(), X_OK) != 0) {
            report.note = std::string(NO_FLATPAK);
            return report;
        }
        platform::ToolLimits limits;
        // Bounds the call to 20 seconds and 8 MiB of output, so that a hung or runaway tool cannot
        // stall the report.
        limits.time_limit = std::chrono::seconds(20);
        limits.max_output = std::size_t{8} << 20;
        limits.env = {{"LC_ALL", "C"}};
        const std::vector<std::string> args{"permissions"};
        auto ran = platform::run_tool("flatpak", args, limits, platform::Output::capture, platform::Output::discard);
        if (!ran || ran->timed_out || ran->status != 0) {
            report.note = std::string(STORE_UNREADABLE);
            return report;
        }
        report.readable = true;
        rows = parse_flatpak_permissions(vusk_base::text::lossy_utf8(ran->out));
    }
    report.permissions = group(rows);
    return report;
}

}  // namespace vusk_core::security::privacy
