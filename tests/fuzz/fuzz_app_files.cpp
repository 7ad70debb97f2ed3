// Files the application list reads: the first byte picks the reader, the rest is the file. A Flatpak's
// AppStream metainfo, a bundle's .icns (the PNG found lies inside it) and a launcher entry each give their
// reading or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vusk_core/apps/icons.hpp>

#include "entries.hpp"
#include "fuzz_support.hpp"

namespace apps = vusk_core::apps;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [way, text] = quindle_fuzz::pick(data, size, 3);
    switch (way) {
        case 0: {
            const auto info = apps::detail::parse_metainfo(text);
            FUZZ_CHECK(info.name.size() <= text.size() && info.version.size() <= text.size());
            break;
        }
        case 1:
            if (const auto png = apps::icns_png(text)) {
                FUZZ_CHECK(png->starts_with("\x89PNG\r\n\x1a\n"));
                FUZZ_CHECK(text.find(*png) != std::string::npos);
            }
            break;
        default:
            if (const auto entry = apps::detail::parse_entry(text, "/apps/x.desktop", "x.desktop"))
                FUZZ_CHECK(entry->id == "x.desktop" && entry->file == "/apps/x.desktop");
            break;
    }
    return 0;
}
