// End to end through the test host: what users' machines do to the program. Damaged state files and database at
// start, damaged snapshot blobs, a data folder on a small file system that fills up (root only), and a tool
// that never ends. Each time the host keeps answering and nothing already kept is lost.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/reserve.hpp>
#include <vusk_core/engine/run.hpp>

#include "commands/engine.hpp"
#include "db.hpp"
#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;

namespace {

using vusk_test::read_all;
using vusk_test::write_file;

using vusk_desktop_lib::test_support::HttpReply;

std::string text(const json::Value& v) { return std::string(json::text_of(v)); }

// The damaged forms a file of ours meets at start: overwritten, cut short, emptied.
struct Damage {
    const char* name;
    std::string (*of)(const std::string& whole);
};
constexpr Damage DAMAGES[] = {
    {"garbage", [](const std::string& whole) { return std::string(std::max<std::size_t>(whole.size(), 64), '\x9c'); }},
    {"truncated", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }},
    {"zero-length", [](const std::string&) { return std::string(); }},
};

constexpr std::string_view DEFAULT_WATCH_STATE =
    R"({"junkAt":null,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":[],"updatesAnnounced":[],)"
    R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";

class FaultsHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    FaultsHost() : HostTest("/tmp/quindle_faults_XXXXXX") {}

    void TearDown() override {
        host_.reset();
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        HostTest::TearDown();
    }

    HttpReply call(const std::string& name, const std::string& body = "") { return host_->call(name, body); }

    json::Document ok(const std::string& name, const std::string& body = "") {
        const auto r = call(name, body);
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return parse(r.status == 200 ? r.body : "null");
    }

    void restart(std::vector<std::string> env = {}) {
        host_->stop();
        host_->extra_env = std::move(env);
        ASSERT_TRUE(host_->start());
    }

    // Runs a channel command and waits for its end; returns the answer.
    HttpReply streamed(const std::string& name, const std::string& body_before_channel) {
        const auto id = ++channel_;
        auto r = call(name, body_before_channel + R"("onEvent":"__CHANNEL__:)" + std::to_string(id) + "\"}");
        if (r.status == 200) (void)host_->pull_channel(id);
        return r;
    }

    HttpReply scan(const fs::path& folder) {
        json::Writer w;
        w.string(folder.string());
        return streamed("scan_start", R"({"target":{"kind":"folder","path":)" + w.take() + "},");
    }

    HttpReply clean(const std::vector<fs::path>& paths, std::string_view options = "") {
        json::Writer w;
        w.begin_array();
        for (const auto& p : paths) {
            w.begin_object();
            w.key("path");
            w.string(p.string());
            w.key("bytes");
            w.uint64(1000);
            w.key("category");
            w.string("Test");
            w.end_object();
        }
        w.end_array();
        std::string body = R"({"module":"spacelens","label":"Fault clean","items":)" + w.take() + ",";
        if (!options.empty()) body += R"("options":)" + std::string(options) + ",";
        return streamed("cleanup_run", body);
    }

    // A small tmpfs mounted at `at` (root only); unmounted at TearDown.
    void mount_small(const fs::path& at, const char* size) {
        fs::create_directories(at);
        ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()), 0);
        mounts_.push_back(at.string());
    }

    // `from` bind-mounted over the folder `at` (root only, false when refused); unmounted at TearDown, or by unbind.
    bool bind(const fs::path& from, const fs::path& at) {
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounts_.push_back(at.string());
        return true;
    }
    void unbind() {
        ASSERT_FALSE(mounts_.empty());
        ASSERT_EQ(::umount2(mounts_.back().c_str(), MNT_DETACH), 0);
        mounts_.pop_back();
    }

    // Fills the file system of `filler`'s folder to its last block; only ever on a small tmpfs of ours.
    void fill(const fs::path& filler) {
        ASSERT_FALSE(mounts_.empty());
        ASSERT_TRUE(filler.string().starts_with(mounts_.back() + "/"));
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size())) {}
    }

    std::vector<fs::path> files_named(const fs::path& folder, std::string_view part) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
        return out;
    }

    std::vector<std::string> mounts_;
    std::uint64_t channel_ = 0;
};

}  // namespace

