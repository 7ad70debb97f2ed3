/*
 * Carries calls from a page to native handlers and frames from native code back to the page's
 * windows. A request passes the key, origin and window checks, then the capability check, and goes
 * on to the dispatcher or a plug-in handler, which replies through an Answer. In the other
 * direction, events and channel messages are numbered per window and handed to the backend under
 * one mutex; with pull delivery they also stay queued until acknowledged. Channels hold the shared
 * core weakly, so they may outlive the host and their sends then fail.
 */
#include <quindle_fw/host.hpp>

#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include <quindle_fw/log.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_base/text.hpp>

#include "json_value.hpp"

namespace quindle_fw {

namespace detail {

// A send that has locked its weak pointer keeps this object, and so the mutex, alive until its
// post returns, even if the Host is destroyed meanwhile. It then finds a null backend and gives
// up.
struct HostCore {
    HostCore(std::string k, std::string origin, Host::Delivery d)
        : key(std::move(k)), page_origin(std::move(origin)), delivery(d) {}

    struct Window {
        // Number of the last frame made; 0 means none yet, so the first frame gets 1.
        std::uint64_t seq = 0;
        std::deque<Frame> queue;  // pull delivery only: frames not yet acknowledged
    };

    // Numbers the frame and hands it to the backend, all under the lock, so frames of one window reach the
    // backend in seq order whatever thread sent them.
    bool post(std::string_view window, std::string json) {
        std::scoped_lock lock(mutex);
        if (!backend)
            return false;
        auto it = windows.find(window);
        if (it == windows.end())
            return false;
        post_locked(it->first, it->second, std::move(json));
        return true;
    }

    // The caller holds the mutex and has checked that backend is not null. push_impl runs inside
    // that lock, so it must not call Host methods that take the mutex, which is not recursive.
    void post_locked(const std::string& label, Window& w, std::string json) {
        Frame frame{++w.seq, std::move(json)};
        // The span points into the queue or at the local frame, so a backend that needs the frames
        // after push_impl returns must copy them.
        if (delivery == Host::Delivery::pull) {
            w.queue.push_back(std::move(frame));
            backend->push_impl(label, std::span<const Frame>(&w.queue.back(), 1));
        } else {
            backend->push_impl(label, std::span<const Frame>(&frame, 1));
        }
    }

    const std::string key;
    const std::string page_origin;
    const Host::Delivery delivery;

    mutable std::mutex mutex;  // everything below
    Host* backend = nullptr;   // null once the backend detached
    std::map<std::string, Window, std::less<>> windows;
    Dispatcher dispatcher;
    std::map<std::string, PluginHandler, std::less<>> plugins;
    CapabilityCheck capability;
};

// Shared by the copies of one Channel, so they draw on one counter and the end frame goes out
// once, when the last copy is gone. Locks are taken in one order: mutex_ first, then the core's
// mutex inside post.
class ChannelState {
public:
    ChannelState(std::weak_ptr<HostCore> core, std::string window, std::uint64_t id)
        : core_(std::move(core)), window_(std::move(window)), id_(id) {}
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    // The end frame's index is the number of messages sent: after messages 0, 1 and 2 it carries
    // 3, which tells the page how many to expect. No lock is needed for sent_, as no other owner
    // is left. If the host or the window is gone, the frame is dropped.
    ~ChannelState() {
        std::string frame = R"({"t":"e","c":)" + std::to_string(id_) + R"(,"i":)" + std::to_string(sent_) + "}";
        if (auto core = core_.lock())
            core->post(window_, std::move(frame));
    }

    bool send(std::string_view message) {
        auto core = core_.lock();
        if (!core)
            return false;
        // The channel lock spans numbering and queueing: index order is queue order.
        std::scoped_lock lock(mutex_);
        std::string frame;
        // The fixed text takes 24 characters, which leaves 24 for the digits of both numbers;
        // longer ones just cost a reallocation.
        frame.reserve(message.size() + 48);
        frame.append(R"({"t":"c","c":)").append(std::to_string(id_));
        frame.append(R"(,"i":)").append(std::to_string(sent_));
        // The message goes in as it stands, so it must already be valid JSON.
        frame.append(R"(,"m":)").append(message).push_back('}');
        if (!core->post(window_, std::move(frame)))
            return false;
        // Counted after a successful post, so a failed send uses up no index and the page sees no
        // gap.
        ++sent_;
        return true;
    }

