// End to end through HTTP: starts quindle-testhost on a temporary HOME, speaks the page's wire protocol (commands
// as POSTs, frames by long poll) and checks a scan's channel, the scan commands and the watcher commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vusk_base/json/reader.hpp>

namespace json = vusk_base::json;
namespace fs = std::filesystem;

namespace {

// A status of 0 means no usable reply came: the connection failed, or what arrived had no complete
// head. It equals neither 200 nor 400, so the checks on status fail instead of passing on an empty
// body.
struct HttpReply {
    int status = 0;
    std::string body;
};

// One request per connection ("Connection: close"); enough for a test client.
HttpReply post(std::uint16_t port, const std::string& target, const std::string& origin, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // Content-Length counts the bytes of `body`, which lets the host find the end of the request
    // although this side of the connection stays open for the answer.
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nOrigin: " + origin + "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // One send may take only part of a long request, and the scan's exclusion list alone is about
    // 39 kB, so the loop goes on from what was taken. MSG_NOSIGNAL makes a closed peer an error
    // return here; without it SIGPIPE would end the whole test program.
    for (std::size_t sent = 0; sent < req.size();) {
        const auto n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[65536];
    // The answer ends where the host closes the connection, so no length is parsed. On a long poll
    // this blocks until the host has answered.
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    HttpReply reply;
    const auto head_end = raw.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 bytes, with the code at offset 9, so a shorter answer has no status to
    // read.
    if (raw.size() < 12 || head_end == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// Gives an empty string when the text does not parse, is not an object or lacks the key, so a
// caller cannot tell these apart.
std::string field_text(const std::string& json_line, const char* key) {
    auto doc = json::parse(json_line);
    if (!doc || !doc->root().IsObject() || !doc->root().HasMember(key)) return {};
    return std::string(json::text_of(doc->root()[key]));
}

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// The JSON text of a parsed value, for comparing records received in different answers.
std::string compact(const json::Value& v) {
    // The writer adds no whitespace and keeps the members in their order, so a value taken out of
    // a frame can be compared byte for byte with another command's body.
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    v.Accept(w);
    return sb.GetString();
}

// Each test gets a host process of its own with its own home folder, port and key, so scan ids and
// frame numbers start afresh. SetUp learns the port, key and origin from the single line the host
// prints, and call() and pull_until() put them into each request.
class TestHost : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/quindle_testhost_XXXXXX";
        root_ = mkdtemp(tmpl);
        home_ = root_ / "home";
        data_ = home_ / ".local/share/com.quenmarrow.quindle";
        fs::create_directories(home_);
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the host; the copies made by dup2 as
        // descriptors 0 and 1 do survive. If the host inherited in[1], it would hold its own input
        // open, never see its end, and TearDown would wait forever.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The environment is built from nothing, so the host inherits no setting of the person
        // running the tests, and its home and XDG folders lie under `root_`. ASAN_OPTIONS is the
        // one variable passed on when set.
        std::vector<std::string> env{"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                     "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                     "XDG_STATE_HOME=" + (home_ / ".local/state").string(), "PATH=/usr/bin:/bin"};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        std::vector<char*> envp;
        // The pointers refer to the strings inside `env`, so nothing may be added to `env` from
        // here until the spawn.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TESTHOST_PATH), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, TESTHOST_PATH, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // Read one byte at a time up to the newline. A host that dies early ends the loop as well,
        // because this process has closed its own copy of the write end.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ipc_port_ = port_of(field_text(line, "ipc"));
        key_ = field_text(line, "key");
        const auto page = field_text(line, "page");
        origin_ = page.substr(0, page.find('/', 7));
        ASSERT_EQ(key_.size(), 32u) << line;
    }

    void TearDown() override {
        if (stdin_ >= 0) ::close(stdin_);  // end of standard input stops the host
        int status = 0;
        // The host has to be gone before its folder is removed, or it could still write there. The
        // error_code overload keeps a failed removal from throwing.
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    HttpReply call(const std::string& name, const std::string& body = "") {
        return post(ipc_port_, "/" + name + "?w=main&k=" + key_, origin_, body);
    }

    // Long-polls until `done` says the collected frames suffice; frames come in seq order.
    std::vector<std::string> pull_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::vector<std::string> frames;
        // The limit is checked between polls. When it runs out, the frames so far are returned and
        // the caller's own checks have to notice what is missing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done(frames) && std::chrono::steady_clock::now() < deadline) {
            auto r = post(ipc_port_, "/__pull?w=main&k=" + key_ + "&after=" + std::to_string(seq_), origin_, "");
            if (r.status != 200) break;
            auto doc = json::parse(r.body);
            if (!doc || !doc->root().IsArray()) break;
            for (const auto& f : doc->root().GetArray()) {
                // Remembering the last number makes the next poll ask only for later frames. Since
                // `seq_` is a member, a second pull_until() in the same test goes on where the
                // first one stopped.
                seq_ = f["s"].GetUint64();
                frames.push_back(compact(f));
            }
        }
        return frames;
    }

    fs::path root_, home_, data_;
    // TearDown runs even when an assertion ends SetUp early; -1 tells it that there is no process
    // to wait for and no pipe to close.
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t ipc_port_ = 0;
    std::string key_, origin_;
    std::uint64_t seq_ = 0;
};

// A small fixture folder; what makes its walk outlast the reporter's first partial message (250 ms) is a long
// exclusion list that every folder is tested against (see the test).
void make_fixture(const fs::path& at, int top, int sub, int files) {
    // The sizes are 0, 10, 20 bytes and so on. With 30, 30 and 4 this makes 30 + 900 folders and
    // 3,600 files, each inner folder holding 60 bytes.
    for (int i = 0; i < top; ++i)
        for (int j = 0; j < sub; ++j) {
            const auto dir = at / ("d" + std::to_string(i)) / ("e" + std::to_string(j));
            fs::create_directories(dir);
            for (int k = 0; k < files; ++k) std::ofstream(dir / ("f" + std::to_string(k))) << std::string(k * 10, 'x');
        }
}

}  // namespace