// An unreadable watch.json reads as the empty state, and the next save replaces it with a whole document.
TEST_F(FaultsHost, ADamagedWatchStateAtStartReadsAsTheEmptyStateAndIsReplacedByTheNextSave) {
    const std::string whole = R"({"junkAt":5,"junkBytes":10,"junkAnnounced":9,"updates":["A"],"pending":"cleanup"})";
    for (const auto& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        host_->stop();
        write_file(data_ / "watch.json", damage.of(whole));
        ASSERT_TRUE(host_->start());
        EXPECT_EQ(call("watch_status").body, DEFAULT_WATCH_STATE);
        EXPECT_EQ(call("watch_dismiss", R"({"what":"junk"})").body, DEFAULT_WATCH_STATE);
        EXPECT_EQ(read_all(data_ / "watch.json"), DEFAULT_WATCH_STATE);
    }
}

// An unreadable settings.json gives every default: the watcher's first pass still looks at the startup items.
TEST_F(FaultsHost, ADamagedSettingsFileAtStartGivesTheDefaultsAndTheWatcherStillRuns) {
    const std::string whole = R"({"watchStartup":false,"watchDownloads":false,"autoCare":"off","junkNotifyGB":5})";
    for (const auto& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        host_->stop();
        fs::remove(data_ / "watch.json");
        write_file(data_ / "settings.json", damage.of(whole));
        host_->extra_env = {R"(QUINDLE_TEST_WATCH={"first":0,"pause":3600000})",
                            R"(QUINDLE_TEST_ROOTS={"system":")" + (root_ / "system").string() + "\"}"};
        fs::create_directories(root_ / "system");
        ASSERT_TRUE(host_->start());
        bool learned = false;
        for (int i = 0; i < 600 && !learned; ++i) {
            auto state = parse(call("watch_status").body);
            learned = state.root().IsObject() && state.root()["startupKnown"].IsArray();
            if (!learned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(learned) << "watchStartup takes its default, true, so the first pass learns the startup items";
        EXPECT_EQ(read_all(data_ / "settings.json"), damage.of(whole)) << "the native side never writes it";
    }
}

// A damaged quindle.db is kept aside, a fresh one made, and the cleanup history comes back from the manifests:
// the held file can still be put back.
TEST_F(FaultsHost, ADamagedDatabaseAtStartIsSetAsideAndTheHistoryComesBackFromTheManifests) {
    for (const auto& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        const auto file = home_ / "Downloads" / (std::string(damage.name) + ".bin");
        write_file(file, std::string(20000, 'd'));
        const auto cleaned = clean({file});
        ASSERT_EQ(cleaned.status, 200) << cleaned.body;
        const auto tx = parse(cleaned.body);
        const std::string id = text(tx.root()["id"]);
        ASSERT_EQ(text(tx.root()["status"]), "completed");
        ASSERT_FALSE(fs::exists(file));

        host_->stop();
        for (const auto& old : files_named(data_, ".damaged-")) fs::remove(old);
        write_file(data_ / "quindle.db", damage.of(read_all(data_ / "quindle.db")));
        ASSERT_TRUE(host_->start());

        const auto listed = ok("transactions_list");
        ASSERT_TRUE(listed.root().IsArray());
        bool found = false;
        for (const auto& t : listed.root().GetArray()) found = found || text(t["id"]) == id;
        EXPECT_TRUE(found) << "the record is rebuilt from its manifest";
        EXPECT_EQ(files_named(data_, ".damaged-").size(), std::string_view(damage.name) == "zero-length" ? 0u : 1u)
            << "a damaged file is kept for whoever wants to look at it; an empty one is simply a new database";
        const auto undone = ok("transaction_undo", R"({"id":")" + id + R"("})");
        EXPECT_EQ(text(undone.root()["status"]), "restored");
        EXPECT_EQ(read_all(file), std::string(20000, 'd'));
        // The fresh database works: snapshots can be saved again.
        ASSERT_EQ(scan(home_).status, 200);
        EXPECT_EQ(call("snapshot_save").status, 200);
    }
}

// A saved snapshot whose blob was damaged still lists; comparing it answers the blob reader's sentence.
TEST_F(FaultsHost, ADamagedSnapshotBlobListsAndAnswersItsSentence) {
    write_file(home_ / "Documents/a.txt", std::string(5000, 'a'));
    ASSERT_EQ(scan(home_).status, 200);
    const auto good = ok("snapshot_save", R"({"minBytes":0})");
    const auto bad = ok("snapshot_save", R"({"minBytes":0})");
    const auto good_id = good.root()["id"].GetInt64(), bad_id = bad.root()["id"].GetInt64();

    const std::string not_a_snapshot = "{\"rootPath\":\"/x\"}";
    std::string frame(ZSTD_compressBound(not_a_snapshot.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), not_a_snapshot.data(), not_a_snapshot.size(), 9));
    struct Case {
        std::string blob;
        std::string message;  // the whole message, or its start when `prefix`
        bool prefix;
    };
    const std::vector<Case> cases{
        {"", "snapshot: snapshot blob is empty", false},
        {std::string("\x01", 1), "snapshot: snapshot blob is empty", false},
        {std::string("\x02\x00", 2) + frame, "snapshot: snapshot format 2, expected 1", false},
        {std::string("\x01\x00", 2) + frame.substr(0, frame.size() / 2), "snapshot: could not decompress snapshot: ", true},
        {std::string("\x01\x00", 2) + std::string(40, '\x7f'), "snapshot: could not decompress snapshot: ", true},
        {std::string("\x01\x00", 2) + frame, "snapshot: could not read snapshot: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        host_->stop();
        {
            auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
            ASSERT_TRUE(db) << db.error().message;
            auto session = (*db)->lock();
            auto st = session.prepare("UPDATE snapshots SET blob = ?1 WHERE id = ?2");
            ASSERT_TRUE(st);
            ASSERT_TRUE(st->bind_blob(1, {reinterpret_cast<const std::uint8_t*>(c.blob.data()), c.blob.size()}));
            ASSERT_TRUE(st->bind(2, bad_id));
            ASSERT_TRUE(st->step());
        }
        ASSERT_TRUE(host_->start());
        EXPECT_EQ(ok("snapshots_list").root().Size(), 2u);
        const auto diff = call("snapshot_diff", R"({"before":)" + std::to_string(bad_id) + R"(,"after":)" +
                                                    std::to_string(good_id) + "}");
        EXPECT_EQ(diff.status, 500);
        const auto answer = parse(diff.body);
        ASSERT_TRUE(answer.root().IsObject()) << diff.body;
        EXPECT_EQ(text(answer.root()["code"]), "engine");
        if (c.prefix)
            EXPECT_TRUE(text(answer.root()["message"]).starts_with(c.message)) << diff.body;
        else
            EXPECT_EQ(text(answer.root()["message"]), c.message);
        EXPECT_EQ(call("snapshot_diff", R"({"before":)" + std::to_string(good_id) + R"(,"after":)" +
                                            std::to_string(good_id) + "}")
                      .status,
                  200);
    }
}

// Needs root: HOME, the data folder with it, on a 6 MB tmpfs that is then filled. What needs room refuses with
// its sentence and moves nothing; no file of ours is left torn; once room is made everything works again,
// and a start on the full disk leaves the database where it is.
TEST_F(FaultsHost, AFullDiskRefusesWithSentencesLeavesNothingTornAndWorksAgainOnceFreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    host_->stop();
    mount_small(home_, "6m");
    if (HasFatalFailure()) return;  // never fill the disk the machine runs on
    ASSERT_TRUE(host_->start());
    const auto first = home_ / "Downloads/first.bin", second = home_ / "Downloads/second.bin";
    write_file(first, std::string(100000, '1'));
    write_file(second, std::string(100000, '2'));
    ASSERT_EQ(scan(home_).status, 200);
    const auto kept = clean({first});
    ASSERT_EQ(kept.status, 200) << kept.body;
    const std::string kept_id = text(parse(kept.body).root()["id"]);
    ASSERT_EQ(call("snapshot_save").status, 200);
    ASSERT_EQ(call("watch_dismiss", R"({"what":"junk"})").status, 200);
    const std::string watch_before = read_all(data_ / "watch.json");

    const auto filler = home_ / "filler";
    fill(filler);

    // A clean refuses before anything moves, and says why: the items' own disk (here also the data's) is full, so
    // their record in Recovery beside them, written first, cannot be.
    const std::string not_recorded =
        R"({"code":"engine","message":")" + std::string(vusk_core::engine::NOT_RECORDED_BESIDE) + "\"}";
    const auto refused = clean({second});
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, not_recorded);
    EXPECT_EQ(read_all(second), std::string(100000, '2'));
    std::size_t transaction_folders = 0;
    for (const auto& e : fs::directory_iterator(data_ / "Recovery.noindex")) transaction_folders += e.is_directory();
    EXPECT_EQ(transaction_folders, 1u) << "the refused clean leaves no folder behind";
    // The snapshot store names the cause; the watcher state keeps its last whole document.
    const auto snapshot = call("snapshot_save");
    EXPECT_EQ(snapshot.status, 500);
    EXPECT_TRUE(snapshot.body.starts_with(R"({"code":"io","message":"Quindle could not reach its snapshot store: )"))
        << snapshot.body;
    EXPECT_EQ(call("watch_dismiss", R"({"what":"startup"})").status, 200);
    EXPECT_EQ(read_all(data_ / "watch.json"), watch_before);
    // A scan needs no room: it finishes, and the history still reads.
    ASSERT_EQ(scan(home_).status, 200);
    EXPECT_GT(ok("tree_summary").root()["files"].GetUint64(), 0u);
    EXPECT_EQ(ok("transactions_list").root().Size(), 1u);
    for (const char* part : {".tmp", ".manifest.tmp"}) EXPECT_TRUE(files_named(home_, part).empty()) << part;

    // Room again: the same clean goes through without a restart, and so does a snapshot.
    fs::remove(filler);
    const auto again = clean({second});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(text(parse(again.body).root()["status"]), "completed");
    EXPECT_EQ(call("snapshot_save").status, 200);

    // A start on a full disk: the database cannot open, but it is not taken for damaged.
    host_->stop();
    const auto third = home_ / "Downloads/third.bin";
    write_file(third, std::string(50000, '3'));
    fill(filler);
    ASSERT_TRUE(host_->start());
    EXPECT_EQ(call("watch_status").status, 200);
    EXPECT_TRUE(files_named(data_, ".damaged-").empty());
    const auto unrecorded = clean({third});
    EXPECT_EQ(unrecorded.status, 500);
    const std::string no_database =
        R"({"code":"engine","message":")" + std::string(vusk_core::engine::NOT_RECORDED) + "\"}";
    EXPECT_EQ(unrecorded.body, no_database) << "without a database the manifests alone would be the record";
    EXPECT_EQ(read_all(third), std::string(50000, '3'));
    fs::remove(filler);
    restart();
    const auto history = ok("transactions_list");
    EXPECT_EQ(history.root().Size(), 2u);
    EXPECT_EQ(ok("snapshots_list").root().Size(), 2u) << "the snapshots kept before the disk filled are all there";
    EXPECT_EQ(text(ok("transaction_undo", R"({"id":")" + kept_id + R"("})").root()["status"]), "restored");
    EXPECT_EQ(read_all(first), std::string(100000, '1'));
    host_->stop();
    auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
    ASSERT_TRUE(db) << db.error().message;
    auto session = (*db)->lock();
    auto check = session.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->step().value_or(false));
    EXPECT_EQ(check->text(0).value_or(""), "ok");
}

