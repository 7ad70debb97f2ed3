// Hostile input through the test host: malformed, huge and deeply nested bodies, wrong keys and value types,
// wrong origins, keys and windows, broken HTTP, and a crowd of idle, trickling and hostile connections. Each is
// refused with the framework's fixed texts, and the host goes on answering a normal command.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testhost_client.hpp"

namespace {

using namespace vusk_desktop_lib::test_support;
using Clock = std::chrono::steady_clock;

// Sends `bytes` (as much as the host takes) and reads the answer until the host closes or `wait` passes.
HttpReply exchange(std::uint16_t port, const std::string& bytes, std::chrono::seconds wait = std::chrono::seconds(20)) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd, bytes);
    std::string raw;
    const auto deadline = Clock::now() + wait;
    char buf[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_reply(raw);
}

class HostileTest : public HostTest {
protected:
    HostileTest() : HostTest("/tmp/quindle-hostile-XXXXXX") {}

    std::uint16_t port() const { return port_; }
    std::string origin() const { return origin_; }

    void SetUp() override {
        HostTest::SetUp();
        // The command port and page origin, read back from a probe the client makes for us.
        auto probe = host_->call("home_dir");
        ASSERT_EQ(probe.status, 200) << probe.body;
        port_ = host_->port();
        origin_ = host_->origin();
    }

    // A POST to a command with the headers the page sends, each of which a case may replace.
    std::string request(const std::string& target, const std::string& body, const std::string& origin_line,
                        const std::string& extra = "") const {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + origin_line +
               "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
               extra + "Connection: close\r\n\r\n" + body;
    }
    std::string command(const std::string& name, const std::string& body) const {
        return request("/" + name + "?w=main&k=" + host_->key(), body, "Origin: " + origin_ + "\r\n");
    }

    // The host still answers a normal command (a host that stopped answering runs into the test's time limit).
    void expect_answering() {
        const auto r = host_->call("home_dir");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "\"" + home_.string() + "\"");
    }

    std::uint16_t port_ = 0;
    std::string origin_;
};

// The text of a JSON string answer; empty when the answer is not one.
std::string text_of_answer(const std::string& body) {
    auto doc = vusk_base::json::parse(body);
    return doc && doc->root().IsString() ? std::string(vusk_base::json::text_of(doc->root())) : std::string();
}

TEST_F(HostileTest, MalformedBodiesAreRefusedWithTheDecodersTexts) {
    struct Case {
        std::string name, body, refusal;
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_object = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s + "1" + std::string(100000, '}');
    }();
    const Case cases[] = {
        {"find", R"({"queryText":)", "Invalid value. at offset 13"},
        {"find", R"({"queryText":"a"} trailing)", "The document root must not be followed by other values. at offset 18"},
        {"find", deep, "nesting deeper than 512 levels at offset 512"},
        {"find", deep_object, "nesting deeper than 512 levels at offset 2560"},
        {"find", "{}", "invalid args `queryText` for command `find`: command find missing required key queryText"},
        {"find", R"({"queryTxt":"a"})", "invalid args `queryText` for command `find`: command find missing required key queryText"},
        {"find", R"({"queryText":5})", "invalid args `queryText` for command `find`: invalid type: integer `5`, expected a string"},
        {"find", R"({"queryText":"a","limit":-1})", "invalid args `limit` for command `find`: invalid value: integer `-1`, expected u64"},
        {"children", R"({"id":"x"})", "invalid args `id` for command `children`: invalid type: string \"x\", expected u32"},
        {"view_slice", R"({"root":0,"depth":300})", "invalid args `depth` for command `view_slice`: invalid value: integer `300`, expected u8"},
        {"view_slice", R"({"root":0e99,"depth":1})", "invalid args `root` for command `view_slice`: invalid type: floating point `0.0`, expected u32"},
        {"protect_check", R"({"paths":"/etc"})", "invalid args `paths` for command `protect_check`: invalid type: string \"/etc\", expected a sequence"},
        // What the caller wrote is shown, never written out raw: a line break or a NUL stays visible in one line.
        {"children", R"({"id":"x\ny\u0000z"})", R"(invalid args `id` for command `children`: invalid type: string "x\ny\0z", expected u32)"},
        {"no_such_command", "{}", "Command no_such_command not found"},
        // The capability check comes first, as in the program: an operation no capability grants is refused there.
        {"plugin/nothing/here", "{}", "Command plugin:nothing|here not allowed by ACL"},
    };
    for (const auto& c : cases) {
        const auto r = exchange(port(), command(c.name, c.body));
        EXPECT_EQ(r.status, 400) << c.name << " " << c.body.substr(0, 60);
        EXPECT_EQ(text_of_answer(r.body), c.refusal) << c.name << " " << c.body.substr(0, 60);
    }
    expect_answering();
}