// The order of the steps matters: the refusals and the empty answers are checked before a scan
// exists, the scan has to be the first to get an id, and the later commands answer from its
// result.
TEST_F(TestHost, ScanStreamsProgressPartialAndOneDoneThenTheScanCommandsAnswer) {
    const auto fixture = root_ / "fixture";
    make_fixture(fixture, 30, 30, 4);
    std::string exclusions;
    for (int i = 0; i < 2500; ++i) exclusions += (i ? ",\"*/never-" : "\"*/never-") + std::to_string(i) + "*\"";

    // Refused before the command runs: no id is used up.
    auto refused = call("scan_start", R"({"target":{"kind":"Home"},"onEvent":"__CHANNEL__:3"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              R"("invalid args `target` for command `scan_start`: unknown variant `Home`, expected one of `entireMac`, `home`, `folder`")");
    auto bad_channel = call("scan_start", R"({"target":{"kind":"home"},"onEvent":"nope"})");
    EXPECT_EQ(bad_channel.body,
              R"("invalid args `onEvent` for command `scan_start`: invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format")");
    EXPECT_EQ(call("tree_summary").body, R"({"code":"no_tree","message":"Nothing has been scanned yet."})");
    EXPECT_EQ(call("last_scan").body, "null");

    auto started = call("scan_start", R"({"target":{"path":")" + fixture.string() +
                                          R"(","kind":"folder"},"options":{"exclusions":[)" + exclusions +
                                          R"(]},"onEvent":"__CHANNEL__:3"})");
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.body, "1");

    // Waits for the channel's end frame, not for the done message, so that a message sent after
    // done would still be collected and caught below.
    auto frames = pull_until([](const std::vector<std::string>& f) {
        return !f.empty() && f.back().find(R"("t":"e")") != std::string::npos;
    });
    std::map<std::string, int> counts;
    std::string done;
    bool after_done = false;
    for (const auto& text : frames) {
        auto f = json::parse(text);
        ASSERT_TRUE(f);
        // Only channel messages are counted; the end frame and other kinds of frames are passed
        // over.
        if (std::string(json::text_of(f->root()["t"])) != "c") continue;
        ASSERT_EQ(f->root()["c"].GetUint64(), 3u);
        const std::string event(json::text_of(f->root()["m"]["event"]));
        EXPECT_FALSE(after_done) << "a message after done: " << event;
        ++counts[event];
        if (event == "done") {
            done = compact(f->root()["m"]["data"]);
            after_done = true;
        }
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find(R"("t":"e")"), std::string::npos);  // the channel's end frame comes last
    // How many progress and partial messages arrive depends on timing, so only a minimum is set.
    // Looking up an event that never came gives 0, which is what the check on "failed" relies on.
    EXPECT_GE(counts["progress"], 1);
    EXPECT_GE(counts["partial"], 1);
    EXPECT_EQ(counts["done"], 1);
    EXPECT_EQ(counts["failed"], 0);

    auto summary = json::parse(done);
    ASSERT_TRUE(summary);
    const auto& s = summary->root();
    // The member count and the first name pin the record's shape on the wire: a field added to or
    // taken from the summary has to be changed here as well.
    EXPECT_EQ(s.MemberCount(), 17u);
    EXPECT_EQ(std::string(s.MemberBegin()->name.GetString()), "scanId");
    EXPECT_EQ(s["scanId"].GetUint64(), 1u);
    EXPECT_EQ(std::string(json::text_of(s["rootName"])), "fixture");
    // 30 × 30 × 4 = 3,600 files and 30 + 900 = 930 folders; the scanned folder itself is not
    // counted.
    EXPECT_EQ(s["files"].GetUint64(), 30u * 30u * 4u);
    EXPECT_EQ(s["dirs"].GetUint64(), 30u + 30u * 30u);
    EXPECT_FALSE(s["partial"].GetBool());
    EXPECT_EQ(s["typeBytes"].Size(), 9u);
    EXPECT_EQ(s["ageBytes"].Size(), 6u);

    EXPECT_EQ(call("tree_summary").body, done);
    const std::string last = call("last_scan").body;
    // rfind at position 0 is a test for a prefix. The time of saving differs from run to run, so
    // only the text before it and the end of the answer are compared.
    EXPECT_EQ(last.rfind(R"({"summary":)" + done + R"(,"savedAt":)", 0), 0u) << last;
    EXPECT_NE(last.find(R"(,"findings":null})"), std::string::npos) << last;

    // Findings come back as given, keys in their order.
    EXPECT_EQ(call("save_findings", R"({"rootPath":")" + fixture.string() + R"(","findings":{"z":1,"a":[true,"x"]}})").body,
              "null");
    EXPECT_NE(call("last_scan").body.find(R"("findings":{"z":1,"a":[true,"x"]}})"), std::string::npos);
    auto missing = call("save_findings", R"({"rootPath":"/x"})");
    EXPECT_EQ(missing.body,
              R"("invalid args `findings` for command `save_findings`: command save_findings missing required key findings")");

    auto volumes = call("volumes_list");
    auto list = json::parse(volumes.body);
    ASSERT_TRUE(list && list->root().IsArray()) << volumes.body;
    ASSERT_GE(list->root().Size(), 1u);
    EXPECT_EQ(std::string(list->root()[0].MemberBegin()->name.GetString()), "name");
    EXPECT_EQ(list->root()[0].MemberCount(), 10u);

    // Command names are case-sensitive: "Find" is unknown, while "find" below exists and fails for
    // its arguments.
    EXPECT_EQ(call("Find").body, R"("Command Find not found")");
    EXPECT_EQ(call("find").body,  // dispatched: refused by its decoder, not by the table
              R"("invalid args `queryText` for command `find`: command find missing required key queryText")");
}

