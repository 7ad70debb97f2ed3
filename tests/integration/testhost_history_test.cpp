// End to end through the test host: snapshots of two scans of a fixture folder compared against du, pinning,
// deleting, retention and a damaged blob, across a restart; the growth monitor's frames on a temporary folder;
// the free-space history filled by a sampler with a short interval.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/reader.hpp>
#include <vusk_test/support.hpp>

#include "db.hpp"
#include "testhost_client.hpp"

namespace json = vusk_base::json;
namespace fs = std::filesystem;

namespace {

using vusk_desktop_lib::test_support::compact_json;
using vusk_desktop_lib::test_support::HttpReply;
using vusk_test::eventually;

// Allocated bytes of a folder as du counts them.
std::uint64_t du_bytes(const fs::path& folder) {
    // The -B1 option makes du print its block count scaled to single bytes, so the figure compares
    // directly with the host's allocated totals. The path sits between plain single quotes, so a
    // folder name holding a single quote would break the command.
    const std::string command = "/usr/bin/du -sB1 '" + folder.string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    unsigned long long bytes = 0;
    // Zero also stands for a failed popen or unreadable output, so a caller cannot tell failure
    // from an empty result.
    if (std::fscanf(p, "%llu", &bytes) != 1) bytes = 0;
    ::pclose(p);
    return bytes;
}

// Creates missing parent folders and replaces a file that is already there. A size of 0 leaves an
// empty file, because the write loop is never entered.
void write_file(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string chunk(64 * 1024, '\0');
    // The size shifts the pattern, so files of different sizes usually differ from their first
    // byte. For 5000 bytes the chunk starts with 5000 & 0xFF = 136, then (131 + 5000) & 0xFF = 11.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + bytes) & 0xFF);
    for (std::size_t left = bytes; left > 0;) {
        // The last piece is cut to what is left: 2,000,000 bytes are 30 chunks of 65,536 and one
        // of 33,920.
        const auto n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Fixture for the tests below: thin helpers over the host's HTTP calls. The running host, its
// temporary root and its data folder come from the HostTest base.
class HistoryHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    HistoryHost() : HostTest("/tmp/quindle_history_XXXXXX") {}

    HttpReply call(const std::string& name, const std::string& body = "") { return host_->call(name, body); }

    // Scans `folder` on a fresh channel and waits for the channel's end.
    void scan(const fs::path& folder) {
        // Incremented before use, so each scan gets a channel number of its own and the pull below
        // cannot end on an earlier scan's frames.
        const auto id = ++channel_;
        const auto r = call("scan_start", R"({"target":{"kind":"folder","path":")" + folder.string() +
                                              R"("},"onEvent":"__CHANNEL__:)" + std::to_string(id) + "\"}");
        // A failed ASSERT leaves only this helper, not the test that called it; it also skips the
        // pull, which would wait on a scan that never started.
        ASSERT_EQ(r.status, 200) << r.body;
        host_->pull_channel(id);
    }
    json::Document ok(const std::string& name, const std::string& body = "") {
        const auto r = call(name, body);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // A refused call is therefore recorded as a failure, and its error body is still parsed
        // and returned.
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return parse(r.body);
    }
    // The free-space samples the host holds for `volume`.
    std::size_t samples(const std::string& volume) {
        // The volume goes into the JSON as it is, without escaping, so it must hold no quotes or
        // backslashes. Any answer but an array counts as no samples, which lets callers poll this.
        const auto history = ok("free_space_history", R"({"volume":")" + volume + R"(","since":0})");
        return history.root().IsArray() ? history.root().Size() : 0;
    }
    // Restarts the host on the same HOME with extra environment.
    void restart(std::vector<std::string> env = {}) {
        host_->stop();
        // Set between stop and start so that the new process gets it. The list is replaced, not
        // extended: a restart without arguments drops what an earlier one set.
        host_->extra_env = std::move(env);
        ASSERT_TRUE(host_->start());
        channel_ = 100;
    }

    std::uint64_t channel_ = 0;
};

