/*
 * Plans and runs a fixed set of upkeep tasks and remembers when each last succeeded.
 * of_this_computer gathers facts into Here, and plan_of turns an id and those facts into a Plan
 * that can run or says what is missing. list shows the plans beside the ledger's times. run
 * carries them out: tasks without root go one by one, while those for root share one script behind
 * a single prompt. That script reports in lines such as "dns=0", which judge_statuses reads back,
 * and run then updates the ledger.
 */
#include <vusk_core/maintenance.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <vusk_base/clock.hpp>
#include <vusk_base/fd.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/processes.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/sysdata.hpp>
#include <vusk_core/volume.hpp>

namespace vusk_core::maintenance {

namespace platform = vusk_core::platform;

namespace {

constexpr std::string_view LAUNCH_SERVICES_OPTIONS = " -kill -r -domain local -domain system -domain user >/dev/null 2>&1";

using vusk_base::text::trim;

std::string tool(std::string_view name) { return platform::tool_path(name); }
bool has_tool(std::string_view name) { return ::access(tool(name).c_str(), X_OK) == 0; }

bool is_dir(const std::string& path) { return platform::is_folder_following(path); }

bool runs_mail(const std::vector<std::string>& running) {
    return std::any_of(running.begin(), running.end(), [](const std::string& b) { return b.ends_with("/Mail.app"); });
}

// The original tool is found: the task runs as it was made to.
bool original_found(std::string_view id) {
    // The emptiness test matters: all_of is true for an empty list, so a task without an original
    // program, such as "mail", would otherwise count as found.
    const auto programs = programs_of(id);
    return !programs.empty() && std::all_of(programs.begin(), programs.end(), has_tool);
}

// The greater of two "V<digits>" names by number, so V10 outranks V9 and V2.
bool newer(std::string_view a, std::string_view b) {
    auto digits = [](std::string_view s) {
        s.remove_prefix(1);
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    // The numbers are compared as text without leading zeros, so no length can overflow: the
    // longer one is greater, and equal lengths compare digit by digit. "V10" against "V9" is two
    // digits against one. Both names need at least one character, as the first is cut off
    // unchecked.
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

// A plan that runs `text` as root within `limit`, through timeout(1) where it is here.
Plan as_root(std::string text, std::vector<std::string> args, std::chrono::seconds limit) {
    Plan plan;
    plan.needs_admin = true;
    // Each "{}" in the text stands for the next entry of `args`, and admin_script fills them in.
    // `steps` stays empty, as the root route reads only the command.
    plan.command = std::move(text);
    plan.args = std::move(args);
    plan.limit = limit;
    return plan;
}

Plan missing(std::string sentence) {
    Plan plan;
    plan.missing = std::move(sentence);
    return plan;
}

// The command of one program as root, stopped at the plan's limit.
std::string timed(std::string_view program, std::string_view rest, std::chrono::seconds limit) {
    // With timeout here the text becomes "timeout 60 nscd -i hosts", each program written as tool
    // gives it. Without timeout the program runs with no limit.
    std::string text;
    if (has_tool("timeout")) text = tool("timeout") + " " + std::to_string(limit.count()) + " ";
    return text + tool(program) + (rest.empty() ? "" : " ") + std::string(rest);
}

// The file-index tools, in the order they are tried, with the arguments that drop the index so it is rebuilt.
struct Indexer {
    std::string_view tool;
    std::vector<std::string> args;
};
const Indexer INDEXERS[] = {{"localsearch", {"reset", "--filesystem"}},
                            {"tracker3", {"reset", "--filesystem"}},
                            {"balooctl", {"purge"}}};

// Tried in this order below the home folder; the first root whose default profile has an index
// wins.
constexpr std::string_view TB_PROFILE_ROOTS[] = {".thunderbird", ".var/app/org.mozilla.Thunderbird/.thunderbird",
                                                 "snap/thunderbird/common/.thunderbird"};

// Path= of the profile profiles.ini names as default, resolved against `root`; none when it names none.
std::optional<std::string> default_profile(const std::string& root, std::string_view ini) {
    // The last two texts both come from a "Default" key: in a section whose name starts with
    // "Install" the value is a profile path, elsewhere it is a flag such as "1".
    struct Section {
        std::string name, path, is_default, install_default;
        bool relative = true;
    };
    std::vector<Section> sections;
    // Cuts one line per turn. Lines before the first section and lines without '=' are ignored,
    // and so are keys other than the three compared below.
    while (!ini.empty()) {
        const auto nl = ini.find('\n');
        const auto line = trim(ini.substr(0, nl));
        ini = nl == std::string_view::npos ? std::string_view{} : ini.substr(nl + 1);
        if (line.starts_with('[') && line.ends_with(']')) {
            sections.push_back({std::string(line.substr(1, line.size() - 2)), {}, {}, {}});
            continue;
        }
        const auto eq = line.find('=');
        if (sections.empty() || eq == std::string_view::npos) continue;
        const auto key = line.substr(0, eq), value = line.substr(eq + 1);
        auto& s = sections.back();
        if (key == "Path") s.path = value;
        else if (key == "IsRelative") s.relative = value != "0";
        else if (key == "Default") (s.name.starts_with("Install") ? s.install_default : s.is_default) = value;
    }
    const auto resolve = [&](const std::string& path, bool relative) {
        return relative && !path.starts_with('/') ? join(root, path) : path;
    };
    // An Install section wins over the flags of the profiles. "Default=abc.default" below the root
    // "/h/.thunderbird" becomes "/h/.thunderbird/abc.default".
    for (const auto& s : sections)
        if (s.name.starts_with("Install") && !s.install_default.empty()) return resolve(s.install_default, true);
    const Section* chosen = nullptr;
    for (const auto& s : sections) {
        if (!s.name.starts_with("Profile") || s.path.empty()) continue;
        // The first usable profile is the fallback, and the first one with Default=1 replaces it:
        // with Profile0 unmarked and Profile1 marked, Profile1 is chosen, and a marked Profile2
        // after it changes nothing.
        if (!chosen || (s.is_default == "1" && chosen->is_default != "1")) chosen = &s;
    }
    if (!chosen) return std::nullopt;
    return resolve(chosen->path, chosen->relative);
}

// Whether a process of this user runs Thunderbird, by the command names its builds use.
bool thunderbird_runs() {
    const std::string root = platform::processes::proc_root();
    for (const auto pid : platform::processes::list_pids(root)) {
        auto comm = platform::proc::read_small(platform::processes::folder_of(root, pid) + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // Linux cuts command names to 15 characters, and "thunderbird-bin" has exactly 15, so a
        // plain comparison works.
        if (comm == "thunderbird" || comm == "thunderbird-bin") return true;
    }
    return false;
}

// Removes what the thumbnail folder holds, by descriptors and never through a link; the folder itself stays. No
// folder is a cache with nothing in it (a cleanup may have just removed it), so the reset is done.
std::optional<std::string> clear_thumbnails(const std::string& cache) {
    const vusk_base::Fd base(::open(cache.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (base.get() < 0 && errno == ENOENT) return std::nullopt;
    if (base.get() < 0) return "The thumbnail folder could not be opened: " + std::string(std::strerror(errno));
    // A link in place of the folder makes this open fail, and the failure is reported; the link's
    // target is not emptied. The cache folder above may itself be a link.
    const vusk_base::Fd folder(::openat(base.get(), "thumbnails", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 && errno == ENOENT) return std::nullopt;
    if (folder.get() < 0) return "The thumbnail folder could not be opened: " + std::string(std::strerror(errno));
    const auto listed = platform::list_folder_at(folder.get());
    if (!listed) return "The thumbnail folder could not be read: " + std::string(std::strerror(listed.error().code));
    // One entry that cannot be removed does not stop the others; removal is tried for each, and
    // the first error is the one reported.
    std::optional<std::string> failure;
    for (const auto& entry : *listed)
        if (auto gone = platform::remove_tree_at(folder.get(), entry.name); !gone && !failure)
            failure = "Some thumbnails could not be removed: " + gone.error().message();
    return failure;
}

std::string seconds_text(std::chrono::seconds limit) {
    const auto n = limit.count();
    // Whole minutes are written as minutes: 120 gives "2 minutes", 60 gives "1 minute", and 90
    // stays "90 seconds".
    if (n % 60 == 0) return std::to_string(n / 60) + (n == 60 ? " minute" : " minutes");
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string stopped(std::chrono::seconds limit) {
    return "It did not finish within " + seconds_text(limit) + " and was stopped.";
}

// timeout(1)'s status when it stopped the command.
constexpr std::int32_t TIMED_OUT = 124;

}  // namespace

// The order here is the order of the list and of the results. The last field is the number of days
// after which a task is recommended again; without one it is never recommended. An id also enters
// shell text and the "id=" status lines, so it must stay a plain word. A new id needs its own
// branch in facility_of, where one without a branch ends up in the search-index code.
const std::vector<TaskSpec>& tasks() {
    static const std::vector<TaskSpec> table{
        {"dns", "Flush DNS cache", "Forgets saved website addresses. Fixes sites that will not load after they move servers.",
         true, 14},
        {"snapshots", "Thin local snapshots",
         "Asks snapper to release space held by old local snapshots of the system. Your backups are not touched.", true, 14},
        {"scripts", "Run maintenance scripts",
         "Runs the daily, weekly and monthly scripts that rotate system logs and tidy temporary files.", true, 30},
        {"launchServices", "Rebuild app and file type lists",
         "Fixes duplicate apps in Open With menus and files opening in the wrong app.", false, 60},
        {"quickLook", "Reset thumbnails", "Clears stale previews and thumbnails, so file managers show files as they are now.",
         false, 30},
        {"fonts", "Clear font caches", "Rebuilds your font caches. Fixes garbled text and fonts that will not appear in menus.",
         false, std::nullopt},
        {"mail", "Speed up Thunderbird",
         "Compacts Thunderbird's message index so searching and opening mailboxes is quicker. Needs Thunderbird to be "
         "closed.",
         false, 30},
        {"spotlight", "Reindex desktop search",
         "Rebuilds the desktop's file search index from scratch. Useful when search misses files; your computer is busier "
         "for a while after.",
         true, std::nullopt},
    };
    return table;
}

// Gives the shell text for the original tools, or an empty text for a task without one. Where
// commands are joined by a semicolon, the status is that of the last.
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

// Has to name each program that command_of uses for the same id. original_found checks just these,
// and a forgotten one would let a command be chosen that cannot run in full.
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

// Collects the folders and process facts that plans depend on, so that planning also works on a
// Here filled by hand. The presence of tools is not part of it; has_tool looks at the disk each
// time.
Here of_this_computer(const std::string& home, std::vector<std::string> running) {
    namespace places = platform::places;
    Here here;
    here.home = home;
    here.data = places::base_folder(places::Base::data, home);
    here.cache = places::base_folder(places::Base::cache, home);
    here.etc = platform::rooted("etc", "/etc");
    here.run = platform::rooted("run", "/run");
    if (const auto root = volume::for_path("/")) here.root_fs = root->fs_type;
    here.running = std::move(running);
    here.mail_client_runs = thunderbird_runs();
    return here;
}

namespace {

Plan facility_of(std::string_view id, const Here& here);

}  // namespace

Plan plan_of(std::string_view id, const Here& here) {
    Plan plan = facility_of(id, here);
    // A missing facility is reported before a missing pkexec, since approval would not help a task
    // that cannot run. The new plan drops the command, so callers must look at `missing` before
    // they use the rest.
    if (plan.needs_admin && !plan.missing && !has_tool("pkexec"))
        return missing("pkexec (polkit) is not on this computer, so no administrator can approve this task.");
    return plan;
}

namespace {

Plan facility_of(std::string_view id, const Here& here) {
    const auto order = maintenance_order(id);
    if (order == SIZE_MAX) return missing("This task is not known.");
    if (original_found(id)) {
        // The original tool, run as it was made to, with its own rights.
        Plan plan;
        plan.needs_admin = tasks()[order].needs_admin;
        plan.command = command_of(id);
        // The same text is stored twice for the two routes: admin_script takes `command`, while
        // run passes the text of a first step named "sh" to shell.
        plan.steps.push_back({"sh", {"-c", command_of(id)}});
        return plan;
    }
    using std::chrono::seconds;
    if (id == "dns") {
        // The folder test asks for more than an installed tool: systemd-resolved creates this
        // folder when it starts, so a computer that never started it goes on to nscd.
        if (has_tool("resolvectl") && is_dir(join(here.run, "systemd/resolve")))
            return as_root(timed("resolvectl", "flush-caches", seconds(60)), {}, seconds(60));
        if (has_tool("nscd")) return as_root(timed("nscd", "-i hosts", seconds(60)), {}, seconds(60));
        return missing("No DNS cache runs on this computer: neither systemd-resolved nor nscd is running.");
    }
    if (id == "snapshots") {
        const auto config = sysdata::snapper_config({"/", here.etc, here.root_fs});
        if (!config) return missing(config.error());
        // The configuration name travels as an argument. With the name "root", admin_script writes
        // "${1}" after -c and puts "root" in first position, so the shell does not read the name
        // as part of its text.
        return as_root(timed("snapper", "-c {} cleanup number", seconds(600)), {*config}, seconds(600));
    }
    if (id == "scripts") {
        if (!has_tool("run-parts")) return missing("run-parts is not on this computer, so the maintenance scripts cannot run.");
        std::vector<std::string> folders;
        for (const auto* period : {"cron.daily", "cron.weekly", "cron.monthly"})
            if (is_dir(join(here.etc, period))) folders.push_back(join(here.etc, period));
        if (folders.empty()) return missing("This computer has no daily, weekly or monthly maintenance scripts.");
        // Each folder runs even when an earlier one failed; the first failure's status is the task's.
        std::string text = "rc=0";
        // The status is saved in `s` at once, because the test that follows overwrites $?. If
        // daily fails with 1, weekly succeeds and monthly fails with 2, rc becomes 1, stays 1 and
        // is the exit status. A timeout's 124 gets through in the same way. The limit counts per
        // folder, so three folders can take three times 1200 seconds.
        for (std::size_t i = 0; i < folders.size(); ++i)
            text += "; " + timed("run-parts", "{}", seconds(1200)) + " || { s=$?; [ $rc -ne 0 ] || rc=$s; }";
        // This exit ends only the subshell that admin_script puts around each command, not the
        // tasks after it.
        return as_root(text + "; exit $rc", std::move(folders), seconds(1200));
    }
    if (id == "launchServices") {
        Plan plan;
        // One of the two rebuilds is enough for a plan; a step is left out when its folder or its
        // tool is absent. The limit applies to each step on its own.
        plan.limit = seconds(120);
        if (const auto apps = join(here.data, "applications"); is_dir(apps) && has_tool("update-desktop-database"))
            plan.steps.push_back({"update-desktop-database", {apps}});
        if (const auto mime = join(here.data, "mime"); is_dir(join(mime, "packages")) && has_tool("update-mime-database"))
            plan.steps.push_back({"update-mime-database", {mime}});
        if (plan.steps.empty()) {
            if (!has_tool("update-desktop-database") && !has_tool("update-mime-database"))
                return missing("Neither update-desktop-database nor update-mime-database is on this computer.");
            return missing("This home folder has no applications or file types of its own to rebuild.");
        }
        return plan;
    }
    // The user's thumbnail cache; an empty or absent one is reset already, never a task that cannot run.
    if (id == "quickLook") return {};
    if (id == "fonts") {
        if (!has_tool("fc-cache")) return missing("fc-cache (fontconfig) is not on this computer.");
        Plan plan;
        plan.steps.push_back({"fc-cache", {"-r"}});
        return plan;
    }
    if (id == "mail") {
        // An empty plan means that the task can run: run sends "mail" to compact_mail by its id
        // and does not look at steps. Mail's own index, when present, goes before Thunderbird's.
        if (mail_index(here.home)) return {};
        if (!thunderbird_index(here.home))
            return missing("Thunderbird has no message index in this home folder.");
        return {};
    }
    // "spotlight": the user's own index, so no administrator is asked.
    for (const auto& indexer : INDEXERS) {
        if (!has_tool(indexer.tool)) continue;
        Plan plan;
        plan.limit = seconds(120);
        plan.steps.push_back({std::string(indexer.tool), indexer.args});
        return plan;
    }
    return missing("No desktop file indexer is installed (localsearch, tracker3 or baloo).");
}

}  // namespace

// SIZE_MAX marks an unknown id. facility_of refuses it, and in a sort it comes after the known
// tasks.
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
    if (id == "launchServices") return "App and file type lists rebuilt.";
    if (id == "quickLook") return "Thumbnails reset.";
    if (id == "fonts") return "Font caches cleared.";
    if (id == "mail") return "The mail index was compacted.";
    if (id == "spotlight") return "The search index is rebuilding in the background.";
    return "Done.";
}

// 1 << 20 is 1048576 bytes, or 1 MiB. It also bounds the reading of profiles.ini.
constexpr std::size_t LEDGER_LIMIT = 1 << 20;

// Returns an empty ledger when the file is absent, too large or not the expected JSON, so that
// each task then looks as if it had never run.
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
        // One value that is not an unsigned number also discards the entries read so far; a
        // half-read ledger is never returned.
        if (!m.value.IsUint64()) return {};
        ledger.last[std::string(vusk_base::json::text_of(m.name))] = m.value.GetUint64();
    }
    return ledger;
}

std::string ledger_text(const Ledger& ledger) { return vusk_base::json::encode(ledger, vusk_base::json::Style::pretty); }

// No error is reported: a failed write costs the recorded times, not the results of the tasks. The
// temporary name sits beside the ledger, in the same folder.
void write_ledger(const std::string& path, const Ledger& ledger) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    (void)vusk_base::fs::write_atomic(path, path + ".tmp", ledger_text(ledger));
}

std::optional<std::string> mail_index(const std::string& home) {
    const std::string mail = join(home, "Library/Mail");
    const auto listed = platform::list_folder(mail);
    if (!listed) return std::nullopt;
    // Holds the name with the highest number so far; of "V2", "V9" and "V10" it ends as "V10". If
    // that folder holds no index the answer is none, and lower numbers are not tried.
    std::optional<std::string> best;
    for (const auto& e : listed->entries) {
        const std::string_view name = e.name;
        if (!name.starts_with('V') ||
            !std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!best || newer(name, *best)) best = std::string(name);
    }
    if (!best) return std::nullopt;
    const std::string index = join(join(mail, *best), "MailData/Envelope Index");
    if (!platform::is_file_following(index)) return std::nullopt;
    return index;
}

std::optional<std::string> thunderbird_index(const std::string& home) {
    for (const auto rel : TB_PROFILE_ROOTS) {
        const std::string root = join(home, rel);
        const auto ini = vusk_base::fs::read_regular_file(join(root, "profiles.ini"), LEDGER_LIMIT);
        // A root without a readable profiles.ini, a usable profile or an index is passed over, so
        // an installation left behind in one place does not hide the one in another.
        if (!ini) continue;
        const auto profile = default_profile(root, *ini);
        if (!profile) continue;
        const std::string index = join(*profile, "global-messages-db.sqlite");
        if (platform::is_file_following(index)) return index;
    }
    return std::nullopt;
}

// Builds the rows without running a task. `now` may be absent: then only tasks that never ran are
// recommended, since no age can be worked out.
std::vector<MaintenanceTask> list(const Here& here, const std::string& ledger_path, std::optional<std::uint64_t> now) {
    const Ledger ledger = read_ledger(ledger_path);
    std::vector<MaintenanceTask> rows;
    for (const auto& spec : tasks()) {
        const Plan plan = plan_of(spec.id, here);
        // Whether it prompts: as it runs here, or for a task that cannot run, as its Linux facility would.
        const bool as_root_here = spec.id == "dns" || spec.id == "snapshots" || spec.id == "scripts";
        MaintenanceTask row{std::string(spec.id), std::string(spec.title), std::string(spec.summary),
                            plan.missing ? as_root_here : plan.needs_admin, false, std::nullopt, plan.missing};
        if (const auto it = ledger.last.find(row.id); it != ledger.last.end()) row.last_run = it->second;
        if (spec.id == "mail" && !row.unavailable) {
            // The index that exists decides which program has to be closed: with Mail's index
            // present, a running Thunderbird does not matter.
            if (mail_index(here.home)) {
                if (runs_mail(here.running)) row.unavailable = "Quit Mail first.";
            } else if (here.mail_client_runs) {
                row.unavailable = "Quit Thunderbird first.";
            }
        }
        if (spec.recommend_after_days && !row.unavailable) {
            if (!row.last_run) {
                row.recommended = true;
            } else if (now) {
                // A last run in the future, as after the clock was set back, gives 0; plain
                // subtraction of unsigned values would wrap to a huge age.
                const std::uint64_t elapsed = *now > *row.last_run ? *now - *row.last_run : 0;
                // For 14 days the bound is 14 * 86400 = 1209600 seconds, and the age must exceed
                // it. The days are widened first so that the product is worked out in 64 bits.
                row.recommended = elapsed > std::uint64_t{*spec.recommend_after_days} * 86400u;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// One program without a shell, stopped at `limit`: none on success, else the sentence.
std::optional<std::string> run_step(const Step& step, std::chrono::seconds limit) {
    platform::ToolLimits limits;
    limits.time_limit = limit;
    auto ran = platform::run_tool(step.tool, step.args, limits, platform::Output::discard, platform::Output::discard);
    if (!ran) return "It could not start. " + std::string(std::strerror(ran.error().code));
    // Tested before the status so that a stopped tool gets the sentence about time and not the
    // general one.
    if (ran->timed_out) return stopped(limit);
    if (ran->status != 0) return step.tool + " reported a problem running this.";
    return std::nullopt;
}

}  // namespace

// Runs the text through sh, for commands that need redirection or several programs. Only the
// status of the whole text is seen, and no time limit is passed.
std::optional<std::string> shell(const std::string& command) {
    const std::vector<std::string> args{"-c", command};
    auto ran = platform::run_tool("sh", args, platform::Output::discard, platform::Output::discard);
    if (!ran) return "It could not start. " + std::string(std::strerror(ran.error().code));
    if (ran->status != 0) return "The system reported a problem running this.";
    return std::nullopt;
}

namespace {

// VACUUM of one SQLite index; none on success, else which of the two failures it was.
enum class Vacuum { done, not_opened, busy };
Vacuum vacuum(const std::string& index) {
    // Opened without create: an index that vanished since it was found is an open failure, never a new empty file.
    sqlite3* db = nullptr;
    const int rc = ::sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                     nullptr);
    if (rc != SQLITE_OK) {
        ::sqlite3_close(db);
        return Vacuum::not_opened;
    }
    // Each error of the statement is reported as busy, not only a lock held by another program.
    const bool vacuumed = ::sqlite3_exec(db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
    ::sqlite3_close(db);
    return vacuumed ? Vacuum::done : Vacuum::busy;
}

}  // namespace

std::optional<std::string> compact_mail(const Here& here) {
    // run calls this without looking at the plan's missing sentence, so the conditions are checked
    // here again and have their own sentences. With Mail closed and its index present, each
    // outcome below returns, and Thunderbird is not considered.
    if (runs_mail(here.running)) return "Quit Mail first, then run this again.";
    if (const auto index = mail_index(here.home)) {
        switch (vacuum(*index)) {
        case Vacuum::done: return std::nullopt;
        case Vacuum::not_opened: return "Quindle could not open Mail's index. Grant Full Disk Access and try again.";
        case Vacuum::busy: return "Mail's index is in use. Quit Mail and try again.";
        }
    }
    // Thunderbird writes its index while it runs: it is never touched then.
    if (here.mail_client_runs) return "Quit Thunderbird first, then run this again.";
    const auto index = thunderbird_index(here.home);
    if (!index) return "Thunderbird has no message index in this home folder.";
    switch (vacuum(*index)) {
    case Vacuum::done: return std::nullopt;
    case Vacuum::not_opened: return "Quindle could not open Thunderbird's index.";
    case Vacuum::busy: return "Thunderbird's index is in use. Quit Thunderbird and try again.";
    }
    return std::nullopt;
}

// Joins the commands of the tasks into one script and moves their variable parts into `args`. The
// numbers follow the size of `args`, so the same list has to be passed along with the script. The
// ids must be able to run: a plan with something missing has no command, and empty parentheses are
// a syntax error that would stop the whole script.
std::string admin_script(const std::vector<std::string_view>& ids, const Here& here, std::vector<std::string>& args) {
    std::string script;
    for (const auto id : ids) {
        const Plan plan = plan_of(id, here);
        std::string command;
        std::size_t next = 0;
        for (std::size_t at = 0; at < plan.command.size(); ++at) {
            // For two tasks with one and two arguments the placeholders become "${1}", "${2}" and
            // "${3}". The braces keep position 10 from being read as position 1 followed by a
            // zero, and the quotes keep a path with spaces in one piece. A "{}" beyond the last
            // argument stays as it is.
            if (plan.command.compare(at, 2, "{}") == 0 && next < plan.args.size()) {
                args.push_back(plan.args[next++]);
                command += "\"${" + std::to_string(args.size()) + "}\"";
                ++at;
            } else {
                command += plan.command[at];
            }
        }
        // A semicolon, not "&&", so that a failed task does not keep the next from running.
        if (!script.empty()) script += "; ";
        // Only table ids and fixed commands enter the text; paths are positional parameters. A command's own output
        // goes nowhere, so the script's standard output holds nothing but the status lines.
        script += "( " + command + " ) >/dev/null 2>&1; echo \"" + std::string(id) + "=$?\"";
    }
    return script;
}

std::vector<TaskResult> judge_statuses(const std::vector<std::string_view>& ids, std::string_view text) {
    // Each piece is one line of output: from "dns=0" and "scripts=124" the first task is done and
    // the second timed out. A task without a line keeps the failure set in advance, as happens
    // when the script ended early. The first line for an id decides.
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
        TaskResult r{std::string(id), false, "The system reported a problem running this. Try again later."};
        const std::string key = std::string(id) + "=";
        for (const auto piece : pieces) {
            if (!piece.starts_with(key)) continue;
            auto value = trim(piece.substr(key.size()));
            if (value.starts_with('+')) value.remove_prefix(1);
            std::int32_t status = 1;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), status);
            const bool number = !value.empty() && parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size();
            if (number && status == 0) {
                r.ok = true;
                r.message = std::string(done_message(id));
            } else if (number && status == TIMED_OUT) {
                r.message = "It did not finish in time and was stopped.";
            }
            break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TaskResult> run(const std::vector<std::string>& ids, const std::function<void(std::string_view)>& progress,
                            const std::string& ledger_path, const Here& here) {
    std::vector<std::pair<const TaskSpec*, Plan>> plain, admin;
    // Goes through the table, not through `ids`, so unknown ids are ignored and an id given twice
    // runs once.
    for (const auto& spec : tasks()) {
        if (std::find(ids.begin(), ids.end(), spec.id) == ids.end()) continue;
        Plan plan = plan_of(spec.id, here);
        (plan.needs_admin ? admin : plain).emplace_back(&spec, std::move(plan));
    }
    std::vector<TaskResult> results;
    for (const auto& [spec, plan] : plain) {
        if (progress) progress(spec->id);
        std::optional<std::string> failure;
        // Comes before the test for something missing, since compact_mail does its own checks.
        if (spec->id == "mail") {
            failure = compact_mail(here);
        } else if (plan.missing) {
            failure = plan.missing;
        } else if (spec->id == "quickLook" && !original_found(spec->id)) {
            failure = clear_thumbnails(here.cache);
        } else if (!plan.steps.empty() && plan.steps.front().tool == "sh") {
            failure = shell(plan.steps.front().args.back());
        } else {
            for (const auto& step : plan.steps)
                if (!failure) failure = run_step(step, plan.limit);
        }
        results.push_back({std::string(spec->id), !failure, failure ? *failure : std::string(done_message(spec->id))});
    }
    // A task whose facility is missing is never sent, so the prompt is shown only for tasks that can run.
    std::vector<std::string_view> sendable;
    for (const auto& [spec, plan] : admin) {
        // Progress is told for all of these before the prompt, as the script runs them in one go
        // without reporting in between.
        if (progress) progress(spec->id);
        if (!plan.missing) sendable.push_back(spec->id);
        else results.push_back({std::string(spec->id), false, *plan.missing});
    }
    if (!sendable.empty()) {
        std::vector<TaskResult> outcome;
        std::vector<std::string> args;
        const std::string script = admin_script(sendable, here, args);
        const auto printed = platform::as_administrator_output(script, args, ADMIN_PROMPT);
        if (printed) {
            outcome = judge_statuses(sendable, vusk_base::text::lossy_utf8(*printed));
        } else {
            std::string message;
            if (printed.error().code == platform::ADMIN_NOT_STARTED)
                message = "Quindle could not ask for an administrator's approval. " + printed.error().message;
            else if (printed.error().code == platform::ADMIN_CANCELLED)
                message = "Cancelled. It needs an administrator's approval to run.";
            else
                message = "The system did not allow this to run.";
            for (const auto id : sendable) outcome.push_back({std::string(id), false, message});
        }
        for (auto& r : outcome) results.push_back(std::move(r));
    }

    // The ledger is read after the tasks, and only the entries of successful ones are changed, so
    // a failed task keeps the time of its last success.
    Ledger ledger = read_ledger(ledger_path);
    const std::uint64_t seconds = vusk_base::clock::unix_seconds();
    for (const auto& r : results)
        if (r.ok) ledger.last[r.id] = seconds;
    write_ledger(ledger_path, ledger);

    // Results came in by route, with those from the shared script last; this brings back the order
    // of the table.
    std::stable_sort(results.begin(), results.end(), [](const TaskResult& a, const TaskResult& b) {
        return maintenance_order(a.id) < maintenance_order(b.id);
    });
    return results;
}

}  // namespace vusk_core::maintenance
