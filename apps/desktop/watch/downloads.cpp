/*
 * Finds the user's download folder and lists what in it may need a check. downloads_folder hands
 * the text of user-dirs.dirs to parse_download_dir and falls back to Downloads under the home
 * folder when the read or the parse gives nothing. new_downloads then turns directory entries into
 * records with two spellings of one path, valid UTF-8 for storing and the raw bytes for opening.
 * No state is kept between calls.
 */
#include "downloads.hpp"

#include <sys/stat.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>

namespace vusk_desktop_lib::watch {

namespace {

constexpr std::size_t MAX_USER_DIRS_BYTES = 64u << 10;

std::string_view trim(std::string_view s) { return vusk_base::text::trim(s, " \t\r"); }

// The extension is exactly `ext`: a last "." that is not the name's first character, followed by `ext`.
bool has_extension(std::string_view name, std::string_view ext) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == ext;
}

bool unfinished(std::string_view name) {
    return name.ends_with(".download") || name.ends_with(".crdownload") || name.ends_with(".part");
}

}  // namespace

// Goes line by line; a line that fails a test is skipped and leaves an earlier valid value
// standing. The result is unescaped and has no trailing slash.
std::optional<std::string> parse_download_dir(std::string_view text, std::string_view home) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.starts_with("XDG_DOWNLOAD_DIR")) continue;
        // 16 is the length of the key. A longer key such as XDG_DOWNLOAD_DIRX leaves "X=..." here
        // and fails the test for "=".
        auto rest = trim(line.substr(16));
        if (!rest.starts_with('=')) continue;
        rest = trim(rest.substr(1));
        // The size test comes first because a single quote character would pass as both front and
        // back.
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') continue;
        rest = rest.substr(1, rest.size() - 2);
        std::string value;
        if (rest.starts_with("$HOME")) {
            value = home;
            rest.remove_prefix(5);
            // Only a slash or the end may follow $HOME: "$HOMEx/dl" names another variable and is
            // refused.
            if (!rest.empty() && rest.front() != '/') continue;
        } else if (!rest.starts_with('/')) {
            continue;
        }
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // Drops the backslash and keeps the character after it, so \" gives a plain quote. A
            // backslash at the very end stays as it is.
            if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
            value += rest[i];
        }
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        found = value;  // the last line counts, as the shell that sources the file would have it
    }
    // found has lost its trailing slashes, so home must lose them too or "$HOME/" would not
    // compare equal to it.
    std::string trimmed_home(home);
    while (trimmed_home.size() > 1 && trimmed_home.back() == '/') trimmed_home.pop_back();
    if (found && *found == trimmed_home) return std::nullopt;
    return found;
}

std::string downloads_folder(const std::string& home, const std::string& config_home) {
    if (auto text = vusk_base::fs::read_regular_file(config_home + "/user-dirs.dirs", MAX_USER_DIRS_BYTES))
        if (auto dir = parse_download_dir(*text, home)) return *dir;
    return home + "/Downloads";
}

std::vector<DownloadEntry> new_downloads(const std::string& folder, std::vector<std::string>* apps) {
    std::vector<DownloadEntry> out;
    // A failing read ends the listing with what it gave so far.
    const auto listed = vusk_core::platform::list_folder(folder, vusk_core::platform::EntryStat::each);
    if (!listed) return out;
    const std::string folder_text = vusk_base::text::lossy_utf8(folder);
    for (const auto& e : listed->entries) {
        if (!e.st) continue;
        const struct stat& st = *e.st;
        const std::string_view name = e.name;
        // Directories count only with the exact, case-sensitive extension: Tool.app is a bundle,
        // Other.APP is not.
        const bool bundle = S_ISDIR(st.st_mode) && has_extension(name, "app");
        if (!S_ISREG(st.st_mode) && !bundle) continue;
        const std::string text_name = vusk_base::text::lossy_utf8(name);
        if (unfinished(text_name) || st.st_mtim.tv_sec < 0) continue;
        // Built from the raw name, since a path with replaced bytes would no longer name the file
        // on disk.
        std::string real = folder + "/" + e.name;
        if (bundle && apps) apps->push_back(real);
        out.push_back({folder_text + "/" + text_name, std::move(real), st.st_mtim.tv_sec});
    }
    return out;
}

}  // namespace vusk_desktop_lib::watch
