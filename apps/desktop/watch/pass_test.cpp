/*
 * Runs the watcher's pass against a temporary folder tree and checks three results: what is stored
 * in watch.json, which notices are posted and how often the slow hooks run. The fixture fills the
 * hooks with fakes that read its own fields, so a test changes a field or a file and then runs the
 * next pass. The working memory and the cached reading live as long as the fixture, so consecutive
 * passes in one test behave like one running watcher. Time is passed in as a number and nothing
 * waits. The last test leaves the pass aside and counts how often the folder listings are really
 * made.
 */
#include "pass.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "listings.hpp"

namespace vusk_desktop_lib::watch {
namespace {

namespace fs = std::filesystem;
using vusk_core::security::malware::Threat;
using Threats = std::expected<std::vector<Threat>, std::string>;

constexpr std::int64_t T = 1'700'000'000;
constexpr std::string_view XML_HEAD = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";

// The inner text goes in unescaped, so callers give finished XML. An empty one makes a valid
// dictionary without a Label, and the agent is then named after its file: a.plist gives "a".
std::string plist_dict(std::string_view inner) { return std::string(XML_HEAD) + "<dict>" + std::string(inner) + "</dict></plist>"; }

// Replaces what the file held and makes missing parent folders. The stream is a temporary, closed
// at the end of its statement, so the text is on disk before the next pass looks.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The hooks capture `this`, so they see a field's value at the time of the call and not at set-up.
// GoogleTest builds a new fixture for each test, which resets the counters, the memory and the
// cache; only the folder tree on disk needs clearing by hand.
class WatchPass : public ::testing::Test {
protected:
    void SetUp() override {
        // A run that broke off may have left a tree under the same process id; a leftover
        // watch.json would turn the first pass into a later one.
        fs::remove_all(root_);
        for (const auto& d : {user_, system_, downloads_, data_}) fs::create_directories(d);
        // The third folder is listed here but not created above, so the passes also meet a startup
        // folder that does not exist; it has to count as empty.
        folders_ = {{user_.string(), {}, vusk_core::security::persistence::Scope::user, Format::plist},
                    {system_.string(), {}, vusk_core::security::persistence::Scope::system, Format::plist},
                    {(root_ / "home/.config/autostart").string(), {}, vusk_core::security::persistence::Scope::user,
                     Format::desktop}};
        hooks_.settings = [this]() -> std::optional<vusk_base::json::Document> {
            // Parsed on each call, so a new `settings_` text counts from the next pass on. Text
            // that does not parse gives no settings at all, not an empty object.
            auto doc = vusk_base::json::parse(settings_);
            if (!doc) return std::nullopt;
            return std::move(*doc);
        };
        hooks_.load = [this] { return cache_.load(data_.string()); };  // the watcher's own reading
        hooks_.save = [this](const WatchState& s) {
            ++saves_;
            save_watch_state(data_.string(), s);
        };
        hooks_.emit = [this](const WatchState&) { ++emits_; };
        hooks_.post = [this](const std::string& t, const std::string& b) { posted_.push_back(t + "|" + b); };
        hooks_.exists = [](const std::string& p) { return fs::exists(p); };
        // Ignores `fresh` and lists all folders each time, so a file written just before a pass is
        // seen without any event watch. The downloads hook below does the same.
        hooks_.startup_candidates = [this](bool) {
            std::vector<StartupCandidate> out;
            for (const auto& f : folders_) {
                auto part = list_candidates(f);
                out.insert(out.end(), part.begin(), part.end());
            }
            return out;
        };
        hooks_.downloads_folder = [this]() -> std::optional<std::string> {
            if (no_home_) return std::nullopt;
            return downloads_.string();
        };
        hooks_.downloads = [](const std::string& f, bool) {
            return std::make_shared<const std::vector<DownloadEntry>>(new_downloads(f));
        };
        hooks_.check_files = [this](const std::vector<std::string>& paths) -> Threats {
            // Noted before the check runs, so a check that fails still counts as an attempt.
            checked_.push_back(paths);
            return check_(paths);
        };
        hooks_.junk_bytes = [this] {
            ++junk_runs_;
            return junk_;
        };
        hooks_.update_names = [this] {
            ++update_runs_;
            return updates_;
        };
        // Enough of the real cleaning for these cases: the left-to-right mark and surrounding spaces go.
        hooks_.clean_name = [](std::string_view n) {
            std::string s(n);
            // The mark takes three bytes in UTF-8 (e2 80 8e), hence the 3.
            for (auto at = s.find("\u200e"); at != std::string::npos; at = s.find("\u200e")) s.erase(at, 3);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    // `at` counts from a real clock's time, so the first pass is at least 1,800 s after 0.
    WatchState pass(std::int64_t at) {
        run_pass(hooks_, memory_, T + at);
        // Read from disk and not through `cache_`, so the tests judge what was really stored.
        return load_watch_state(data_.string());
    }

    // The process id keeps test programs running side by side apart. The paths below are built
    // from `root_`, and members are initialized in the order of their declaration, so it has to
    // stay above them.
    fs::path root_ = fs::temp_directory_path() / ("quindle-pass-" + std::to_string(::getpid()));
    fs::path user_ = root_ / "home/Library/LaunchAgents";
    fs::path system_ = root_ / "system/Library/LaunchDaemons";
    fs::path downloads_ = root_ / "home/Downloads";
    fs::path data_ = root_ / "data";
    std::vector<Folder> folders_;
    Hooks hooks_;
    // Carries the time of the last scheduled step from pass to pass. A test that wants a newly
    // started watcher assigns an empty one.
    Memory memory_;
    StateCache cache_;
    std::string settings_ = "{}";
    bool no_home_ = false;
    std::uint64_t junk_ = 0;
    int junk_runs_ = 0, update_runs_ = 0, saves_ = 0, emits_ = 0;
    // The update check fails unless a test sets names, so tests about other things get no update
    // notice.
    std::expected<std::vector<std::string>, std::string> updates_ = std::unexpected(std::string("offline"));
    std::function<Threats(const std::vector<std::string>&)> check_ = [](const std::vector<std::string>&) {
        return Threats(std::vector<Threat>{});
    };
    // One entry for each call, holding the paths given in that call.
    std::vector<std::vector<std::string>> checked_;
    // Title and body joined by "|"; tests that care only about the title cut at the first "|".
    std::vector<std::string> posted_;
};

// What stands there at the first check is the baseline: it is recorded, and neither announced nor
// sent to the malware check. Only what comes later is news.
TEST_F(WatchPass, FirstPassOnlyRecordsThenANewAgentIsAnnouncedOnce) {
    write(user_ / "old.plist", plist_dict("<key>Label</key><string>old</string>"));
    write(system_ / "sys.plist", plist_dict(""));
    write(downloads_ / "report.pdf", "%PDF");
    auto s = pass(1'000);
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(checked_.empty());
    ASSERT_TRUE(s.startup_known);
    // old.plist and sys.plist; the missing autostart folder adds nothing.
    EXPECT_EQ(s.startup_known->size(), 2u);
    EXPECT_TRUE(s.new_startup.empty());
    ASSERT_EQ(s.downloads_seen.size(), 1u);
    EXPECT_EQ(s.junk_at, T + 1'000);  // the first pass runs the scheduled step
    EXPECT_EQ(junk_runs_, 1);

    // Program and ProgramArguments name different files on purpose: Program has to win, so /opt/x
    // is expected below and not /bin/other.
    write(user_ / "new.plist",
          plist_dict("<key>Label</key><string>com.example.new</string><key>Program</key><string>/opt/x</string>"
                     "<key>ProgramArguments</key><array><string>/bin/other</string></array>"));
    s = pass(1'060);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], "A new login item: com.example.new|It starts by itself when you log in. Review it in Protection.");
    EXPECT_EQ(s.pending, "protection");
    ASSERT_EQ(s.new_startup.size(), 1u);
    EXPECT_EQ(s.new_startup[0].name, "com.example.new");
    EXPECT_EQ(s.new_startup[0].program, "/opt/x");
    EXPECT_FALSE(s.new_startup[0].system);
    EXPECT_EQ(s.new_startup[0].seen_at, T + 1'060);
    EXPECT_EQ(junk_runs_, 1);  // within 1,800 s of the last scheduled step

    // The new agent is now among the known ones, so the same files give no second notice.
    pass(1'120);
    EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(WatchPass, AnAgentThatGoesDropsOutAndIsAnnouncedAgainWhenBack) {
    // Finds nothing, yet still counts as the first check: an empty known list differs from an
    // absent one, so the two agents written next are news and not baseline.
    pass(1'000);
    write(system_ / "a.plist", plist_dict(""));
    write(system_ / "b.plist", plist_dict(""));
    auto s = pass(1'060);
    ASSERT_EQ(posted_.size(), 1u);
    // Two finds in one pass share a single notice with a count; a single find is named in the
    // title instead.
    EXPECT_EQ(posted_[0].substr(0, posted_[0].find('|')), "2 new login items");
    ASSERT_EQ(s.new_startup.size(), 2u);
    EXPECT_TRUE(s.new_startup[0].system);
    // Going away has to take the file out of the known list as well as out of the new ones.
    // Otherwise its return two steps later would pass as already known and give no notice.
    fs::remove(system_ / "a.plist");
    s = pass(1'120);
    ASSERT_EQ(s.new_startup.size(), 1u);
    EXPECT_EQ(s.new_startup[0].name, "b");
    write(system_ / "a.plist", plist_dict(""));
    s = pass(1'180);
    ASSERT_EQ(posted_.size(), 2u);
    EXPECT_EQ(posted_[1].substr(0, posted_[1].find('|')), "A new login item: a");
}

TEST_F(WatchPass, NamesAndProgramsOfStartupFiles) {
    struct Case {
        const char* file;
        std::string text;
        Format format;
        std::string_view name;
        std::optional<std::string> program;
    };
    // The label alone is 1,048,576 characters, so with its markup the file is just over 1 MiB. The
    // label is then not used and the name falls back to "huge".
    const std::string big = plist_dict("<key>Label</key><string>" + std::string(1u << 20, 'x') + "</string>");
    // The name falls back to the file name without its last extension when a label is missing or
    // is no string, so a.b.service gives "a.b". A program comes from the first argument only: an
    // integer there gives none, even if a string follows. Of a command line only the first word
    // counts, and the "-" that systemd allows before a path is dropped.
    const std::vector<Case> cases{
        {"agent.plist", plist_dict("<key>Label</key><string>com.a</string>"), Format::plist, "com.a", std::nullopt},
        {"agent.plist", plist_dict("<key>Label</key><integer>5</integer>"), Format::plist, "agent", std::nullopt},
        {"p.plist", plist_dict("<key>ProgramArguments</key><array><string>/bin/a</string><string>-x</string></array>"),
         Format::plist, "p", "/bin/a"},
        {"p.plist", plist_dict("<key>ProgramArguments</key><array><integer>1</integer><string>/bin/a</string></array>"),
         Format::plist, "p", std::nullopt},
        {"p.plist", plist_dict("<key>Program</key><string>/bin/p</string><key>ProgramArguments</key><array><string>/bin/a</string></array>"),
         Format::plist, "p", "/bin/p"},
        {"list.plist", std::string(XML_HEAD) + "<array><string>x</string></array></plist>", Format::plist, "list",
         std::nullopt},
        {"junk.plist", "not a property list", Format::plist, "junk", std::nullopt},
        {"huge.plist", big, Format::plist, "huge", std::nullopt},
        {"tool.desktop", "[Desktop Entry]\nName=Sync Tool\nExec=/usr/bin/synctool --quiet %U\n", Format::desktop,
         "Sync Tool", "/usr/bin/synctool"},
        {"bare.desktop", "no group here\n", Format::desktop, "bare", std::nullopt},
        {"backup.service", "[Service]\nExecStart=-/usr/bin/backupd --now\n", Format::service, "backup", "/usr/bin/backupd"},
        {"a.b.service", "[Unit]\n", Format::service, "a.b", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = root_ / "facts" / c.file;
        write(path, c.text);
        const auto facts = read_startup({path.string(), path.string(), false, c.format});
        EXPECT_EQ(facts.name, c.name) << c.file << " " << c.text.substr(0, 80);
        EXPECT_EQ(facts.program, c.program) << c.file << " " << c.text.substr(0, 80);
    }
    // A link is not read through: named after its own file, without a program.
    write(root_ / "facts/target.plist", plist_dict("<key>Label</key><string>t</string>"));
    fs::create_symlink(root_ / "facts/target.plist", root_ / "facts/link.plist");
    const auto link = (root_ / "facts/link.plist").string();
    // The target's label is "t", so that name here would mean the link had been followed.
    EXPECT_EQ(read_startup({link, link, false, Format::plist}).name, "link");
    // Only the extension decides which names are candidates.
    for (const char* name : {".plist", "x.PLIST", "x.plist.bak", "dir.plist.d"}) write(user_ / name, "");
    // A folder with the right extension is still a candidate, since the kind of entry is not
    // looked at. Of the names above none qualifies: ".plist" has nothing before the extension,
    // "x.PLIST" differs in case, and the other two end differently.
    fs::create_directories(user_ / "folder.plist");
    std::vector<std::string> names;
    for (const auto& c : list_candidates(folders_[0])) names.push_back(fs::path(c.path).filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"folder.plist"});
}

TEST_F(WatchPass, DownloadsAreCheckedOnceAndAgainWhenReplaced) {
    auto s = pass(1'000);  // empty at the first check: the placeholder
    ASSERT_EQ(s.downloads_seen.size(), 1u);
    // An empty path with time 0 says "checked, and nothing was there". Without it the list would
    // be empty, which stands for a first check, and tool.dmg below would be recorded unchecked.
    EXPECT_EQ(s.downloads_seen[0], (SeenDownload{"", 0}));
    write(downloads_ / "tool.dmg", "x");
    check_ = [](const std::vector<std::string>& paths) {
        return Threats(std::vector<Threat>{{paths[0], "Bluefox", "XProtect_B", 1}});
    };
    s = pass(1'060);
    ASSERT_EQ(checked_.size(), 1u);
    EXPECT_EQ(checked_[0], std::vector<std::string>{(downloads_ / "tool.dmg").string()});
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], "Known malware in Downloads: tool.dmg|It matches Quindle's signature for Bluefox. Do not open it; "
                          "remove it in Protection.");
    ASSERT_EQ(s.threats.size(), 1u);
    EXPECT_EQ(s.threats[0].seen_at, T + 1'060);
    pass(1'120);
    EXPECT_EQ(checked_.size(), 1u);  // seen: not checked again

    // The content stays the same; a changed modification time alone makes it a different download.
    // The time moves back, not forward, so a comparison for "newer" would miss it.
    fs::last_write_time(downloads_ / "tool.dmg", fs::file_time_type::clock::now() - std::chrono::hours(30));
    s = pass(1'180);
    EXPECT_EQ(checked_.size(), 2u);
    ASSERT_EQ(s.threats.size(), 1u);  // replaced, not doubled
    EXPECT_EQ(s.threats[0].seen_at, T + 1'180);

    write(downloads_ / "a.pkg", "x");
    write(downloads_ / "b.pkg", "x");
    check_ = [](const std::vector<std::string>& paths) {
        std::vector<Threat> out;
        for (const auto& p : paths) out.push_back({p, p.ends_with("a.pkg") ? "Adload" : "Other", "r", 1});
        return Threats(out);
    };
    s = pass(1'240);
    ASSERT_EQ(posted_.size(), 3u);
    // Both packages are checked in the same pass and share one notice. With the earlier tool.dmg,
    // whose entry stays, that makes three threats.
    EXPECT_EQ(posted_[2].substr(0, posted_[2].find('|')), "2 downloads matched known malware");
    EXPECT_EQ(s.threats.size(), 3u);
}

TEST_F(WatchPass, DownloadsThatCouldNotBeCheckedAreCheckedLater) {
    write(downloads_ / "old.zip", "x");
    pass(1'000);
    write(downloads_ / "new.zip", "x");
    check_ = [](const std::vector<std::string>&) { return Threats(std::unexpected(std::string("no rules"))); };
    auto s = pass(1'060);
    ASSERT_EQ(checked_.size(), 1u);
    EXPECT_TRUE(s.threats.empty());
    // A file whose check failed must not be recorded as seen, or no later pass would check it. It
    // is left out here, so the next pass hands it over again.
    for (const auto& seen : s.downloads_seen) EXPECT_FALSE(seen.path.ends_with("new.zip"));
    check_ = [](const std::vector<std::string>&) { return Threats(std::vector<Threat>{}); };
    pass(1'120);
    ASSERT_EQ(checked_.size(), 2u);
    EXPECT_EQ(checked_[1], std::vector<std::string>{(downloads_ / "new.zip").string()});

    // With nothing else there, the unchecked file leaves the placeholder, never an empty (first-check) list.
    fs::remove(downloads_ / "old.zip");
    fs::remove(downloads_ / "new.zip");
    pass(1'180);
    write(downloads_ / "only.zip", "x");
    check_ = [](const std::vector<std::string>&) { return Threats(std::unexpected(std::string("no rules"))); };
    s = pass(1'240);
    EXPECT_EQ(s.downloads_seen, std::vector<SeenDownload>{(SeenDownload{"", 0})});
    check_ = [](const std::vector<std::string>&) { return Threats(std::vector<Threat>{}); };
    pass(1'300);
    EXPECT_EQ(checked_.back(), std::vector<std::string>{(downloads_ / "only.zip").string()});
}

TEST_F(WatchPass, WithoutHomeTheDownloadsCheckIsSkipped) {
    no_home_ = true;
    write(downloads_ / "x", "x");
    auto s = pass(1'000);
    // Not even the placeholder is stored, so the first downloads check is still to come.
    EXPECT_TRUE(s.downloads_seen.empty());
}

TEST_F(WatchPass, SettingsSteerTheScheduledStep) {
    struct Case {
        std::string settings;
        std::int64_t since_last_junk;
        bool measured;
    };
    // Times count from the last measure. The bound is inclusive: a whole day is due for "daily",
    // one second less is not. "Daily" with a capital, a number and settings that are no object all
    // fall to 7 days, so 6 days are too few. A negative age is not due either.
    for (const auto& c : std::initializer_list<Case>{{R"({"autoCare":"off"})", 400 * DAY, false},
                                                     {R"({"autoCare":"daily"})", DAY, true},
                                                     {R"({"autoCare":"daily"})", DAY - 1, false},
                                                     {R"({"autoCare":"Daily"})", 6 * DAY, false},
                                                     {R"({"autoCare":"weekly"})", 7 * DAY, true},
                                                     {R"({"autoCare":"monthly"})", 29 * DAY, false},
                                                     {R"({"autoCare":"monthly"})", 30 * DAY, true},
                                                     {R"({"autoCare":5})", 7 * DAY, true},
                                                     {"[1]", 7 * DAY, true},
                                                     {"{}", -10, false}}) {  // the clock went back
        fs::remove_all(data_);
        WatchState start;
        // Both times are set to day 100, so a pass at day 100 plus 29 days sees both as 29 days
        // old.
        start.junk_at = T + 100 * DAY;
        start.updates_at = T + 100 * DAY;
        save_watch_state(data_.string(), start);
        settings_ = c.settings;
        // Back to 0, so the scheduled step is due in each round and only the intervals decide what
        // it does.
        memory_ = {};
        junk_runs_ = update_runs_ = 0;
        pass(100 * DAY + c.since_last_junk);
        EXPECT_EQ(junk_runs_, c.measured ? 1 : 0) << c.settings << " " << c.since_last_junk;
        // Apart from "off", which stops the update check too, the setting does not move its week:
        // "monthly" at 29 days measures no junk but does ask for updates.
        EXPECT_EQ(update_runs_, c.settings.find("off") == std::string::npos && c.since_last_junk >= 7 * DAY ? 1 : 0)
            << c.settings << " " << c.since_last_junk;
        // The time moves on even when neither check was due, and also when the clock went back.
        EXPECT_EQ(memory_.last_scheduled, T + 100 * DAY + c.since_last_junk);
    }
}

TEST_F(WatchPass, JunkThresholdOfTheSettings) {
    struct Case {
        std::string settings;
        std::uint64_t threshold;
    };
    // Fractions count: 2.5 gives 2,500,000,000 bytes. A number in quotes is no number and gives
    // the default. Negative values stop at 0 and too large ones at the highest 64-bit value, so
    // the product must not be converted or multiplied without a range check.
    for (const auto& c : std::initializer_list<Case>{{"{}", 2'000'000'000},
                                                     {R"({"junkNotifyGB":2.5})", 2'500'000'000},
                                                     {R"({"junkNotifyGB":5})", 5'000'000'000},
                                                     {R"({"junkNotifyGB":0.5})", 500'000'000},
                                                     {R"({"junkNotifyGB":"2"})", 2'000'000'000},
                                                     {R"({"junkNotifyGB":0})", 0},
                                                     {R"({"junkNotifyGB":-3})", 0},
                                                     {R"({"junkNotifyGB":1e300})", UINT64_MAX},
                                                     {R"({"junkNotifyGB":18446744073709551615})", UINT64_MAX},
                                                     {"[2]", 2'000'000'000}}) {
        auto doc = vusk_base::json::parse(c.settings);
        ASSERT_TRUE(doc);
        EXPECT_EQ(junk_threshold(std::optional<vusk_base::json::Document>(std::move(*doc))), c.threshold) << c.settings;
    }
    EXPECT_EQ(junk_threshold(std::nullopt), 2'000'000'000u);
}

TEST_F(WatchPass, JunkIsAnnouncedAgainOnlyAtHalfAgainOrAfterFallingBelow) {
    settings_ = R"({"autoCare":"daily"})";
    struct Step {
        std::uint64_t bytes;
        bool notice;
        std::optional<std::uint64_t> announced;
    };
    // Each step first adds a day, which is just enough for the "daily" interval and far more than
    // the spacing of scheduled steps, so each pass measures.
    std::int64_t now = DAY;
    std::size_t notices = 0;
    // With the default threshold of 2 x 10^9, the first 4 x 10^9 is announced. The next notice
    // needs half as much again, 6 x 10^9, so one byte less stays quiet. Falling to 1 x 10^9 clears
    // the announced value, and then exactly the threshold is enough for a new notice.
    for (const auto& step : std::initializer_list<Step>{{4'000'000'000, true, 4'000'000'000},
                                                        {5'999'999'999, false, 4'000'000'000},
                                                        {6'000'000'000, true, 6'000'000'000},
                                                        {1'000'000'000, false, std::nullopt},
                                                        {2'000'000'000, true, 2'000'000'000}}) {
        junk_ = step.bytes;
        now += DAY;
        const auto s = pass(now);
        if (step.notice) ++notices;
        ASSERT_EQ(posted_.size(), notices) << step.bytes;
        EXPECT_EQ(s.junk_announced, step.announced) << step.bytes;
        EXPECT_EQ(s.junk_bytes, step.bytes);
        EXPECT_EQ(s.junk_at, T + now);
    }
    EXPECT_EQ(posted_.back(), "2.0 GB of junk that rebuilds itself|Caches, logs and build files. Review and clean them in Cleanup.");
    EXPECT_EQ(load_watch_state(data_.string()).pending, "cleanup");
}

TEST_F(WatchPass, UpdatesAreCleanedMergedAndAnnouncedWhenSomethingIsNew) {
    updates_ = std::unexpected(std::string("offline"));
    auto s = pass(10 * DAY);
    // A failed check leaves no time behind, so it is tried again at the next scheduled step, 1,800
    // s later, and not after a week.
    EXPECT_FALSE(s.updates_at);
    EXPECT_EQ(update_runs_, 1);
    pass(10 * DAY + 60);
    EXPECT_EQ(update_runs_, 1);  // not before the next scheduled step
    // The second and third names both clean to "Alpha", so four names become three, in sorted
    // order. Cleaning has to come before duplicates are dropped.
    updates_ = std::vector<std::string>{"Zed", "\u200eAlpha", "Alpha ", "Beta"};
    s = pass(10 * DAY + SCHEDULE_SPACING);
    EXPECT_EQ(update_runs_, 2);
    EXPECT_EQ(s.updates, (std::vector<std::string>{"Alpha", "Beta", "Zed"}));
    EXPECT_EQ(s.updates_announced, s.updates);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], "3 app updates are available|Alpha, Beta and Zed. Update them from Applications.");
    EXPECT_EQ(s.pending, "applications");

    const std::int64_t week = 10 * DAY + SCHEDULE_SPACING + UPDATE_INTERVAL;
    s = pass(week);
    EXPECT_EQ(s.updates_at, T + week);
    // The check ran and its time moved, but the names were already announced, so no notice
    // follows.
    EXPECT_EQ(posted_.size(), 1u);
    updates_ = std::vector<std::string>{"Beta", "New"};
    s = pass(week + UPDATE_INTERVAL);
    ASSERT_EQ(posted_.size(), 2u);
    // One new name is enough for a notice, which then lists all current updates, Beta included.
    // The announced list becomes the current one, so Alpha and Zed would count as new if they came
    // back.
    EXPECT_EQ(posted_[1], "2 app updates are available|Beta and New. Update them from Applications.");
    EXPECT_EQ(s.updates_announced, (std::vector<std::string>{"Beta", "New"}));
}

TEST_F(WatchPass, WithNotificationsOffFindingsAreKeptButNothingIsPosted) {
    pass(1'000);
    WatchState s = load_watch_state(data_.string());
    // A route from an earlier notice that nobody has taken yet. With notices off the pass must
    // neither replace nor clear it.
    s.pending = "cleanup";
    save_watch_state(data_.string(), s);
    settings_ = R"({"notifications":false})";
    write(user_ / "x.plist", plist_dict(""));
    const int emits = emits_;
    s = pass(1'060);
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(s.pending, "cleanup");
    EXPECT_EQ(s.new_startup.size(), 1u);
    // The page is still told, because the state changed; the setting holds back only the notice
    // and its route.
    EXPECT_EQ(emits_, emits + 1);
}

TEST_F(WatchPass, SwitchedOffChecksLookAtNothing) {
    settings_ = R"({"watchStartup":false,"watchDownloads":false})";
    const auto s = pass(1'000);
    // The known list stays absent instead of empty, the state of a check that was never made.
    EXPECT_FALSE(s.startup_known);
    EXPECT_TRUE(s.downloads_seen.empty());
}

TEST_F(WatchPass, ChangesMadeDuringASlowPassSurvive) {
    write(user_ / "old.plist", plist_dict(""));
    pass(1'000);
    write(user_ / "second.plist", plist_dict(""));
    pass(1'060);  // second.plist stands in newStartup; pending "protection"
    write(user_ / "third.plist", plist_dict(""));
    // While the pass works, the page dismisses the startup notice and the focus hook takes the route.
    hooks_.before_merge = [this] {
        // Takes the state lock as another writer would, so the pass must not hold it yet when it
        // calls this hook.
        std::lock_guard lock(state_lock());
        auto s = load_watch_state(data_.string());
        dismiss(s, "startup");
        s.pending.reset();
        save_watch_state(data_.string(), s);
    };
    auto s = pass(1'120);
    // The pass started with "second" and added "third"; the file meanwhile lost "second". Merging
    // only the pass's own change leaves "third" alone, while storing its whole state would bring
    // the dismissed entry back.
    ASSERT_EQ(s.new_startup.size(), 1u);
    EXPECT_EQ(s.new_startup[0].name, "third");
    EXPECT_EQ(s.pending, "protection");  // this pass posted a notice of its own

    // A pass that posts nothing leaves the taken route and the dismissal alone (the same interference again).
    write(downloads_ / "file", "x");
    // The hook is still set and now dismisses "third" too. The pass's only change is the new
    // download, so the other fields stay as the hook left them.
    s = pass(1'180);
    EXPECT_TRUE(s.new_startup.empty());
    EXPECT_FALSE(s.pending);
    // The real entry takes the place of the placeholder from the earlier, empty checks.
    EXPECT_EQ(s.downloads_seen.size(), 1u);
}

TEST_F(WatchPass, AnIdlePassWritesNothing) {
    write(user_ / "a.plist", plist_dict(""));
    write(downloads_ / "f", "x");
    pass(1'000);
    // The baseline is taken after this second pass, once the first check is over. The one measured
    // below comes 120 s after the first, too early for another scheduled step.
    pass(1'060);
    struct stat before {};
    ASSERT_EQ(::stat((data_ / "watch.json").c_str(), &before), 0);
    const int saves = saves_, emits = emits_;
    pass(1'120);
    struct stat after {};
    ASSERT_EQ(::stat((data_ / "watch.json").c_str(), &after), 0);
    EXPECT_EQ(saves_, saves);
    EXPECT_EQ(emits_, emits);
    // Inode and modification time also show a write that went around the save hook, which the
    // counters would miss.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(WatchPass, AFileResetFromOutsideIsReadAgainAndOnlyRecords) {
    write(user_ / "a.plist", plist_dict(""));
    write(downloads_ / "f", "x");
    pass(1'000);
    pass(1'060);
    // The pass has to notice that the file no longer holds what it left there. Working on from the
    // old reading would announce b.plist as new; after a reset it only joins the baseline.
    std::ofstream(data_ / "watch.json") << "{}";  // not through the saver
    write(user_ / "b.plist", plist_dict(""));
    const auto s = pass(1'120);
    EXPECT_TRUE(posted_.empty()) << "a reset file is a first check";
    ASSERT_TRUE(s.startup_known);
    EXPECT_EQ(s.startup_known->size(), 2u);
    EXPECT_EQ(s.downloads_seen.size(), 1u);
}

TEST_F(WatchPass, ListingsSkipQuietFoldersAndGiveWhatAListingGives) {
    write(downloads_ / "a", "x");
    fs::create_directories(downloads_ / "Tool.app");
    Listings listings;
    const auto first = *listings.downloads(downloads_.string(), false);
    // Counts the listings really made, over the life of the object: a quiet folder gives the same
    // answer again without adding to it.
    EXPECT_EQ(listings.listed(), 1u);
    EXPECT_EQ(*listings.downloads(downloads_.string(), false), first);
    EXPECT_EQ(listings.listed(), 1u);
    EXPECT_EQ(*listings.downloads(downloads_.string(), true), first);  // asked to list afresh
    EXPECT_EQ(listings.listed(), 2u);
    write(downloads_ / "b", "x");
    // The new file has to show in the very next call, with no wait in between.
    const auto second = *listings.downloads(downloads_.string(), false);
    EXPECT_EQ(listings.listed(), 3u);
    EXPECT_EQ(second, new_downloads(downloads_.string()));
    // Something added inside a bundle moves the bundle's time: listed again.
    fs::last_write_time(downloads_ / "Tool.app", fs::file_time_type::clock::now() - std::chrono::hours(3));
    (void)listings.downloads(downloads_.string(), false);
    EXPECT_EQ(listings.listed(), 4u);
    std::ofstream(downloads_ / "Tool.app/inner");
    EXPECT_EQ(*listings.downloads(downloads_.string(), false), new_downloads(downloads_.string()));
    EXPECT_EQ(listings.listed(), 5u);

    // Made with false, it lists at each call, even when the folder stayed quiet.
    Listings without(false);
    (void)without.downloads(downloads_.string(), false);
    (void)without.downloads(downloads_.string(), false);
    EXPECT_EQ(without.listed(), 2u);
}

}  // namespace
}  // namespace vusk_desktop_lib::watch
