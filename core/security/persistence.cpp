// Startup items: the register's records, the folders' property lists, desktop entries and units, merged.
#include <vusk_core/security/persistence.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/systemd_units.hpp>
#include <vusk_core/plist.hpp>
#include <vusk_core/security/tool.hpp>

#include "common.hpp"
#include "persistence_linux.hpp"

namespace vusk_core::security::persistence {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Rows pair a folder with what its files mean: who starts them, for whom, and which format to
// parse. System paths go through platform::rooted under the "system" key, while user paths hang
// from `home` or the configuration folder. items() scans just the plist rows itself, in this
// order.
std::vector<Folder> startup_folders(const std::string& home) {
    const std::string config = platform::places::base_folder(platform::places::Base::config, home);
    const auto sys = [](std::string_view p) { return platform::rooted("system", p); };
    return {{detail::join(home, "Library/LaunchAgents"), Kind::agent, Scope::user, Format::plist},
            {sys("/Library/LaunchAgents"), Kind::agent, Scope::system, Format::plist},
            {sys("/Library/LaunchDaemons"), Kind::daemon, Scope::system, Format::plist},
            {detail::join(config, "autostart"), Kind::agent, Scope::user, Format::desktop},
            {detail::join(config, "systemd/user"), Kind::agent, Scope::user, Format::service},
            {sys("/etc/xdg/autostart"), Kind::agent, Scope::system, Format::desktop},
            {sys("/etc/systemd/user"), Kind::agent, Scope::system, Format::service},
            {sys("/etc/systemd/system"), Kind::daemon, Scope::system, Format::service}};
}

namespace {

// Compared whole and case-sensitively with the file name of the first argument, so
// "/usr/bin/python3" matches as "python3" but "python3.11" does not.
constexpr std::string_view INTERPRETERS[] = {"sh",   "zsh",  "bash",   "dash",    "perl",
                                             "ruby", "node", "python", "python3", "osascript"};

// An empty value and the literal "(null)" both become nullopt, so later tests such as `if (r.url)`
// mean that a real value was given.
std::optional<std::string> text_field(const std::string& value) {
    if (value.empty() || value == "(null)") return std::nullopt;
    return value;
}


// Compares whole path components: "/tmp/x" begins with "/tmp", but "/tmpfiles/x" does not, because
// the character after the prefix must be a slash. A prefix that already ends in a slash needs no
// such check. Both sides go through component_key first, so they are compared in the same form.
bool begins_with_components(std::string_view path, std::string_view prefix) {
    const std::string p = detail::component_key(path);
    const std::string q = detail::component_key(prefix);
    if (p == q) return true;
    return p.size() > q.size() && p.starts_with(q) && (q.ends_with('/') || p[q.size()] == '/');
}

// The common shape that items() gives to found files and register records before signatures are
// read and levels judged. Paths stay as they were read, because stat and the signature check need
// the exact bytes; the lossy UTF-8 conversion for display happens when the StartupItem is built.
struct Draft {
    std::string id;
    std::string name;
    std::optional<std::string> developer;
    std::optional<std::string> program;
    std::optional<std::string> script;
    // Set together with `script` by set_script, so code that has found a script may dereference
    // this without a test.
    std::optional<std::string> interpreter;
    std::optional<std::string> plist;
    Kind kind{};
    Scope scope{};
    bool enabled = false;
    bool unfound = false;  // a bare program name its launcher finds nowhere
};

// Leaves the draft untouched when the arguments name no script. Once a script is set, it replaces
// the program as the thing judged and shown, and signatures() skips the draft.
void set_script(Draft& d, std::span<const std::string> arguments) {
    if (auto s = interpreter_script(arguments)) {
        d.interpreter = std::move(s->first);
        d.script = std::move(s->second);
    }
}

// Row 3 applies to what is not there; any other failure to read its status leaves the signature unread.
enum class Presence { present, missing, unreadable };
// stat follows links, so a link whose target has gone counts as missing. ENOTDIR counts too, since
// a parent in the path is no longer a folder; a refusal such as EACCES is unreadable, because the
// file may well exist.
Presence presence_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return Presence::present;
    return errno == ENOENT || errno == ENOTDIR ? Presence::missing : Presence::unreadable;
}

// Sets the summary and level from the first rule that applies, so the order is the policy: nothing
// to run, gone, not an absolute path, unreadable, odd place, script, then signature.
// item.signature must be filled in before the call.
void judge(StartupItem& item, const Draft& d, const std::string& home) {
    const std::optional<std::string>& target = d.script ? d.script : d.program;
    const auto set = [&](std::string summary, Level level) {
        item.summary = std::move(summary);
        item.level = level;
    };
    if (!target) return set("Its settings do not say what it runs.", Level::unknown);
    const std::string shown = vusk_base::text::lossy_utf8(*target);
    const auto gone = [&] {
        // A target such as "/" may have no file name, in which case the whole target is shown
        // instead of an empty word.
        const auto name = detail::file_name(*target);
        return set("Runs " + vusk_base::text::lossy_utf8(name.empty() ? std::string_view(*target) : name) +
                       ", which is no longer on this computer. A leftover from something removed, and safe to remove.",
                   Level::review);
    };
    // A name the launcher looks for on its search path and does not find is as gone as a missing path.
    if (d.unfound && !d.script) return gone();
    // Without an absolute path there is nothing definite to stat, and a relative name would be
    // looked up from this process's own working folder, so the item is just described.
    if (target->empty() || !target->starts_with('/')) return set("Runs " + shown + ".", Level::info);
    switch (presence_of(*target)) {
        case Presence::missing: return gone();
        case Presence::unreadable: return set(std::string(signature::UNREADABLE), Level::unknown);
        case Presence::present: break;
    }
    // Comes before the script and signature rules, so a validly signed program in "/tmp" is still
    // reported as a risk.
    if (auto place = odd_place(*target, home))
        return set("Runs a program from " + *place + ", where apps do not normally live.", Level::risk);
    // Must come before the missing-signature test: signatures() never asks about scripts, so each
    // of them would otherwise be reported as unreadable.
    if (d.script)
        return set("Runs a script with " + *d.interpreter +
                       ". Scripts carry no signature, so make sure you recognise it.",
                   Level::review);
    if (!item.signature) return set(std::string(signature::UNREADABLE), Level::unknown);
    // Apple's signature means a part of macOS; on this system the package's own sentence names the distribution.
    if (item.signature->trust == signature::Trust::apple && item.signature->summary == "Signed by Apple.")
        return set("Part of macOS.", Level::good);
    set(item.signature->summary, item.signature->level);
}

// One signature check per draft that has a program of its own, on up to 32 workers: each one mostly waits for
// the signing tool's process, so the count follows the items, not the processors.
std::vector<std::optional<signature::Signature>> signatures(const std::vector<Draft>& drafts) {
    // Sized up front so that slot i belongs to drafts[i], which is how items() pairs them again.
    // Slots left empty mean that no check applied.
    std::vector<std::optional<signature::Signature>> out(drafts.size());
    // The packages' archives are asked about once for the whole list, not once per program.
    std::vector<std::string> programs;
    // The same condition as in the worker below; keep the two in step, so that origins are looked
    // up for exactly the programs that get checked.
    for (const Draft& d : drafts)
        if (!d.script && d.program && d.program->starts_with('/')) programs.push_back(*d.program);
    signature::know_origins(programs);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to one worker, so no two threads write the same slot and
        // `out` needs no lock. A slow check holds up one worker while the others go on taking
        // indexes.
        for (std::size_t i; (i = next.fetch_add(1)) < drafts.size();) {
            const Draft& d = drafts[i];
            if (d.script || !d.program || !d.program->starts_with('/')) continue;
            out[i] = signature::of(*d.program);
        }
    };
    // An empty list gives zero workers, and a short one gets no more threads than it has drafts.
    const std::size_t workers = std::min<std::size_t>(drafts.size(), 32);
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    return out;
}

}  // namespace

