/*
 * Answer is a reply that can be given once: its methods pack a result into a Response, and finish
 * hands that to the stored callback. An Answer destroyed or overwritten while still open replies
 * with DROPPED_TEXT, so its caller is not left waiting. parse_channel_ref stands apart and reads a
 * channel number from text.
 */
#include <quindle_fw/call.hpp>

#include <charconv>
#include <exception>

#include <quindle_fw/log.hpp>
#include <vusk_base/json/writer.hpp>

namespace quindle_fw {

Answer& Answer::operator=(Answer&& other) noexcept {
    if (this != &other) {
        if (respond_)
            reject_text(DROPPED_TEXT);
        // The source is left empty, so its destructor sends nothing.
        respond_ = std::exchange(other.respond_, nullptr);
    }
    return *this;
}

Answer::~Answer() {
    if (respond_)
        reject_text(DROPPED_TEXT);
}

void Answer::resolve_json(std::string json) { finish({200, "application/json", std::move(json)}); }

void Answer::resolve_bytes(std::vector<std::uint8_t> bytes) {
    finish({200, "application/octet-stream", std::string(bytes.begin(), bytes.end())});
}

// 500 carries an error that is already JSON, while reject_text uses 400 and quotes its text as a
// JSON string.
void Answer::reject_error(std::string json_object) { finish({500, "application/json", std::move(json_object)}); }

void Answer::reject_text(std::string_view text) {
    std::string body;
    vusk_base::json::append_quoted(body, text);
    finish({400, "application/json", std::move(body)});
}

void Answer::finish(Response response) {
    if (!respond_)
        return;  // answered already
    // The callback is taken out before it runs, so a second answer, even one made from inside it,
    // finds nothing to call.
    auto respond = std::exchange(respond_, nullptr);
    // The backend's sink must not throw; if it does, the call is lost but the caller's task goes on.
    try {
        respond(std::move(response));
    } catch (const std::exception& e) {
        log_error(std::string("answer sink failed: ") + e.what());
    } catch (...) {
        log_error("answer sink failed");
    }
}

std::optional<std::uint64_t> parse_channel_ref(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix))
        return std::nullopt;
    const auto digits = text.substr(prefix.size());
    if (digits.empty())
        return std::nullopt;
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The number must fill the rest of the text: "__CHANNEL__:12" gives 12, while "12x", "-1" or a
    // value above 64 bits after the prefix gives nothing.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return id;
}

}  // namespace quindle_fw