// Needs root: HOME and the data folder on a tmpfs where the start made the reserve, then filled to its last
// block while Recovery holds a clean. Emptying Recovery frees that disk: every held copy goes, the history says
// so, and the reserve given up for the records is there again afterwards.
TEST_F(FaultsHost, EmptyingRecoveryFreesAFullDataDiskAndTheReserveComesBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    host_->stop();
    mount_small(home_, "24m");
    if (HasFatalFailure()) return;  // never fill the disk the machine runs on
    ASSERT_TRUE(host_->start());
    const auto reserve = data_ / std::string(vusk_core::engine::RESERVE_FILE);
    ASSERT_TRUE(fs::is_regular_file(reserve)) << "made at start where there is room";
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(home_ / "Downloads" / ("f" + std::to_string(i) + ".bin"));
        write_file(files.back(), std::string(200000, 'x'));
    }
    ASSERT_EQ(scan(home_).status, 200);
    const auto held = clean(files);
    ASSERT_EQ(held.status, 200) << held.body;
    ASSERT_EQ(text(parse(held.body).root()["status"]), "completed");
    // SQLite writes its log over the room it already has: emptied by a second connection while the host is
    // idle, every record from here needs new room.
    {
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(db) << db.error().message;
        auto session = (*db)->lock();
        ASSERT_TRUE(session.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fill(home_ / "filler");
    const auto before = ok("recovery_status");
    EXPECT_EQ(before.root()["items"].GetUint64(), files.size());
    const std::uint64_t bytes = before.root()["bytes"].GetUint64();

    const auto emptied = ok("recovery_empty", R"({"everything":true})");
    EXPECT_EQ(emptied.root()["bytes"].GetUint64(), bytes);
    const auto after = ok("recovery_status");
    EXPECT_EQ(after.root()["items"].GetUint64(), 0u);
    EXPECT_EQ(after.root()["bytes"].GetUint64(), 0u);
    std::size_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(data_ / "Recovery.noindex")) left += e.is_regular_file();
    EXPECT_EQ(left, 0u);
    const auto history = ok("transactions_list");
    ASSERT_EQ(history.root().Size(), 1u);
    for (const auto& item : history.root()[0]["items"].GetArray()) EXPECT_EQ(text(item["outcome"]), "purged");
    struct stat st{};
    ASSERT_EQ(::stat(reserve.c_str(), &st), 0) << "made again from the room the emptying freed";
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, vusk_core::engine::RESERVE_BYTES);
}

