#include "watch.hpp"

#include <mutex>

#include "../watch/notify.hpp"
#include "../watch_state.hpp"

namespace vusk_desktop_lib::commands::watch {

namespace ws = vusk_desktop_lib::watch;

dispatch::Reply watch_status(App& app) { return dispatch::reply(ws::load_watch_state(app.data_folder)); }

dispatch::Reply watch_dismiss(App& app, const DismissArgs& args) {
    ws::WatchState state;
    {
        // One lock from load to save, so the watcher cannot save an older copy over this dismissal.
        std::lock_guard lock(ws::state_lock());
        state = ws::load_watch_state(app.data_folder);
        ws::dismiss(state, args.what);
        ws::save_watch_state(app.data_folder, state);
    }
    (void)ws::emit_watch_changed(app.host, state);
    return dispatch::reply(state);
}

}  // namespace vusk_desktop_lib::commands::watch
