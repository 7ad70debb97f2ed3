/*
 * Tests the finding of junk from the single path sources up to a whole scan, over homes built file
 * by file in temporary folders. The source tests call the lookups directly and compare paths or
 * shown names. The scan tests run a quick scan and check its groups, totals, progress messages and
 * cancelling against each other. The last test covers Trash entries and their records. Overrides
 * of the XDG folders and of the "system" root reach beyond the calls they are made for, so they
 * must be in place before the lookup they steer.
 */
#include <vusk_core/quickscan.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vusk_core/platform/roots.hpp>

#include "engine/test_support.hpp"

namespace quickscan = vusk_core::quickscan;
using vusk_core::easywins::WinKind;
using vusk_core::knowledge::Safety;
using vusk_test::TempDir;
using vusk_test::context_for;

namespace {

// The XDG folders default to the test's home.
struct DefaultXdg {
    // The home is read when this object is made, so the scan tests declare it after their TempDir
    // and keep it as a named local while the scan runs.
    vusk_core::platform::places::Override env{{.home = vusk_core::platform::places::home_variable()}};
};

std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    // For a path without a slash, npos plus one wraps to 0 and the whole string is kept.
    for (const auto& p : paths) out.push_back(p.substr(p.rfind('/') + 1));
    return out;
}

// The pointer leads into `r.groups`, so it is good only while the report lives. A kind without a
// group gives null, which is why the tests assert before they dereference.
const quickscan::JunkGroup* group_of(const quickscan::QuickReport& r, WinKind kind) {
    for (const auto& g : r.groups)
        if (g.kind == kind) return &g;
    return nullptr;
}

}  // namespace

TEST(JunkSources, InstallersByExtension) {
    TempDir t;
    // ".dmg" has its dot first and so no extension, and "archive.zip" has one that is not wanted.
    // "Setup.DMG" is found because extensions in Downloads are compared in lower case.
    for (const auto* name : {"Setup.DMG", ".dmg", "archive.zip", "tool_1.0_amd64.deb", "Tool.app.dmg", "Notes.pkg"})
        vusk_test::write_file(t / (std::string("Downloads/") + name), "x");
    vusk_test::write_file(t / "Library/iTunes/iPhone Software Updates/iPhone.ipsw", "x");
    // The update folders compare the extension exactly as written, so "iPad.IPSW" is expected to
    // be left out while "iPhone.ipsw" is found.
    vusk_test::write_file(t / "Library/iTunes/iPad Software Updates/iPad.IPSW", "x");
    auto found = names_of(quickscan::installers(t.path));
    // The listing promises no order, so the names are sorted first. Sorting goes by bytes and puts
    // capitals ahead of small letters, hence "Tool.app.dmg" before "iPhone.ipsw".
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Notes.pkg", "Setup.DMG", "Tool.app.dmg", "iPhone.ipsw", "tool_1.0_amd64.deb"}));
}

namespace {
// The entries go in as they are, without escaping, so a caller has to pass well-formed keys and
// values.
std::string plist_of(std::string_view entries) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)") + std::string(entries) +
           "</dict></plist>";
}
}  // namespace

