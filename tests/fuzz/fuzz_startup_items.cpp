// Startup items' files: the first byte picks the reader, the rest is the file. An autostart .desktop entry, a
// systemd .service unit (not enabled, then enabled) and a bare Exec value each give their reading or none, never
// a crash; nothing read is longer than the text it came from.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vusk_base/text.hpp>
#include <vusk_core/security/persistence.hpp>

#include "fuzz_support.hpp"

namespace persistence = vusk_core::security::persistence;

namespace {

std::size_t total_of(const std::vector<std::string>& arguments) {
    std::size_t n = 0;
    for (const auto& a : arguments) n += a.size();
    return n;
}

// What every reading holds: its path, its program the first argument, no more text than was read.
void check(const persistence::LaunchPlist& p, const std::string& path, std::string_view text) {
    FUZZ_CHECK(p.path == path);
    FUZZ_CHECK(total_of(p.arguments) <= text.size());
    FUZZ_CHECK(p.arguments.empty() ? !p.program : p.program == p.arguments.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, raw] = quindle_fuzz::pick(data, size, 4);
    // The files are read as the startup list reads them: lossy text.
    const std::string text = vusk_base::text::lossy_utf8(raw);
    switch (way) {
        case 0: {
            const std::string path = "/home/u/.config/autostart/x.desktop";
            if (const auto entry = persistence::read_desktop_entry(path, text)) {
                check(*entry, path, text);
                FUZZ_CHECK(!entry->label || entry->label->size() <= text.size());
            }
            break;
        }
        case 1:
        case 2: {
            const std::string path = "/home/u/.config/systemd/user/x.service";
            const bool enabled = way == 2;
            const auto unit = persistence::read_service(path, text, enabled);
            FUZZ_CHECK(unit);
            check(*unit, path, text);
            FUZZ_CHECK(unit->label == "x" && unit->disabled == !enabled);
            break;
        }
        default:
            FUZZ_CHECK(total_of(persistence::exec_arguments(raw)) <= raw.size());
            break;
    }
    return 0;
}