// Reads the dump line by line with at most one record open. A "#12:" line closes the open record
// and starts another, a "====" line closes it, and "key: value" lines fill it. Lines outside a
// record are ignored.
std::vector<BtmRecord> parse_btm(std::string_view text) {
    std::vector<BtmRecord> out;
    std::optional<BtmRecord> open;
    const auto finish = [&] {
        if (open) out.push_back(std::move(*open));
        open.reset();
    };
    for (auto raw : detail::lines_of(text)) {
        const auto line = detail::trim(raw);
        // Three characters is the shortest header, "#1:". The length test also keeps "#:" out,
        // whose empty run of digits would pass all_of.
        if (line.size() >= 3 && line.front() == '#' && line.back() == ':' &&
            std::all_of(line.begin() + 1, line.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
            finish();
            open.emplace();
            continue;
        }
        if (line.size() >= 4 && line.starts_with("====")) {
            finish();
            continue;
        }
        if (!open) continue;
        const auto sep = line.find(": ");
        if (sep == std::string_view::npos) continue;
        const auto key = line.substr(0, sep);
        const std::string value(detail::trim(line.substr(sep + 2)));
        if (key == "Name") open->name = value;
        else if (key == "Type") open->type = value;
        else if (key == "Identifier") open->identifier = value;
        else if (key == "Developer Name") open->developer = text_field(value);
        else if (key == "URL") open->url = text_field(value);
        else if (key == "Executable Path") open->executable = text_field(value);
        else if (key == "Parent Identifier") open->parent = text_field(value);
        else if (key == "Disposition") open->enabled = value.starts_with("[enabled");
    }
    // The last record has no header after it to close it, so it would be lost without this call.
    finish();
    return out;
}

// The flag tells a register that was read but holds no records from one that could not be read;
// list() relies on that difference.
BtmReading read_btm_records() {
    const std::vector<std::string> args{"dumpbtm"};
    auto text = tool_within("sfltool", args, std::chrono::seconds(40));
    if (!text) return {};
    return {parse_btm(*text), true};
}

// Gives nullopt when the file cannot be read as a property list or its root is not a dictionary. A
// key of the wrong type is treated as absent rather than failing the whole file.
std::optional<LaunchPlist> LaunchPlist::read(const std::string& path) {
    auto root = plist::read_file(path);
    if (!root || !root->is_dict()) return std::nullopt;
    LaunchPlist p;
    p.path = path;
    if (const auto* args = root->get("ProgramArguments"); args && args->kind == plist::Value::Kind::array)
        for (const auto& a : args->items)
            if (a.string()) p.arguments.push_back(*a.string());
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
        const auto* v = root->get(key);
        return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
    };
    p.label = text("Label");
    p.program = text("Program");
    // Program wins over the first argument when both are given. The arguments are kept either way,
    // because set_script looks for a script in them.
    if (!p.program && !p.arguments.empty()) p.program = p.arguments.front();
    p.bundle_program = text("BundleProgram");
    if (const auto* d = root->get("Disabled"); d && d->kind == plist::Value::Kind::boolean) p.disabled = d->boolean;
    return p;
}

