#include "store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>

namespace quindle_fw::gtk::detail {
namespace {

std::string temp_dir(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / (std::string("qfw-store-") + name + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir.string();
}

TEST(Store, SavesAtomicallyAndReadsBackInOrder) {
    const auto dir = temp_dir("rt");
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
    for (std::string_view text : {"not json", "[1,2]", "\"text\""}) {
        ASSERT_TRUE(vusk_base::fs::write_atomic(dir + "/s.json", dir + "/s.tmp", text));
        EXPECT_TRUE(Store::load(dir + "/s.json").entries().empty()) << text;
    }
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
