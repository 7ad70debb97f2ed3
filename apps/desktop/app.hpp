// The application handle a command receives besides its arguments: the host (events, channels), the runtime,
// the shared state, the database (when it could be opened) and the data folder.
#pragma once
#include <optional>
#include <string>

#include <quindle_fw/host.hpp>
#include <quindle_fw/runtime.hpp>

#include "db.hpp"
#include "state.hpp"

namespace vusk_desktop_lib {

class Shell;

struct App {
    quindle_fw::Host& host;
    quindle_fw::Runtime& runtime;
    AppState& state;
    db::Db* db = nullptr;                    // none when quindle.db could not be opened at start
    std::optional<std::string> data_folder;  // none when no home folder could be found
    Shell* shell = nullptr;                  // the windows and the menu-bar item; none in the test host
};

}  // namespace vusk_desktop_lib
