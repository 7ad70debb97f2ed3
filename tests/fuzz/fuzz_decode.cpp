// The argument decoder, through the argument records of real commands: the first byte picks the command, the
// rest is the body the page would post. A body gives the arguments or the refusal text; arguments decoded once
// write out as a body that decodes to the same arguments.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <vusk_base/json/codec.hpp>

#include "commands/cleanup.hpp"
#include "commands/query.hpp"
#include "decode.hpp"
#include "fuzz_support.hpp"

namespace decode = vusk_desktop_lib::decode;
namespace cleanup = vusk_desktop_lib::commands::cleanup;
namespace query = vusk_desktop_lib::commands::query;

namespace {

// Records with a channel member cannot be written out, so they skip the round trip.
template <class Args, bool RoundTrip = true>
void decode_as(std::string_view command, std::string_view body) {
    const std::optional<std::string> text{std::string(body)};
    auto args = decode::decode_args<Args>(command, text);
    if (!args) {
        FUZZ_CHECK(!args.error().empty());
        return;
    }
    if constexpr (RoundTrip) {
        const std::string written = vusk_base::json::encode(*args);
        auto again = decode::decode_args<Args>(command, std::optional<std::string>(written));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(vusk_base::json::encode(*again) == written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, body] = quindle_fuzz::pick(data, size, 7);
    switch (way) {
        case 0: decode_as<query::ViewSliceArgs>("view_slice", body); break;
        case 1: decode_as<query::ChildrenArgs>("children", body); break;
        case 2: decode_as<query::FindArgs>("find", body); break;
        case 3: decode_as<cleanup::ProtectCheckArgs>("protect_check", body); break;
        case 4: decode_as<cleanup::PlanArgs>("cleanup_plan", body); break;
        case 5: decode_as<cleanup::RunArgs, false>("cleanup_run", body); break;
        default: decode_as<query::TopItemsArgs>("top_items", body); break;
    }
    // A raw byte body carries no arguments: the refusal names the first key.
    FUZZ_CHECK(!decode::decode_args<query::FindArgs>("find", std::nullopt).has_value());
    return 0;
}
