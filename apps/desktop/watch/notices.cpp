/*
 * Builds the texts of the watcher's notices and strips control characters from text that comes
 * from outside. Each notice function picks a singular title that names the item or a plural one
 * that gives the count, and adds the route of the page to open. The functions share no state;
 * without_controls is a separate step and is not applied by the notice builders.
 */
#include "notices.hpp"

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/monitor_space.hpp>

namespace vusk_desktop_lib::watch {

namespace {
// The last path component; "" for a path that ends in "/" or has none.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

Notice login_item_notice(std::size_t count, std::string_view name) {
    return {count == 1 ? "A new login item: " + std::string(name) : std::to_string(count) + " new login items",
            "It starts by itself when you log in. Review it in Protection.", ROUTE_PROTECTION};
}

// The body names one family even when count is above 1. The path may hold invalid UTF-8, so its
// last component is converted before it enters the title.
Notice malware_notice(std::size_t count, std::string_view path, std::string_view family) {
    return {count == 1 ? "Known malware in Downloads: " + vusk_base::text::lossy_utf8(last_component(path))
                       : std::to_string(count) + " downloads matched known malware",
            "It matches Quindle's signature for " + std::string(family) +
                ". Do not open it; remove it in Protection.",
            ROUTE_PROTECTION};
}

Notice junk_notice(std::uint64_t bytes) {
    return {vusk_core::monitor::size_text(bytes) + " of junk that rebuilds itself",
            "Caches, logs and build files. Review and clean them in Cleanup.", ROUTE_CLEANUP};
}

Notice update_notice(std::span<const std::string> names) {
    return {names.size() == 1 ? "An update for " + names[0] : std::to_string(names.size()) + " app updates are available",
            name_list(names) + ". Update them from Applications.", ROUTE_APPLICATIONS};
}

std::string name_list(std::span<const std::string> names) {
    switch (names.size()) {
        case 0: return {};
        case 1: return names[0];
        case 2: return names[0] + " and " + names[1];
        case 3: return names[0] + ", " + names[1] + " and " + names[2];
        // The first two names are spelled out and the rest counted: five names give "A, B and 3
        // more".
        default: return names[0] + ", " + names[1] + " and " + std::to_string(names.size() - 2) + " more";
    }
}

// Works on bytes after making the text valid UTF-8. That order matters: in valid text 0xC2 only
// starts a two-byte character, so dropping it with the byte after it cannot cut another character
// apart.
std::string without_controls(std::string_view text) {
    const std::string valid = vusk_base::text::lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // Newline and tab are below 0x20 and go as well, without a space in their place:
        // "evil\nfake" becomes "evilfake".
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += valid[i];
    }
    return out;
}

}  // namespace vusk_desktop_lib::watch
