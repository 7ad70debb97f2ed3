/*
 * Exercises the settings store against real files: a round trip, contents that must read as empty,
 * a full disk and the name rule. Each test that touches the disk works in its own temporary folder
 * and removes it at its end.
 */
#include "store.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <vusk_base/fs/atomic_write.hpp>

namespace quindle_fw::gtk::detail {
namespace {

// Returns a path that does not exist yet; tests that need the folder create it themselves. The
// process id keeps parallel runs apart, and the removal clears what an earlier run with the same
// id left.
std::string temp_dir(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / (std::string("qfw-store-") + name + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir.string();
}

TEST(Store, SavesAtomicallyAndReadsBackInOrder) {
    const auto dir = temp_dir("rt");
    // Loading creates nothing, so the folder first appears when save runs.
    auto store = Store::load(dir + "/data/settings.json");  // the folder does not exist yet
    EXPECT_TRUE(store.entries().empty());
    store.set("theme", "\"glass\"");
    store.set("menuBarHelper", "true");
    store.set("theme", "\"dark\"");  // replaced in place, order kept
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(std::filesystem::exists(dir + "/data/settings.json.tmp"));

    auto again = Store::load(dir + "/data/settings.json");
    EXPECT_EQ(again.object_json(), R"({"theme":"dark","menuBarHelper":true})");
    EXPECT_TRUE(again.remove("theme"));
    EXPECT_FALSE(again.remove("theme"));
    EXPECT_EQ(again.get("menuBarHelper"), "true");
    std::filesystem::remove_all(dir);
}

TEST(Store, UnreadableOrForeignTextIsAnEmptyStore) {
    const auto dir = temp_dir("bad");
    std::filesystem::create_directories(dir);
    // The array and the string are valid JSON but not objects, so they test the root check; the
    // others are not complete JSON. The last one stands for a file cut off mid-value, from which
    // no partial "theme" may survive.
    for (std::string_view text : {"not json", "[1,2]", "\"text\"", "", "{\"theme\":\"gla"}) {
        ASSERT_TRUE(vusk_base::fs::write_atomic(dir + "/s.json", dir + "/s.tmp", text));
        EXPECT_TRUE(Store::load(dir + "/s.json").entries().empty()) << text;
    }
    // Not a regular file: read as empty at once, never waited on.
    ASSERT_EQ(::mkfifo((dir + "/fifo.json").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a regression here
    // would show as a hanging test.
    EXPECT_TRUE(Store::load(dir + "/fifo.json").entries().empty());
    std::filesystem::remove_all(dir);
}

// Needs root: the settings folder on a small tmpfs filled to its last block. The save says why it failed, the
// file keeps its last whole content, no temporary file stays, and once there is room the save goes through.
TEST(Store, AFullDiskFailsTheSaveAndLeavesTheLastFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const auto dir = temp_dir("full");
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k"), 0);
    auto store = Store::load(dir + "/settings.json");
    store.set("theme", "\"glass\"");
    ASSERT_TRUE(store.save());
    const std::string before = *vusk_base::fs::read_file(dir + "/settings.json");
    {
        std::ofstream fill(dir + "/fill", std::ios::binary);
        const std::string block(4096, 'f');
        // The stream turns false once a write fails, which ends the loop. The file stays after the
        // scope closes it and keeps the space taken.
        while (fill.write(block.data(), block.size())) {}
    }
    // The encoded value is 8194 bytes with its quotes, so the new content needs room that the full
    // disk cannot give.
    store.set("notes", "\"" + std::string(8192, 'n') + "\"");
    const auto full = store.save();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "could not write " + dir + "/settings.json: No space left on device");
    EXPECT_EQ(*vusk_base::fs::read_file(dir + "/settings.json"), before);
    EXPECT_FALSE(std::filesystem::exists(dir + "/settings.json.tmp"));
    std::filesystem::remove(dir + "/fill");
    // The failed save left the entries in memory, so "notes" need not be set again before the
    // retry.
    EXPECT_TRUE(store.save());
    EXPECT_EQ(Store::load(dir + "/settings.json").get("theme"), "\"glass\"");
    ::umount2(dir.c_str(), MNT_DETACH);
    // This comes after the unmount because a folder cannot be removed while it is a mount point.
    std::filesystem::remove_all(dir);
}

TEST(Store, NamesArePlainFileNamesOnly) {
    struct Case {
        std::string_view name;
        bool ok;
    };
    for (const auto& c : std::initializer_list<Case>{{"settings.json", true}, {"a-b_c.json", true}, {"", false},
                                                     {"../settings.json", false}, {"a/b.json", false},
                                                     {".hidden", false}, {"x\\y", false}})
        EXPECT_EQ(valid_store_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace quindle_fw::gtk::detail
