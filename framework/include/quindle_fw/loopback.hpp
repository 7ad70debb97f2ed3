// The loopback test host: the page and the command protocol over HTTP/1.1 on 127.0.0.1, for browser tests and
// probes. Built with the tests only, never installed. Two ports: the page (static files, index.html with the host
// object injected) and the command base (calls, the long poll /__pull, /__test/emit). Every command-base request
// must carry the run's key, a known window label and the page's Origin (the test client's /__test/emit needs the
// key, and an Origin only if it sends one); both ports also refuse a Host header other than their own address.
// The key is printed once, in the start-up line, and logged nowhere.
// The page goes out without a content-security policy (browser tests check behaviour, the WebKitGTK host checks the
// policy), so the injected inline script needs no hash. Loading index.html for a window clears that window's
// queue: frames of the page it replaces must not reach the new one. One thread serves both ports.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <quindle_fw/host.hpp>

namespace quindle_fw {

namespace detail {
class LoopbackServer;
}

struct LoopbackOptions {
    // The built page (frontend/dist). Without an index.html there, a small placeholder page is served.
    std::filesystem::path page_dir;
    std::vector<std::string> windows{"main", "settings", "menubar"};
    // The window a page load gets unless its address names another with ?w=label.
    std::string default_window = "main";
    std::chrono::milliseconds pull_timeout{25'000};
    std::uint16_t page_port = 0;  // 0: any free port
    std::uint16_t ipc_port = 0;
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // A request must arrive whole within this time of its first byte, however slowly its bytes trickle in.
    std::chrono::milliseconds request_limit{10'000};
    // Connections served at once; later ones wait in the listening queue until one ends.
    std::size_t max_connections = 256;
    // run() ends at SIGTERM (and SIGINT) and, when set, at end of standard input.
    bool stop_on_stdin_eof = true;
    bool stop_on_signals = true;
    // Where run() prints the start-up line; nullptr: nowhere (tests read announcement()).
    std::FILE* announce_to = stdout;
};

class LoopbackHost final : public Host {
public:
    // Binds both ports and draws the key. Fails with a sentence naming what failed.
    [[nodiscard]] static std::expected<std::unique_ptr<LoopbackHost>, std::string> create(LoopbackOptions options);
    ~LoopbackHost() override;

    // {"page":"http://127.0.0.1:P/index.html","ipc":"http://127.0.0.1:Q","key":"..."}
    [[nodiscard]] std::string announcement() const;
    [[nodiscard]] std::string page_url() const;  // http://127.0.0.1:P/index.html
    [[nodiscard]] std::string ipc_base() const;  // http://127.0.0.1:Q

    // Ends run() from any thread (a signal handler uses the same path).
    void stop();

protected:
    void push_impl(const std::string& window, std::span<const Frame> frames) override;
    int run_impl() override;  // prints the start-up line, serves until stopped; 0 on a clean stop

private:
    LoopbackHost(std::string key, std::string page_origin, LoopbackOptions options);
    friend class detail::LoopbackServer;

    LoopbackOptions options_;
    std::unique_ptr<detail::LoopbackServer> server_;
};

}  // namespace quindle_fw