TEST(JunkSources, MacOSInstallersByTheirBundleIdentifier) {
    TempDir t;
    // Points the lookup of /Applications into the test's folder, so the applications of the
    // machine running the test play no part.
    vusk_core::platform::set_root("system", t / "system");
    const auto app = [&](std::string name, std::string_view id) {
        vusk_test::write_file(t / ("system/Applications/" + name + "/Contents/Info.plist"),
                              plist_of("<key>CFBundleIdentifier</key><string>" + std::string(id) + "</string>"));
    };
    app("Install macOS Sequoia.app", "com.apple.InstallAssistant.macOSSequoia");
    app("Install Old.app", "com.apple.InstallAssistant");
    app("Safari.app", "com.apple.Safari");
    // This identifier is a beginning of the wanted prefix and not the other way round, so it must
    // not match.
    app("Short.app", "com.apple.Install");
    // A list that cannot be read must be passed over without ending the search for the others.
    vusk_test::write_file(t / "system/Applications/Broken.app/Contents/Info.plist", "not a list");
    // Nothing was created under this home, so the Downloads and iTunes lookups also show that
    // missing folders add nothing.
    auto found = names_of(quickscan::installers(t / "home"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Install Old.app", "Install macOS Sequoia.app"}));
    EXPECT_EQ(quickscan::display_name(WinKind::installers, t / "system/Applications/Install macOS Sequoia.app", t / "home"),
              "Install macOS Sequoia");
    // Puts the root back for later tests. The checks above are EXPECT_ ones, which carry on after
    // a failure; an ASSERT_ would return before this line and leave the override set.
    vusk_core::platform::set_root("system", "");
}

TEST(JunkSources, DeviceBackupsAreNamedFromTheirInfo) {
    TempDir t;
    const auto base = t / "Library/Application Support/MobileSync/Backup";
    // Half past eleven at night UTC is already the next day in zones to the east, so this would
    // show 2024-05-02 there if the day were taken in local time.
    vusk_test::write_file(base + "/dated/Info.plist",
                          plist_of("<key>Device Name</key><string>Ann's iPhone</string><key>Last Backup Date</key>"
                                   "<date>2024-05-01T23:30:00Z</date>"));
    vusk_test::write_file(base + "/undated/Info.plist", plist_of("<key>Device Name</key><string>iPad</string>"));
    // The key is there but holds a number, so it cannot serve as a name and the folder's name is
    // shown instead.
    vusk_test::write_file(base + "/unnamed/Info.plist", plist_of("<key>Device Name</key><integer>3</integer>"));
    EXPECT_EQ(quickscan::display_name(WinKind::device_backups, base + "/dated", t.path), "Ann's iPhone, backed up 2024-05-01");
    EXPECT_EQ(quickscan::display_name(WinKind::device_backups, base + "/undated", t.path), "iPad");
    EXPECT_EQ(quickscan::display_name(WinKind::device_backups, base + "/unnamed", t.path), "unnamed");
    // No such folder exists, so there is no list to read, and the path alone still gives a name.
    EXPECT_EQ(quickscan::display_name(WinKind::device_backups, base + "/missing", t.path), "missing");
}

TEST(JunkSources, DeviceBackupsAreFolders) {
    TempDir t;
    const auto base = t / "Library/Application Support/MobileSync/Backup";
    std::filesystem::create_directories(base + "/00008110-001");
    // A plain file next to the backups must not be offered as one.
    vusk_test::write_file(base + "/stray-file", "x");
    EXPECT_EQ(names_of(quickscan::device_backups(t.path)), std::vector<std::string>{"00008110-001"});
}

TEST(JunkSources, DisplayNames) {
    const std::string h = "/Users/ann";
    // The names are worked out from the path text, so none of these folders has to exist.
    const vusk_core::platform::places::Override env({.home = h, .config_home = "/Users/ann/.config"});
    struct Case {
        WinKind kind;
        std::string path;
        std::string_view name;
    };
    // The cases pair up rules: vendor folders that become browser names, both base folders of app
    // caches, and ".app" cut from an installer but kept for a cache, whose kind has no rule of its
    // own and shows the last component.
    for (const auto& c : std::initializer_list<Case>{
             {WinKind::app_caches, h + "/Library/Application Support/Google/Chrome/Default/Cache", "Chrome \u00b7 Cache"},
             {WinKind::app_caches, h + "/Library/Application Support/BraveSoftware/Brave-Browser/Default/Service Worker/CacheStorage",
              "Brave \u00b7 Offline web data"},
             {WinKind::app_caches, h + "/Library/Application Support/Slack/Code Cache", "Slack \u00b7 Code Cache"},
             {WinKind::app_caches, h + "/.config/Slack/GPUCache", "Slack \u00b7 GPUCache"},
             {WinKind::installers, h + "/Downloads/Tool.app.dmg", "Tool"},
             {WinKind::installers, h + "/Downloads/Notes.dmg", "Notes.dmg"},
             {WinKind::device_backups, h + "/Library/Application Support/MobileSync/Backup/0001", "0001"},
             {WinKind::caches, h + "/Library/Caches/Thing.app", "Thing.app"},
         })
        EXPECT_EQ(quickscan::display_name(c.kind, c.path, h), c.name) << c.path;
}

TEST(JunkSources, TrashFoldersOfOtherVolumesFollowTheTrashRules) {
    TempDir t;
    const unsigned uid = ::getuid();
    const auto id = std::to_string(uid);
    std::filesystem::create_directories(t / ("good/.Trash-" + id + "/files"));
    std::filesystem::create_directories(t / ("shared/.Trash/" + id + "/files"));
    ::chmod((t / "shared/.Trash").c_str(), 01777);
    // Built like `shared` but never given the sticky bit, so the mode alone explains why it is
    // refused.
    std::filesystem::create_directories(t / ("unsticky/.Trash/" + id + "/files"));
    std::filesystem::create_directories(t / ("elsewhere/.Trash-" + id + "/files"));
    std::filesystem::create_directories(t / "linked");
    // The target has the right owner and a `files` folder, so being a link is the one reason to
    // refuse it.
    std::filesystem::create_directory_symlink(t / ("elsewhere/.Trash-" + id), t / ("linked/.Trash-" + id));
    std::filesystem::create_directories(t / ("foreign/.Trash-" + id + "/files"));
    // Giving a folder to another user needs privileges, and without them the test fails here. The
    // group argument of -1 leaves the group unchanged. Just the outer folder changes hands, so its
    // own check must catch it.
    ASSERT_EQ(::chown((t / ("foreign/.Trash-" + id)).c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
    // "/" is there to be skipped. `elsewhere` is not listed because it serves only as the target
    // of the link.
    const std::vector<std::string> roots{"/", t / "good", t / "shared", t / "unsticky", t / "linked", t / "foreign"};
    // The result follows the order of the roots, so it is compared without sorting.
    EXPECT_EQ(quickscan::volume_trash_folders(roots, uid),
              (std::vector<std::string>{t / ("good/.Trash-" + id + "/files"), t / ("shared/.Trash/" + id + "/files")}));
}

TEST(QuickScan, FreshAccountFindsNothing) {
    TempDir t;
    DefaultXdg xdg;
    std::vector<quickscan::QuickProgress> progress;
    const std::atomic<bool> never{false};
    // The messages are copied into `progress`, so their order and contents can be checked after
    // the scan has returned.
    const auto report = quickscan::quick_scan(context_for(t.path), never, [&](const auto& p) { progress.push_back(p); });
    EXPECT_TRUE(report.groups.empty());
    EXPECT_TRUE(report.dev.empty());
    EXPECT_EQ(report.bytes, 0u);
    EXPECT_EQ(report.items, 0u);
    EXPECT_FALSE(report.cancelled);
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& p : progress) {
        EXPECT_EQ(p.total, quickscan::QUICK_STEPS);
        seen.emplace_back(p.label, p.done);
    }
    // Messages are sent even when a step finds nothing. Mail attachments are announced twice, and
    // the last three labels share the count 5, so the label and not the count tells those steps
    // apart.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{
                        {"User cache files", 0}, {"Log files", 1}, {"Mail attachments", 2}, {"Mail attachments", 3},
                        {"Trash", 4}, {"App caches", 5}, {"iPhone and iPad backups", 5}, {"Old installers", 5}}));
    // The time taken differs from run to run, so it is encoded from the report and spliced in. The
    // rest must match byte for byte, including empty lists written out as [].
    EXPECT_EQ(vusk_base::json::encode(report), R"({"groups":[],"bytes":0,"items":0,"tookMs":)" +
                                                                 vusk_base::json::encode(report.took_ms) +
                                                                 R"(,"cancelled":false,"dev":[]})");
}

