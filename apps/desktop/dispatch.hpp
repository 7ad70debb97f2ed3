// The command dispatcher and the table of all command names. Lookup is exact, byte for byte, and allocation-free
// (binary search over a sorted table fixed at build time). Task commands run on the runtime's worker pool; the
// two watcher commands run inline. A handler is declared once: its parameters deduce the decoding.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <quindle_fw/call.hpp>

#include "answer.hpp"
#include "app.hpp"
#include "decode.hpp"
#include "error.hpp"

namespace vusk_desktop_lib::dispatch {

enum class Mode : std::uint8_t { task, inline_ };

struct Command {
    std::string_view name;
    Mode mode;
    void (*run)(App&, quindle_fw::Call&);
};

// The sorted table of every command.
[[nodiscard]] std::span<const Command> commands();
// Exact lookup; nullptr for a name not in the table.
[[nodiscard]] const Command* find(std::string_view name);

// The framework's dispatcher over `app`: false for an unknown name, else the call is answered (inline) or its
// task spawned on app.runtime.
[[nodiscard]] quindle_fw::Dispatcher make_dispatcher(App& app);

// ---- how a handler is called (one shape for all) ----

namespace detail {

template <class F>
struct Handler;
template <class R>
struct Handler<R (*)(App&)> {
    using Args = decode::NoArgs;
    static constexpr bool needs_db = false;
};
template <class R, class A>
struct Handler<R (*)(App&, const A&)> {
    using Args = A;
    static constexpr bool needs_db = false;
};
template <class R>
struct Handler<R (*)(App&, db::Db&)> {
    using Args = decode::NoArgs;
    static constexpr bool needs_db = true;
};
template <class R, class A>
struct Handler<R (*)(App&, db::Db&, const A&)> {
    using Args = A;
    static constexpr bool needs_db = true;
};

void answer(quindle_fw::Call& call, Reply reply);
void answer(quindle_fw::Call& call, BytesReply reply);

}  // namespace detail

// Decodes the handler's args from the call, supplies the database, runs the handler and answers the call.
template <auto H>
void invoke(App& app, quindle_fw::Call& call) {
    using Traits = detail::Handler<decltype(H)>;
    using Args = typename Traits::Args;
    auto args = decode::decode_args<Args>(call.name, call.args);
    if (!args) return call.answer.reject_text(args.error());
    decode::bind_channels(*args, app.host, call.window);
    if constexpr (Traits::needs_db) {
        if (!app.db) return call.answer.reject_text(decode::state_not_managed_text(call.name, "db"));
        if constexpr (std::is_same_v<Args, decode::NoArgs>)
            detail::answer(call, H(app, *app.db));
        else
            detail::answer(call, H(app, *app.db, *args));
    } else {
        if constexpr (std::is_same_v<Args, decode::NoArgs>)
            detail::answer(call, H(app));
        else
            detail::answer(call, H(app, *args));
    }
}

}  // namespace vusk_desktop_lib::dispatch
