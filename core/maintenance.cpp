#include <vusk_core/maintenance.hpp>

#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <vusk_base/clock.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::maintenance {

namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view LAUNCH_SERVICES_OPTIONS = " -kill -r -domain local -domain system -domain user >/dev/null 2>&1";

using vusk_base::text::trim;

std::string tool(std::string_view name) { return platform::tool_path(name); }

bool runs_mail(const std::vector<std::string>& running) {
    return std::any_of(running.begin(), running.end(), [](const std::string& b) { return b.ends_with("/Mail.app"); });
}

bool available(std::string_view id) {
    for (const auto program : programs_of(id))
        if (::access(tool(program).c_str(), X_OK) != 0) return false;
    return true;
}

// The greater of two "V<digits>" names by number, so V10 outranks V9 and V2.
bool newer(std::string_view a, std::string_view b) {
    auto digits = [](std::string_view s) {
        s.remove_prefix(1);
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    const auto da = digits(a), db = digits(b);
    if (da.size() != db.size()) return da.size() > db.size();
    return da > db;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += name;
    return out;
}

}  // namespace

const std::vector<TaskSpec>& tasks() {
    static const std::vector<TaskSpec> table{
        {"dns", "Flush DNS cache", "Forgets saved website addresses. Fixes sites that will not load after they move servers.",
         true, 14},
        {"snapshots", "Thin Time Machine snapshots",
         "Asks macOS to release space held by local Time Machine snapshots. Your backups are not touched.", true, 14},
        {"scripts", "Run maintenance scripts",
         "Runs the daily, weekly and monthly scripts that rotate system logs and tidy temporary files.", true, 30},
        {"launchServices", "Rebuild Launch Services",
         "Fixes duplicate apps in Open With menus and files opening in the wrong app.", false, 60},
        {"quickLook", "Reset Quick Look", "Clears stale previews and thumbnails, so Quick Look shows files as they are now.",
         false, 30},
        {"fonts", "Clear font caches", "Rebuilds your font caches. Fixes garbled text and fonts that will not appear in menus.",
         false, std::nullopt},
        {"mail", "Speed up Mail",
         "Compacts Mail's message index so searching and opening mailboxes is quicker. Needs Mail to be closed.", false, 30},
        {"spotlight", "Reindex Spotlight",
         "Rebuilds the search index from scratch. Useful when Spotlight misses files; your Mac is busier for a while after.",
         true, std::nullopt},
    };
    return table;
}

std::string command_of(std::string_view id) {
    if (id == "dns") return tool("dscacheutil") + " -flushcache; " + tool("killall") + " -HUP mDNSResponder";
    if (id == "snapshots") return tool("tmutil") + " thinlocalsnapshots / 999999999999 4";
    if (id == "scripts") return tool("periodic") + " daily weekly monthly";
    if (id == "launchServices") return tool("lsregister") + std::string(LAUNCH_SERVICES_OPTIONS);
    if (id == "quickLook") return tool("qlmanage") + " -r >/dev/null 2>&1; " + tool("qlmanage") + " -r cache >/dev/null 2>&1";
    if (id == "fonts") return tool("atsutil") + " databases -removeUser >/dev/null 2>&1";
    if (id == "spotlight") return tool("mdutil") + " -E / >/dev/null";
    return {};
}

std::vector<std::string_view> programs_of(std::string_view id) {
    if (id == "dns") return {"dscacheutil", "killall"};
    if (id == "snapshots") return {"tmutil"};
    if (id == "scripts") return {"periodic"};
    if (id == "launchServices") return {"lsregister"};
    if (id == "quickLook") return {"qlmanage"};
    if (id == "fonts") return {"atsutil"};
    if (id == "spotlight") return {"mdutil"};
    return {};
}

std::size_t maintenance_order(std::string_view id) {
    const auto& t = tasks();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i].id == id) return i;
    return SIZE_MAX;
}

