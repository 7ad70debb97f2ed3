// End to end through HTTP: the tree queries served by quindle-testhost over a scanned fixture folder, with their
// refusals before the first scan, for unknown ids and for arguments that cannot be decoded.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;

using vusk_desktop_lib::test_support::json_string;
using vusk_desktop_lib::test_support::HostProcess;
using vusk_desktop_lib::test_support::keys_of;

namespace {

using vusk_test::sized_file;

constexpr std::string_view NO_TREE = R"({"code":"no_tree","message":"Nothing has been scanned yet."})";
constexpr std::string_view UNKNOWN_NODE =
    R"({"code":"unknown_node","message":"That item is no longer part of the current scan."})";

std::vector<std::string> names_of(const json::Value& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows.GetArray()) out.emplace_back(json::text_of(r["name"]));
    return out;
}

class QueryHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    QueryHost() : HostTest("/tmp/quindle_query_host_XXXXXX") {}

    // The parsed answer of a call that must succeed.
    json::Document ok(const std::string& name, const std::string& args) {
        auto r = host_->call(name, args);
        EXPECT_EQ(r.status, 200) << name << " " << args << ": " << r.body;
        return parse(r.body);
    }
};

// Every tree query with arguments it would accept.
const std::vector<std::pair<std::string, std::string>> QUERIES{
    {"view_slice", R"({"root":0,"depth":2})"},
    {"children", R"({"id":0})"},
    {"find", R"({"queryText":"a"})"},
    {"find_ids", R"({"queryText":"a"})"},
    {"path_of", R"({"id":0})"},
    {"id_of_path", R"({"path":"/"})"},
    {"ancestors", R"({"id":0})"},
    {"node_details", R"({"id":0})"},
    {"top_items", R"({"root":0,"mode":"files"})"},
    {"age_summary", R"({"root":0})"},
    {"size_histogram", R"({"root":0})"},
};

}  // namespace

TEST_F(QueryHost, EveryQueryAnswersNoTreeBeforeTheFirstScan) {
    for (const auto& [name, args] : QUERIES) {
        auto r = host_->call(name, args);
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(r.body, NO_TREE) << name;
    }
    // The care summaries read the tree too.
    for (const char* name : {"smart_care", "easy_wins"}) {
        auto r = host_->call(name, "{}");
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_NE(r.body.find(R"("code":"no_tree")"), std::string::npos) << r.body;
    }
}

