// The loopback host through real sockets: the page, the checks, commands answered on other threads, long polls.
#include <quindle_fw/loopback.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <vusk_base/json/reader.hpp>

namespace {

using namespace quindle_fw;
using namespace std::chrono_literals;
namespace json = vusk_base::json;

struct Got {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// A blocking client connection; reads one response at a time by its Content-Length. A read waits two minutes at
// most for the server, a bound that only catches a hang.
class Client {
public:
    explicit Client(std::uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{120, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }

    void send_raw(std::string_view text) {
        while (!text.empty()) {
            const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    Got read_response() {
        Got got;
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return got;
        std::string_view head(buffer_.data(), head_end);
        got.status = std::stoi(std::string(head.substr(9, 3)));
        std::size_t length = 0;
        for (auto pos = head.find("\r\n"); pos != std::string_view::npos;) {
            const auto next = head.find("\r\n", pos + 2);
            const auto line = head.substr(pos + 2, next == std::string_view::npos ? next : next - pos - 2);
            const auto colon = line.find(':');
            std::string name(line.substr(0, colon));
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            got.headers[name] = std::string(line.substr(colon + 2));
            pos = next;
        }
        length = std::stoul(got.headers["content-length"]);
        while (buffer_.size() < head_end + 4 + length)
            if (!fill())
                return got;
        got.body = buffer_.substr(head_end + 4, length);
        buffer_.erase(0, head_end + 4 + length);
        return got;
    }

    // Sends what it can without waiting; a connection the server ended is no failure here.
    void try_send(std::string_view text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }
    // True when the server has ended the connection, asked without waiting.
    bool ended() {
        char c;
        const auto n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // True when the server closed the connection (read returns 0).
    bool closed_by_peer() {
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

    Got post(std::string_view target, std::string_view body, std::string_view origin, std::string extra = "") {
        std::string text = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n" + extra;
        if (!origin.empty())
            text += "Origin: " + std::string(origin) + "\r\n";
        text += "\r\n";
        text += body;
        send_raw(text);
        return read_response();
    }

    Got get(std::string_view target, std::string host = "") {
        if (host.empty())
            host = "127.0.0.1:" + std::to_string(port_);
        send_raw("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        return read_response();
    }

private:
    bool fill() {
        char buf[4096];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::uint16_t port_;
    std::string buffer_;
};

std::uint16_t port_of(std::string_view url) {
    const auto colon = url.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(colon + 1))));
}

class Loopback : public ::testing::Test {
protected:
    void start(std::filesystem::path page_dir = {}, LoopbackOptions options = {}) {
        options.page_dir = std::move(page_dir);
        options.pull_timeout = 300ms;
        options.stop_on_stdin_eof = false;
        options.stop_on_signals = false;
        options.announce_to = nullptr;
        auto created = LoopbackHost::create(std::move(options));
        ASSERT_TRUE(created) << created.error();
        host_ = std::move(*created);
        auto doc = json::parse(host_->announcement());
        ASSERT_TRUE(doc);
        page_ = std::string(json::text_of(doc->root()["page"]));
        ipc_ = std::string(json::text_of(doc->root()["ipc"]));
        key_ = std::string(json::text_of(doc->root()["key"]));
        origin_ = page_.substr(0, page_.size() - std::string_view("/index.html").size());
        server_ = std::thread([this] { exit_ = host_->run(); });
    }
    void TearDown() override {
        if (host_) {
            host_->stop();
            server_.join();
            EXPECT_EQ(exit_, 0);
        }
    }
    std::string command(std::string_view name, std::string_view window = "main") const {
        return "/" + std::string(name) + "?w=" + std::string(window) + "&k=" + key_;
    }
    std::string pull(std::uint64_t after) const { return command("__pull") + "&after=" + std::to_string(after); }

    std::unique_ptr<LoopbackHost> host_;
    std::thread server_;
    int exit_ = -1;
    std::string page_, ipc_, key_, origin_;
};

TEST_F(Loopback, AnnouncesLoopbackAddressesAndAFreshKey) {
    start();
    EXPECT_TRUE(page_.starts_with("http://127.0.0.1:")) << page_;
    EXPECT_TRUE(page_.ends_with("/index.html")) << page_;
    EXPECT_TRUE(ipc_.starts_with("http://127.0.0.1:")) << ipc_;
    EXPECT_NE(port_of(origin_), port_of(ipc_));
    EXPECT_EQ(key_.size(), 32u);
    EXPECT_EQ(key_.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto other = LoopbackHost::create({.announce_to = nullptr});
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->announcement().find(key_), std::string::npos);
}

TEST_F(Loopback, ServesThePageWithTheHostObjectBeforeAnyPageScript) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "loopback_page";
    std::filesystem::create_directories(dir / "assets");
    std::ofstream(dir / "index.html") << "<!doctype html><html><head><script>var first=1;</script></head></html>";
    std::ofstream(dir / "assets" / "app-1.js") << "console.log(1)";
    std::ofstream(dir.parent_path() / "secret.txt") << "no";
    start(dir);
    Client client(port_of(origin_));
    auto page = client.get("/index.html?w=settings");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html;charset=utf-8");
    EXPECT_EQ(page.headers["cache-control"], "no-store");
    const auto injected = page.body.find("window.__QUINDLE_HOST__={v:1,window:\"settings\",base:\"" + ipc_ +
                                         "\",key:\"" + key_ + "\",queue:[]");
    EXPECT_NE(injected, std::string::npos) << page.body;
    EXPECT_LT(injected, page.body.find("var first"));
    EXPECT_NE(page.body.find("pull:true"), std::string::npos);
    EXPECT_NE(page.body.find(",after:0}"), std::string::npos) << page.body;
    // Unnamed (or named for no window), the page takes the window its "#" part names, else the default one.
    for (const char* path : {"/", "/?w=popup"})
        EXPECT_NE(client.get(path).body.find("})({\"main\":0,\"menubar\":0,\"settings\":0},\"main\");"),
                  std::string::npos)
            << path;

    auto script = client.get("/assets/app-1.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers["content-type"], "text/javascript");
    EXPECT_EQ(script.body, "console.log(1)");
    for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets",
                             "/missing.js", "/assets//app-1.js"})
        EXPECT_EQ(client.get(path).status, 404) << path;
    // A page reached under another name (DNS rebinding) gets nothing, the key least of all.
    EXPECT_EQ(client.get("/index.html", "evil.example:80").status, 403);
}

TEST_F(Loopback, ServesAPlaceholderPageBeforeThePageIsBuilt) {
    start("/nonexistent/dist");
    Client client(port_of(origin_));
    const auto page = client.get("/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("__QUINDLE_HOST__"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"root\""), std::string::npos);
}

TEST_F(Loopback, CommandsPassTheChecksAndAnswerFromAnyThread) {
    start();
    std::vector<std::thread> answering;
    host_->set_dispatcher([&](Call& call) {
        if (call.name != "echo")
            return false;
        answering.emplace_back([call = std::move(call)]() mutable {
            std::this_thread::sleep_for(20ms);
            call.answer.resolve_json(*call.args);
        });
        return true;
    });
    Client client(port_of(ipc_));
    auto ok = client.post(command("echo"), R"({"a":"é"})", origin_);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":"é"})");
    EXPECT_EQ(ok.headers["content-type"], "application/json");
    EXPECT_EQ(ok.headers["cache-control"], "no-store");
    EXPECT_EQ(ok.headers["access-control-allow-origin"], origin_);
    // The same connection carries the next call.
    const auto missing = client.post(command("nope"), "", origin_);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, R"("Command nope not found")");

