// End to end through HTTP: starts quindle-testhost on a temporary HOME, speaks the page's wire protocol (commands
// as POSTs, frames by long poll) and checks a scan's channel, the scan commands and the watcher commands.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/reader.hpp>

#include "testhost_client.hpp"

namespace json = vusk_base::json;
namespace fs = std::filesystem;

namespace {

using vusk_desktop_lib::test_support::compact_json;
using vusk_desktop_lib::test_support::HostProcess;
using vusk_desktop_lib::test_support::HttpReply;

// Each test talks to the host through two thin forwards to host_, so the bodies read as plain
// commands. SetUp adds its own check on the key to what the base class does; the test body runs
// only if that passes.
class TestHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    TestHost() : HostTest("/tmp/quindle_testhost_XXXXXX") {}

    void SetUp() override {
        HostTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so control comes back
        // here. Without this check the next line would go on to use host_ after a setup that did
        // not finish.
        if (HasFatalFailure()) return;
        ASSERT_EQ(host_->key().size(), 32u) << host_->key();
    }

    HttpReply call(const std::string& name, const std::string& body = "") { return host_->call(name, body); }
    std::vector<std::string> pull_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        return host_->pull_until(done);
    }
};

// A small fixture folder; what makes its walk outlast the reporter's first partial message (250 ms) is a long
// exclusion list that every folder is tested against (see the test).
void make_fixture(const fs::path& at, int top, int sub, int files) {
    // Builds d0/e0/f0 and so on. With 30, 30 and 4 that makes 30 + 900 = 930 folders and 3600
    // files; the tests count on these figures.
    for (int i = 0; i < top; ++i)
        for (int j = 0; j < sub; ++j) {
            const auto dir = at / ("d" + std::to_string(i)) / ("e" + std::to_string(j));
            // Also makes the parent `d` folder on its first pass. It has to come before the files,
            // since ofstream creates no folders and would fail silently.
            fs::create_directories(dir);
            // File k holds k * 10 bytes, so four files are 0, 10, 20 and 30 bytes long, and f0 is
            // an empty file that still counts. Each stream is a temporary, closed at the end of
            // its statement, so the contents are written out before the scan starts.
            for (int k = 0; k < files; ++k) std::ofstream(dir / ("f" + std::to_string(k))) << std::string(k * 10, 'x');
        }
}

// Scans a fresh fixture folder through the host and returns the done message's summary; `frames` gets the
// frames of the scan's channel, and then the walk is slowed to outlast the first partial message.
std::string scan_fixture(HostProcess& host, const fs::path& fixture, std::vector<std::string>* frames_out = nullptr) {
    make_fixture(fixture, 30, 30, 4);
    std::string exclusions;
    for (int i = 0; frames_out && i < 2500; ++i)
        exclusions += (i ? ",\"*/never-" : "\"*/never-") + std::to_string(i) + "*\"";
    // The path goes into the JSON unescaped, so it must hold no quote or backslash. Channel 3 is
    // the number the frames must carry later.
    auto started = host.call("scan_start", R"({"target":{"path":")" + fixture.string() +
                                               R"(","kind":"folder"},"options":{"exclusions":[)" + exclusions +
                                               R"(]},"onEvent":"__CHANNEL__:3"})");
    EXPECT_EQ(started.status, 200);
    // The answer is the scan's id. Expecting 1 means this must be the first accepted scan on the
    // host, so a test can use this helper once.
    EXPECT_EQ(started.body, "1");
    // Looks at the newest frame only and stops once it is the end frame. The empty check comes
    // first because back() on an empty vector is undefined.
    auto frames = host.pull_until([](const std::vector<std::string>& f) {
        return !f.empty() && f.back().find(R"("t":"e")") != std::string::npos;
    });
    std::string done;
    for (const auto& text : frames) {
        auto f = json::parse(text);
        // Only `c` frames carry a channel message under `m`; the end frame and anything that does
        // not parse are passed over.
        if (!f || std::string(json::text_of(f->root()["t"])) != "c") continue;
        // Writing the data out compactly gives text that can be compared with a response body
        // character by character. With no done message the result stays empty, which callers test
        // for.
        if (std::string(json::text_of(f->root()["m"]["event"])) == "done") done = compact_json(f->root()["m"]["data"]);
    }
    if (frames_out) *frames_out = std::move(frames);
    return done;
}

}  // namespace