std::string_view done_message(std::string_view id) {
    if (id == "dns") return "DNS cache flushed.";
    if (id == "snapshots") return "Local snapshots thinned.";
    if (id == "scripts") return "Maintenance scripts ran.";
    if (id == "launchServices") return "Launch Services rebuilt.";
    if (id == "quickLook") return "Quick Look reset.";
    if (id == "fonts") return "Font caches cleared.";
    if (id == "mail") return "Mail's index compacted.";
    if (id == "spotlight") return "Spotlight is reindexing in the background.";
    return "Done.";
}

constexpr std::size_t LEDGER_LIMIT = 1 << 20;

Ledger read_ledger(const std::string& path) {
    Ledger ledger;
    // A regular file only, of a size a ledger has: a FIFO or a device in its place must not hang the read.
    auto text = vusk_base::fs::read_regular_file(path, LEDGER_LIMIT);
    if (!text) return ledger;
    auto doc = vusk_base::json::parse(*text);
    if (!doc || !doc->root().IsObject()) return ledger;
    const vusk_base::json::Value* last = nullptr;
    for (const auto& m : doc->root().GetObject())
        if (vusk_base::json::text_of(m.name) == "last") last = &m.value;
    if (!last || !last->IsObject()) return ledger;
    for (const auto& m : last->GetObject()) {
        if (!m.value.IsUint64()) return {};
        ledger.last[std::string(vusk_base::json::text_of(m.name))] = m.value.GetUint64();
    }
    return ledger;
}

std::string ledger_text(const Ledger& ledger) { return vusk_base::json::encode(ledger, vusk_base::json::Style::pretty); }

void write_ledger(const std::string& path, const Ledger& ledger) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    (void)vusk_base::fs::write_atomic(path, path + ".tmp", ledger_text(ledger));
}

std::optional<std::string> mail_index(const std::string& home) {
    const std::string mail = join(home, "Library/Mail");
    DIR* dir = ::opendir(mail.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with('V') ||
            !std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!best || newer(name, *best)) best = std::string(name);
    }
    ::closedir(dir);
    if (!best) return std::nullopt;
    const std::string index = join(join(mail, *best), "MailData/Envelope Index");
    struct stat st{};
    if (::stat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return index;
}

