// The Downloads folder and its listing for the watcher: the XDG download folder (user-dirs.dirs) or ~/Downloads,
// and the entries worth a malware check (regular files and application bundles, not unfinished downloads).
// Costs one directory listing and one status query per entry; reads only.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_desktop_lib::watch {

struct DownloadEntry {
    std::string path;  // as text, invalid UTF-8 replaced: what watch.json keeps
    std::string real;  // the path as it is on disk: what the malware check opens
    std::int64_t modified = 0;
    bool operator==(const DownloadEntry&) const = default;
};

// A listing as the watcher hands it round: kept listings are shared, never copied.
using SharedListing = std::shared_ptr<const std::vector<DownloadEntry>>;

// XDG_DOWNLOAD_DIR of the text of user-dirs.dirs: "$HOME/..." or an absolute path in double quotes (\" \\ \$
// \` escapes); none when the line is missing, malformed, or names the home folder itself, which counts as unset.
[[nodiscard]] std::optional<std::string> parse_download_dir(std::string_view user_dirs, std::string_view home);
// The Downloads folder of `home`: the XDG setting in <config>/user-dirs.dirs when set, else <home>/Downloads.
[[nodiscard]] std::string downloads_folder(const std::string& home, const std::string& config_home);

// The entries of `folder` in listing order; a folder that cannot be listed gives none. `apps`, when given,
// receives the paths of the application bundles listed (their own changes count as the folder's).
[[nodiscard]] std::vector<DownloadEntry> new_downloads(const std::string& folder,
                                                      std::vector<std::string>* apps = nullptr);

}  // namespace vusk_desktop_lib::watch
