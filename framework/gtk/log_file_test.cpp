/*
 * Checks the exact line layout, then drives a real log in a per-process temporary folder past its
 * limit. The second test inspects the files only after the log's scope has closed.
 */
#include <quindle_fw/gtk/log_file.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>

namespace quindle_fw::gtk {
namespace {

TEST(LogFile, LineLayoutIsTimeTargetLevelMessage) {
    EXPECT_EQ(format_log_line(0, "vusk_desktop_lib", Level::warn, "snapshot retention did not run: x"),
              "[1970-01-01][00:00:00][vusk_desktop_lib][WARN] snapshot retention did not run: x");
}

TEST(LogFile, BeginsANewFilePastTheLimitAndDropsBelowInfo) {
    const auto dir = std::filesystem::temp_directory_path() / ("qfw-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    {
        LogFile log(dir.string(), "Quindle.log", LOG_FILE_LIMIT, false);
        log.write(Level::debug, "t", "not kept");
        // The level check returns before the lazy open, so a dropped line creates no file.
        EXPECT_FALSE(std::filesystem::exists(dir / "Quindle.log"));
        // A line is 132 bytes: 22 of timestamp, 3 of target, 7 of level and space, 99 of message
        // and a newline. So 400 lines make 52,800 bytes.
        const std::string message(99, 'x');
        // Each line is well over 100 bytes: 400 of them pass 40,000 bytes once.
        for (int i = 0; i < 400; ++i)
            log.write(Level::info, "t", message);
    }
    const auto current = std::filesystem::file_size(dir / "Quindle.log");
    const auto previous = std::filesystem::file_size(dir / "Quindle.log.1");
    EXPECT_GT(previous, LOG_FILE_LIMIT);
    // The overshoot is at most one 132-byte line, which the margin of 200 covers.
    EXPECT_LT(previous, LOG_FILE_LIMIT + 200);  // set aside at the first write past the limit
    EXPECT_GT(current, 0u);
    EXPECT_LT(current, LOG_FILE_LIMIT);
    auto text = vusk_base::fs::read_file((dir / "Quindle.log").string());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("not kept"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quindle_fw::gtk