// Unescaping comes before splitting, so the word rules see the unescaped text. read_service uses
// this for ExecStart values as well.
std::vector<std::string> exec_arguments(std::string_view value) {
    return platform::desktop_entry::exec_words(platform::desktop_entry::unescape(value));
}

// Fails only when the text does not parse as an entry. An entry without Exec words still comes
// back, just with no program. Either off switch, Hidden or the GNOME key, marks it disabled.
std::optional<LaunchPlist> read_desktop_entry(const std::string& path, std::string_view text) {
    const auto entry = detail::parse_autostart(text);
    if (!entry) return std::nullopt;
    LaunchPlist p;
    p.path = path;
    p.label = entry->name;
    p.arguments = entry->exec;
    if (!p.arguments.empty()) p.program = p.arguments.front();
    p.disabled = entry->hidden || entry->gnome_off;
    return p;
}

// The caller passes `enabled` because it is not taken from the unit's text. Text without an
// ExecStart, even an empty one, still gives a result with no program, which judge() later reports
// as settings that do not say what runs.
std::optional<LaunchPlist> read_service(const std::string& path, std::string_view text, bool enabled) {
    LaunchPlist p;
    p.path = path;
    p.label = std::string(detail::stem_of(detail::file_name(path)));
    for (const auto& line : platform::systemd::unit_values(text, "Service", "ExecStart")) {
        std::string_view value = line;
        // An empty ExecStart= clears the ones before it; of several (a oneshot's steps), the last is its work.
        p.arguments.clear();
        // Strips the prefix characters that may precede the command and are not part of its path:
        // "-/usr/bin/foo" becomes "/usr/bin/foo", and several in a row are all removed.
        while (!value.empty() && std::string_view("@-:+!").find(value.front()) != std::string_view::npos)
            value.remove_prefix(1);
        if (!value.empty()) p.arguments = exec_arguments(value);
    }
    if (!p.arguments.empty()) p.program = p.arguments.front();
    p.disabled = !enabled;
    return p;
}