// The fixture folder that ScannedFolder scans (its layout is drawn there).
void make_fixture(const fs::path& fixture) {
    sized_file(fixture / "movies/big.mov", 400'000);
    sized_file(fixture / "movies/clip.mov", 100'000);
    sized_file(fixture / "old.dat", 200'000);
    sized_file(fixture / "docs/report.txt", 40'000);
    sized_file(fixture / "docs/Notes.md", 20'000);
    sized_file(fixture / "docs/deep/inner/leaf.bin", 10'000);
    sized_file(fixture / "empty.txt", 0);
    fs::last_write_time(fixture / "old.dat", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 3));
}

// One scan of the fixture folder that every query below reads; each command is a test of its own, so a failure
// names its command.
//   fixture/  movies/{big.mov 400k, clip.mov 100k}  old.dat 200k (three years old)
//             docs/{report.txt 40k, Notes.md 20k, deep/inner/leaf.bin 10k}  empty.txt 0
class ScannedFolder : public ::testing::Test {
protected:
    struct Shared {
        vusk_test::TempDir dir{"/tmp/quindle_query_scanned_XXXXXX"};
        std::unique_ptr<HostProcess> host;
        std::uint32_t root = 0;
        std::uint64_t nodes = 0;
        std::string root_path, unknown;
        bool ready = false;
    };
    static void SetUpTestSuite() {
        shared_ = new Shared;
        const fs::path base(shared_->dir.path);
        fs::create_directories(base / "home");
        make_fixture(base / "fixture");
        shared_->host = std::make_unique<HostProcess>(TESTHOST_PATH, base / "home");
        if (!shared_->host->start()) return;
        if (shared_->host->call("scan_start", R"({"target":{"kind":"folder","path":)" + json_string(base / "fixture") +
                                                  R"(},"onEvent":"__CHANNEL__:1"})")
                .status != 200)
            return;
        if (shared_->host->pull_channel(1).empty()) return;
        auto summary = json::parse(shared_->host->call("tree_summary").body);
        if (!summary || !summary->root().IsObject()) return;
        shared_->root = summary->root()["root"].GetUint();
        shared_->nodes = summary->root()["nodes"].GetUint64();
        shared_->root_path = std::string(json::text_of(summary->root()["rootPath"]));
        shared_->unknown = std::to_string(shared_->nodes);  // the first id past the tree
        shared_->ready = true;
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(shared_ && shared_->ready) << "the fixture folder could not be scanned";
        host_ = shared_->host.get();
        root = shared_->root;
        root_path = shared_->root_path;
        unknown = shared_->unknown;
    }

    static json::Document parse(const std::string& body) {
        auto doc = json::parse(body);
        EXPECT_TRUE(doc) << body;
        return doc ? std::move(*doc) : *json::parse("null");
    }
    // The parsed answer of a call that must succeed.
    json::Document ok(const std::string& name, const std::string& args) {
        auto r = host_->call(name, args);
        EXPECT_EQ(r.status, 200) << name << " " << args << ": " << r.body;
        return parse(r.body);
    }

    HostProcess* host_ = nullptr;
    std::uint32_t root = 0;
    std::string root_path, unknown;

private:
    static Shared* shared_;
};

ScannedFolder::Shared* ScannedFolder::shared_ = nullptr;

TEST_F(ScannedFolder, Children) {
    // children: size order by default, the other orders, paging, and an empty page for an unknown id.
    auto top = ok("children", R"({"id":)" + std::to_string(root) + "}");
    EXPECT_EQ(names_of(top.root()), (std::vector<std::string>{"movies", "old.dat", "docs", "empty.txt"}));
    const auto& movies_row = top.root()[0];
    EXPECT_EQ(keys_of(movies_row), (std::vector<std::string>{"id", "name", "path", "kind", "category", "alloc", "files",
                                                             "dirs", "mtime", "flags", "share", "topCats",
                                                             "hasChildren"}));
    EXPECT_EQ(std::string(json::text_of(movies_row["path"])), root_path + "/movies");
    EXPECT_EQ(movies_row["kind"].GetUint(), 1u);
    EXPECT_EQ(movies_row["files"].GetUint(), 2u);
    EXPECT_TRUE(movies_row["hasChildren"].GetBool());
    EXPECT_EQ(movies_row["topCats"].Size(), 3u);
    const std::string docs = std::to_string(top.root()[2]["id"].GetUint());
    EXPECT_EQ(names_of(ok("children", R"({"id":)" + docs + R"(,"sort":"name"})").root()),
              (std::vector<std::string>{"deep", "Notes.md", "report.txt"}));
    EXPECT_EQ(names_of(ok("children", R"({"id":)" + docs + R"(,"sort":{"name":null},"offset":1,"limit":1})").root()),
              (std::vector<std::string>{"Notes.md"}));
    EXPECT_EQ(names_of(ok("children", R"({"id":)" + docs + R"(,"sort":null,"offset":null,"limit":null})").root()),
              (std::vector<std::string>{"report.txt", "Notes.md", "deep"}));
    EXPECT_EQ(host_->call("children", R"({"id":)" + unknown + "}").body, "[]");

}

TEST_F(ScannedFolder, TopItems) {
    // top_items: the largest files anywhere, folders with their totals, an empty list for an unknown root.
    EXPECT_EQ(names_of(ok("top_items", R"({"root":)" + std::to_string(root) + R"(,"mode":"files","limit":3})").root()),
              (std::vector<std::string>{"big.mov", "old.dat", "clip.mov"}));
    auto folders = names_of(ok("top_items", R"({"root":)" + std::to_string(root) + R"(,"mode":{"folders":null}})").root());
    ASSERT_EQ(folders.size(), 4u);  // deep and inner may weigh the same, so their order is open
    EXPECT_EQ(std::vector(folders.begin(), folders.begin() + 2), (std::vector<std::string>{"movies", "docs"}));
    EXPECT_EQ(names_of(ok("top_items", R"({"root":)" + std::to_string(root) + R"(,"mode":"inFolder","limit":2})").root()),
              (std::vector<std::string>{"movies", "old.dat"}));
    EXPECT_EQ(host_->call("top_items", R"({"root":)" + unknown + R"(,"mode":"files"})").body, "[]");

}

TEST_F(ScannedFolder, Find) {
    // find: substring matches ranked by score, a pattern, nothing for blank text; find_ids adds the ancestors.
    EXPECT_EQ(names_of(ok("find", R"({"queryText":"  MOV "})").root()),
              (std::vector<std::string>{"movies", "big.mov", "clip.mov"}));
    EXPECT_EQ(names_of(ok("find", R"({"queryText":"*.mov","limit":1})").root()), (std::vector<std::string>{"big.mov"}));
    EXPECT_EQ(host_->call("find", R"({"queryText":"   "})").body, "[]");
    EXPECT_EQ(host_->call("find", R"({"queryText":"empty"})").body, "[]");  // an empty file is never found

}

TEST_F(ScannedFolder, PathOfIdOfPathAncestorsAndFindIds) {
    // The leaf three levels below the root: its path, its id back, its ancestors and its inspector record.
    auto leaf_match = ok("find", R"({"queryText":"leaf.bin"})");
    ASSERT_EQ(leaf_match.root().Size(), 1u);
    const std::uint32_t leaf = leaf_match.root()[0]["id"].GetUint();
    const std::string leaf_path = root_path + "/docs/deep/inner/leaf.bin";
    EXPECT_EQ(host_->call("path_of", R"({"id":)" + std::to_string(leaf) + "}").body, json_string(leaf_path));
    EXPECT_EQ(host_->call("id_of_path", R"({"path":)" + json_string(leaf_path) + "}").body, std::to_string(leaf));
    EXPECT_EQ(host_->call("id_of_path", R"({"path":"/nowhere/at/all"})").body, "null");
    auto chain = ok("ancestors", R"({"id":)" + std::to_string(leaf) + "}");
    EXPECT_EQ(names_of(chain.root()), (std::vector<std::string>{"fixture", "docs", "deep", "inner", "leaf.bin"}));
    std::vector<std::uint32_t> expected_ids;
    for (const auto& r : chain.root().GetArray()) expected_ids.push_back(r["id"].GetUint());
    std::sort(expected_ids.begin(), expected_ids.end());
    std::string expected_ids_json;
    for (auto id : expected_ids) expected_ids_json += (expected_ids_json.empty() ? "[" : ",") + std::to_string(id);
    EXPECT_EQ(host_->call("find_ids", R"({"queryText":"leaf"})").body, expected_ids_json + "]");

}

TEST_F(ScannedFolder, NodeDetails) {
    auto leaf_match = ok("find", R"({"queryText":"leaf.bin"})");
    ASSERT_EQ(leaf_match.root().Size(), 1u);
    const std::uint32_t leaf = leaf_match.root()[0]["id"].GetUint();
    auto chain = ok("ancestors", R"({"id":)" + std::to_string(leaf) + "}");
    ASSERT_EQ(chain.root().Size(), 5u);
    auto top = ok("children", R"({"id":)" + std::to_string(root) + "}");
    auto details = ok("node_details", R"({"id":)" + std::to_string(leaf) + "}");
    EXPECT_EQ(keys_of(details.root()), (std::vector<std::string>{"row", "logical", "compressed", "ofParent", "ctime",
                                                                "parent", "largest", "kindLabel", "unreadable"}));
    EXPECT_EQ(details.root()["logical"].GetUint64(), 10'000u);
    EXPECT_GT(details.root()["ofParent"].GetDouble(), 0.0);  // the only child of "inner"
    EXPECT_LE(details.root()["ofParent"].GetDouble(), 1.0);
    EXPECT_EQ(details.root()["parent"].GetUint(), chain.root()[3]["id"].GetUint());
    EXPECT_EQ(details.root()["largest"].Size(), 0u);
    EXPECT_FALSE(details.root()["row"]["hasChildren"].GetBool());
    auto top_details = ok("node_details", R"({"id":)" + std::to_string(root) + "}");
    EXPECT_TRUE(top_details.root()["parent"].IsNull());
    EXPECT_EQ(std::string(json::text_of(top_details.root()["kindLabel"])), "Folder");
    EXPECT_EQ(top_details.root()["row"]["share"].GetDouble(), 1.0);
    EXPECT_EQ(names_of(top_details.root()["largest"]), names_of(top.root()));

}

TEST_F(ScannedFolder, AgeSummary) {
    // age_summary: only old.dat is stale at a 150 kB floor; the defaults keep it out (it is below 25 MB).
    auto ages = ok("age_summary", R"({"root":)" + std::to_string(root) + R"(,"staleMinBytes":150000})");
    EXPECT_EQ(keys_of(ages.root()),
              (std::vector<std::string>{"buckets", "months", "stale", "staleBytes", "busiestMonth", "total"}));
    EXPECT_EQ(ages.root()["buckets"].Size(), 6u);
    EXPECT_EQ(std::string(json::text_of(ages.root()["buckets"][5]["label"])), "Over 2 years");
    EXPECT_EQ(names_of(ages.root()["stale"]), (std::vector<std::string>{"old.dat"}));
    EXPECT_EQ(ages.root()["staleBytes"].GetUint64(), ages.root()["stale"][0]["alloc"].GetUint64());
    EXPECT_EQ(ages.root()["buckets"][5]["bytes"].GetUint64(), ages.root()["staleBytes"].GetUint64());
    std::uint64_t bucket_bytes = 0;
    for (const auto& b : ages.root()["buckets"].GetArray()) bucket_bytes += b["bytes"].GetUint64();
    EXPECT_EQ(ages.root()["total"].GetUint64(), bucket_bytes);
    EXPECT_EQ(ages.root()["months"].Size(), 2u);
    EXPECT_TRUE(ages.root()["busiestMonth"].IsObject());
    auto default_ages = ok("age_summary", R"({"root":)" + std::to_string(root) + R"(,"staleMinDays":null})");
    EXPECT_EQ(default_ages.root()["stale"].Size(), 0u);

}

TEST_F(ScannedFolder, SizeHistogram) {
    // size_histogram: every file counted, the empty one too, in the bins of their sizes.
    auto hist = ok("size_histogram", R"({"root":)" + std::to_string(root) + "}");
    EXPECT_EQ(keys_of(hist.root()), (std::vector<std::string>{"bins", "files", "bytes", "medianFile", "medianByte"}));
    ASSERT_EQ(hist.root()["bins"].Size(), 28u);
    EXPECT_EQ(hist.root()["files"].GetUint64(), 7u);
    EXPECT_EQ(hist.root()["bins"][0]["files"].GetUint64(), 1u);  // empty.txt
    EXPECT_EQ(hist.root()["bins"][0]["byCategory"].Size(), 9u);

}

TEST_F(ScannedFolder, ViewSlice) {
    // view_slice answers bytes: the root and what is big enough to see; a root past the tree gives the header.
    auto slice = host_->call("view_slice", R"({"root":)" + std::to_string(root) + R"(,"depth":1})");
    EXPECT_EQ(slice.status, 200);
    ASSERT_GE(slice.body.size(), 32u);
    EXPECT_EQ(slice.body.substr(0, 4), "VSK1");
    // The root and its three children with bytes; the empty file is cut and, weighing nothing, gets no row.
    EXPECT_EQ(static_cast<unsigned char>(slice.body[8]), 4u);
    auto empty_slice = host_->call("view_slice", R"({"root":)" + unknown + R"(,"depth":3})");
    EXPECT_EQ(empty_slice.body.size(), 32u);

}

TEST_F(ScannedFolder, QueriesAboutOneNodeRefuseAnIdPastTheTree) {
    // Queries about one node refuse an id past the tree.
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"node_details", R"({"id":)" + unknown + "}"},
             {"ancestors", R"({"id":)" + unknown + "}"},
             {"path_of", R"({"id":)" + unknown + "}"},
             {"age_summary", R"({"root":)" + unknown + "}"},
             {"size_histogram", R"({"root":)" + unknown + "}"}}) {
        auto r = host_->call(name, args);
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(r.body, UNKNOWN_NODE) << name;
    }

}

TEST_F(ScannedFolder, ArgumentsThatCannotBeDecodedAreRefusedBeforeTheQueryRuns) {
    // Arguments that cannot be decoded are refused with the command layer's text before the query runs.
    const std::vector<std::tuple<std::string, std::string, std::string>> refusals{
        {"top_items", R"({"root":0})",
         "invalid args `mode` for command `top_items`: command top_items missing required key mode"},
        {"top_items", R"({"root":0,"mode":null})", "invalid args `mode` for command `top_items`: "},
        {"children", R"({"id":0,"sort":{"name":1}})", "invalid args `sort` for command `children`: "},
        {"children", R"({"id":0,"sort":"largest"})", "invalid args `sort` for command `children`: "},
        {"children", R"({"id":-1})", "invalid args `id` for command `children`: "},
        {"find", R"({"limit":3})",
         "invalid args `queryText` for command `find`: command find missing required key queryText"},
        {"id_of_path", R"({"path":null})", "invalid args `path` for command `id_of_path`: "},
    };
    for (const auto& [name, args, text] : refusals) {
        auto r = host_->call(name, args);
        EXPECT_EQ(r.status, 400) << name << " " << args;
        EXPECT_EQ(r.body.rfind("\"" + text, 0), 0u) << name << " " << args << ": " << r.body;
    }

}

TEST_F(QueryHost, ANewScanEmptiesTheTreeAndAFailedOneLeavesNone) {
    const auto fixture = root_ / "fixture";
    make_fixture(fixture);
    ASSERT_EQ(host_->call("scan_start", R"({"target":{"kind":"folder","path":)" + json_string(fixture) +
                                            R"(},"onEvent":"__CHANNEL__:1"})")
                  .status,
              200);
    ASSERT_FALSE(host_->pull_channel(1).empty());
    EXPECT_EQ(host_->call("children", R"({"id":0})").status, 200);
    // A new scan empties the slot at its start; one that fails leaves no tree, so every query is NoTree again.
    ASSERT_EQ(host_->call("scan_start", R"({"target":{"kind":"folder","path":)" + json_string(root_ / "gone") +
                                            R"(},"onEvent":"__CHANNEL__:2"})")
                  .status,
              200);
    (void)host_->pull_channel(2);
    for (const auto& [name, args] : QUERIES) EXPECT_EQ(host_->call(name, args).body, NO_TREE) << name;}