// Indexes the rows of a diff by path. The values point into the parsed document, so that document
// must outlive the map; of two rows with the same path the later one would win.
std::map<std::string, const json::Value*> rows_by_path(const json::Value& diff) {
    std::map<std::string, const json::Value*> out;
    for (const auto& row : diff["rows"].GetArray()) out[std::string(json::text_of(row["path"]))] = &row;
    return out;
}

}  // namespace

TEST_F(HistoryHost, TwoScansCompareLikeDuAndTheStoreKeepsItsRules) {
    // Canonical, so the paths built here hold no symbolic link and can be compared as text with
    // those in the host's answers.
    const auto fixture = fs::canonical(root_) / "fixture";
    write_file(fixture / "grow/base.bin", 2'000'000);
    write_file(fixture / "gone/old.bin", 1'000'000);
    write_file(fixture / "keep/same.bin", 500'000);

    // Must come before the first scan: once a tree exists, this refusal can no longer be seen.
    EXPECT_EQ(call("snapshot_save").body, R"({"code":"no_tree","message":"Nothing has been scanned yet."})");
    scan(fixture);
    const auto first = ok("snapshot_save", R"({"minBytes":0})");
    ASSERT_TRUE(first.root().IsObject());
    const auto first_id = first.root()["id"].GetInt64();
    EXPECT_EQ(first.root()["delta"].GetInt64(), 0);
    EXPECT_EQ(std::string(json::text_of(first.root()["rootName"])), "fixture");
    // The root and its three folders make four; the three files in them add no entries of their
    // own.
    EXPECT_EQ(first.root()["entryCount"].GetUint64(), 4u);
    // Measured now because the folder is deleted before the comparison that needs its size.
    const auto gone_before = du_bytes(fixture / "gone");

    // The fixture now has one folder that grew, one removed, one added and "keep" untouched. The
    // files alone change the total by 5,000,000 + 3,000,000 - 1,000,000 = 7,000,000 bytes, before
    // rounding to blocks.
    write_file(fixture / "grow/more.bin", 5'000'000);
    fs::remove_all(fixture / "gone");
    write_file(fixture / "new/fresh.bin", 3'000'000);
    scan(fixture);
    const auto second = ok("snapshot_save", R"({"minBytes":0,"maxDepth":null})");
    const auto second_id = second.root()["id"].GetInt64();
    const auto total_change =
        second.root()["totalAlloc"].GetInt64() - static_cast<std::int64_t>(first.root()["totalAlloc"].GetUint64());
    EXPECT_EQ(second.root()["delta"].GetInt64(), total_change);
    // The scan counts what is inside the root, not the root folder's own block.
    EXPECT_EQ(second.root()["totalAlloc"].GetUint64(),
              du_bytes(fixture / "grow") + du_bytes(fixture / "keep") + du_bytes(fixture / "new"));

    const auto diff = ok("snapshot_diff", R"({"before":)" + std::to_string(first_id) + R"(,"after":)" +
                                              std::to_string(second_id) + "}");
    const auto rows = rows_by_path(diff.root());
    const std::string base = fixture.string();
    // Three changed folders and the root; the unchanged "keep" gets no row even with minBytes 0.
    ASSERT_EQ(rows.size(), 4u) << compact_json(diff.root());
    ASSERT_TRUE(rows.contains(base + "/grow") && rows.contains(base + "/gone") && rows.contains(base + "/new") &&
                rows.contains(base));
    EXPECT_EQ(std::string(json::text_of((*rows.at(base + "/grow"))["change"])), "grew");
    EXPECT_EQ((*rows.at(base + "/grow"))["after"].GetUint64(), du_bytes(fixture / "grow"));
    EXPECT_EQ((*rows.at(base + "/new"))["after"].GetUint64(), du_bytes(fixture / "new"));
    EXPECT_EQ(std::string(json::text_of((*rows.at(base + "/new"))["change"])), "added");
    EXPECT_EQ((*rows.at(base + "/gone"))["before"].GetUint64(), gone_before);
    EXPECT_EQ((*rows.at(base + "/gone"))["delta"].GetInt64(), -static_cast<std::int64_t>(gone_before));
    EXPECT_EQ(std::string(json::text_of((*rows.at(base + "/gone"))["change"])), "removed");
    // The child rows carry the whole change; the root keeps only what its own folder entry did.
    std::int64_t children = 0;
    for (const auto& [path, row] : rows)
        if (path != base) children += (*row)["delta"].GetInt64();
    EXPECT_EQ((*rows.at(base))["delta"].GetInt64(), total_change);
    EXPECT_EQ((*rows.at(base))["ownDelta"].GetInt64(), total_change - children);
    // The two that grew are "grow" and the root itself, whose total rose with its children.
    EXPECT_EQ(diff.root()["grew"].GetUint64(), 2u);
    EXPECT_EQ(diff.root()["added"].GetUint64(), 1u);
    EXPECT_EQ(diff.root()["removed"].GetUint64(), 1u);
    // Equal to the root's change, so nested rows are not counted twice. Both sides are unsigned
    // and wrap alike, so the comparison would hold for a negative change too.
    EXPECT_EQ(diff.root()["grewBytes"].GetUint64() - diff.root()["shrankBytes"].GetUint64(),
              static_cast<std::uint64_t>(total_change));

    // Pin the first, delete the second, then 31 saves keep 30 unpinned beside the pinned one.
    EXPECT_EQ(call("snapshot_pin", R"({"id":)" + std::to_string(first_id) + R"(,"pinned":true})").body, "null");
    EXPECT_EQ(call("snapshot_delete", R"({"id":)" + std::to_string(second_id) + "}").body, "null");
    EXPECT_EQ(call("snapshot_diff", R"({"before":)" + std::to_string(second_id) + R"(,"after":1})").body,
              R"({"code":"io","message":"That snapshot is no longer saved."})");
    // No new scan is needed between saves: the same tree gives a new row each time. With the
    // pinned one that would make 32 rows, and the oldest unpinned one is dropped.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(call("snapshot_save").status, 200);
    auto listed = ok("snapshots_list");
    ASSERT_EQ(listed.root().Size(), 31u);
    // The list runs from newest to oldest, so the first snapshot, kept only by its pin, is at the
    // last index.
    EXPECT_EQ(listed.root()[30]["id"].GetInt64(), first_id);
    EXPECT_TRUE(listed.root()[30]["pinned"].GetBool());

    // A damaged blob still lists but cannot be compared.
    const auto damaged_id = listed.root()[0]["id"].GetInt64();
    {
        // A second connection while the host runs. The inner block releases the session and closes
        // the database before the host is asked again.
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(db) << db.error().message;
        auto session = (*db)->lock();
        ASSERT_TRUE(session.exec(
            ("UPDATE snapshots SET blob = X'01002852B52FFD' WHERE id = " + std::to_string(damaged_id)).c_str()));
    }
    const auto damaged = call("snapshot_diff", R"({"before":)" + std::to_string(damaged_id) + R"(,"after":)" +
                                                   std::to_string(first_id) + "}");
    EXPECT_EQ(damaged.status, 500);
    EXPECT_EQ(damaged.body.rfind(R"({"code":"engine","message":"snapshot: )", 0), 0u) << damaged.body;
    // Taken after the damage, so the comparison following the restart also shows that the damaged
    // row is still listed.
    const std::string before_restart = call("snapshots_list").body;

    // After a restart the list is the same, and retention ran at start: a stray old row is gone.
    host_->stop();
    {
        auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(db);
        auto session = (*db)->lock();
        // Thirty unpinned rows are already kept, so this one is the 31st. It is unpinned and
        // carries the lowest created_at, which makes it the one to go, though its root differs
        // from the others'.
        ASSERT_TRUE(session.exec("INSERT INTO snapshots (root_path, root_name, scanned_at, created_at, total_alloc, "
                                 "total_files, total_dirs, entry_count, pinned, blob) "
                                 "VALUES ('/stray', 'stray', 1, 1, 1, 1, 1, 1, 0, X'0100')"));
    }
    restart();
    EXPECT_EQ(call("snapshots_list").body, before_restart);
}

TEST_F(HistoryHost, TheMonitorSendsFramesAndShowsAWriteInItsChild) {
    const auto watched = fs::canonical(root_) / "watched";
    fs::create_directories(watched / "child");
    const auto refused = call("monitor_start", R"({"root":")" + (watched / "nope").string() +
                                                   R"(","onEvent":"__CHANNEL__:8"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, R"({"code":"engine","message":"Quindle could not watch that folder: )" +
                                (watched / "nope").string() + R"(: No such file or directory"})");
    // Without a root the monitor falls back on the scanned tree, and this test never scans.
    // Channel 8 can be named again because the call before was refused.
    EXPECT_EQ(call("monitor_start", R"({"onEvent":"__CHANNEL__:8"})").body,
              R"({"code":"no_tree","message":"Nothing has been scanned yet."})");

    ASSERT_EQ(call("monitor_start", R"({"root":")" + watched.string() + R"(","onEvent":"__CHANNEL__:9"})").body,
              "null");
    const auto count_frames = [](const std::vector<std::string>& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const std::string& f) { return f.find(R"("t":"c","c":9,)") != std::string::npos; });
    };
    const auto started = std::chrono::steady_clock::now();
    auto frames = host_->pull_until([&](const auto& f) { return count_frames(f) >= 4; });
    const auto took = std::chrono::steady_clock::now() - started;
    // About one every 500 ms: never faster (a busy machine may make them slower).
    EXPECT_GE(took, std::chrono::milliseconds(1400));

    write_file(watched / "child/new.bin", 5000);
    // The window counts the 5000 bytes written, not the blocks allocated for them. The comma after
    // the number keeps a longer one, such as 50000, from matching.
    const std::string row = R"({"path":")" + (watched / "child").string() + R"(","name":"child","windows":[5000,)";
    bool shown = false;
    host_->pull_until([&](const std::vector<std::string>& f) {
        for (const auto& frame : f)
            if (frame.find(row) != std::string::npos) shown = true;
        return shown;
    });
    EXPECT_TRUE(shown);

    EXPECT_EQ(call("monitor_stop").body, "null");
    // Pulled only after the stop, which ends the channel; the end frame must be the last one, with
    // no monitor frame behind it.
    frames = host_->pull_channel(9);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find(R"("t":"e","c":9,)"), std::string::npos);
}

