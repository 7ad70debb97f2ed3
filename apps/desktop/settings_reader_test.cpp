/*
 * Runs read_settings and setting_flag against a real settings.json in a temporary folder. The
 * fixture gives each test an empty folder and removes it afterwards; a test then writes the file
 * it needs, or leaves it out to reach the fallback.
 */
#include "settings_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vusk_desktop_lib::settings {
namespace {

namespace fs = std::filesystem;

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs going on at the same time apart. Tests within one process
        // share the name, so the folder is emptied before use.
        dir_ = fs::temp_directory_path() / ("quindle-settings-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Replaces the former text. The temporary stream closes at the end of the statement, so the
    // next read sees the whole text.
    void write(std::string_view text) { std::ofstream(dir_ / "settings.json", std::ios::binary) << text; }
    std::optional<std::string> folder() const { return dir_.string(); }
    fs::path dir_;
};

TEST_F(SettingsFolder, FlagIsABooleanOfTheObjectElseTheDefault) {
    struct Case {
        std::string_view text;
        std::string_view key;
        bool fallback;
        bool expected;
    };
    // Where a value must be refused, the fallback is the opposite of what a lenient reading would
    // give: the string "false" and the number 0 must both yield true. In the last row the byte
    // \xff, never valid in UTF-8, spoils the whole document, so the stored false is not used.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"theme":"glass","menuBarHelper":true})", "menuBarHelper", false, true},
             {R"({"notifications":false})", "notifications", true, false},
             {R"({"notifications":"false"})", "notifications", true, true},
             {R"({"notifications":0})", "notifications", true, true},
             {R"({"watchStartup":null})", "watchStartup", true, true},
             {R"({"MenuBarHelper":true})", "menuBarHelper", false, false},
             {R"({"other":true})", "menuBarHelper", false, false},
             {R"([{"menuBarHelper":true}])", "menuBarHelper", false, false},
             {R"({"menuBarHelper":true} x)", "menuBarHelper", false, false},
             {"not json", "menuBarHelper", false, false},
             {"{\"notifications\":false,\"n\":\"\xff\"}", "notifications", true, true},
         }) {
        write(c.text);
        EXPECT_EQ(setting_flag(folder(), c.key, c.fallback), c.expected) << c.text;
    }
}

TEST_F(SettingsFolder, NoFileOrNoFolderGivesDefaultsAndNothing) {
    EXPECT_TRUE(setting_flag(folder(), "notifications", true));
    EXPECT_FALSE(setting_flag(folder(), "menuBarHelper", false));
    EXPECT_FALSE(read_settings(folder()));
    EXPECT_FALSE(read_settings(std::nullopt));
    EXPECT_TRUE(setting_flag(std::nullopt, "watchDownloads", true));
}

TEST_F(SettingsFolder, ReadsTheWholeDocumentAfreshWhateverItsType) {
    write(R"({"autoCare":"daily"})");
    auto first = read_settings(folder());
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->root().IsObject());
    write("[1,2]");
    auto second = read_settings(folder());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->root().IsArray());
}

TEST_F(SettingsFolder, AFifoInPlaceOfTheFileIsNotWaitedOn) {
    // A plain blocking open of a FIFO without a writer would hang, not fail.
    ASSERT_EQ(::mkfifo((dir_ / "settings.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_settings(folder()));
    EXPECT_TRUE(setting_flag(folder(), "notifications", true));
}

}  // namespace
}  // namespace vusk_desktop_lib::settings