std::optional<std::string> file_url_path(std::string_view url) {
    if (!url.starts_with("file://")) return std::nullopt;
    url.remove_prefix(7);
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // Only "%" and two hex digits is an escape ("%+5" and "%zz" stay as written).
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            // For "%20" this is 2 * 16 + 0 = 32, a space. Skipping two here and one in the loop
            // header steps over the whole escape, so decoded output is never decoded again.
            out += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            i += 2;
            continue;
        }
        out += url[i];
    }
    if (!vusk_base::text::is_utf8(out)) return std::nullopt;
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (out.empty()) return std::nullopt;
    return out;
}

// Looks past options for the first absolute path: "/bin/sh -e /opt/run.sh" gives "sh" and
// "/opt/run.sh". The first argument that is neither an option nor absolute ends the search with
// nothing, so "python -m tool" is judged as the program python.
std::optional<std::pair<std::string, std::string>> interpreter_script(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    const std::string name(detail::file_name(args[0]));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (std::find(std::begin(INTERPRETERS), std::end(INTERPRETERS), name) == std::end(INTERPRETERS)) return std::nullopt;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a.empty()) return std::nullopt;
        if (a.front() == '-') continue;
        if (a.front() == '/') return std::pair{name, a};
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns words that fit after "Runs a program from", or nullopt for an ordinary place. Listed
// folders are tried first, then Downloads, then hidden components.
std::optional<std::string> odd_place(std::string_view path, std::string_view home) {
    static constexpr std::string_view PLACES[] = {"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp",
                                                  "/private/var/folders", "/Users/Shared"};
    for (auto place : PLACES)
        if (begins_with_components(path, place)) return std::string(place);
    if (begins_with_components(path, detail::join(home, "Downloads"))) return std::string("Downloads");
    // Home's .local and .config are where this system keeps per-user programs and settings, not hiding places.
    std::string_view rest = path;
    for (const char* own : {".local", ".config"}) {
        const std::string folder = detail::join(home, own);
        if (begins_with_components(path, folder)) {
            // The match was made on component keys, so the raw path might be shorter than the raw
            // folder; the min keeps substr from throwing. Only what follows the folder is
            // searched, so a further dot folder below .config still counts.
            rest = std::string_view(path).substr(std::min(path.size(), folder.size()));
            break;
        }
    }
    std::size_t i = 0;
    // Walks the parts between slashes: "/opt/.cache/run" gives "", "opt" and then ".cache", which
    // is reported. The last part is tested too, so a dot file in a plain folder also counts.
    while (i < rest.size()) {
        const auto slash = rest.find('/', i);
        const auto part = rest.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (part.size() > 0 && part.front() == '.' && part != "." && part != "..") return std::string("a hidden folder");
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return std::nullopt;
}

bool is_candidate(std::string_view name, Format format) {
    const auto ext = detail::extension_of(name);
    switch (format) {
        case Format::plist: return ext == "plist";
        case Format::desktop: return ext == "desktop";
        case Format::service: return ext == "service";
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a new format is not handled.
    return false;
}

// Gathers items from the folders, matches them to register records by location, and adds records
// that no file accounted for. It then checks signatures, judges each item and sorts. With no
// records, the folders alone still make a list.
std::vector<StartupItem> items(std::span<const BtmRecord> records) {
    const std::string home = detail::home_folder();
    using Found = detail::Found;
    std::vector<Found> found;
    for (const auto& folder : startup_folders(home)) {
        if (folder.format != Format::plist) continue;  // this system's entries and units are read below
        std::error_code ec;
        // The error_code forms do not throw for a folder that is missing or unreadable: the loop
        // simply ends, keeping what was already found.
        for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!is_candidate(name, folder.format)) continue;
            if (auto p = LaunchPlist::read(detail::join(folder.path, name)))
                found.push_back({std::move(*p), folder.kind, folder.scope, std::nullopt});
        }
    }
    for (auto& f : detail::autostart_items(home)) found.push_back(std::move(f));
    for (auto& f : detail::unit_items(home)) found.push_back(std::move(f));

    // The pointers refer into `records`, which outlives these maps. When an identifier or location
    // repeats, the last record wins.
    std::map<std::string, const BtmRecord*> by_identifier;
    std::map<std::string, const BtmRecord*> by_location;
    std::set<std::string> parents, used;
    for (const auto& r : records) {
        by_identifier[r.identifier] = &r;
        if (r.url)
            if (auto p = file_url_path(*r.url)) by_location[detail::component_key(*p)] = &r;
        if (r.parent) parents.insert(*r.parent);
    }

    std::vector<Draft> drafts;
    for (const auto& f : found) {
        Draft d;
        const auto match = by_location.find(detail::component_key(f.plist.path));
        const BtmRecord* record = match == by_location.end() ? nullptr : match->second;
        // Keeps the second loop from listing the same item again from its record.
        if (record) used.insert(record->identifier);
        d.id = vusk_base::text::lossy_utf8(f.plist.path);
        d.name = f.plist.label ? *f.plist.label : vusk_base::text::lossy_utf8(detail::stem_of(detail::file_name(f.plist.path)));
        d.developer = record ? record->developer : f.developer;
        d.program = f.plist.program;
        set_script(d, f.plist.arguments);
        d.plist = f.plist.path;
        d.kind = f.kind;
        d.scope = f.scope;
        // The register's state overrides the file's own Disabled key; the file decides only when
        // no record matches.
        d.enabled = record ? record->enabled : !f.plist.disabled;
        d.unfound = f.unfound;
        drafts.push_back(std::move(d));
    }
    for (const auto& r : records) {
        // `used` also grows in this loop, so of several records sharing an identifier, only the
        // first one accepted is listed.
        if (r.identifier.empty() || used.contains(r.identifier)) continue;
        Kind kind;
        Scope scope;
        // The first match wins. An app record counts as a login item only if it is enabled and no
        // other record names it as parent; otherwise the app would appear beside the helper that
        // really starts.
        if (r.type.starts_with("login item")) kind = Kind::login_item, scope = Scope::user;
        else if (detail::contains(r.type, "daemon")) kind = Kind::daemon, scope = Scope::system;
        else if (detail::contains(r.type, "agent")) kind = Kind::agent, scope = Scope::user;
        else if (r.type.starts_with("app") && r.enabled && !parents.contains(r.identifier))
            kind = Kind::login_item, scope = Scope::user;
        else continue;
        used.insert(r.identifier);
        // A child's URL may be relative to its parent: with a parent at "/Applications/Foo.app",
        // "Contents/Helper.app" becomes a path inside that bundle. Without a parent that has a
        // file URL, such a child has no location.
        std::optional<std::string> parent_folder;
        if (r.parent)
            if (auto p = by_identifier.find(*r.parent); p != by_identifier.end() && p->second->url)
                parent_folder = file_url_path(*p->second->url);
        std::optional<std::string> location;
        if (r.url) {
            location = file_url_path(*r.url);
            if (!location && parent_folder) location = detail::join(*parent_folder, *r.url);
        }
        const bool is_plist = location && detail::extension_of(detail::file_name(*location)) == "plist";
        std::optional<LaunchPlist> lp;
        if (is_plist) lp = LaunchPlist::read(*location);
        Draft d;
        // From most to least direct: the register's executable, the bundle-relative program, the
        // plist's own program, then the location itself. A plist's path is never used as the
        // program, as it only describes one.
        if (r.executable) d.program = r.executable;
        else if (lp && parent_folder && lp->bundle_program) d.program = detail::join(*parent_folder, *lp->bundle_program);
        else if (lp && lp->program) d.program = lp->program;
        else if (location && !is_plist) d.program = location;
        if (lp) set_script(d, lp->arguments);
        // The prefix keeps these ids apart from those of found files, which are plain paths.
        d.id = "btm:" + r.identifier;
        d.name = r.name.empty() ? r.identifier : r.name;
        d.developer = r.developer;
        if (is_plist) d.plist = location;
        d.kind = kind;
        d.scope = scope;
        d.enabled = r.enabled;
        drafts.push_back(std::move(d));
    }

    auto sigs = signatures(drafts);
    std::vector<StartupItem> out;
    out.reserve(drafts.size());
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const Draft& d = drafts[i];
        StartupItem item;
        item.id = d.id;
        item.name = d.name;
        item.kind = d.kind;
        item.scope = d.scope;
        item.developer = d.developer;
        if (d.script) item.program = vusk_base::text::lossy_utf8(*d.script);
        else if (d.program) item.program = vusk_base::text::lossy_utf8(*d.program);
        if (d.plist) {
            item.plist = vusk_base::text::lossy_utf8(*d.plist);
            item.plist_identity = platform::identity_token_of(*d.plist);  // a few dozen files: no stat was at hand
        }
        item.enabled = d.enabled;
        item.signature = std::move(sigs[i]);
        // Needs the signature moved in just above; before that, judge() would call a signed
        // program unreadable.
        judge(item, d, home);
        out.push_back(std::move(item));
    }
    // Lowercased once per item, not in every comparison of the sort.
    std::vector<std::string> keys;
    keys.reserve(out.size());
    for (const auto& item : out) keys.push_back(detail::lower(item.name));
    // Indexes are sorted instead of items, so that `out` and `keys` stay lined up while the
    // comparison reads both.
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Lowest rank first, then enabled before disabled, then by name: at equal rank, an enabled
    // "Zed" precedes a disabled "abc". Full ties keep the order in which the drafts were made.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int ra = rank_of(out[a].level), rb = rank_of(out[b].level);
        if (ra != rb) return ra < rb;
        if (out[a].enabled != out[b].enabled) return out[a].enabled;
        return keys[a] < keys[b];
    });
    std::vector<StartupItem> sorted;
    sorted.reserve(out.size());
    for (auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

// A failed register read leaves no records but does not stop the listing: the items found in
// folders are still returned, and the flag beside them tells whether the list's sources could be
// read.
StartupReport list() {
    auto reading = read_btm_records();
    // This system's login items are its autostart entries: read when their folders are, with or without the register.
    const bool read = reading.read || detail::autostart_readable(detail::home_folder());
    return {items(reading.records), read};
}

}  // namespace vusk_core::security::persistence
