// The backend-independent core of a web-view host: the window registry, the key, window and Origin checks, the
// routing of commands, plug-in calls and channels, and the per-window frame queues. A backend (the WebKitGTK one,
// the loopback test host) turns its transport into Requests and delivers frames; a check added here protects both.
// Thread-safe: every public member may be called from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quindle_fw/call.hpp>

namespace quindle_fw {

// One frame for a window: `json` is the frame object ({"t":"c",...}, {"t":"e",...} or {"t":"v",...}); `seq` counts
// the window's frames from 1.
struct Frame {
    std::uint64_t seq = 0;
    std::string json;
};

// A request addressed to the command base, already taken apart by the backend.
struct Request {
    std::string path;                   // below the base: "/scan_start", "/plugin/store/get", "/__pull"
    std::string window;                 // w=
    std::string key;                    // k=
    std::optional<std::string> origin;  // the Origin header; nothing when the request carried none
    std::string content_type;           // "" when absent
    std::string body;
};

struct PluginCall {
    std::string service;
    std::string op;
    std::string window;
    std::optional<std::string> args;  // as Call::args
    Answer answer;
};

// Returns false when the service has no operation `op` (the host rejects with "Command plugin:{service}|{op} not
// found"); when it returns true it has moved `call.answer` out.
using PluginHandler = std::function<bool(PluginCall&)>;

// What the capability check sees of one call, before it reaches a handler.
struct CapabilityQuery {
    std::string_view window;
    std::string_view command;  // the command name, or "plugin:{service}|{op}"
    std::string_view service;  // empty for the program's own commands
    std::string_view op;
    const std::optional<std::string>& args;  // the opener's address, for instance, is in here
};

// Whether the call may go on; a refused call is rejected with "Command {name} not allowed by ACL". Unset: all
// calls pass (the capability configuration installs one).
using CapabilityCheck = std::function<bool(const CapabilityQuery& query)>;

inline constexpr std::string_view REFUSED_TEXT = "refused";  // 403 body: wrong key, unknown window, foreign page

// "Command {name} not found", "Command {name} not allowed by ACL"
[[nodiscard]] std::string not_found_text(std::string_view name);
[[nodiscard]] std::string not_allowed_text(std::string_view name);
// "plugin:{service}|{op}", the name plug-in calls carry in refusals and capability checks
[[nodiscard]] std::string plugin_command_name(std::string_view service, std::string_view op);

namespace detail {
struct HostCore;
}

class Host {
public:
    virtual ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void set_dispatcher(Dispatcher dispatcher);
    void set_plugin_handler(std::string service, PluginHandler handler);
    void set_capability_check(CapabilityCheck check);

    // The windows whose pages may call in. Removing one drops its queue; channels to it then fail to send.
    void add_window(std::string label);
    void remove_window(std::string_view label);
    [[nodiscard]] bool has_window(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> windows() const;

    // A handle for channel `id` of the page in `window` (the id the page passed as "__CHANNEL__:{id}").
    [[nodiscard]] Channel channel(const std::string& window, std::uint64_t id);

    // Queues the event frame {"t":"v","n":event,"p":payload} for `target`, a window label or "*" for every window.
    // Returns false when no window took it.
    bool emit(std::string_view target, std::string_view event, std::string payload_json);

    // Checks the request (key, window, Origin), then routes it: "/plugin/{service}/{op}" to its plug-in handler,
    // any other "/{name}" to the dispatcher. `respond` is called exactly once, maybe later and on another thread.
    void handle(Request request, Respond respond);

    // Runs the backend's loop until it ends (window closed, SIGTERM, ...). Returns the exit status.
    int run();

    [[nodiscard]] const std::string& page_origin() const;

protected:
    // push: frames go to push_impl and leave the queue; pull: they stay queued until acknowledge().
    enum class Delivery { push, pull };

    // `key`: the secret every request must carry; `page_origin`: the exact Origin of our page.
    Host(std::string key, std::string page_origin, Delivery delivery);

    // New frames for `window`, in order. Called with the frame lock held so calls never interleave: the backend
    // must only copy or wake here, never call back into the Host.
    virtual void push_impl(const std::string& window, std::span<const Frame> frames) = 0;
    virtual int run_impl() = 0;

    // Whether `request` may be served: key, a known window and the page's Origin. Backends use it for their own
    // routes (the loopback pull).
    [[nodiscard]] bool admits(const Request& request) const;
    [[nodiscard]] bool key_matches(std::string_view key) const;
    // The secret itself, for the backend to hand to its page; never to be logged.
    [[nodiscard]] const std::string& key() const;

    // Pull delivery: the queued frames of `window` with seq > after; the last seq handed out so far (0: none).
    [[nodiscard]] std::vector<Frame> frames_after(std::string_view window, std::uint64_t after) const;
    [[nodiscard]] std::uint64_t last_seq(std::string_view window) const;
    // Pull delivery: the page has every frame up to `seq`; they leave the queue.
    void acknowledge(std::string_view window, std::uint64_t seq);

    // Stops frame delivery; a backend calls it first in its destructor, before its own members go. Idempotent.
    void detach_backend();

private:
    friend struct detail::HostCore;

    std::shared_ptr<detail::HostCore> core_;
};

}  // namespace quindle_fw
