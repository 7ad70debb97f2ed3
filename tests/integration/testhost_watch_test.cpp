// End to end through the test host: the background watcher with short delays over fixture startup folders and
// Downloads, its notices seen by a stand-in notification service (advertising body-markup) on a dbus-run-session
// bus, its state in watch.json and its watch://changed frames.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vusk_base/json/reader.hpp>

#include "testhost_client.hpp"
#include "watch_state.hpp"

namespace fs = std::filesystem;
namespace ws = vusk_desktop_lib::watch;

namespace {

using vusk_desktop_lib::test_support::HostProcess;

// The label goes into the XML unescaped, so callers must write entities themselves: "helper &amp;
// co" is read back as "helper & co".
std::string agent(std::string_view label) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Label</key><string>)" +
           std::string(label) + "</string><key>Program</key><string>/usr/bin/true</string></dict></plist>";
}

// Replaces a file that already exists, which the tests use to change settings while the host runs.
// The stream is a temporary, so the text is flushed and closed when the statement ends.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls every 50 ms against a clock that does not jump with the system time. The last call after
// the deadline catches a change made during the final sleep; false means the time ran out.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// SetUp prepares the startup items, one download and the notification service, but leaves the host
// to start, since each test picks its own timing. Results are read from files, not through the
// host: the watcher's state from watch.json and the notices from what the service wrote to seen_.
class WatchHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/dbus-run-session")) GTEST_SKIP() << "needs dbus-run-session";
        dir_.emplace("/tmp/quindle_watch_XXXXXX");
        root_ = dir_->path;
        home_ = root_ / "home";
        data_ = home_ / ".local/share/com.quenmarrow.quindle";
        seen_ = (root_ / "notices.txt").string();
        fs::create_directories(root_ / "system");
        // This agent and the autostart entry below are the two startup items that the first pass
        // must record as already known; report.pdf does the same for Downloads.
        write(home_ / "Library/LaunchAgents/present.plist", agent("com.example.present"));
        write(home_ / ".config/autostart/sync.desktop", "[Desktop Entry]\nName=Sync\nExec=/usr/bin/sync\n");
        write(home_ / "Downloads/report.pdf", "%PDF-1.4");
        // No junk measure or update lookup in these passes: only the two checks.
        write(data_ / "settings.json", R"({"autoCare":"off"})");

        server_ = ::popen(("exec /usr/bin/dbus-run-session -- " NOTIFIER_PATH " '" + seen_ +
                           "' body,body-markup,actions")
                              .c_str(),
                          "r");
        ASSERT_NE(server_, nullptr);
        char line[1024] = {};
        ASSERT_NE(std::fgets(line, sizeof line, server_), nullptr);
        address_ = line;
        ASSERT_EQ(address_.rfind("ready ", 0), 0u) << address_;
        address_ = address_.substr(6, address_.find_last_not_of("\r\n") - 5);
    }
    // Also runs after a skipped SetUp, when host_ and server_ are still null. The host stops
    // before the service it posts to, and the stop file is written before pclose waits for that
    // service to exit.
    void TearDown() override {
        if (host_) host_->stop();
        if (server_) {
            std::ofstream(seen_ + ".stop");
            ::pclose(server_);
        }
        dir_.reset();
    }

    // The old host is stopped before the new one is created, so two watchers do not work on the
    // same watch.json. The times in timing are milliseconds.
    void start(std::string_view timing) {
        if (host_) host_->stop();
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        host_->extra_env = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QUINDLE_TEST_WATCH=" + std::string(timing),
                            R"(QUINDLE_TEST_ROOTS={"system":")" + (root_ / "system").string() + "\"}"};
        ASSERT_TRUE(host_->start());
    }
    ws::WatchState state() { return ws::load_watch_state(data_.string()); }
    // One line for each notice, its parts separated by tabs. If the file does not exist yet, the
    // result is empty, so this can be polled from the start.
    std::vector<std::string> notices() {
        std::ifstream in(seen_);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::vector<std::string> new_startup_names() {
        std::vector<std::string> out;
        for (const auto& e : state().new_startup) out.push_back(e.name);
        return out;
    }

    fs::path root_, home_, data_;
    std::optional<vusk_test::TempDir> dir_;
    std::string seen_, address_;
    FILE* server_ = nullptr;
    std::unique_ptr<HostProcess> host_;
};

