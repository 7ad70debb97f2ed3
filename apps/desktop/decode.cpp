/*
 * Holds the parts of argument decoding that do not depend on the args type. decode_args looks each
 * field up with find_key, and the readers here return only a bare cause, which decode_args wraps
 * with the command and key.
 */
#include "decode.hpp"

#include <vusk_base/json/value.hpp>
#include <vusk_base/text.hpp>

namespace vusk_desktop_lib::decode {

// Takes the id from the text, so "__CHANNEL__:4" gives 4. Nothing can be sent to the page until
// bind has attached the channel; on a refusal out is unchanged.
std::expected<void, std::string> read_json(const json::Value& v, EventChannel& out) {
    if (!v.IsString()) return std::unexpected(json::invalid_type(v, "a string"));
    const auto text = json::text_of(v);
    auto id = quindle_fw::parse_channel_ref(text);
    if (!id)
        return std::unexpected("invalid channel value `" + vusk_base::text::printable(text) +
                               "`, expected a string in the `__CHANNEL__:ID` format");
    out.id_ = *id;
    return {};
}

// The text goes out as it is, so it must already be valid JSON.
void write_json(json::Writer& w, const RawJson& raw) { w.raw(raw.text); }

std::expected<void, std::string> read_json(const json::Value& v, RawJson& out) {
    out.text = json::encode_value(v);
    return {};
}

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += name;
    out += "`: ";
    out += cause;
    return out;
}

// decode_args passes this as the cause to invalid_args_text, so the final refusal names command
// and key twice.
std::string missing_key_text(std::string_view name, std::string_view key) {
    return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
    return "command " + std::string(name) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string state_not_managed_text(std::string_view name, std::string_view key) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(name) +
           "`: no such state is registered";
}

// A body that is not an object gives nullptr, the same as a missing key. The pointer is into the
// document and lives no longer than it.
const json::Value* find_key(const json::Value& object, std::string_view key) {
    if (!object.IsObject()) return nullptr;
    const json::Value* found = nullptr;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
        if (json::text_of(m->name) == key) found = &m->value;
    return found;
}

}  // namespace vusk_desktop_lib::decode
