// The window-state file: any text gives the records it holds (none when it does not parse), and what is written
// from them reads back to the same records.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "window_state.hpp"

namespace gtk = quindle_fw::gtk::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto states = gtk::parse_window_states(quindle_fuzz::text_of(data, size));
    const auto json = gtk::window_states_json(states);
    const auto back = gtk::parse_window_states(json);
    FUZZ_CHECK(back.size() == states.size());
    FUZZ_CHECK(gtk::window_states_json(back) == json);
    for (const auto& [label, geometry] : states) FUZZ_CHECK(geometry.width > 0 && geometry.height > 0);
    return 0;
}