    [[nodiscard]] std::uint64_t id() const { return id_; }
    [[nodiscard]] const std::string& window() const { return window_; }

private:
    std::weak_ptr<HostCore> core_;
    const std::string window_;
    const std::uint64_t id_;
    std::mutex mutex_;
    std::uint64_t sent_ = 0;
};

}  // namespace detail

bool Channel::send(std::string message_json) { return state_ && state_->send(message_json); }

std::uint64_t Channel::id() const { return state_ ? state_->id() : 0; }

const std::string& Channel::window() const {
    // Static because the caller gets a reference, which must outlive this call.
    static const std::string none;
    return state_ ? state_->window() : none;
}

std::string not_found_text(std::string_view name) { return "Command " + vusk_base::text::printable(name) + " not found"; }

std::string not_allowed_text(std::string_view name) {
    return "Command " + vusk_base::text::printable(name) + " not allowed by ACL";
}

// Service "store" and op "get" give "plugin:store|get". The capability check and the error texts
// both use this form.
std::string plugin_command_name(std::string_view service, std::string_view op) {
    return "plugin:" + std::string(service) + "|" + std::string(op);
}

namespace {

Response refused() { return {403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT)}; }

// Compares without an early exit so the time taken says nothing about how much of the key was right.
bool same_secret(std::string_view a, std::string_view b) {
    // Different lengths set a bit at the start, and OR never clears one, so a matching prefix
    // still fails: "012" against "0123" ends with diff 1. Stopping at the shorter length keeps
    // both indexes in range.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Letters are lowered by hand, so the locale plays no part. Matching by prefix ignores parameters:
// "Text/Plain;charset=UTF-8" is text. A missing type counts as text too.
bool is_text_type(std::string_view content_type) {
    std::string lower;
    for (char c : content_type)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    const std::string_view t = lower;
    return t.empty() || t.starts_with("text/") || t.starts_with("application/json");
}

// A text body is the argument object ("{}" when empty); any other body is raw bytes that carry no arguments.
std::optional<std::string> args_of(Request& request) {
    if (!is_text_type(request.content_type))
        return std::nullopt;
    if (request.body.empty())
        return std::string("{}");
    // The body is moved out, so this may run once per request.
    return std::move(request.body);
}

// The page's own events: "emit" {event, payload} to every window, "emit_to" {target, event, payload} to one.
// Listening needs no native side: frames for a window reach every listener of its page.
bool event_service(Host& host, PluginCall& call) {
    namespace json = vusk_base::json;
    // False means the operation is not ours, and handle then answers "not found". Past this point
    // the call is answered here, errors included, and the result is true.
    if (call.op != "emit" && call.op != "emit_to")
        return false;
    if (!call.args) {
        call.answer.reject_text("event." + call.op + " expected a JSON argument object but the IPC call used a bytes payload");
        return true;
    }
    auto doc = json::parse(*call.args);
    if (!doc || !doc->root().IsObject()) {
        call.answer.reject_text("event." + call.op + ": the arguments are not a JSON object");
        return true;
    }
    const auto& root = doc->root();
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = root.FindMember(key);
        if (it == root.MemberEnd() || !it->value.IsString())
            return std::nullopt;
        return std::string(json::text_of(it->value));
    };
    const auto event = text("event");
    // For "emit" a target key in the arguments is ignored; "*" is what Host::emit takes as all
    // windows.
    const auto target = call.op == "emit" ? std::optional<std::string>("*") : text("target");
    if (!event || !target) {
        call.answer.reject_text("event." + call.op + ": missing text key " + (event ? "target" : "event"));
        return true;
    }
    const auto payload = root.FindMember("payload");
    // A missing payload is sent as null. emit takes the core mutex, which works because handle has
    // released it before a handler runs.
    host.emit(*target, *event, payload == root.MemberEnd() ? std::string("null") : detail::encode_value(payload->value));
    call.answer.resolve_json("null");
    return true;
}

}  // namespace