std::vector<MaintenanceTask> list(const std::string& home, const std::string& ledger_path,
                                  const std::vector<std::string>& running, std::optional<std::uint64_t> now) {
    const Ledger ledger = read_ledger(ledger_path);
    std::vector<MaintenanceTask> rows;
    for (const auto& spec : tasks()) {
        MaintenanceTask row{std::string(spec.id), std::string(spec.title), std::string(spec.summary), spec.needs_admin,
                            false, std::nullopt, std::nullopt};
        if (const auto it = ledger.last.find(row.id); it != ledger.last.end()) row.last_run = it->second;
        if (spec.id == "mail") {
            if (!mail_index(home)) row.unavailable = "Mail has no mailboxes on this Mac.";
            else if (runs_mail(running)) row.unavailable = "Quit Mail first.";
        } else if (!available(spec.id)) {
            row.unavailable = std::string(NO_TOOL);
        }
        if (spec.recommend_after_days && !row.unavailable) {
            if (!row.last_run) {
                row.recommended = true;
            } else if (now) {
                const std::uint64_t elapsed = *now > *row.last_run ? *now - *row.last_run : 0;
                row.recommended = elapsed > std::uint64_t{*spec.recommend_after_days} * 86400u;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> shell(const std::string& command) {
    const std::vector<std::string> args{"-c", command};
    auto ran = platform::run_tool("sh", args, platform::Output::discard, platform::Output::discard);
    if (!ran) return "It could not start. " + std::string(std::strerror(ran.error().code));
    if (ran->status != 0) return "macOS reported a problem running this.";
    return std::nullopt;
}

std::optional<std::string> compact_mail(const std::string& home, const std::vector<std::string>& running) {
    if (runs_mail(running)) return "Quit Mail first, then run this again.";
    const auto index = mail_index(home);
    if (!index) return "Mail has no mailboxes on this Mac.";
    // Opened without create: an index that vanished since it was found is an open failure, never a new empty file.
    sqlite3* db = nullptr;
    const int rc = ::sqlite3_open_v2(index->c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                     nullptr);
    if (rc != SQLITE_OK) {
        ::sqlite3_close(db);
        return "Quindle could not open Mail's index. Grant Full Disk Access and try again.";
    }
    const bool vacuumed = ::sqlite3_exec(db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
    ::sqlite3_close(db);
    if (!vacuumed) return "Mail's index is in use. Quit Mail and try again.";
    return std::nullopt;
}

std::string admin_script(const std::vector<std::string_view>& ids) {
    std::string script;
    for (const auto id : ids) {
        if (!script.empty()) script += "; ";
        // Only table ids and table commands enter the text. A command's own output goes nowhere, so the script's
        // standard output holds nothing but the status lines.
        script += "( " + command_of(id) + " ) >/dev/null 2>&1; echo \"" + std::string(id) + "=$?\"";
    }
    return script;
}

std::vector<TaskResult> judge_statuses(const std::vector<std::string_view>& ids, std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = text.find_first_of("\r\n", at);
        pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    std::vector<TaskResult> out;
    for (const auto id : ids) {
        TaskResult r{std::string(id), false, "macOS reported a problem running this. Try again later."};
        const std::string key = std::string(id) + "=";
        for (const auto piece : pieces) {
            if (!piece.starts_with(key)) continue;
            auto value = trim(piece.substr(key.size()));
            if (value.starts_with('+')) value.remove_prefix(1);
            std::int32_t status = 1;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), status);
            if (!value.empty() && parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size() && status == 0) {
                r.ok = true;
                r.message = std::string(done_message(id));
            }
            break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TaskResult> run(const std::vector<std::string>& ids, const std::function<void(std::string_view)>& progress,
                            const std::string& ledger_path, const std::string& home,
                            const std::vector<std::string>& running) {
    std::vector<const TaskSpec*> plain, admin;
    for (const auto& spec : tasks()) {
        if (std::find(ids.begin(), ids.end(), spec.id) == ids.end()) continue;
        (spec.needs_admin ? admin : plain).push_back(&spec);
    }
    std::vector<TaskResult> results;
    for (const auto* spec : plain) {
        if (progress) progress(spec->id);
        std::optional<std::string> failure;
        if (spec->id == "mail") failure = compact_mail(home, running);
        else if (!available(spec->id)) failure = std::string(NO_TOOL);
        else failure = shell(command_of(spec->id));
        results.push_back({std::string(spec->id), !failure, failure ? *failure : std::string(done_message(spec->id))});
    }
    // A task whose tool is missing is never sent, so the prompt is shown only for tasks that can run.
    std::vector<std::string_view> sendable;
    for (const auto* spec : admin) {
        if (progress) progress(spec->id);
        if (available(spec->id)) sendable.push_back(spec->id);
        else results.push_back({std::string(spec->id), false, std::string(NO_TOOL)});
    }
    if (!sendable.empty()) {
        std::vector<TaskResult> outcome;
        const auto printed = platform::as_administrator_output(admin_script(sendable), {}, ADMIN_PROMPT);
        if (printed) {
            outcome = judge_statuses(sendable, vusk_base::text::lossy_utf8(*printed));
        } else {
            std::string message;
            if (printed.error().code == platform::ADMIN_NOT_STARTED)
                message = "Quindle could not ask macOS to run this. " + printed.error().message;
            else if (printed.error().code == platform::ADMIN_CANCELLED)
                message = "Cancelled. It needs an administrator's approval to run.";
            else
                message = "macOS did not allow this to run.";
            for (const auto id : sendable) outcome.push_back({std::string(id), false, message});
        }
        for (auto& r : outcome) results.push_back(std::move(r));
    }

    Ledger ledger = read_ledger(ledger_path);
    const std::uint64_t seconds = vusk_base::clock::unix_seconds();
    for (const auto& r : results)
        if (r.ok) ledger.last[r.id] = seconds;
    write_ledger(ledger_path, ledger);

    std::stable_sort(results.begin(), results.end(), [](const TaskResult& a, const TaskResult& b) {
        return maintenance_order(a.id) < maintenance_order(b.id);
    });
    return results;
}

}  // namespace vusk_core::maintenance
