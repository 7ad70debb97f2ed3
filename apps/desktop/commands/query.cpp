#include "query.hpp"

namespace vusk_desktop_lib::commands::query {

dispatch::BytesReply view_slice(App& app, const ViewSliceArgs& args) {
    auto tree = VUSK_TRY(app.state.tree->read());
    return dispatch::Bytes{vusk_core::query::view_slice(*tree, args.root, args.depth, args.min_fraction,
                                                        args.max_nodes)
                               .encode()};
}

}  // namespace vusk_desktop_lib::commands::query