// A folder bind-mounted over a folder of the reviewed items after the review shows other files under the same
// names: neither a permanent clean nor a hold touches them, each item says why, and the items themselves are
// still there once the mount goes.
TEST_F(FaultsHost, AFolderMountedOverReviewedItemsLeavesWhatIsMountedThereWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    const auto dir = home_ / "Downloads/s/dir";
    const auto canary = root_ / "canary";
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        files.push_back(dir / name);
        write_file(files.back(), "mine");
        write_file(canary / name, "canary");
    }
    ASSERT_EQ(scan(home_).status, 200);
    if (!bind(canary, dir)) GTEST_SKIP() << "mounting is refused here";
    for (const auto options : {R"({"permanent":true})", R"({"holdEverything":true})"}) {
        SCOPED_TRACE(options);
        const auto r = clean(files, options);
        ASSERT_EQ(r.status, 200) << r.body;
        const auto tx = parse(r.body);
        EXPECT_EQ(text(tx.root()["status"]), "failed");
        for (const auto& item : tx.root()["items"].GetArray()) {
            EXPECT_EQ(text(item["outcome"]), "failed");
            EXPECT_EQ(text(item["error"]), vusk_core::engine::MOUNTED_OVER);
        }
        for (const auto& f : files) EXPECT_EQ(read_all(canary / f.filename()), "canary") << f;
    }
    EXPECT_TRUE(files_named(data_ / "Recovery.noindex", ".bin").empty()) << "nothing was held";
    unbind();
    for (const auto& f : files) EXPECT_EQ(read_all(f), "mine") << f;
}

