// The preparation of an update install, up to a checked new version in a private work folder: the running check,
// the feed read again, the version and signature gates, the download (frame by frame, never whole in memory) and
// the archive checks (install.hpp). Nothing here touches the installed application; every failure is one sentence
// for the user. Blocks on the network and the disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vusk_core/apps/install.hpp>

namespace vusk_core::apps::prepare {

// A download above this is no app.
inline constexpr std::uint64_t MAX_DOWNLOAD = 4'000'000'000;

// A work folder "{data folder}/Updates/{name}-{stamp}", removed with everything in it when its owner goes.
class WorkFolder {
public:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder();
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A checked new version, ready to be swapped in; its work folder lives as long as it.
struct Prepared {
    std::string name;  // the app's name: the file stem of its path, printable
    std::string from;  // the installed version, "" when it has none
    install::NewApp fresh;
    WorkFolder work;
};

// Everything before the swap, for the installed bundle at `path`, with the work folder below `data_folder` (none:
// no room for the update).
[[nodiscard]] std::expected<Prepared, std::string> prepare_update(const std::string& path,
                                                                  const std::optional<std::string>& data_folder);

// A new folder "{parent}/{name}" made 0700 only by us: when the name is taken, "-1", "-2" ... are tried.
[[nodiscard]] std::expected<std::string, std::string> make_work_folder(const std::string& parent,
                                                                     const std::string& name);
// Downloads `url` into the new file `file` (made 0600, never replacing one), frame by frame; the error is the
// user's sentence.
[[nodiscard]] std::expected<std::string, std::string> download(const std::string& url, const std::string& file);
// The download's file name: the url up to "?" or "#", after its last "/"; "update.zip" when empty.
[[nodiscard]] std::string download_name(std::string_view url);

// The work folders under "{data_folder}/Updates" of processes no longer alive (ended before they could remove
// them, by a kill or a crash), removed at start-up; a folder of a live process, or of a name not ours, stays.
// Answers how many went: an install that ended midway leaves its folder, so none means no swap was cut short.
std::size_t sweep_work_folders(const std::string& data_folder);

}  // namespace vusk_core::apps::prepare
