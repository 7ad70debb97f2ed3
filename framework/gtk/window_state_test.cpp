/*
 * Checks the window-state code through real files and by direct parsing. Values must survive a
 * save and a load, a bad record must cost no more than itself, and odd kinds of file must give an
 * empty map. The tests that write to disk use a folder named after the process id.
 */
#include "window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quindle_fw::gtk::detail {
namespace {

TEST(WindowState, RoundTripsThroughTheFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("qfw-ws-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id left. It also means that the save has to
    // create the folder itself.
    std::filesystem::remove_all(dir);
    const auto path = (dir / WINDOW_STATE_FILE).string();
    WindowStates states;
    states["main"] = {1500, 950, 40, 30, true, true, false};
    // The flags are the reverse of those in "main", and the ones checked below differ from their
    // defaults, so a lost field is noticed.
    states["settings"] = {720, 620, 0, 0, false, false, true};
    ASSERT_TRUE(save_window_states(path, states));
    const auto back = load_window_states(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at("main").width, 1500);
    EXPECT_EQ(back.at("main").x, 40);
    EXPECT_TRUE(back.at("main").maximized);
    EXPECT_FALSE(back.at("settings").decorated);
    EXPECT_TRUE(back.at("settings").fullscreen);
    std::filesystem::remove_all(dir);
}

TEST(WindowState, SkipsWhatCannotBeRead) {
    EXPECT_TRUE(parse_window_states("garbage").empty());
    EXPECT_TRUE(load_window_states("/nonexistent/.window-state.json").empty());
    // A record with a wrong field or no size is dropped; the good one stays.
    const auto states = parse_window_states(
        R"({"main":{"width":800,"height":600,"x":1,"y":2,"maximized":false,"decorated":true,"fullscreen":false},
            "bad":{"width":"wide","height":600,"x":1,"y":2,"maximized":false,"decorated":true,"fullscreen":false},
            "zero":{"width":0,"height":0,"x":1,"y":2,"maximized":false,"decorated":true,"fullscreen":false}})");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states.contains("main"));
}

TEST(WindowState, AFifoADeviceOrAHugeFileThereIsNoStateAndNeverHangsTheLaunch) {
    const auto dir = std::filesystem::temp_directory_path() / ("qfw-ws-odd-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "fifo", zero = dir / "zero", sparse = dir / "sparse";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets a length of 1 GiB, 1024 times the load limit, without writing that much data.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    // Opening a FIFO without a writer can block and /dev/zero has no end, so a regression may show
    // as a hang.
    for (const auto& path : {fifo, zero, sparse}) EXPECT_TRUE(load_window_states(path.string()).empty()) << path;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quindle_fw::gtk::detail