TEST_F(TestHost, WatchStatusAndDismissFollowTheStateFile) {
    const std::string empty =
        R"({"junkAt":null,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":[],"updatesAnnounced":[],)"
        R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";
    // No watch.json exists yet, so this is the default state, with each of the eleven keys written
    // out.
    EXPECT_EQ(call("watch_status").body, empty);

    auto refused = call("watch_dismiss", "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              R"("invalid args `what` for command `watch_dismiss`: command watch_dismiss missing required key what")");
    EXPECT_FALSE(fs::exists(data_ / "watch.json"));  // a refused call touches nothing

    fs::create_directories(data_);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call. It leaves out several keys and has an unknown one, "future": the answer fills in
    // the defaults and drops the stranger.
    std::ofstream(data_ / "watch.json") << R"({"junkAt":5,"junkBytes":10,"junkAnnounced":9,"updates":["A"],)"
                                           R"("updatesAnnounced":["A"],"future":[1,2]})";
    // Dismissing junk clears junkBytes (10) and junkAnnounced (9) but keeps junkAt (5) and the
    // updates.
    const std::string junk_dismissed =
        R"({"junkAt":5,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":["A"],"updatesAnnounced":["A"],)"
        R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";
    EXPECT_EQ(call("watch_dismiss", R"({"what":"junk"})").body, junk_dismissed);
    EXPECT_EQ(call("watch_status").body, junk_dismissed);

    auto frames = pull_until([](const std::vector<std::string>& f) { return !f.empty(); });
    ASSERT_FALSE(frames.empty());
    // The event carries the whole new state, the same text that the command returned. It is
    // searched for inside the frame because the frame also has its own number.
    EXPECT_NE(frames[0].find(R"("t":"v","n":"watch://changed","p":)" + junk_dismissed), std::string::npos) << frames[0];

    // An unknown word changes nothing but still rewrites the file.
    std::ofstream(data_ / "watch.json") << R"({"junkAt":5, "pending":"cleanup"}   )";
    const auto answer = call("watch_dismiss", R"({"what":"everything"})").body;
    EXPECT_NE(answer.find(R"("junkAt":5,)"), std::string::npos);
    EXPECT_NE(answer.find(R"("pending":"cleanup"})"), std::string::npos);
    std::ifstream in(data_ / "watch.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), answer);  // compact, all eleven keys
}