Host::Host(std::string key, std::string page_origin, Delivery delivery)
    : core_(std::make_shared<detail::HostCore>(std::move(key), std::move(page_origin), delivery)) {
    core_->backend = this;
}

// By now the derived part is destroyed, and push_impl with it. A backend must therefore call
// detach_backend in its own destructor; this second call merely stores null again.
Host::~Host() { detach_backend(); }

void Host::detach_backend() {
    // Waits for a push_impl in progress on another thread; after this returns no new one starts.
    std::scoped_lock lock(core_->mutex);
    core_->backend = nullptr;
}

void Host::set_dispatcher(Dispatcher dispatcher) {
    std::scoped_lock lock(core_->mutex);
    core_->dispatcher = std::move(dispatcher);
}

void Host::set_plugin_handler(std::string service, PluginHandler handler) {
    std::scoped_lock lock(core_->mutex);
    core_->plugins.insert_or_assign(std::move(service), std::move(handler));
}

void Host::set_capability_check(CapabilityCheck check) {
    std::scoped_lock lock(core_->mutex);
    core_->capability = std::move(check);
}

void Host::add_window(std::string label) {
    std::scoped_lock lock(core_->mutex);
    // A label that is already there keeps its numbering and its queue.
    core_->windows.try_emplace(std::move(label));
}

// Unacknowledged frames go with the window. If the same label is added again, its numbering
// restarts at 1.
void Host::remove_window(std::string_view label) {
    std::scoped_lock lock(core_->mutex);
    if (auto it = core_->windows.find(label); it != core_->windows.end())
        core_->windows.erase(it);
}

bool Host::has_window(std::string_view label) const {
    std::scoped_lock lock(core_->mutex);
    return core_->windows.contains(label);
}

std::vector<std::string> Host::windows() const {
    std::scoped_lock lock(core_->mutex);
    std::vector<std::string> labels;
    for (const auto& [label, w] : core_->windows)
        labels.push_back(label);
    return labels;
}

// The window is not looked up here. A channel to an unknown label can be made, and its sends
// return false.
Channel Host::channel(const std::string& window, std::uint64_t id) {
    return Channel(std::make_shared<detail::ChannelState>(core_, window, id));
}

bool Host::emit(std::string_view target, std::string_view event, std::string payload_json) {
    std::string frame = R"({"t":"v","n":)";
    vusk_base::json::append_quoted(frame, event);
    frame.append(R"(,"p":)").append(payload_json).push_back('}');
    // post takes the lock itself, so this branch must come before the lock below.
    if (target != "*")
        return core_->post(target, std::move(frame));
    // One lock spans the loop, so the set of windows cannot change and no other thread's frame
    // gets in between. Each window gets its own copy with its own number.
    std::scoped_lock lock(core_->mutex);
    if (!core_->backend || core_->windows.empty())
        return false;
    for (auto& [label, w] : core_->windows)
        core_->post_locked(label, w, frame);
    return true;
}

bool Host::key_matches(std::string_view key) const { return same_secret(key, core_->key); }

// The origin must match as a whole string: another port or a trailing slash fails, as does a
// missing one. has_window takes the core mutex, so the caller must not hold it.
bool Host::admits(const Request& request) const {
    if (!key_matches(request.key))
        return false;
    if (!request.origin || *request.origin != core_->page_origin)
        return false;
    return has_window(request.window);
}