TEST(QuickScan, GroupsTotalsAndDeveloperDataOnce) {
    TempDir t;
    DefaultXdg xdg;
    // One size for nearly all files lets the totals below be checked as multiples of a single
    // item.
    const std::string big(64 * 1024, 'x');
    vusk_test::write_file(t / "Library/Caches/com.example.tool/data", big);
    vusk_test::write_file(t / "Library/Caches/Homebrew/bottle", big);  // a developer place: only under Homebrew
    vusk_test::write_file(t / "Library/Caches/com.apple.nsurlsessiond/dl", big);  // protected
    vusk_test::write_file(t / ".cache/pip/wheel", big);                           // developer, on Linux's cache
    vusk_test::write_file(t / ".cache/huggingface/hub/models--org--name/blob", big);  // holds a place: left out
    vusk_test::write_file(t / ".cache/thumbnails/x.png", big);
    vusk_test::write_file(t / "Library/Containers/com.apple.mail/Data/Library/Mail Downloads/a.pdf", big);
    vusk_test::write_file(t / "Library/Mail Downloads/b.pdf", big);
    // This file holds nothing and the next a single byte. The Trash group must end up with just
    // the second, which shows that an item needs bytes on disk and that a dot file is not passed
    // over.
    vusk_test::write_file(t / ".local/share/Trash/files/empty", "");
    vusk_test::write_file(t / ".local/share/Trash/files/.DS_Store", "x");
    vusk_test::write_file(t / "Downloads/Setup.DMG", big);
    const std::atomic<bool> never{false};
    std::vector<quickscan::QuickProgress> progress;
    const auto r = quickscan::quick_scan(context_for(t.path), never, [&](const auto& p) { progress.push_back(p); });
    ASSERT_NE(group_of(r, WinKind::caches), nullptr);
    const auto& caches = *group_of(r, WinKind::caches);
    std::vector<std::string> cache_names;
    for (const auto& item : caches.items) cache_names.push_back(item.name);
    // The cache items are as large as one another, so their order in the group says nothing and is
    // removed before comparing.
    std::sort(cache_names.begin(), cache_names.end());
    // Homebrew, pip and huggingface lie in the cache folders too, but they belong to developer
    // tools and must not be listed here a second time.
    EXPECT_EQ(cache_names, (std::vector<std::string>{"com.apple.nsurlsessiond", "com.example.tool", "thumbnails"}));
    EXPECT_EQ(caches.count, 3u);
    const auto& protected_item = *std::find_if(caches.items.begin(), caches.items.end(),
                                               [](const auto& i) { return i.name == "com.apple.nsurlsessiond"; });
    EXPECT_EQ(protected_item.safety, Safety::protected_);
    // Three items of equal size, one of them protected, leave two that count. As the sizes are
    // equal, it does not matter which of them stands first.
    EXPECT_EQ(caches.bytes, caches.items[0].bytes * 2) << "protected bytes are not in the group's bytes";
    ASSERT_NE(group_of(r, WinKind::mail_attachments), nullptr);
    EXPECT_EQ(group_of(r, WinKind::mail_attachments)->count, 2u) << "both Mail folders make one group";
    ASSERT_NE(group_of(r, WinKind::trash), nullptr);
    ASSERT_EQ(group_of(r, WinKind::trash)->items.size(), 1u) << "an empty file is not junk";
    EXPECT_EQ(group_of(r, WinKind::trash)->items[0].name, ".DS_Store");
    ASSERT_NE(group_of(r, WinKind::installers), nullptr);
    EXPECT_EQ(group_of(r, WinKind::installers)->items[0].safety, Safety::review) << "no rule knows it";
    std::vector<std::string> tools;
    for (const auto& tool : r.dev) tools.emplace_back(tool.id);
    std::sort(tools.begin(), tools.end());
    // Each developer folder laid out above leads to one tool: huggingface to "ai", Homebrew to
    // "homebrew" and pip to "python".
    EXPECT_EQ(tools, (std::vector<std::string>{"ai", "homebrew", "python"}));
    // Safe bytes: safe junk plus every tool's safe bytes; items: every junk item plus the safe developer items.
    std::uint64_t safe = 0;
    std::uint32_t items = 0;
    for (const auto& g : r.groups) {
        // The count takes in review and protected items as well, whereas the bytes below add up
        // the safe ones alone.
        items += g.count;
        for (const auto& i : g.items)
            if (i.safety == Safety::safe) safe += i.bytes;
    }
    for (const auto& tool : r.dev) {
        safe += tool.safe_bytes;
        // The comparison adds 1 for a safe item and 0 for another, so developer items that need
        // review are left out of the count.
        for (const auto& i : tool.items) items += i.safety == Safety::safe;
    }
    EXPECT_EQ(r.bytes, safe);
    EXPECT_EQ(r.items, items);
    // Groups come largest first, and equal neighbours are allowed. Starting at 1 keeps the look
    // back at `i - 1` inside the list and passes over a report without groups.
    for (std::size_t i = 1; i < r.groups.size(); ++i) EXPECT_GE(r.groups[i - 1].bytes, r.groups[i].bytes);
    // Progress: the junk steps with a running total, then one message per tool with data.
    ASSERT_GE(progress.size(), 8u + 3u);
    // The junk steps fill indexes 0 to 7, so index 8 is the first message of a tool. Its count is
    // the tool's place in the list on top of five, not the number of messages sent so far.
    EXPECT_EQ(progress[8].done, 5u + 5u) << "Homebrew is tool 5";
    EXPECT_EQ(progress.back().label, "AI models");
    EXPECT_GT(progress.back().bytes, 0u);
}

