// The watcher's two commands, answered inline by the dispatcher: the state of watch.json, and one dismissal.
#pragma once
#include <string>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::watch {

struct DismissArgs {
    std::string what;
};
constexpr auto json_fields(std::type_identity<DismissArgs>) {
    return std::tuple{vusk_base::json::field("what", &DismissArgs::what)};
}

[[nodiscard]] dispatch::Reply watch_status(App& app);
// Loads, applies the dismissal, saves (whatever `what` was), emits watch://changed, answers the state.
[[nodiscard]] dispatch::Reply watch_dismiss(App& app, const DismissArgs& args);

}  // namespace vusk_desktop_lib::commands::watch