void Host::handle(Request request, Respond respond) {
    // Whatever check fails, the response is the same, so it does not tell which one it was.
    if (!admits(request)) {
        respond(refused());
        return;
    }
    std::string_view path = request.path;
    if (!path.starts_with('/')) {
        respond(refused());
        return;
    }
    path.remove_prefix(1);

    Dispatcher dispatcher;
    CapabilityCheck capability;
    PluginHandler plugin;
    std::string name;
    std::string service, op;
    const bool is_plugin = path.starts_with("plugin/");
    if (is_plugin) {
        path.remove_prefix(7);
        // "plugin/store/get" gives service "store" and op "get". Without a second slash, substr up
        // to npos takes the whole rest as the service and op stays empty.
        const auto slash = path.find('/');
        service = std::string(path.substr(0, slash));
        op = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
        name = plugin_command_name(service, op);
    } else {
        name = std::string(path);
    }
    {
        // Handlers are copied under the lock and run outside it, so they may call emit or replace
        // a handler. A replacement takes effect from the next call on.
        std::scoped_lock lock(core_->mutex);
        capability = core_->capability;
        if (is_plugin) {
            if (auto it = core_->plugins.find(service); it != core_->plugins.end())
                plugin = it->second;
        } else {
            dispatcher = core_->dispatcher;
        }
    }

    Answer answer(std::move(respond));
    auto args = args_of(request);
    // No exception from a check or a handler may reach the backend's loop; a call left unanswered is rejected by
    // the Answer's destructor.
    try {
        // Runs before the arguments are moved into the call, so the check can read them. For
        // dispatcher commands service and op are empty.
        if (capability && !capability(CapabilityQuery{request.window, name, service, op, args})) {
            answer.reject_text(not_allowed_text(name));
            return;
        }
        if (is_plugin) {
            PluginCall call{service, op, request.window, std::move(args), std::move(answer)};
            // A registered handler named "event" takes precedence; the built-in one just fills the
            // gap.
            if (!plugin && service == "event")
                plugin = [this](PluginCall& c) { return event_service(*this, c); };
            // An empty op is turned down without asking the handler. A handler that returns false
            // must leave the answer unused, as the rejection goes out through it.
            if (!plugin || op.empty() || !plugin(call))
                call.answer.reject_text(not_found_text(name));
        } else {
            Call call{name, request.window, std::move(args), std::move(answer)};
            if (!dispatcher || !dispatcher(call))
                call.answer.reject_text(not_found_text(name));
        }
    } catch (const std::exception& e) {
        // If the handler threw, unwinding has already destroyed the call and any answer still in
        // it, so that rejection goes out before this line is logged.
        log_error("handler of " + name + " threw: " + e.what());
    } catch (...) {
        log_error("handler of " + name + " threw");
    }
}

int Host::run() { return run_impl(); }

const std::string& Host::page_origin() const { return core_->page_origin; }

const std::string& Host::key() const { return core_->key; }

// Returns copies and removes nothing, so asking again gives the same frames until they are
// acknowledged. Since numbers start at 1, an after of 0 returns the whole queue.
std::vector<Frame> Host::frames_after(std::string_view window, std::uint64_t after) const {
    std::scoped_lock lock(core_->mutex);
    std::vector<Frame> out;
    auto it = core_->windows.find(window);
    if (it == core_->windows.end())
        return out;
    for (const auto& frame : it->second.queue)
        if (frame.seq > after)
            out.push_back(frame);
    return out;
}

// Counts acknowledged frames and those of push delivery too. An unknown window gives 0, just like
// one without frames.
std::uint64_t Host::last_seq(std::string_view window) const {
    std::scoped_lock lock(core_->mutex);
    auto it = core_->windows.find(window);
    return it == core_->windows.end() ? 0 : it->second.seq;
}

void Host::acknowledge(std::string_view window, std::uint64_t seq) {
    std::scoped_lock lock(core_->mutex);
    auto it = core_->windows.find(window);
    if (it == core_->windows.end())
        return;
    auto& queue = it->second.queue;
    // The queue is in rising order, so acknowledging 3 drops 1, 2 and 3 and stops at 4. Repeating
    // an old number does nothing.
    while (!queue.empty() && queue.front().seq <= seq)
        queue.pop_front();
}

}  // namespace quindle_fw