// Two calls with one bad argument each, so each error names its own argument. The last two checks
// then show that neither call left a tree or a saved scan behind.
TEST_F(TestHost, ScanStartRefusesAnUnknownTargetAndABadChannelBeforeAnyScan) {
    // Refused before the command runs: no id is used up.
    auto refused = call("scan_start", R"({"target":{"kind":"Home"},"onEvent":"__CHANNEL__:3"})");
    EXPECT_EQ(refused.status, 400);
    // Variants are matched with case: `Home` is refused where `home` is accepted. The body is
    // itself a JSON string, hence the outer quotes.
    EXPECT_EQ(refused.body,
              R"("invalid args `target` for command `scan_start`: unknown variant `Home`, expected one of `entireMac`, `home`, `folder`")");
    auto bad_channel = call("scan_start", R"({"target":{"kind":"home"},"onEvent":"nope"})");
    EXPECT_EQ(bad_channel.body,
              R"("invalid args `onEvent` for command `scan_start`: invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format")");
    EXPECT_EQ(call("tree_summary").body, R"({"code":"no_tree","message":"Nothing has been scanned yet."})");
    EXPECT_EQ(call("last_scan").body, "null");

}

// Goes through the frames one by one to check order and number of events, then reads the figures
// of the done summary against the fixture's known size.
TEST_F(TestHost, ScanStartStreamsProgressPartialAndOneDoneThenEnds) {
    const auto fixture = root_ / "fixture";
    // Refused before the command runs: no id is used up (the scan below is number 1).
    EXPECT_EQ(call("scan_start", R"({"target":{"kind":"Home"},"onEvent":"__CHANNEL__:3"})").status, 400);
    std::vector<std::string> frames;
    const std::string scanned = scan_fixture(*host_, fixture, &frames);
    std::map<std::string, int> counts;
    std::string done;
    bool after_done = false;
    for (const auto& text : frames) {
        auto f = json::parse(text);
        ASSERT_TRUE(f);
        // The channel number is checked after this line, so it is only asked of frames that are
        // channel messages.
        if (std::string(json::text_of(f->root()["t"])) != "c") continue;
        ASSERT_EQ(f->root()["c"].GetUint64(), 3u);
        const std::string event(json::text_of(f->root()["m"]["event"]));
        // The flag is set by the first done, so whatever message follows it on the channel fails
        // here, a second done included.
        EXPECT_FALSE(after_done) << "a message after done: " << event;
        ++counts[event];
        if (event == "done") {
            done = compact_json(f->root()["m"]["data"]);
            after_done = true;
        }
    }
    EXPECT_EQ(done, scanned);
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find(R"("t":"e")"), std::string::npos);  // the channel's end frame comes last
    EXPECT_GE(counts["progress"], 1);
    EXPECT_GE(counts["partial"], 1);
    EXPECT_EQ(counts["done"], 1);
    // Indexing the map with an event that never came yields 0, which is why a missing `failed`
    // passes and a missing `progress` fails its check instead of throwing.
    EXPECT_EQ(counts["failed"], 0);

    auto summary = json::parse(done);
    ASSERT_TRUE(summary);
    const auto& s = summary->root();
    EXPECT_EQ(s.MemberCount(), 18u);  // the seventeen figures and the tree's revision
    EXPECT_GE(s["revision"].GetUint64(), 1u) << "the stored tree raised it";
    EXPECT_EQ(std::string(s.MemberBegin()->name.GetString()), "scanId");
    EXPECT_EQ(s["scanId"].GetUint64(), 1u);
    EXPECT_EQ(std::string(json::text_of(s["rootName"])), "fixture");
    EXPECT_EQ(s["files"].GetUint64(), 30u * 30u * 4u);
    // 30 `d` folders plus 900 `e` folders make 930: the fixture folder itself is not counted.
    EXPECT_EQ(s["dirs"].GetUint64(), 30u + 30u * 30u);
    EXPECT_FALSE(s["partial"].GetBool());
    EXPECT_EQ(s["typeBytes"].Size(), 9u);
    EXPECT_EQ(s["ageBytes"].Size(), 6u);

}

TEST_F(TestHost, TreeSummaryAndLastScanAnswerTheFinishedScan) {
    const std::string done = scan_fixture(*host_, root_ / "fixture");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(call("tree_summary").body, done);
    const std::string last = call("last_scan").body;
    // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
    // the value of savedAt, which differs from run to run.
    EXPECT_EQ(last.rfind(R"({"summary":)" + done + R"(,"savedAt":)", 0), 0u) << last;
    EXPECT_NE(last.find(R"(,"findings":null})"), std::string::npos) << last;

}

