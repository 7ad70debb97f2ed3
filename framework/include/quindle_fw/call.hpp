// One call from the page to the native side, as the framework hands it over: the name, the sending window, the
// argument text and the answer handle that resolves or rejects the page's pending promise exactly once.
// Channel is the handle of one page channel; sends are numbered per channel and never dropped.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle_fw {

// What goes back over the wire for one request; the backend only copies it out.
struct Response {
    int status = 200;
    std::string content_type;  // "application/json", "application/octet-stream", "text/plain;charset=utf-8"
    std::string body;          // bytes, not necessarily UTF-8
};

using Respond = std::move_only_function<void(Response)>;

// Move-only; answers exactly once (later answers are ignored). Safe to use from any thread.
class Answer {
public:
    Answer() = default;  // answers nothing: for tests and moved-from handles
    explicit Answer(Respond respond) : respond_(std::move(respond)) {}
    Answer(Answer&& other) noexcept : respond_(std::exchange(other.respond_, nullptr)) {}
    Answer& operator=(Answer&& other) noexcept;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer();  // an unanswered call is rejected with DROPPED_TEXT

    void resolve_json(std::string json);                    // 200 application/json
    void resolve_bytes(std::vector<std::uint8_t> bytes);    // 200 application/octet-stream
    void reject_error(std::string json_object);             // 500 application/json, the {"code","message"} object
    void reject_text(std::string_view text);                // 400 application/json, the text as a JSON string

    [[nodiscard]] bool pending() const { return static_cast<bool>(respond_); }

private:
    void finish(Response response);
    Respond respond_;
};

inline constexpr std::string_view DROPPED_TEXT = "The call was dropped before it was answered";

struct Call {
    std::string name;
    std::string window;
    // The JSON text of the argument object ("{}" for an empty body); nullopt when the call carried a raw byte body.
    std::optional<std::string> args;
    Answer answer;
};

// Returns false when the name is not in the table (the host then rejects with "Command {name} not found"); when it
// returns true it has moved `call.answer` (and what else it needs) out.
using Dispatcher = std::function<bool(Call&)>;

namespace detail {
class ChannelState;
}

// Copyable handle to one page channel. Frames are numbered 0,1,2… per channel in the order of the sends (sends
// from several threads are serialised); when the last copy is destroyed the end frame {"t":"e","c":id,"i":count}
// is queued. A default-constructed Channel sends nowhere.
class Channel {
public:
    Channel() = default;
    explicit Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

    // Queues {"t":"c","c":id,"i":index,"m":message}. Returns false when the page side is gone (window closed or
    // host shut down); callers may ignore that.
    bool send(std::string message_json);

    [[nodiscard]] std::uint64_t id() const;
    [[nodiscard]] const std::string& window() const;
    [[nodiscard]] bool valid() const { return static_cast<bool>(state_); }

private:
    std::shared_ptr<detail::ChannelState> state_;
};

// "__CHANNEL__:{id}" -> id; nothing for any other text (no sign, no spaces, decimal digits only).
[[nodiscard]] std::optional<std::uint64_t> parse_channel_ref(std::string_view text);

}  // namespace quindle_fw
