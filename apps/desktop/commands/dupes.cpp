/*
 * Takes candidates from the tree, searches them on the pool, and gives the report twice: as a
 * "done" message and as the command's reply. Both commands meet in the app state, which supplies
 * the cancel flag that the running search is handed.
 */
#include "dupes.hpp"

#include <optional>

#include <vusk_base/clock.hpp>
#include <vusk_base/json/message.hpp>

#include "../tables/dupe_hashes.hpp"

namespace vusk_desktop_lib::commands::dupes {

using tables::SqliteHashes;

dispatch::Reply dupes_start(App& app, const StartArgs& args) {
    const auto cancel = app.state.begin_dupes();
    const core::DupeOptions options = args.options.value_or(core::DupeOptions{});
    decode::EventChannel events = args.on_event;
    auto work = [&]() -> dispatch::Reply {
        const auto start = core::Clock::now();
        core::Collected collected;
        {
            auto tree = VUSK_TRY(app.state.tree->read());
            const std::uint32_t root = args.root.value_or(tree->root());
            // The id comes from the caller and may not exist in the current tree.
            if (!tree->contains(root)) return std::unexpected(AppError::unknown_node());
            collected = core::take_candidates(*tree, root, options);
        }  // the tree is released here, before the first file is read
        // Without a database the search gets a null cache. With one, a single timestamp marks the
        // rows this search stores.
        std::optional<SqliteHashes> cache;
        if (app.db) cache.emplace(*app.db, static_cast<std::int64_t>(vusk_base::clock::unix_seconds()));
        const auto send_progress = [&](const core::DupeProgress& p) {
            (void)events.send(vusk_base::json::message("progress", p));
        };
        auto report = core::search(std::move(collected), options, cache ? &*cache : nullptr, *cancel,
                                   send_progress, start);
        (void)events.send(vusk_base::json::message("done", report));
        return dispatch::reply(report);
    };
    // Unwraps the pool's failure only; an error inside work, such as an unknown node, is passed on
    // as the reply.
    return VUSK_TRY(dispatch::on_pool(app, {std::string(NOT_FINISHED)}, work));
}

dispatch::Reply dupes_cancel(App& app) {
    app.state.dupes_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::dupes
