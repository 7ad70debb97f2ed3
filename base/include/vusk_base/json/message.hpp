// The messages long jobs send on their progress channel, compact, in one pass: {"event":name,"data":record},
// optionally followed by the keys of a second record inside the same object, or {"event":name} alone.
#pragma once
#include <string>
#include <string_view>

#include <vusk_base/json/codec.hpp>

namespace vusk_base::json {

namespace detail {
inline void begin_message(Writer& w, std::string_view event) {
    w.begin_object();
    w.key("event");
    w.string(event);
}
}  // namespace detail

[[nodiscard]] inline std::string message(std::string_view event) {
    Writer w;
    detail::begin_message(w, event);
    w.end_object();
    return w.take();
}

template <class T>
[[nodiscard]] std::string message(std::string_view event, const T& data) {
    Writer w;
    detail::begin_message(w, event);
    w.key("data");
    write(w, data);
    w.end_object();
    return w.take();
}

// `tail`'s keys after "data": {"event":"done","data":{...},"revision":5}.
template <class T, Record Tail>
[[nodiscard]] std::string message(std::string_view event, const T& data, const Tail& tail) {
    Writer w;
    detail::begin_message(w, event);
    w.key("data");
    write(w, data);
    detail::write_members(w, tail);
    w.end_object();
    return w.take();
}

}  // namespace vusk_base::json
