// The watcher's startup candidates: the names in the startup folders that are items by their extension alone,
// and what a new item's file says of its name and program. Reads only; a file over 1 MiB is never parsed.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/security/persistence.hpp>

namespace vusk_desktop_lib::watch {

using vusk_core::security::persistence::Folder;
using vusk_core::security::persistence::Format;

inline constexpr std::size_t MAX_STARTUP_FILE_BYTES = 1u << 20;

struct StartupCandidate {
    std::string path;  // as text, invalid UTF-8 replaced
    std::string real;  // as on disk
    bool system = false;
    Format format = Format::plist;
    bool operator==(const StartupCandidate&) const = default;
};

// The folders of `home` (none: the user's folders are left out) in their order.
[[nodiscard]] std::vector<Folder> watched_startup_folders(const std::optional<std::string>& home);

// The candidates of one folder in listing order; a folder that cannot be listed gives none.
[[nodiscard]] std::vector<StartupCandidate> list_candidates(const Folder& folder);

struct StartupFacts {
    std::string name;
    std::optional<std::string> program;
};
// The file name without its extension, then what the file says: a property list's string "Label" and its
// "Program" (else the first of "ProgramArguments" when that is a string), a desktop entry's Name= and Exec=, a
// unit's ExecStart=. A file that cannot be read, is over 1 MiB or does not parse keeps the file's name.
[[nodiscard]] StartupFacts read_startup(const StartupCandidate& candidate);

}  // namespace vusk_desktop_lib::watch