    struct Case {
        const char* what;
        std::string target, origin;
    };
    const Case refused[] = {
        {"wrong key", "/echo?w=main&k=" + std::string(32, '0'), origin_},
        {"no key", "/echo?w=main", origin_},
        {"unknown window", command("echo", "popup"), origin_},
        {"no origin", command("echo"), ""},
        {"foreign origin", command("echo"), "http://localhost:" + std::to_string(port_of(origin_))},
    };
    for (const auto& c : refused) {
        Client fresh(port_of(ipc_));
        auto got = fresh.post(c.target, "{}", c.origin);
        EXPECT_EQ(got.status, 403) << c.what;
        EXPECT_EQ(got.body, "refused") << c.what;
        EXPECT_EQ(got.headers["access-control-allow-origin"], origin_) << c.what;
    }
    for (auto& t : answering)
        t.join();
}

TEST_F(Loopback, LargeBodiesArriveWholeInAnyPiecesAndLargeAnswersLeaveWhole) {
    start();
    std::vector<std::thread> answering;
    host_->set_dispatcher([&](Call& call) {
        if (call.name != "grow")
            return false;
        // Answers a list ten times the size of the one it was sent, from another thread.
        answering.emplace_back([call = std::move(call)]() mutable {
            auto doc = json::parse(*call.args);
            std::string out = "[";
            for (int round = 0; doc && round < 10; ++round)
                for (const auto& p : doc->root()["paths"].GetArray()) {
                    if (out.size() > 1)
                        out.push_back(',');
                    out += "\"" + std::string(json::text_of(p)) + "\"";
                }
            out.push_back(']');
            call.answer.resolve_json(out);
        });
        return true;
    });
    std::string body = R"({"paths":[)";
    for (int i = 0; i < 20000; ++i)
        body += (i ? ",\"" : "\"") + std::string("/home/u/Downloads/old/d") + std::to_string(i) + "/f.bin\"";
    body += "]}";
    ASSERT_GT(body.size(), 500'000u);
    const std::string head = "POST " + command("grow") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port_of(ipc_)) + "\r\nContent-Type: text/plain;charset=UTF-8\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\nOrigin: " + origin_ + "\r\n\r\n";
    struct Case {
        const char* what;
        std::size_t piece;  // 0: head and body in one write
    };
    for (const auto& c : {Case{"one write", 0}, Case{"head apart, body in 1000-byte pieces", 1000},
                          Case{"pieces of 7 bytes across the head", 7}}) {
        Client client(port_of(ipc_));
        const std::string text = head + body;
        if (c.piece == 0) {
            client.send_raw(text);
        } else if (c.piece == 1000) {
            client.send_raw(head);
            for (std::size_t at = 0; at < body.size(); at += c.piece)
                client.send_raw(std::string_view(body).substr(at, c.piece));
        } else {
            // Only the first stretch in tiny pieces: the rest would be hundreds of thousands of sends.
            for (std::size_t at = 0; at < 4096; at += c.piece)
                client.send_raw(std::string_view(text).substr(at, std::min(c.piece, 4096 - at)));
            client.send_raw(std::string_view(text).substr(4096));
        }
        const auto got = client.read_response();
        ASSERT_EQ(got.status, 200) << c.what;
        auto doc = json::parse(got.body);
        ASSERT_TRUE(doc) << c.what;
        ASSERT_EQ(doc->root().Size(), 200'000u) << c.what;
        EXPECT_EQ(json::text_of(doc->root()[0]), "/home/u/Downloads/old/d0/f.bin") << c.what;
        EXPECT_EQ(json::text_of(doc->root()[199'999]), "/home/u/Downloads/old/d19999/f.bin") << c.what;
        EXPECT_EQ(got.headers.at("content-length"), std::to_string(got.body.size())) << c.what;
        // The connection then carries the next call at once.
        EXPECT_EQ(client.post(command("nope"), "", origin_).status, 400) << c.what;
    }
    for (auto& t : answering)
        t.join();
}

TEST_F(Loopback, MalformedRequestsAreAnsweredAndClosed) {
    start();
    Client client(port_of(ipc_));
    client.send_raw("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 501);
    EXPECT_TRUE(client.closed_by_peer());
    Client get(port_of(ipc_));
    EXPECT_EQ(get.get(command("echo")).status, 405);
}

TEST_F(Loopback, SlowClientsPastTheLimitDelayButNeverLockOutAnotherClient) {
    LoopbackOptions options;  // the default connection limit
    options.request_limit = 600ms;
    start("/nonexistent/dist", options);
    // More clients than slots, each trickling a request in byte by byte, faster than the idle limit.
    std::vector<std::unique_ptr<Client>> slow;
    for (std::size_t i = 0; i < options.max_connections + 4; ++i) {
        slow.push_back(std::make_unique<Client>(port_of(ipc_)));
        slow.back()->send_raw("GET /");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& c : slow) c->try_send("a");  // a path that never ends
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // the slots fill first
    // Queued, not closed: it is answered once a slot frees. The trickle goes on meanwhile, so slow clients that
    // kept their slots would leave it unanswered until its read gives up.
    Client late(port_of(origin_));
    const auto page = late.get("/index.html");
    done = true;
    trickle.join();
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(slow.front()->ended());
}

TEST_F(Loopback, IdleConnectionsPastTheLimitGiveWayToANewClient) {
    LoopbackOptions options;  // the default connection limit
    start("/nonexistent/dist", options);
    // More idle connections than slots, on both ports; one of them has been answered once and is kept alive.
    std::vector<std::unique_ptr<Client>> idle;
    idle.push_back(std::make_unique<Client>(port_of(origin_)));
    ASSERT_EQ(idle.back()->get("/index.html").status, 200);
    for (std::size_t i = 0; i < options.max_connections + 44; ++i)
        idle.push_back(std::make_unique<Client>(port_of(i % 2 ? ipc_ : origin_)));
    Client late(port_of(origin_));
    EXPECT_EQ(late.get("/index.html").status, 200);
    EXPECT_TRUE(idle.front()->closed_by_peer());  // the one idle longest went first
}

TEST_F(Loopback, PullWaitsForFramesAndHandsThemOverInOrder) {
    start();
    Client page(port_of(ipc_));
    // Nothing queued: the poll ends after its timeout with an empty list.
    const auto started = std::chrono::steady_clock::now();
    const auto empty = page.post(pull(0), "", origin_);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "[]");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

    // A poll in flight is answered with the frames that arrive; on a busy machine it may end empty before they
    // come, and the page polls again.
    std::thread emitter([&] {
        std::this_thread::sleep_for(50ms);
        Client test_client(port_of(ipc_));
        const auto emitted =
            test_client.post(command("__test/emit"), R"({"target":"main","event":"vusk://menu","payload":"about"})", "");
        EXPECT_EQ(emitted.status, 200);
        Channel channel = host_->channel("main", 5);
        channel.send(R"({"event":"progress"})");
    });
    auto first = page.post(pull(0), "", origin_);
    for (int i = 0; i < 400 && first.status == 200 && first.body == "[]"; ++i)  // two minutes at most
        first = page.post(pull(0), "", origin_);
    emitter.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.rfind(R"([{"s":1,"t":"v","n":"vusk://menu","p":"about"})", 0), 0u) << first.body;
    // Whatever the first answer missed comes with the next poll, still in sequence.
    std::string all = first.body;
    if (all.find(R"("t":"e")") == std::string::npos)
        all += page.post(pull(all.find(R"("s":3)") != std::string::npos ? 3 : 1), "", origin_).body;
    EXPECT_NE(all.find(R"({"s":2,"t":"c","c":5,"i":0,"m":{"event":"progress"}})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"s":3,"t":"e","c":5,"i":1})"), std::string::npos) << all;

    // Polling again from the start returns only what was not acknowledged (nothing).
    EXPECT_EQ(page.post(pull(3), "", origin_).body, "[]");
    EXPECT_EQ(page.post(pull(0), "", origin_).body, "[]");

    // A page load starts afresh: frames queued for the page it replaces are not handed to it.
    host_->emit("main", "stale", "1");
    Client loader(port_of(origin_));
    EXPECT_EQ(loader.get("/index.html?w=main").status, 200);
    host_->emit("main", "fresh", "2");
    EXPECT_EQ(page.post(pull(0), "", origin_).body, R"([{"s":5,"t":"v","n":"fresh","p":2}])");

    // An unnamed page (a second tab at "#settings") takes nothing from the page showing the default window: it
    // starts after what each window had queued when it was served.
    host_->emit("main", "kept", "3");
    const auto second = loader.get("/index.html");
    EXPECT_NE(second.body.find(R"(({"main":6,"menubar":0,"settings":0},"main"))"), std::string::npos) << second.body;
    EXPECT_EQ(page.post(pull(5), "", origin_).body, R"([{"s":6,"t":"v","n":"kept","p":3}])");

    Client stranger(port_of(ipc_));
    EXPECT_EQ(stranger.post(pull(0), "", "http://evil.example").status, 403);
    EXPECT_EQ(stranger.post(command("__pull") + "&after=x", "", origin_).status, 400);
}

TEST_F(Loopback, TestEmitNeedsTheKeyAndAKnownTarget) {
    start();
    Client client(port_of(ipc_));
    EXPECT_EQ(client.post("/__test/emit?k=bad", R"({"target":"*","event":"e"})", "").status, 403);
    EXPECT_EQ(client.post("/__test/emit?k=" + key_, R"({"target":"*","event":"e"})", "http://evil.example").status,
              403);
    EXPECT_EQ(client.post("/__test/emit?k=" + key_, R"({"target":"nowhere","event":"e"})", "").body,
              R"("Window nowhere not found")");
    EXPECT_EQ(client.post("/__test/emit?k=" + key_, R"({"event":"e"})", "").status, 400);
    EXPECT_EQ(client.post("/__test/emit?k=" + key_, R"({"target":"*","event":"e","payload":[1,{"b":null}]})", "")
                  .status,
              200);
    Client page(port_of(ipc_));
    const auto frames = page.post(command("__pull", "settings") + "&after=0", "", origin_);
    EXPECT_EQ(frames.body, R"([{"s":1,"t":"v","n":"e","p":[1,{"b":null}]}])");
}

TEST_F(Loopback, AnAnswerForAClosedConnectionGoesNowhere) {
    start();
    std::optional<Answer> parked;
    std::mutex m;
    host_->set_dispatcher([&](Call& call) {
        std::scoped_lock lock(m);
        parked = std::move(call.answer);
        return true;
    });
    {
        Client client(port_of(ipc_));
        client.send_raw("POST " + command("slow") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of(ipc_)) +
                        "\r\nOrigin: " + origin_ + "\r\nContent-Length: 0\r\n\r\n");
        for (int i = 0; i < 12'000; ++i) {  // a minute at most
            std::this_thread::sleep_for(5ms);
            std::scoped_lock lock(m);
            if (parked)
                break;
        }
    }
    std::this_thread::sleep_for(20ms);
    std::scoped_lock lock(m);
    ASSERT_TRUE(parked);
    parked->resolve_json("1");  // the client has gone; the server must carry on
    Client next(port_of(ipc_));
    host_->set_dispatcher(nullptr);
    EXPECT_EQ(next.post(command("x"), "", origin_).status, 400);
}

}  // namespace

namespace {

// run() ends at end of standard input and at SIGTERM, each on its own.
TEST(LoopbackStop, EndsAtEndOfStandardInputAndAtSigterm) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    {
        auto host = LoopbackHost::create({.stop_on_stdin_eof = true, .stop_on_signals = false, .announce_to = nullptr});
        ASSERT_TRUE(host);
        auto done = std::async(std::launch::async, [&] { return (*host)->run(); });
        ASSERT_EQ(::write(pipe_fds[1], "x\n", 2), 2);  // input itself changes nothing
        EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
        ::close(pipe_fds[1]);
        ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
    }
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);

    auto host = LoopbackHost::create({.stop_on_stdin_eof = false, .stop_on_signals = true, .announce_to = nullptr});
    ASSERT_TRUE(host);
    const auto page = std::string((*host)->page_url());
    auto done = std::async(std::launch::async, [&] { return (*host)->run(); });
    {
        // An answer means the loop runs, so its handler is in place before the signal is sent.
        Client client(port_of(page.substr(0, page.rfind('/'))));
        EXPECT_EQ(client.get("/index.html").status, 200);
    }
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
}

}  // namespace
