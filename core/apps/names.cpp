#include <vusk_core/apps/names.hpp>

#include "entries.hpp"

namespace vusk_core::apps {

std::optional<std::string> entry_name(std::string_view app) {
    if (!app.ends_with(".desktop")) return std::nullopt;
    const auto slash = app.rfind('/');
    std::string id(app.substr(slash == std::string_view::npos ? 0 : slash + 1));
    id.resize(id.size() - 8);
    auto entry = detail::read_entry(std::string(app), std::move(id));
    if (!entry || entry->name.empty()) return std::nullopt;
    return std::move(entry->name);
}

}  // namespace vusk_core::apps
