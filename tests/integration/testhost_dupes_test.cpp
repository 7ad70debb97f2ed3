// End to end through HTTP: the duplicate search over a scanned fixture folder served by quindle-testhost, with
// its messages, its report and the hash cache of a second search.
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/json/writer.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;

using vusk_desktop_lib::test_support::json_string;

namespace {

using vusk_desktop_lib::test_support::keys_of;

// Drives the duplicate search over HTTP against real files in a temporary folder. The fixture
// class wraps the host's commands: scan loads a folder as the current tree, and search then starts
// a duplicate search and collects its channel messages beside the HTTP reply. A search depends on
// an earlier scan, so one test checks the refusal without it and the other builds a folder where
// each file exercises one rule. That second test runs several searches on one host in a fixed
// order, because the later counts rest on digests the first search stored.
constexpr std::string_view NO_TREE = R"({"code":"no_tree","message":"Nothing has been scanned yet."})";
constexpr std::string_view UNKNOWN_NODE =
    R"({"code":"unknown_node","message":"That item is no longer part of the current scan."})";
// minBytes 1 lets the 40,000-byte pair in, and verifyBelow lies above every fixture size, so the
// matching copies are also compared with each other.
constexpr std::string_view ALL_OPTIONS =
    R"({"minBytes":1,"includeHidden":false,"includePackages":false,"ignoreClones":true,"verifyBelow":1000000000})";

// The same n and seed give the same bytes on every run, one generator draw per byte, so files
// differ in content exactly when a test wants them to.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// The temporary stream closes at the end of its statement, so the modification time is set after
// the last write; the other way round, the flush would overwrite it.
void put(const fs::path& p, const std::string& content, int age_seconds) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

class DupesHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    DupesHost() : HostTest("/tmp/quindle_dupes_host_XXXXXX") {}

    // A failed ASSERT here returns from this helper only, and the calling test goes on.
    void scan(const fs::path& folder) {
        const std::uint64_t channel = ++channel_;
        ASSERT_EQ(host_->call("scan_start", R"({"target":{"kind":"folder","path":)" + json_string(folder) +
                                                R"(},"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})")
                      .status,
                  200);
        (void)host_->pull_channel(channel);
    }

    // Runs a search; `messages` gets the compact JSON of each channel message in order.
    vusk_desktop_lib::test_support::HttpReply search(const std::string& args_tail, std::vector<std::string>& messages) {
        const std::uint64_t channel = ++channel_;
        // args_tail is either empty or ends with a comma, since onEvent follows it directly:
        // "options":null, becomes {"options":null,"onEvent":"__CHANNEL__:2"}.
        auto answer = host_->call("dupes_start", "{" + args_tail + R"("onEvent":"__CHANNEL__:)" +
                                                     std::to_string(channel) + R"("})");
        for (const auto& text : host_->pull_channel(channel)) {
            auto f = parse(text);
            // Only frames of kind "c" carry a message, in "m". They are appended, so a caller that
            // reuses the vector clears it first.
            if (std::string(json::text_of(f.root()["t"])) == "c")
                messages.push_back(vusk_desktop_lib::test_support::compact_json(f.root()["m"]));
        }
        return answer;
    }

    // Shared by scan and search so that no two calls of a test use the same channel.
    std::uint64_t channel_ = 0;
};

}  // namespace

TEST_F(DupesHost, NoTreeBeforeAScanAndNoMessage) {
    std::vector<std::string> messages;
    const auto r = search("", messages);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, NO_TREE);
    EXPECT_TRUE(messages.empty());
}

