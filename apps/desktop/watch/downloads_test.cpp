/*
 * Checks the download listing against a real temporary folder and the user-dirs.dirs parser
 * against a table of texts. The listing test builds one entry for each rule, then compares names,
 * bundles and modification time; the parser test needs no files.
 */
#include "downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vusk_desktop_lib::watch {
namespace {

namespace fs = std::filesystem;

TEST(WatchDownloads, ListsFilesAndBundlesButNotUnfinishedOrOtherEntries) {
    // The process id keeps test processes running at the same time apart, and remove_all clears
    // what an earlier run with the same id may have left.
    const auto dir = fs::temp_directory_path() / ("quindle-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Tool.app/Contents");
    fs::create_directories(dir / "Other.APP");
    fs::create_directories(dir / "Photos");
    // ".app" is a regular file here, so it must be listed yet stay out of the bundles; the three
    // names with unfinished endings must vanish.
    for (const char* name : {"report.pdf", ".hidden", "setup.dmg.download", "big.iso.crdownload", "movie.part", ".app"})
        std::ofstream(dir / name) << "x";
    fs::create_symlink(dir / "report.pdf", dir / "link.pdf");
    // Two days back, so a listing that reported the current time instead of the file's own would
    // fail below.
    fs::last_write_time(dir / "report.pdf", fs::file_time_type::clock::now() - std::chrono::hours(48));

    std::vector<std::string> bundles;
    auto listed = new_downloads(dir.string(), &bundles);
    std::vector<std::string> names;
    for (const auto& e : listed) {
        // Both spellings agree because these names are valid UTF-8.
        EXPECT_EQ(e.path, e.real);
        EXPECT_GT(e.modified, 0);
        names.push_back(fs::path(e.path).filename().string());
    }
    // Directory order is not fixed, so the names are sorted first; byte order puts "Tool.app"
    // before "report.pdf".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".app", ".hidden", "Tool.app", "report.pdf"}));
    EXPECT_EQ(bundles, (std::vector<std::string>{(dir / "Tool.app").string()}));
    const auto report = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.path.ends_with("report.pdf"); });
    struct stat st {};
    ASSERT_EQ(::stat((dir / "report.pdf").c_str(), &st), 0);
    EXPECT_EQ(report->modified, st.st_mtim.tv_sec);

    EXPECT_TRUE(new_downloads((dir / "missing").string()).empty());
    fs::remove_all(dir);
}

// Covers the last of two lines winning, escaped quotes, a dropped trailing slash and a final line
// without a newline. The refused values are the home folder itself, a relative path, an unquoted
// one, and a longer key or variable name.
TEST(WatchDownloads, TheXdgDownloadFolderOrNone) {
    struct Case {
        std::string_view text;
        std::optional<std::string> folder;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/u/Téléchargements"},
             {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/u/b"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"dl\\\"\"", "/home/u/My \"dl\""},
             {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
             {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
             {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
             {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
             {"XDG_DOWNLOAD_DIRX=\"/x\"\n", std::nullopt},
             {"XDG_DOWNLOAD_DIR=\"$HOMEx/dl\"\n", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(parse_download_dir(c.text, "/home/u"), c.folder) << c.text;
}

}  // namespace
}  // namespace vusk_desktop_lib::watch