TEST_F(HostileTest, WrongKeysOriginsWindowsAndHostsAreRefused) {
    const std::string key = host_->key();
    const std::string origin_line = "Origin: " + origin() + "\r\n";
    const std::string target = "/home_dir?w=main&k=" + key;
    struct Case {
        std::string what, bytes;
    };
    const Case cases[] = {
        {"no origin", request(target, "", "")},
        {"foreign origin", request(target, "", "Origin: http://evil.example\r\n")},
        {"origin on another port", request(target, "", "Origin: http://127.0.0.1:1\r\n")},
        {"null origin", request(target, "", "Origin: null\r\n")},
        {"wrong key", request("/home_dir?w=main&k=" + std::string(32, '0'), "", origin_line)},
        {"no key", request("/home_dir?w=main", "", origin_line)},
        {"key prefix", request("/home_dir?w=main&k=" + key.substr(0, 31), "", origin_line)},
        {"unknown window", request("/home_dir?w=elsewhere&k=" + key, "", origin_line)},
        {"no window", request("/home_dir?k=" + key, "", origin_line)},
        {"window with a NUL", request("/home_dir?w=main%00&k=" + key, "", origin_line)},
        {"foreign host", "POST " + target + " HTTP/1.1\r\nHost: rebind.example:" + std::to_string(port()) + "\r\n" +
                             origin_line + "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        {"emit without key", request("/__test/emit?w=main", R"({"target":"*","event":"x"})", "")},
        {"pull from a foreign page", request("/__pull?w=main&k=" + key, "", "Origin: http://evil.example\r\n")},
    };
    for (const auto& c : cases) {
        const auto r = exchange(port(), c.bytes);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(r.body, "refused") << c.what;
    }
    expect_answering();
}

TEST_F(HostileTest, BrokenAndOversizedRequestsAreRefused) {
    const std::string origin_line = "Origin: " + origin() + "\r\n";
    const std::string target = "/find?w=main&k=" + host_->key();
    const std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    struct Case {
        std::string what, bytes;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"body past the cap", head + origin_line + "Content-Length: 67108865\r\n\r\n{", 413, "Content Too Large"},
        {"headers past the cap", head + "X-Fill: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431,
         "Request Header Fields Too Large"},
        {"chunked body", head + origin_line + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\n\r\n", 501, "Not Implemented"},
        {"two lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n{}", 400, "Bad Request"},
        {"negative length", head + "Content-Length: -1\r\n\r\n", 400, "Bad Request"},
        {"garbage line", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400, "Bad Request"},
        {"another version", "POST " + target + " HTTP/2.0\r\nHost: x\r\n\r\n", 505, "HTTP Version Not Supported"},
        {"wrong method", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                             "\r\nConnection: close\r\n\r\n", 405, "Method Not Allowed"},
    };
    for (const auto& c : cases) {
        const auto r = exchange(port(), c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
    // A whole body past the cap, really sent: refused, and the host has not kept it.
    const auto huge = exchange(port(), command("find", std::string(64u << 20, ' ') + "{}"));
    EXPECT_EQ(huge.status, 413);
    expect_answering();
}

// 500 at once: idle ones that never speak, tricklers sending a byte now and then, and hostile ones (garbage,
// wrong keys, malformed bodies). Every hostile one is answered with its refusal; the host answers a normal
// command afterwards within a few seconds.
TEST_F(HostileTest, FiveHundredConnectionsAtOnce) {
    constexpr int IDLE = 150, TRICKLING = 150, HOSTILE = 200;
    std::vector<int> idle, trickling;
    for (int i = 0; i < IDLE; ++i) idle.push_back(connect_to(port()));
    const std::string slow = command("home_dir", "");
    for (int i = 0; i < TRICKLING; ++i) trickling.push_back(connect_to(port()));
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        for (std::size_t at = 0; at < slow.size() && !stop; ++at) {
            for (const int fd : trickling)
                if (fd >= 0) (void)::send(fd, slow.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string bodies[] = {command("find", "{\"queryText\":"), command("no_such_command", "{}"),
                                  request("/home_dir?w=main&k=nokey", "", "Origin: " + origin() + "\r\n"),
                                  std::string("\x00\x01garbage\r\n\r\n", 13)};
    const int statuses[] = {400, 400, 403, 400};
    std::vector<std::thread> hostile;
    std::atomic<int> refused_cleanly{0};
    for (int i = 0; i < HOSTILE; ++i)
        hostile.emplace_back([&, i] {
            const auto r = exchange(port(), bodies[i % 4], std::chrono::seconds(60));
            if (r.status == statuses[i % 4]) ++refused_cleanly;
        });
    for (auto& t : hostile) t.join();
    EXPECT_EQ(refused_cleanly.load(), HOSTILE);
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1) + std::count(trickling.begin(), trickling.end(), -1), 0)
        << "every connection reached the host";
    stop = true;
    trickler.join();
    for (const int fd : idle) ::close(fd);
    for (const int fd : trickling) ::close(fd);
    expect_answering();
}

}  // namespace
