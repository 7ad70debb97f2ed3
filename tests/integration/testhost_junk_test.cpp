// End to end through HTTP: the quick junk scan, its cancel by a second scan, the engine's plan of developer data,
// and the care summaries over a scan of a temporary HOME served by quindle-testhost.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>
#include <vusk_core/platform/identity.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;

using vusk_desktop_lib::test_support::json_string;
using vusk_desktop_lib::test_support::keys_of;

namespace {

using vusk_test::sized_file;

// Space taken on disk, not file length: `st_blocks` counts units of 512 bytes, so a 40,000-byte
// file on a file system with 4 KiB blocks gives 80 * 512 = 40,960. A symlink is measured itself,
// not its target, and a path that can't be read counts as 0.
std::uint64_t blocks(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A value that is not a string becomes "<null>" or "<?>", so a wrong type shows up as a readable
// mismatch in the expectation.
std::string text(const json::Value& v) { return v.IsString() ? std::string(json::text_of(v)) : std::string("<") + (v.IsNull() ? "null" : "?") + ">"; }

// A child that lives until the test ends: the browser whose lock names it.
struct Child {
    // -1 means there is no child to stop or reap; `fill_home` and the destructor both test for it.
    pid_t pid = -1;
    Child() {
        // `posix_spawn` takes an array of non-const `char*`, so the arguments are writable arrays
        // and not string literals.
        char sleep_bin[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {sleep_bin, seconds, nullptr};
        // `posix_spawn` returns an error number on failure and leaves the pid unspecified, so it
        // is put back to -1 here.
        if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    ~Child() {
        // This guard matters: `kill` with -1 would signal every process this user may signal, and
        // with 0 the test's own process group.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// GoogleTest builds a new fixture for each test, so each one gets its own home and its own child
// process. The child is started even by tests that never call `fill_home`.
class JunkHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    JunkHost() : HostTest("/tmp/quindle_junk_host_XXXXXX") {}

    // The home the issue names: caches in both systems' places, the freedesktop Trash, a Chrome profile whose
    // lock names a live process, an installer, a Docker disk image and Xcode build data.
    void fill_home() {
        const auto h = home_;
        // The sizes are far enough apart to fix the order the tests expect: among the developer
        // tools 120k, 90k, 60k, 50k and 40k, and among the junk 70k for the installer against 6k
        // for the Trash.
        sized_file(h / "Library/Caches/Homebrew/bottle.tar.gz", 40'000);
        sized_file(h / "Library/Caches/com.apple.nsurlsessiond/download", 30'000);
        sized_file(h / ".cache/pip/http/wheel", 50'000);
        sized_file(h / ".cache/huggingface/hub/models--org--name/blobs/weights", 120'000);
        // An empty entry, which the quick scan has to leave out of the Trash group.
        sized_file(h / ".local/share/Trash/files/empty", 0);
        sized_file(h / ".local/share/Trash/files/.DS_Store", 6'000);
        const auto chrome = h / ".config/google-chrome";
        sized_file(chrome / "Local State", 10);
        sized_file(chrome / "Default/Preferences", 10);
        sized_file(chrome / "Default/Code Cache/js/index", 25'000);
        // A fatal assertion leaves only this function, not the test that called it; it is allowed
        // here because the function returns void.
        ASSERT_GT(child_.pid, 0);
        // The lock is a symlink whose target is just text, host name and pid, and points to no
        // real file. The live pid at its end is what makes the profile count as open.
        fs::create_symlink("quindle-host-" + std::to_string(child_.pid), chrome / "SingletonLock");
        // The extension is in capitals on purpose: the scan must still list it as an installer.
        sized_file(h / "Downloads/Setup.DMG", 70'000);
        sized_file(h / ".docker/desktop/vms/0/data/Docker.raw", 90'000);
        sized_file(h / "Library/Developer/Xcode/DerivedData/App-abcdefghijklmnopqrstuvwxyzab/Build/out.o", 60'000);
    }

    // Runs a command and returns its parsed answer. The status check is not fatal, because fatal
    // assertions can't be used in a function that returns a value; a refused command is reported
    // with its body and then parsed all the same.
    json::Document ok(const std::string& name, const std::string& body = "") {
        const auto reply = host_->call(name, body);
        EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
        return parse(reply.body);
    }

    Child child_;
};

}  // namespace

TEST_F(JunkHost, QuickScanAnswersGroupsToolsTotalsAndProgress) {
    fill_home();
    const auto h = home_.string();
    // The number after the colon names the channel the progress goes to; `pull_channel(1)` reads
    // it back further down.
    auto report = ok("quick_scan", R"({"onEvent":"__CHANNEL__:1"})");
    const auto& r = report.root();
    ASSERT_TRUE(r.IsObject());
    // The comparison covers the order of the keys as well as their names, here and in the other
    // key lists.
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"groups", "bytes", "items", "tookMs", "cancelled", "dev"}));
    EXPECT_FALSE(r["cancelled"].GetBool());

    // Groups, largest first: installers 70k, app caches 25k (protected: 0), caches 30k (protected: 0), trash 6k.
    std::vector<std::string> kinds;
    for (const auto& g : r["groups"].GetArray()) kinds.push_back(text(g["kind"]));
    // Protected items add nothing to a group's size, so the 6k of Trash comes before the 30k of
    // caches and the 25k of app caches, which both count as 0.
    EXPECT_EQ(kinds, (std::vector<std::string>{"installers", "trash", "caches", "appCaches"}));
    // The return type is spelled out so that a reference into the report comes back and not a
    // copy. An unknown kind yields the root object, which keeps the reference valid.
    const auto group = [&](std::string_view kind) -> const json::Value& {
        for (const auto& g : r["groups"].GetArray())
            if (text(g["kind"]) == kind) return g;
        return r;
    };
    const auto& caches = group("caches");
    EXPECT_EQ(keys_of(caches), (std::vector<std::string>{"kind", "slug", "label", "note", "icon", "bytes", "count",
                                                         "items", "warn"}));
    EXPECT_EQ(text(caches["label"]), "User cache files");
    // Of the four cache folders in the home only the nsurlsessiond one is left here; pip and
    // Hugging Face, like Homebrew, are listed under their developer tools.
    EXPECT_EQ(caches["count"].GetUint(), 1u) << "Homebrew is only under its tool";
    EXPECT_EQ(caches["bytes"].GetUint64(), 0u) << "the one item is protected";
    const auto& in_progress = caches["items"][0];
    EXPECT_EQ(keys_of(in_progress), (std::vector<std::string>{"path", "name", "bytes", "files", "warn", "safety", "why",
                                                              "open", "identity"}));
    EXPECT_EQ(text(in_progress["safety"]), "protected");
    EXPECT_EQ(text(in_progress["why"]), "macOS's own downloads in progress, including system and app updates.");
    // `open` names the running app that blocks a clean. This item is protected for another reason,
    // so it is null, while the Chrome cache below carries the app's name.
    EXPECT_TRUE(in_progress["open"].IsNull());

    const auto& chrome = group("appCaches")["items"][0];
    EXPECT_EQ(text(chrome["name"]), "google-chrome \u00b7 Code Cache");
    EXPECT_EQ(text(chrome["safety"]), "protected");
    EXPECT_EQ(text(chrome["why"]), "google-chrome is open. Quit it, then clean this.");
    EXPECT_EQ(text(chrome["open"]), "google-chrome");
    // A protected item still reports its real size; only the group's sum leaves it out.
    EXPECT_EQ(chrome["bytes"].GetUint64(), blocks(home_ / ".config/google-chrome/Default/Code Cache/js/index"));

    const auto& trash = group("trash");
    // Fatal, since the next line reads the first item.
    ASSERT_EQ(trash["count"].GetUint(), 1u) << "the empty file is not listed";
    EXPECT_EQ(text(trash["items"][0]["name"]), ".DS_Store");
    const auto& installer = group("installers")["items"][0];
    EXPECT_EQ(text(installer["name"]), "Setup.DMG");
    EXPECT_EQ(text(installer["safety"]), "review");

    // Developer tools, largest first, with their places' labels and notes.
    std::vector<std::string> tools;
    for (const auto& t : r["dev"].GetArray()) tools.push_back(text(t["id"]));
    // Tools rank by all their bytes, not by the safe ones: Docker's only item is protected, yet
    // its 90k puts it second.
    EXPECT_EQ(tools, (std::vector<std::string>{"ai", "docker", "xcode", "python", "homebrew"}));
    const auto& ai = r["dev"][0];
    EXPECT_EQ(keys_of(ai), (std::vector<std::string>{"id", "name", "bytes", "safeBytes", "items"}));
    EXPECT_EQ(keys_of(ai["items"][0]), (std::vector<std::string>{"path", "name", "what", "bytes", "safety", "why",
                                                                 "identity"}));
    // The folder `models--org--name` is shown as the model's own name, with the prefix dropped and
    // the double dash turned into a slash.
    EXPECT_EQ(text(ai["items"][0]["name"]), "org/name");
    EXPECT_EQ(text(ai["items"][0]["what"]), "Hugging Face downloads");
    EXPECT_EQ(ai["safeBytes"].GetUint64(), 0u);
    EXPECT_EQ(text(r["dev"][1]["items"][0]["safety"]), "protected");
    // The 28 letters after the dash in the DerivedData folder's name are left out of the shown
    // name.
    EXPECT_EQ(text(r["dev"][2]["items"][0]["name"]), "App");

    // Totals: safe junk (the .DS_Store) plus the tools' safe bytes; every junk item plus the safe developer items.
    std::uint64_t safe = trash["items"][0]["bytes"].GetUint64();
    for (const auto& t : r["dev"].GetArray()) safe += t["safeBytes"].GetUint64();
    // The first check ties the total to the report's own parts; the next one ties it to the disk,
    // so a report that is wrong but consistent still fails.
    EXPECT_EQ(r["bytes"].GetUint64(), safe);
    EXPECT_EQ(safe, blocks(home_ / ".local/share/Trash/files/.DS_Store") +
                        blocks(home_ / "Library/Caches/Homebrew/bottle.tar.gz") + blocks(home_ / ".cache/pip/http/wheel") +
                        blocks(home_ / "Library/Developer/Xcode/DerivedData/App-abcdefghijklmnopqrstuvwxyzab/Build/out.o"));
    // Four junk items, protected ones included (the installer, .DS_Store, nsurlsessiond and Code
    // Cache), plus three safe developer items (Xcode, Homebrew and Python). The AI model and the
    // Docker image are not counted.
    EXPECT_EQ(r["items"].GetUint(), 4u + 3u);

    // Every finding names the object it was listed as, so a clean of it leaves alone anything put there since.
    const auto listed_as = [](const json::Value& item) {
        EXPECT_EQ(vusk_core::platform::identity_token_of(text(item["path"])), text(item["identity"])) << text(item["path"]);
    };
    for (const auto& g : r["groups"].GetArray())
        for (const auto& item : g["items"].GetArray()) listed_as(item);
    for (const auto& t : r["dev"].GetArray())
        for (const auto& item : t["items"].GetArray()) listed_as(item);

    // Progress: bare records, the five junk steps, the three searched sources, then one per tool with data.
    const auto frames = host_->pull_channel(1);
    std::vector<std::pair<std::string, unsigned>> steps;
    for (const auto& frame : frames) {
        auto doc = parse(frame);
        // Only frames of type "c" carry progress records; the others are passed over.
        if (text(doc.root()["t"]) != "c") continue;
        const auto& m = doc.root()["m"];
        EXPECT_EQ(keys_of(m), (std::vector<std::string>{"label", "done", "total", "bytes"}));
        EXPECT_EQ(m["total"].GetUint(), 28u);
        steps.emplace_back(text(m["label"]), m["done"].GetUint());
    }
    // `done` is the position in the whole run of 28, and tools without data use up positions
    // without sending a record, hence the jump from Xcode at 5 to Homebrew at 10. The three
    // searched sources all report 5. Tools come in scan order here, not by size.
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, unsigned>>{
                         {"User cache files", 0}, {"Log files", 1}, {"Mail attachments", 2}, {"Mail attachments", 3},
                         {"Trash", 4}, {"App caches", 5}, {"iPhone and iPad backups", 5}, {"Old installers", 5},
                         {"Xcode", 5}, {"Homebrew", 10}, {"Docker", 24}, {"Python", 25}, {"AI models", 26}}));

    // The engine's plan gives the developer places' reasons.
    const auto derived = h + "/Library/Developer/Xcode/DerivedData/App-abcdefghijklmnopqrstuvwxyzab";
    const auto hub = h + "/.cache/huggingface/hub/models--org--name";
    const auto docker = h + "/.docker/desktop/vms/0/data/Docker.raw";
    // The answer keeps the order of the request, so index 0 is Xcode, 1 the model and 2 Docker.
    // They cover the three dispositions: remove, hold and skip.
    auto plan = ok("cleanup_plan", R"({"items":[{"path":)" + json_string(derived) + R"(,"bytes":1,"category":"Xcode"},{"path":)" +
                                       json_string(hub) + R"(,"bytes":1,"category":"AI models"},{"path":)" + json_string(docker) +
                                       R"(,"bytes":1,"category":"Docker"}]})");
    ASSERT_EQ(plan.root().Size(), 3u);
    EXPECT_EQ(text(plan.root()[0]["disposition"]), "remove");
    EXPECT_EQ(text(plan.root()[0]["reason"]), "Xcode rebuilds it on the next build, which takes longer once.");
    EXPECT_EQ(text(plan.root()[1]["disposition"]), "hold");
    EXPECT_EQ(text(plan.root()[1]["reason"]),
              "Models and datasets downloaded from Hugging Face. Downloading them again can take hours. Held in "
              "Recovery so it can be put back.");
    EXPECT_EQ(text(plan.root()[2]["disposition"]), "skip");
    EXPECT_TRUE(text(plan.root()[2]["reason"]).starts_with("Quindle leaves this alone. Every image, container and volume"));

    // Once the browser is gone its cache is safe again.
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
    // The child has been reaped, so its pid may be given to another process; without this reset
    // the destructor could kill that one.
    child_.pid = -1;
    // The lock is still in the profile and only its process is gone, so this shows that a stale
    // lock doesn't protect the cache. The child had to be reaped first, because an unreaped
    // process still holds its pid.
    auto again = ok("quick_scan", R"({"onEvent":"__CHANNEL__:2"})");
    for (const auto& g : again.root()["groups"].GetArray())
        if (text(g["kind"]) == "appCaches") {
            EXPECT_EQ(text(g["items"][0]["safety"]), "safe");
            EXPECT_EQ(text(g["items"][0]["why"]), "Compiled scripts the app rebuilds.");
        }
}

// The first scan runs on its own thread while this one waits for its first progress frame and only
// then starts the second. Without that wait the second could reach the host first and be the one
// cancelled.
TEST_F(JunkHost, ASecondQuickScanCancelsTheFirst) {
    // Enough cache entries that the first scan is still weighing when the second starts.
    for (int folder = 0; folder < 40; ++folder)
        for (int f = 0; f < 250; ++f)
            sized_file(home_ / ("Library/Caches/com.example." + std::to_string(folder) + "/" + std::to_string(f)), 10);
    // Written by the thread and read only after `join`, so it needs no lock.
    std::string first;
    std::thread running([&] { first = host_->call("quick_scan", R"({"onEvent":"__CHANNEL__:1"})").body; });
    (void)host_->pull_until([](const std::vector<std::string>& frames) {
        // Matches the raw text of a frame for channel 1, the one given to the first scan.
        for (const auto& f : frames)
            if (f.find(R"("c":1)") != std::string::npos) return true;
        return false;
    });
    auto second = ok("quick_scan", R"({"onEvent":"__CHANNEL__:2"})");
    running.join();
    auto first_doc = parse(first);
    // A cancelled scan still answers with a full report object, flagged as cancelled and with an
    // empty tool list, and not with an error.
    EXPECT_TRUE(first_doc.root()["cancelled"].GetBool());
    EXPECT_TRUE(first_doc.root()["dev"].Empty());
    EXPECT_FALSE(second.root()["cancelled"].GetBool());
    // Both scans have ended by now, so this also covers a cancel with nothing to stop: it succeeds
    // and answers null.
    EXPECT_EQ(ok("quick_scan_cancel").root().IsNull(), true);
}

TEST_F(JunkHost, CareSummariesOverAScanOfTheHome) {
    // This has to come before `scan_start`: the summaries are worked out from the scanned tree,
    // and without one the command answers with this error.
    EXPECT_EQ(host_->call("easy_wins").body, R"({"code":"no_tree","message":"Nothing has been scanned yet."})");
    fill_home();
    ASSERT_EQ(host_->call("scan_start", R"({"target":{"kind":"home"},"onEvent":"__CHANNEL__:1"})").status, 200);
    (void)host_->pull_channel(1);
    // Both settings may be null.
    auto wins = ok("easy_wins", R"({"largeMediaBytes":null,"exclusions":null})");
    ASSERT_TRUE(wins.root().IsArray());
    std::vector<std::string> kinds;
    for (const auto& g : wins.root().GetArray()) {
        kinds.push_back(text(g["kind"]));
        EXPECT_EQ(keys_of(g), (std::vector<std::string>{"kind", "slug", "label", "note", "icon", "bytes", "count", "items",
                                                       "tier", "warn"}));
        // These items are entries of the scanned tree, with an id, counts and an assessment, so
        // their keys differ from those of the quick scan's items.
        EXPECT_EQ(keys_of(g["items"][0]), (std::vector<std::string>{"id", "name", "path", "kind", "category", "alloc",
                                                                   "files", "dirs", "mtime", "flags", "share", "topCats",
                                                                   "hasChildren", "assessment"}));
    }
    // This order is not by size: caches hold about 240k and still come after the 70k of downloads.
    // The lines below rely on it for their indexes.
    EXPECT_EQ(kinds, (std::vector<std::string>{"downloads", "caches", "derivedData", "trash"}));
    const auto& caches = wins.root()[1];
    // Unlike in the quick scan, the developer tools' caches count here, because this summary has
    // no separate list of tools.
    EXPECT_EQ(caches["count"].GetUint(), 4u) << "Homebrew, nsurlsessiond, pip and huggingface";
    EXPECT_EQ(text(caches["tier"]), "safe");
    EXPECT_EQ(text(wins.root()[0]["items"][0]["assessment"]["tier"]), "review");
    EXPECT_TRUE(wins.root()[2]["warn"].GetBool());

    auto care = ok("smart_care", "{}");
    EXPECT_EQ(keys_of(care.root()),
              (std::vector<std::string>{"recoverableBytes", "reviewBytes", "totalItems", "recommended", "review"}));
    // One download, four caches, one DerivedData folder and one Trash entry, in the order of
    // `kinds`.
    EXPECT_EQ(care.root()["totalItems"].GetUint(), 1u + 4u + 1u + 1u);
    std::vector<std::string> recommended, review;
    for (const auto& c : care.root()["recommended"].GetArray()) recommended.push_back(text(c["kind"]));
    for (const auto& c : care.root()["review"].GetArray()) review.push_back(text(c["kind"]));
    // Sorted so that the test checks which groups are recommended and not their order.
    std::sort(recommended.begin(), recommended.end());
    EXPECT_EQ(recommended, (std::vector<std::string>{"caches", "derivedData", "trash"}));
    EXPECT_EQ(review, std::vector<std::string>{"downloads"});
    EXPECT_EQ(keys_of(care.root()["review"][0]),
              (std::vector<std::string>{"kind", "slug", "label", "icon", "bytes", "count", "tier"}));
    // Downloads is the only group to review, so its size is the whole of `reviewBytes`.
    EXPECT_EQ(care.root()["reviewBytes"].GetUint64(), wins.root()[0]["bytes"].GetUint64());
}

TEST_F(JunkHost, AnEntryOfTheTrashGoesWithItsRecordInTheSameClean) {
    const auto trash = home_ / ".local/share/Trash";
    sized_file(trash / "files/report.pdf", 9'000);
    // In the freedesktop layout an entry `files/NAME` is described by `info/NAME.trashinfo`; the
    // matching name is what pairs the two.
    vusk_test::write_file(trash / "info/report.pdf.trashinfo",
                          "[Trash Info]\nPath=/home/u/report.pdf\nDeletionDate=2026-12-01T10:00:00\n");
    sized_file(trash / "files/loose", 5'000);  // an entry without a record stays alone
    auto report = ok("quick_scan", R"({"onEvent":"__CHANNEL__:1"})");
    // Stays 0 if the entry is not listed, which then fails the size check below.
    std::uint64_t trashed = 0;
    for (const auto& g : report.root()["groups"].GetArray())
        if (text(g["kind"]) == "trash")
            for (const auto& item : g["items"].GetArray())
                if (text(item["path"]) == (trash / "files/report.pdf").string()) trashed = item["bytes"].GetUint64();
    const auto blocks = [](const fs::path& p) {
        struct stat st{};
        return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    };
    // The entry's size includes its record's, so the figure shown is what the clean frees.
    EXPECT_EQ(trashed, blocks(trash / "files/report.pdf") + blocks(trash / "info/report.pdf.trashinfo"));

    // The path goes in unescaped, which works because these paths hold no quotes or backslashes.
    const auto item = [](const fs::path& p) {
        return R"({"path":")" + p.string() + R"(","bytes":9000,"category":"Trash"})";
    };
    // Only the two entries are asked for, not the record. `holdEverything` is set to show that
    // items in the Trash are removed even then.
    auto run = ok("cleanup_run", R"({"module":"cleanup","label":"Trash","items":[)" + item(trash / "files/report.pdf") +
                                     "," + item(trash / "files/loose") +
                                     R"(],"options":{"holdEverything":true},"onEvent":"__CHANNEL__:3"})");
    // Three results for two requests: the record is added right after its entry, at index 1, and
    // `loose` follows with none.
    ASSERT_EQ(run.root()["items"].Size(), 3u);
    EXPECT_EQ(text(run.root()["items"][1]["path"]), (trash / "info/report.pdf.trashinfo").string());
    // Emptying the Trash is permanent: the record goes the same way as its entry, and no record is left behind.
    for (const auto& i : run.root()["items"].GetArray()) EXPECT_EQ(text(i["outcome"]), "removed") << text(i["path"]);
    // Looks at the disk itself, so the outcomes in the answer are not taken on their word.
    EXPECT_FALSE(fs::exists(trash / "files/report.pdf"));
    EXPECT_FALSE(fs::exists(trash / "info/report.pdf.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "files/loose"));
}
