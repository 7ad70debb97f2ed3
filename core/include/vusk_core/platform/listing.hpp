// Listing one folder the plain way and reading one path's metadata, each written once. A listing gives names and
// kinds ("." and ".." left out), each entry examined relative to the folder's descriptor and never through a link;
// the calls go through the directory lister's table, so tests can inject failures. The bulk readers of a scan are
// in dir_lister.hpp, sizes and removals in file_actions.hpp.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/call_error.hpp>

namespace vusk_core::platform {

enum class EntryKind : std::uint8_t { unknown, file, folder, link, other };

// The kind of a file with mode `mode` (st_mode).
[[nodiscard]] EntryKind kind_of_mode(unsigned mode);

struct FolderEntry {
    std::string name;
    // As the listing reports it; where it reports none, asked of the entry itself (a link is not followed), and
    // unknown when that fails.
    EntryKind kind = EntryKind::unknown;
    // With EntryStat::each: the entry's own metadata (a link's, never its target's); none when it cannot be read.
    std::optional<struct stat> st;
};

enum class EntryStat : bool { none, each };

struct Listing {
    vusk_base::Fd dir;  // the folder listed, open (read-only) for *at calls on its entries
    std::vector<FolderEntry> entries;
};

// Lists the folder at `path` in the system's order. As opendir does, links on the way and a final link to a folder
// are followed. The open failure is the error (EINVAL for a NUL byte in the path); a read that fails part-way
// keeps what was listed.
[[nodiscard]] CallResult<Listing> list_folder(std::string_view path, EntryStat stat = EntryStat::none);
// The same for the folder open at `dir` (O_PATH will do), listed from its beginning; `dir` stays open.
[[nodiscard]] CallResult<std::vector<FolderEntry>> list_folder_at(int dir, EntryStat stat = EntryStat::none);

// Whether the final component of a path is followed when it is a link (the system's stat) or examined itself (lstat).
enum class FinalLinkStat : bool { own, follow };

// The metadata of `path`, links on the way followed as the system's stat does; none when it cannot be read or the
// path holds a NUL byte (which the system would silently cut the path at).
[[nodiscard]] std::optional<struct stat> stat_of(std::string_view path, FinalLinkStat link = FinalLinkStat::own);

// stat_of with the final link followed, asked whether a folder or a regular file is there.
[[nodiscard]] bool is_folder_following(std::string_view path);
[[nodiscard]] bool is_file_following(std::string_view path);

}  // namespace vusk_core::platform
