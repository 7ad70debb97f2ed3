// Test helper: a quindle-testhost child process on a given HOME, spoken to over the page's wire (commands as
// POSTs, frames by long poll), and a fixture that runs one on a temporary HOME. One request per connection;
// enough for tests.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_test/support.hpp>

namespace vusk_desktop_lib::test_support {

struct HttpReply {
    int status = 0;
    std::string body;
};


// Sends every byte it can; a peer that refuses may close the connection before the rest.
inline void send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// The status and body of a whole HTTP answer; status 0 when it is not one.
inline HttpReply parse_reply(const std::string& raw) {
    HttpReply reply;
    const auto head_end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || head_end == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// A socket connected to the loopback `port`, or -1.
inline int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline HttpReply http_post(std::uint16_t port, const std::string& target, const std::string& origin,
                           const std::string& body) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nOrigin: " + origin + "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, req);
    std::string raw;
    char buf[65536];
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_reply(raw);
}

// `s` as a JSON string.
inline std::string json_string(const std::string& s) {
    vusk_base::json::Writer w;
    w.string(s);
    return w.take();
}

// The JSON text of a parsed value.
inline std::string compact_json(const vusk_base::json::Value& v) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    v.Accept(w);
    return sb.GetString();
}

// The member names of a JSON object, in their order.
inline std::vector<std::string> keys_of(const vusk_base::json::Value& object) {
    std::vector<std::string> out;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) out.emplace_back(it->name.GetString());
    return out;
}

// One running test host. HOME and the XDG folders point into `home`.
class HostProcess {
public:
    HostProcess(const char* binary, std::filesystem::path home) : binary_(binary), home_(std::move(home)) {}
    HostProcess(const HostProcess&) = delete;
    ~HostProcess() { stop(); }

    // Starts the host and reads its first line; false when it did not come up (its exit status in `status`).
    bool start() {
        namespace json = vusk_base::json;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env{"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                     "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                     "XDG_STATE_HOME=" + (home_ / ".local/state").string(), "PATH=/usr/bin:/bin"};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // The test seams pass through from the test's own environment.
        for (const char* seam : {"QUINDLE_TEST_TOOLS", "QUINDLE_TEST_ROOTS"})
            if (const char* v = std::getenv(seam)) env.push_back(std::string(seam) + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(binary_), nullptr};
        const int rc = posix_spawn(&pid_, binary_, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            pid_ = -1;
            return false;
        }
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        auto doc = json::parse(line);
        if (!doc || !doc->root().IsObject() || !doc->root().HasMember("ipc")) {
            stop();
            return false;
        }
        const std::string ipc(json::text_of(doc->root()["ipc"]));
        const std::string page(json::text_of(doc->root()["page"]));
        key_ = std::string(json::text_of(doc->root()["key"]));
        port_ = static_cast<std::uint16_t>(std::stoi(ipc.substr(ipc.rfind(':') + 1)));
        origin_ = page.substr(0, page.find('/', 7));
        seq_ = 0;
        return true;
    }

    // End of standard input stops the host; returns its exit status.
    int stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0) return status_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Ends the host as a crash would (SIGKILL), and reaps it.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // More NAME=value entries for the host's environment (test seams), applied at the next start.
    std::vector<std::string> extra_env;

    // The session key of the running host.
    const std::string& key() const { return key_; }
    // Its command port and the page origin it admits.
    std::uint16_t port() const { return port_; }
    const std::string& origin() const { return origin_; }

    HttpReply call(const std::string& name, const std::string& body = "") {
        return http_post(port_, "/" + name + "?w=main&k=" + key_, origin_, body);
    }

    // Long-polls until `done` says the collected frames suffice; frames come in seq order.
    std::vector<std::string> pull_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        namespace json = vusk_base::json;
        std::vector<std::string> frames;
        // Generous: a Debug build with sanitizers on a loaded machine walks slowly; a pass ends as soon as it can.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
        while (!done(frames) && std::chrono::steady_clock::now() < deadline) {
            auto r = http_post(port_, "/__pull?w=main&k=" + key_ + "&after=" + std::to_string(seq_), origin_, "");
            if (r.status != 200) break;
            auto doc = json::parse(r.body);
            if (!doc || !doc->root().IsArray()) break;
            for (const auto& f : doc->root().GetArray()) {
                seq_ = f["s"].GetUint64();
                frames.push_back(compact_json(f));
            }
        }
        return frames;
    }

    // Frames until the end frame of channel `id`.
    std::vector<std::string> pull_channel(std::uint64_t id) {
        const std::string end = R"("t":"e","c":)" + std::to_string(id) + ",";
        return pull_until([&](const std::vector<std::string>& f) {
            for (const auto& frame : f)
                if (frame.find(end) != std::string::npos) return true;
            return false;
        });
    }

private:
    const char* binary_;
    std::filesystem::path home_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = 0;
    std::uint16_t port_ = 0;
    std::string key_, origin_;
    std::uint64_t seq_ = 0;
};

// A test host on a fresh HOME under /tmp (`tmpl` is the mkdtemp pattern of its root); the root goes at TearDown.
class HostTest : public ::testing::Test {
protected:
    explicit HostTest(const char* tmpl) : tmpl_(tmpl) {}

    void SetUp() override {
        dir_.emplace(tmpl_);
        root_ = dir_->path;
        home_ = root_ / "home";
        data_ = home_ / ".local/share/com.quenmarrow.quindle";
        std::filesystem::create_directories(home_);
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        ASSERT_TRUE(host_->start());
    }
    void TearDown() override {
        host_.reset();
        dir_.reset();
    }

    vusk_base::json::Document parse(const std::string& body) {
        auto doc = vusk_base::json::parse(body);
        EXPECT_TRUE(doc) << body;
        return doc ? std::move(*doc) : *vusk_base::json::parse("null");
    }

    std::filesystem::path root_, home_, data_;
    std::unique_ptr<HostProcess> host_;

private:
    const char* tmpl_;
    std::optional<vusk_test::TempDir> dir_;
};

}  // namespace vusk_desktop_lib::test_support