// A folder bind-mounted over a transaction folder of Recovery: emptying deletes nothing of it, records nothing
// as purged, and says why; once it goes the held copies are emptied as usual.
TEST_F(FaultsHost, AFolderMountedOverATransactionFolderIsNeverEmptied) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back(home_ / "Downloads" / ("f" + std::to_string(i) + ".bin"));
        write_file(files.back(), std::string(20000, 'x'));
    }
    ASSERT_EQ(scan(home_).status, 200);
    const auto held = clean(files);
    ASSERT_EQ(held.status, 200) << held.body;
    const auto tx = parse(held.body);
    ASSERT_EQ(text(tx.root()["status"]), "completed");
    const auto tx_folder = data_ / "Recovery.noindex" / text(tx.root()["id"]);
    // The canary has the transaction folder's own layout, so an emptying that went through would find its files.
    const auto canary = root_ / "canary";
    for (std::size_t i = 0; i < files.size(); ++i)
        write_file(canary / std::to_string(i) / files[i].filename(), "canary");
    if (!bind(canary, tx_folder)) GTEST_SKIP() << "mounting is refused here";
    const auto emptied = call("recovery_empty", R"({"everything":true})");
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read_all(canary / std::to_string(i) / files[i].filename()), "canary") << i;
    const auto history = ok("transactions_list");
    ASSERT_EQ(history.root().Size(), 1u);
    for (const auto& item : history.root()[0]["items"].GetArray()) EXPECT_EQ(text(item["outcome"]), "held");
    EXPECT_EQ(emptied.status, 500) << emptied.body;
    EXPECT_NE(emptied.body.find("mounted over"), std::string::npos) << emptied.body;
    unbind();
    EXPECT_EQ(files_named(tx_folder, ".bin").size(), files.size()) << "the held copies stayed";
    const auto again = ok("recovery_empty", R"({"everything":true})");
    EXPECT_GT(again.root()["bytes"].GetUint64(), 0u);
    EXPECT_TRUE(files_named(data_ / "Recovery.noindex", ".bin").empty());
}

// A tool that never ends is killed at its time limit (cut to 2 s here): the command answers as the tool's
// absence would, and the host answers other calls meanwhile.
TEST_F(FaultsHost, AToolThatHangsIsGivenUpOnAtItsLimitAndTheHostKeepsAnswering) {
    const auto fake = root_ / "sfltool", started = root_ / "sfltool.started";
    write_file(fake, "#!/bin/sh\n: > '" + started.string() + "'\nexec /bin/sleep 3600\n");
    fs::permissions(fake, fs::perms::owner_all);
    restart({R"(QUINDLE_TEST_TOOLS={"sfltool":")" + fake.string() + "\"}", "QUINDLE_TEST_TOOL_SECONDS=2"});

    auto startup = std::async(std::launch::async, [&] { return call("security_startup"); });
    while (!fs::exists(started) && startup.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {}
    ASSERT_TRUE(fs::exists(started)) << "the command runs the tool";
    EXPECT_EQ(call("watch_status").body, DEFAULT_WATCH_STATE);
    const auto answer = startup.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The register is given up on; the autostart entries, this system's login items, are read all the same.
    EXPECT_TRUE(parse(answer.body).root()["loginItemsRead"].GetBool());
    EXPECT_EQ(call("watch_status").status, 200);
}
