/*
 * Answers read-only questions about the scanned tree. Most handlers wrap one core call in a lambda
 * and hand it to a shared helper, which takes the read lock, runs the lambda and turns its answer
 * or its error into a reply. The slice handler takes the lock itself, because it returns encoded
 * bytes instead of JSON. An answer that goes through the helper must not point into the tree,
 * since it is serialized after the lock is gone.
 */
#include "query.hpp"

#include <cstdlib>
#include <type_traits>
#include <utility>

#include <vusk_core/platform/places.hpp>

namespace vusk_desktop_lib::commands::query {

using dispatch::Reply;
using vusk_core::error::Error;
using vusk_core::tree::Tree;

namespace {

template <class T>
struct IsResult : std::false_type {};
// Matches only a plain Result by value; a reference or const Result would fall to the primary
// template and count as an ordinary answer.
template <class T>
struct IsResult<vusk_core::Result<T>> : std::true_type {};

// Runs `query` under the tree's shared lock and writes its answer once the lock is released: the records own
// their strings, so a scan waiting to store its tree does not wait for the JSON too.
template <class F>
Reply answer_after_read(App& app, F&& query) {
    using R = std::invoke_result_t<F, const Tree&>;
    // Declared outside the locked block so the answer outlives the lock; the optional lets it be
    // built inside without R needing a default constructor.
    std::optional<R> value;
    {
        auto tree = VUSK_TRY(app.state.tree->read());
        value.emplace(std::forward<F>(query)(*tree));
    }
    // Decided at compile time, so a plain answer never meets VUSK_TRY; a Result that holds an
    // error leaves here as that error.
    if constexpr (IsResult<R>::value) {
        return dispatch::reply(VUSK_TRY(std::move(*value)));
    } else {
        return dispatch::reply(*value);
    }
}

// With no home folder known, the options carry an empty home text and the query still runs.
vusk_core::easywins::EasyWinOptions care_options(const CareArgs& args) {
    return {vusk_core::platform::places::home_text().value_or(""), args.exclusions, args.large_media_bytes, 2000};
}

}  // namespace

dispatch::BytesReply view_slice(App& app, const ViewSliceArgs& args) {
    auto tree = VUSK_TRY(app.state.tree->read());
    // The lock is held until the function returns, so encoding finishes while the tree cannot
    // change.
    return dispatch::Bytes{core::view_slice(*tree, args.root, args.depth, args.min_fraction, args.max_nodes).encode()};
}

Reply children(App& app, const ChildrenArgs& args) {
    return answer_after_read(
        app, [&](const Tree& tree) { return core::children(tree, args.id, args.offset, args.limit, args.sort); });
}

Reply top_items(App& app, const TopItemsArgs& args) {
    return answer_after_read(app,
                             [&](const Tree& tree) { return core::top_items(tree, args.root, args.mode, args.limit); });
}

Reply find(App& app, const FindArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::find(tree, args.query_text, args.limit); });
}

Reply find_ids(App& app, const FindIdsArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::find_ids(tree, args.query_text); });
}

Reply node_details(App& app, const NodeArgs& args) {
    // The return type is spelled out because the two returns differ in type; being a Result, it
    // makes an unknown id an error reply.
    return answer_after_read(app, [&](const Tree& tree) -> vusk_core::Result<core::NodeDetails> {
        auto details = core::node_details(tree, args.id);
        if (!details) return std::unexpected(Error::unknown_node(args.id));
        return std::move(*details);
    });
}

Reply ancestors(App& app, const NodeArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::ancestors(tree, args.id); });
}

Reply path_of(App& app, const NodeArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::path_of(tree, args.id); });
}

Reply id_of_path(App& app, const IdOfPathArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::id_of_path(tree, args.path); });
}

Reply age_summary(App& app, const AgeSummaryArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) {
        return core::age_summary(tree, args.root, args.stale_min_bytes, args.stale_min_days);
    });
}

Reply size_histogram(App& app, const SizeHistogramArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return core::size_histogram(tree, args.root); });
}

Reply easy_wins(App& app, const CareArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) { return vusk_core::easywins::easy_wins(tree, care_options(args)); });
}

Reply smart_care(App& app, const CareArgs& args) {
    return answer_after_read(app, [&](const Tree& tree) {
        // Both steps run under one lock, so the wins and the care built from them describe the
        // same tree.
        return vusk_core::easywins::smart_care(vusk_core::easywins::easy_wins(tree, care_options(args)));
    });
}

}  // namespace vusk_desktop_lib::commands::query