// `z` is put before `a` on purpose: an answer with sorted keys would fail the comparison.
TEST_F(TestHost, SaveFindingsKeepsThemAsGivenWithTheLastScan) {
    const auto fixture = root_ / "fixture";
    ASSERT_FALSE(scan_fixture(*host_, fixture).empty());
    // Findings come back as given, keys in their order.
    EXPECT_EQ(call("save_findings", R"({"rootPath":")" + fixture.string() + R"(","findings":{"z":1,"a":[true,"x"]}})").body,
              "null");
    EXPECT_NE(call("last_scan").body.find(R"("findings":{"z":1,"a":[true,"x"]}})"), std::string::npos);
    auto missing = call("save_findings", R"({"rootPath":"/x"})");
    EXPECT_EQ(missing.body,
              R"("invalid args `findings` for command `save_findings`: command save_findings missing required key findings")");

}

// The values depend on the machine, so only the shape is checked: at least one volume, `name` as
// the first key, ten keys in the first record.
TEST_F(TestHost, VolumesListAnswersRecordsOfTenKeys) {
    auto volumes = call("volumes_list");
    auto list = json::parse(volumes.body);
    ASSERT_TRUE(list && list->root().IsArray()) << volumes.body;
    ASSERT_GE(list->root().Size(), 1u);
    EXPECT_EQ(std::string(list->root()[0].MemberBegin()->name.GetString()), "name");
    EXPECT_EQ(list->root()[0].MemberCount(), 10u);

}

TEST_F(TestHost, AnUnknownCommandIsNotFoundAndAKnownOneIsDispatched) {
    EXPECT_EQ(call("Find").body, R"("Command Find not found")");
    EXPECT_EQ(call("find").body,  // dispatched: refused by its decoder, not by the table
              R"("invalid args `queryText` for command `find`: command find missing required key queryText")");
}

// Walks the watcher state through its cases in order: no file, a refused call, a dismissal, and a
// word that is not known. Each step relies on the file as the step before left it.
TEST_F(TestHost, WatchStatusAndDismissFollowTheStateFile) {
    // With no state file the answer still has all eleven keys, as nulls and empty lists. The text
    // comparison also fixes their order.
    const std::string empty =
        R"({"junkAt":null,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":[],"updatesAnnounced":[],)"
        R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";
    EXPECT_EQ(call("watch_status").body, empty);

    auto refused = call("watch_dismiss", "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              R"("invalid args `what` for command `watch_dismiss`: command watch_dismiss missing required key what")");
    EXPECT_FALSE(fs::exists(data_ / "watch.json"));  // a refused call touches nothing

    fs::create_directories(data_);
    // Leaves out several keys and adds an unknown one. In the answers below the missing keys are
    // filled in and `future` is gone.
    std::ofstream(data_ / "watch.json") << R"({"junkAt":5,"junkBytes":10,"junkAnnounced":9,"updates":["A"],)"
                                           R"("updatesAnnounced":["A"],"future":[1,2]})";
    // Dismissing junk clears junkBytes and junkAnnounced but keeps junkAt at 5 and leaves the
    // updates alone.
    const std::string junk_dismissed =
        R"({"junkAt":5,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":["A"],"updatesAnnounced":["A"],)"
        R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";
    EXPECT_EQ(call("watch_dismiss", R"({"what":"junk"})").body, junk_dismissed);
    EXPECT_EQ(call("watch_status").body, junk_dismissed);

    auto frames = pull_until([](const std::vector<std::string>& f) { return !f.empty(); });
    ASSERT_FALSE(frames.empty());
    // The change event carries the whole new state as its payload, the same text the command
    // answered.
    EXPECT_NE(frames[0].find(R"("t":"v","n":"watch://changed","p":)" + junk_dismissed), std::string::npos) << frames[0];

    // An unknown word changes nothing but still rewrites the file.
    std::ofstream(data_ / "watch.json") << R"({"junkAt":5, "pending":"cleanup"}   )";
    const auto answer = call("watch_dismiss", R"({"what":"everything"})").body;
    EXPECT_NE(answer.find(R"("junkAt":5,)"), std::string::npos);
    EXPECT_NE(answer.find(R"("pending":"cleanup"})"), std::string::npos);
    std::ifstream in(data_ / "watch.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), answer);  // compact, all eleven keys
}
