// The one argument decoder: a command declares its parameters once as an args struct with json_fields, and
// this layer decodes them from the call's JSON object in declaration order, producing the framework's exact
// refusal texts. Channels ("__CHANNEL__:{id}") are members of type EventChannel, bound to the host afterwards.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <quindle_fw/call.hpp>
#include <quindle_fw/host.hpp>
#include <vusk_base/json/codec.hpp>

namespace vusk_desktop_lib::decode {

namespace json = vusk_base::json;

// The progress channel the page passed as onEvent. Sends from any thread; a failed send is ignored by callers.
class EventChannel {
public:
    EventChannel() = default;
    bool send(std::string message_json) { return channel_.send(std::move(message_json)); }
    [[nodiscard]] std::uint64_t id() const { return id_; }
    void bind(quindle_fw::Host& host, const std::string& window) { channel_ = host.channel(window, id_); }

    friend std::expected<void, std::string> read_json(const json::Value& v, EventChannel& out);

private:
    std::uint64_t id_ = 0;
    quindle_fw::Channel channel_;
};

// Any JSON value, kept as its compact text (object keys in the order given).
struct RawJson {
    std::string text;
};
void write_json(json::Writer& w, const RawJson& raw);
[[nodiscard]] std::expected<void, std::string> read_json(const json::Value& v, RawJson& out);

// For commands without arguments.
struct NoArgs {};
constexpr auto json_fields(std::type_identity<NoArgs>) { return std::tuple{}; }

// "invalid args `{key}` for command `{name}`: {cause}"
[[nodiscard]] std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause);
// "command {name} missing required key {key}"
[[nodiscard]] std::string missing_key_text(std::string_view name, std::string_view key);
// "command {name} expected a value for key {key} but the IPC call used a bytes payload"
[[nodiscard]] std::string bytes_payload_text(std::string_view name, std::string_view key);
// The refusal when a command needs a registered state the start-up could not register (the database).
[[nodiscard]] std::string state_not_managed_text(std::string_view name, std::string_view key);

// Finds the last value under `key` in an object (a repeated key keeps its last value, as the page's map does).
[[nodiscard]] const json::Value* find_key(const json::Value& object, std::string_view key);

// Decodes `Args` from the call's argument text (nullopt: a raw byte body). The error is the refusal text.
template <class Args>
[[nodiscard]] std::expected<Args, std::string> decode_args(std::string_view command,
                                                           const std::optional<std::string>& text) {
    Args out{};
    constexpr auto fields = json_fields(std::type_identity<Args>{});
    if constexpr (std::tuple_size_v<decltype(fields)> == 0) {
        return out;
    } else {
        if (!text) return std::unexpected(invalid_args_text(command, std::get<0>(fields).name,
                                                            bytes_payload_text(command, std::get<0>(fields).name)));
        std::optional<json::Document> doc;
        if (!text->empty()) {
            auto parsed = json::parse(*text);
            if (!parsed) return std::unexpected(std::move(parsed).error());
            doc.emplace(std::move(*parsed));
        }
        std::string failure;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (!failure.empty()) return;
                        auto& member = out.*(f.member);
                        using M = std::remove_cvref_t<decltype(member)>;
                        const json::Value* value = doc ? find_key(doc->root(), f.name) : nullptr;
                        if (!value) {
                            if (f.presence == json::Presence::required && !json::is_optional<M>::value)
                                failure = invalid_args_text(command, f.name, missing_key_text(command, f.name));
                            return;
                        }
                        if (value->IsNull() && f.presence == json::Presence::optional) return;
                        if (auto r = json::read(*value, member); !r)
                            failure = invalid_args_text(command, f.name, r.error());
                    }(),
                    ...);
            },
            fields);
        if (!failure.empty()) return std::unexpected(std::move(failure));
        return out;
    }
}

// Binds every EventChannel member of `args` to the page channel of `window`.
template <class Args>
void bind_channels(Args& args, quindle_fw::Host& host, const std::string& window) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    auto& member = args.*(f.member);
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, EventChannel>)
                        member.bind(host, window);
                }(),
                ...);
        },
        json_fields(std::type_identity<Args>{}));
}

}  // namespace vusk_desktop_lib::decode