TEST_F(HistoryHost, AShortSamplerIntervalFillsTheFreeSpaceHistory) {
    restart({"QUINDLE_TEST_SAMPLER_SECONDS=1"});
    // A fractional time is refused as a bad request.
    EXPECT_EQ(call("free_space_history", R"({"volume":"/","since":1.5})").status, 400);
    ASSERT_TRUE(eventually([&] { return samples("/") >= 2; })) << "fewer than two samples of /";
    const auto history = ok("free_space_history", R"({"volume":"/","since":0})");
    ASSERT_TRUE(history.root().IsArray());
    ASSERT_GE(history.root().Size(), 2u);
    const auto& sample = history.root()[0];
    EXPECT_EQ(compact_json(sample).rfind(R"({"at":)", 0), 0u);
    EXPECT_LE(sample["free"].GetUint64(), sample["total"].GetUint64());
    // Samples come oldest first, and no two neighbours here share a time.
    EXPECT_LT(history.root()[0]["at"].GetInt64(), history.root()[1]["at"].GetInt64());
    EXPECT_EQ(call("free_space_history", R"({"volume":"/never","since":0})").body, "[]");
}

// As root only: an ext4 image loop-mounted under /mnt, filled past 90 % after the sampler's first pass, gives
// one notification, seen by a stand-in notification service on a dbus-run-session bus.
TEST_F(HistoryHost, ALocalDiskFilledPastNinetyPercentNotifiesOnce) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/dbus-run-session") || !fs::exists("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "needs root, dbus-run-session and mkfs.ext4";
    // A writable array, because mkdtemp puts the final name into it in place.
    char mount_tmpl[] = "/mnt/quindle_history_XXXXXX";
    ASSERT_NE(::mkdtemp(mount_tmpl), nullptr);
    const std::string mount = mount_tmpl;
    const std::string image = (root_ / "disk.img").string();
    const std::string seen = (root_ / "notifications.txt").string();
    ASSERT_EQ(std::system(("truncate -s 16M '" + image + "' && /usr/sbin/mkfs.ext4 -q -F '" + image + "'").c_str()), 0);
    if (std::system(("mount -o loop '" + image + "' '" + mount + "' 2>/dev/null").c_str()) != 0) {
        // The cleanup object does not exist yet, so the empty mount folder has to be removed by
        // hand before skipping.
        fs::remove(mount);
        GTEST_SKIP() << "loop devices are not available here";
    }
    // Undoes the setup on every way out, failed ASSERTs included. The order matters: the stop file
    // comes first because pclose waits for the service to end, and the folder can only be removed
    // once it is unmounted.
    struct Cleanup {
        std::string mount, seen;
        FILE* server = nullptr;
        ~Cleanup() {
            std::ofstream(seen + ".stop") << "";
            if (server) ::pclose(server);
            (void)std::system(("umount '" + mount + "'").c_str());
            std::error_code ec;
            fs::remove(mount, ec);
        }
    } cleanup{mount, seen};

    // The service runs on its own session bus and tells its address; the host is pointed at that bus. A stop
    // file ends the service, and dbus-run-session with it.
    cleanup.server = ::popen(("exec /usr/bin/dbus-run-session -- " NOTIFIER_PATH " '" + seen + "'").c_str(), "r");
    ASSERT_NE(cleanup.server, nullptr);
    char line[1024] = {};
    // Blocks until the service has written its line, so the host is not started before the bus
    // exists.
    ASSERT_NE(std::fgets(line, sizeof line, cleanup.server), nullptr);
    std::string address = line;
    ASSERT_EQ(address.rfind("ready ", 0), 0u) << address;
    // Cuts off "ready " and the line end. In "ready unix:x\n" the last character kept is at index
    // 11, so the length is 11 - 5 = 6, giving "unix:x".
    address = address.substr(6, address.find_last_not_of("\r\n") - 5);
    restart({"QUINDLE_TEST_SAMPLER_SECONDS=1", "DBUS_SESSION_BUS_ADDRESS=" + address});
    // The first pass only marks; a pass records its samples before it judges, so a second sample means the
    // first pass has ended.
    ASSERT_TRUE(eventually([&] { return samples(mount) >= 2; })) << "the sampler never passed twice";

    const auto space = fs::space(mount);
    // Leaves a twentieth of the capacity free, about 95 % full. With 16,000,000 bytes in all and
    // 14,000,000 available, it writes 13,200,000. The values are unsigned, so more than a
    // twentieth must be available beforehand.
    const auto fill = space.available - space.capacity / 20;
    write_file(fs::path(mount) / "fill.bin", static_cast<std::size_t>(fill));
    ::sync();
    // Reads the service's file afresh on each call and keeps only the lines about a nearly full
    // disk, so other notifications do not disturb the count.
    const auto notices_now = [&] {
        std::ifstream in(seen);
        std::vector<std::string> found;
        for (std::string text; std::getline(in, text);)
            if (text.find("is nearly full") != std::string::npos) found.push_back(text);
        return found;
    };
    ASSERT_TRUE(eventually([&] { return !notices_now().empty(); })) << "no notice";
    // Several passes after it: still one notice.
    const auto passed = samples(mount);
    ASSERT_TRUE(eventually([&] { return samples(mount) >= passed + 3; })) << "the sampler stopped";
    // Stopped before the final count, so no further pass can add a notice while it is checked.
    host_->stop();

    const auto notices = notices_now();
    const std::string name = fs::path(mount).filename().string();
    ASSERT_EQ(notices.size(), 1u) << (notices.empty() ? "none" : notices[0]);
    // The disk goes by the last part of its mount path, and a tab separates the title from the
    // text.
    EXPECT_EQ(notices[0].rfind(name + " is nearly full\t", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find(" free of 1"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(". Quindle can show you what is using it."), std::string::npos) << notices[0];
}