TEST_F(WatchHost, RecordsFirstThenAnnouncesANewLoginItemOnce) {
    start(R"({"first":100,"pause":200})");
    // Has no value until a first pass has been saved, which sets "not checked yet" apart from
    // "checked and nothing found". Files added before this point would be recorded as known and
    // not announced.
    ASSERT_TRUE(wait_for([&] { return state().startup_known.has_value(); }));
    auto s = state();
    EXPECT_EQ(s.startup_known->size(), 2u);
    EXPECT_TRUE(s.new_startup.empty());
    ASSERT_EQ(s.downloads_seen.size(), 1u);
    EXPECT_TRUE(s.downloads_seen[0].path.ends_with("/Downloads/report.pdf"));

    // A control character in the label does not reach the server.
    write(home_ / "Library/LaunchAgents/helper.plist", agent("com.example.helper &amp; co\x01"));
    const auto frames = host_->pull_until([](const std::vector<std::string>& f) {
        for (const auto& frame : f)
            if (frame.find("\"n\":\"watch://changed\"") != std::string::npos && frame.find("helper.plist") != std::string::npos)
                return true;
        return false;
    });
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.back().find("\"pending\":\"protection\""), std::string::npos) << frames.back();
    ASSERT_TRUE(wait_for([&] { return !notices().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a few more passes: still one notice
    // The entity has been decoded and the control character removed.
    EXPECT_EQ(notices(), std::vector<std::string>{"A new login item: com.example.helper & co\tIt starts by itself "
                                                  "when you log in. Review it in Protection.\tdefault"});
    const auto status = host_->call("watch_status");
    ASSERT_EQ(status.status, 200);
    // The state keeps the name as the file has it; only what reaches the server is cleaned.
    EXPECT_NE(status.body.find("\"name\":\"com.example.helper & co\\u0001\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"program\":\"/usr/bin/true\""), std::string::npos) << status.body;

    // An idle pass leaves the file as it was.
    struct stat before {};
    ASSERT_EQ(::stat((data_ / "watch.json").c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    struct stat after {};
    ASSERT_EQ(::stat((data_ / "watch.json").c_str(), &after), 0);
    // Both checks are needed: a file replaced by renaming gets another inode, while one rewritten
    // in place keeps its inode but changes its time.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Notifications off: the finding is kept, nothing is posted.
    write(data_ / "settings.json", R"({"autoCare":"off","notifications":false})");
    write(home_ / "Library/LaunchAgents/quiet.plist", agent("com.example.quiet"));
    ASSERT_TRUE(wait_for([&] { return new_startup_names().size() == 2; }));
    // The finding is already saved at this point; the pause gives a wrongly sent notice time to
    // arrive before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(new_startup_names(), (std::vector<std::string>{"com.example.helper & co\x01", "com.example.quiet"}));

    // Without malware rules the new download cannot be checked: it stays unseen for a later pass.
    write(home_ / "Downloads/tool.zip", "PK");
    // Something that must not happen can only be waited out: with a pause of 200 ms this leaves
    // time for several passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (const auto& d : state().downloads_seen) EXPECT_FALSE(d.path.ends_with("tool.zip")) << d.path;
}

TEST_F(WatchHost, ADismissalDuringASlowPassSurvives) {
    start(R"({"first":100,"pause":200})");
    ASSERT_TRUE(wait_for([&] { return state().startup_known.has_value(); }));
    write(home_ / "Library/LaunchAgents/one.plist", agent("one"));
    ASSERT_TRUE(wait_for([&] { return new_startup_names().size() == 1; }));

    // Each pass now holds its changes for 3 s before merging them; the page dismisses in between.
    start(R"({"first":100,"pause":200,"hold":3000})");
    write(home_ / "Library/LaunchAgents/two.plist", agent("two"));
    // A pass that starts 100 ms after launch holds its changes until about 3100 ms, so at 1200 ms
    // the dismissal falls inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto dismissed = host_->call("watch_dismiss", R"({"what":"startup"})");
    ASSERT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_NE(dismissed.body.find("\"newStartup\":[]"), std::string::npos) << dismissed.body;
    // If the first pass missed the new file, the next one saves it at about 100 + 3000 + 200 +
    // 3000 = 6300 ms, still within the limit.
    ASSERT_TRUE(wait_for([&] { return !new_startup_names().empty(); }, std::chrono::seconds(10)));
    // A pass that saved its own older copy of the state would bring "one" back. Only merging its
    // finding into the current file leaves "two" alone.
    EXPECT_EQ(new_startup_names(), std::vector<std::string>{"two"});
    EXPECT_EQ(state().pending, "protection");
}

}  // namespace
