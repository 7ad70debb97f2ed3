#include "startup.hpp"

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/plist.hpp>

namespace vusk_desktop_lib::watch {

namespace persistence = vusk_core::security::persistence;
using vusk_base::text::lossy_utf8;

std::vector<Folder> watched_startup_folders(const std::optional<std::string>& home) {
    // Without a home the user's folders would be relative to wherever the process stands: left out instead.
    auto folders = persistence::startup_folders(home.value_or(""));
    if (!home) std::erase_if(folders, [](const Folder& f) { return f.scope == persistence::Scope::user; });
    return folders;
}

namespace {

// Quindle's own launch at login, as its setting writes it: the user's entry of its identity that starts it with
// "--at-login". Any other entry of that name is someone else's, and noticed.
bool is_own_login_item(const Folder& folder, std::string_view name, const std::string& path) {
    if (folder.format != Format::desktop || folder.scope != persistence::Scope::user ||
        name != std::string(vusk_core::platform::places::IDENTITY) + ".desktop")
        return false;
    const auto entry = vusk_core::platform::desktop_entry::read(path);
    if (!entry) return false;
    const auto words = vusk_core::platform::desktop_entry::exec_of(*entry);
    return words.size() == 2 && words.back() == "--at-login";
}

}  // namespace

std::vector<StartupCandidate> list_candidates(const Folder& folder) {
    std::vector<StartupCandidate> out;
    const auto listed = vusk_core::platform::list_folder(folder.path);
    if (!listed) return out;
    const bool system = folder.scope == persistence::Scope::system;
    for (const auto& e : listed->entries) {
        if (!persistence::is_candidate(e.name, folder.format)) continue;
        std::string real = folder.path + "/" + e.name;
        if (is_own_login_item(folder, e.name, real)) continue;
        out.push_back({lossy_utf8(real), std::move(real), system, folder.format});
    }
    return out;
}

StartupFacts read_startup(const StartupCandidate& c) {
    const auto slash = c.path.rfind('/');
    const std::string file = slash == std::string::npos ? c.path : c.path.substr(slash + 1);
    const auto dot = file.rfind('.');
    StartupFacts facts{dot == std::string::npos || dot == 0 ? file : file.substr(0, dot), std::nullopt};
    // Not through a final link, only a regular file, at most 1 MiB: outside files cannot hang or flood the pass.
    auto bytes = vusk_base::fs::read_regular_file(c.real, MAX_STARTUP_FILE_BYTES);
    if (!bytes) return facts;
    if (c.format == Format::plist) {
        auto root = vusk_core::plist::parse(*bytes);
        if (!root || !root->is_dict()) return facts;
        if (const auto* label = root->get("Label"); label && label->string()) facts.name = lossy_utf8(*label->string());
        if (const auto* program = root->get("Program"); program && program->string()) {
            facts.program = lossy_utf8(*program->string());
        } else if (const auto* args = root->get("ProgramArguments");
                   args && args->kind == vusk_core::plist::Value::Kind::array && !args->items.empty() &&
                   args->items.front().string()) {
            facts.program = lossy_utf8(*args->items.front().string());
        }
        return facts;
    }
    const std::string text = lossy_utf8(*bytes);
    auto read = c.format == Format::desktop ? persistence::read_desktop_entry(c.real, text)
                                            : persistence::read_service(c.real, text, false);
    if (!read) return facts;
    if (read->label && !read->label->empty()) facts.name = lossy_utf8(*read->label);
    if (read->program) facts.program = lossy_utf8(*read->program);
    return facts;
}

}  // namespace vusk_desktop_lib::watch