TEST(QuickScan, CancelledBeforeItStartsChecksOnceAndSendsNothing) {
    TempDir t;
    DefaultXdg xdg;
    // There is something to find, so an empty report can come only from the flag.
    vusk_test::write_file(t / "Library/Caches/x/y", "data");
    const std::atomic<bool> cancelled{true};
    int messages = 0;
    const auto r = quickscan::quick_scan(context_for(t.path), cancelled, [&](const auto&) { ++messages; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.groups.empty());
    EXPECT_TRUE(r.dev.empty());
    // The flag is looked at before the first label is announced; otherwise at least one message
    // would have arrived.
    EXPECT_EQ(messages, 0);
}

TEST(TrashPairs, AnEntryOfAFreedesktopTrashCarriesItsRecord) {
    vusk_test::TempDir t;
    const std::string root = t.path;
    // The three layouts are the home Trash, a volume's folder for one user, and a user's folder
    // inside a shared `.Trash`. In the last the folder's own name is just "1000", and its parent
    // has to give it away.
    for (const auto& trash : {root + "/home/.local/share/Trash", root + "/media/usb/.Trash-1000", root + "/media/usb/.Trash/1000"}) {
        vusk_test::write_file(trash + "/files/a.txt", "a");
        vusk_test::write_file(trash + "/info/a.txt.trashinfo", "[Trash Info]\n");
        EXPECT_EQ(quickscan::trash_info_of(trash + "/files/a.txt"), trash + "/info/a.txt.trashinfo") << trash;
    }
    const auto trash = root + "/home/.local/share/Trash";
    vusk_test::write_file(trash + "/files/alone", "b");
    // The record's name fits, but it is a link to a regular file elsewhere. Had the check followed
    // links, this one would pass.
    std::filesystem::create_symlink("/etc/passwd", trash + "/info/linked.trashinfo");
    vusk_test::write_file(trash + "/files/linked", "c");
    // The `files` and `info` folders are laid out correctly, with a record in place, but
    // "elsewhere" is none of the known Trash names.
    vusk_test::write_file(root + "/elsewhere/files/a.txt", "d");
    vusk_test::write_file(root + "/elsewhere/info/a.txt.trashinfo", "e");
    // Each path fails for its own reason: no record, a record that is a link, a folder that is no
    // Trash, a path lying in `info`, and the `files` folder itself, whose parent is not called
    // "files".
    for (const auto& path : {trash + "/files/alone", trash + "/files/linked", root + "/elsewhere/files/a.txt",
                             trash + "/info/a.txt.trashinfo", trash + "/files"})
        EXPECT_EQ(quickscan::trash_info_of(path), std::nullopt) << path;

    // The third item is the very record the first would bring along. It stands after its entry, so
    // this works only if the given paths are gathered before pairing starts.
    const auto paired = quickscan::with_trash_pairs({{trash + "/files/a.txt", 1, "Trash"}, {trash + "/files/alone", 1, "Trash"},
                                                    {trash + "/info/a.txt.trashinfo", 1, "Trash"}});
    std::vector<std::string> paths;
    for (const auto& item : paired) paths.push_back(item.path);
    // The record asked for already is not added a second time.
    EXPECT_EQ(paths, (std::vector<std::string>{trash + "/files/a.txt", trash + "/files/alone", trash + "/info/a.txt.trashinfo"}));
    const auto alone = quickscan::with_trash_pairs({{trash + "/files/a.txt", 1, "Trash"}});
    // An ASSERT_ is needed here, since the lines below read the second item.
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[1].path, trash + "/info/a.txt.trashinfo");
    EXPECT_EQ(alone[1].category, "Trash");
    // The size comes from the record's own blocks on disk and is not copied from the entry, which
    // was given as 1 byte.
    EXPECT_GT(alone[1].bytes, 0u);
    // 0 is the entry's index in the returned list, where the record follows directly after it.
    EXPECT_EQ(alone[1].goes_with, 0u) << "the record goes only with its entry";
    // The link runs one way: the entry names no partner, so it does not depend on its record.
    EXPECT_FALSE(alone[0].goes_with);
}