TEST_F(DupesHost, FindsTheCopiesWithExactMessagesAndCachesTheirDigests) {
    const auto f = root_ / "fixture";
    const std::string copy = noise(2 << 20, 1);
    // The ages make c.bin the newest and a.bin the oldest, which fixes the order c, b, a expected
    // in the group.
    put(f / "a.bin", copy, 3000);
    put(f / "b.bin", copy, 2000);
    put(f / "c.bin", copy, 1000);
    put(f / "linked.dat", noise(1'500'000, 2), 100);
    // Two names of one inode: they match in size and content, yet must not count as candidates.
    ASSERT_EQ(::link((f / "linked.dat").c_str(), (f / "linked2.dat").c_str()), 0);
    // This file and the one inside x.app hold the same bytes as a.bin; without the two include
    // options being false, the group would have more than three files.
    put(f / ".hidden.bin", copy, 10);
    put(f / "x.app/Contents/copy.bin", copy, 10);
    std::string near = noise(40'000, 3);
    put(f / "near1.bin", near, 10);
    // One flipped bit in the middle keeps size and edges equal, so only the full content digest
    // tells the pair apart.
    near[20'000] ^= 1;
    put(f / "near2.bin", near, 10);
    put(f / "truncated.bin", copy, 10);
    scan(f);
    // Cut after the scan, so the tree still lists 2 MiB and the file becomes a candidate, then
    // drops out when its edges are read.
    ASSERT_EQ(::truncate((f / "truncated.bin").c_str(), 1'000'000), 0);

    std::vector<std::string> messages;
    auto answer = search(R"("options":)" + std::string(ALL_OPTIONS) + ",", messages);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto report = parse(answer.body);
    const auto& r = report.root();
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"groups", "reclaimable", "candidates", "read", "elapsedMs",
                                                     "cancelled"}));
    ASSERT_EQ(r["groups"].Size(), 1u);
    const auto& g = r["groups"][0];
    EXPECT_EQ(keys_of(g), (std::vector<std::string>{"hash", "size", "files", "reclaimable"}));
    EXPECT_EQ(g["size"].GetUint64(), 2u << 20);
    EXPECT_EQ(std::string(json::text_of(g["hash"])).size(), 64u);
    ASSERT_EQ(g["files"].Size(), 3u);
    const auto& newest = g["files"][0];
    EXPECT_EQ(keys_of(newest), (std::vector<std::string>{"id", "path", "alloc", "logical", "mtime", "isClone",
                                                          "reclaimable", "identity"}));
    std::vector<std::string> paths;
    for (const auto& file : g["files"].GetArray()) {
        paths.emplace_back(json::text_of(file["path"]));
        struct stat st{};
        ASSERT_EQ(::lstat(paths.back().c_str(), &st), 0);
        // Device and inode tie each reported file to the object on disk, not just to its path.
        EXPECT_EQ(json::text_of(file["identity"]), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{(f / "c.bin").string(), (f / "b.bin").string(), (f / "a.bin").string()}));
    const std::uint64_t alloc = newest["alloc"].GetUint64();
    EXPECT_EQ(newest["reclaimable"].GetUint64(), alloc);
    EXPECT_FALSE(newest["isClone"].GetBool());
    // Compared with the reported allocation, because that depends on the file system; of three
    // copies one stays, which leaves two to reclaim.
    EXPECT_EQ(g["reclaimable"].GetUint64(), 2 * alloc);
    EXPECT_EQ(r["reclaimable"].GetUint64(), 2 * alloc);
    // a, b, c, truncated.bin (2 MiB as scanned) and the near pair.
    EXPECT_EQ(r["candidates"].GetUint64(), 6u);
    // Five edges (the truncated file drops out), five content digests, three files compared.
    EXPECT_EQ(r["read"].GetUint64(), 13u);
    EXPECT_FALSE(r["cancelled"].GetBool());

    const std::string reclaim = std::to_string(2 * alloc);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], R"({"event":"progress","data":{"stage":"sizing","done":6,"total":6,"groups":0,"reclaimable":0}})");
    EXPECT_EQ(messages[1], R"({"event":"progress","data":{"stage":"edges","done":6,"total":6,"groups":0,"reclaimable":0}})");
    EXPECT_EQ(messages[2], R"({"event":"progress","data":{"stage":"verifying","done":2,"total":3,"groups":0,"reclaimable":0}})");
    EXPECT_EQ(messages[3], R"({"event":"progress","data":{"stage":"done","done":3,"total":3,"groups":1,"reclaimable":)" +
                               reclaim + "}}");
    // The last message must repeat the HTTP report, elapsedMs included, so it is built from the
    // answer and not from a literal.
    EXPECT_EQ(messages[4], R"({"event":"done","data":)" + vusk_desktop_lib::test_support::compact_json(r) + "}");

    // The second search takes every content digest from the database.
    messages.clear();
    answer = search(R"("root":null,"options":)" + std::string(ALL_OPTIONS) + ",", messages);
    auto again = parse(answer.body);
    // Edges and comparisons are read again; only the five content digests are saved, so 13 becomes
    // 8.
    EXPECT_EQ(again.root()["read"].GetUint64(), 5u + 3u);
    EXPECT_EQ(again.root()["groups"].Size(), 1u);

    // The defaults: nothing below 1,000,000 bytes, so the near pair is not a candidate.
    messages.clear();
    auto defaults = parse(search(R"("options":null,)", messages).body);
    EXPECT_EQ(defaults.root()["candidates"].GetUint64(), 4u);

    auto unknown = search(R"("root":4000000,)", messages);
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.body, UNKNOWN_NODE);

    // Options may be null or absent, but an object that names only some of them is refused as bad
    // arguments.
    auto partial = host_->call("dupes_start", R"({"options":{"minBytes":1},"onEvent":"__CHANNEL__:99"})");
    EXPECT_EQ(partial.status, 400) << partial.body;
    EXPECT_EQ(host_->call("dupes_cancel").body, "null");
}
