#include <vusk_core/apps/names.hpp>

#include <vusk_base/path.hpp>

#include "entries.hpp"

namespace vusk_core::apps {

std::optional<std::string> entry_name(std::string_view app) {
    if (!app.ends_with(".desktop")) {
        // A folder or a file that stands for an app: the entry that runs a program inside it.
        for (auto& entry : detail::read_entries(AppRoots::for_current_user()))
            if (entry.flatpak.empty() && !entry.name.empty() && entry.program.starts_with("/") &&
                vusk_base::path::is_under(entry.program, app))
                return std::move(entry.name);
        return std::nullopt;
    }
    const auto slash = app.rfind('/');
    std::string id(app.substr(slash == std::string_view::npos ? 0 : slash + 1));
    id.resize(id.size() - 8);
    auto entry = detail::read_entry(std::string(app), std::move(id));
    if (!entry || entry->name.empty()) return std::nullopt;
    return std::move(entry->name);
}

}  // namespace vusk_core::apps
