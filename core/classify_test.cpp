/*
 * Checks how a name, a raw kind, flags and sizes become a kind, a category and a compressed
 * amount, and how device and file ids decide what is counted. Most tests are tables of literal
 * inputs with the expected answer, and a failed row prints the name that caused it. The hard-link
 * tests are different: their calls share one SeenLinks, so each answer depends on the calls before
 * it and their order matters.
 */
#include <vusk_core/classify.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vusk_core::classify;
using vusk_core::tree::bit;
using vusk_core::tree::NodeFlag;

TEST(CoreClassify, ExtensionIsTheBytesAfterTheLastDot) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> ext;
    };
    // A last dot at the very start or the very end gives no extension, which is why .bashrc and
    // notes. have none. In ..x the last dot is the second byte, with a byte before it, so x
    // counts. The case of the name is kept: JPG stays JPG.
    for (const auto& c : std::initializer_list<Case>{
             {"archive.tar.gz", "gz"},
             {"Photo.JPG", "JPG"},
             {".bashrc", std::nullopt},
             {"notes.", std::nullopt},
             {"README", std::nullopt},
             {"", std::nullopt},
             {".", std::nullopt},
             {"..x", "x"},
             {"a.b", "b"},
         })
        EXPECT_EQ(extension(c.name), c.ext) << c.name;
}

TEST(CoreClassify, FileCategoryByLoweredExtension) {
    struct Case {
        std::string_view name;
        Category want;
    };
    // Matching ignores ASCII case, so clip.MoV is a video. A bare Caches has no extension and
    // stays Other here, although a folder of that name is System.
    for (const auto& c : std::initializer_list<Case>{
             {"Photo.JPG", Category::Image},
             {"archive.tar.gz", Category::Archive},
             {".bashrc", Category::Other},
             {"notes.", Category::Other},
             {"README", Category::Other},
             {"clip.MoV", Category::Video},
             {"main.c", Category::Developer},
             {"song.logicx", Category::Audio},
             {"report.pages", Category::Document},
             {"Tool.app", Category::Apps},
             {"firefox_128.0esr_amd64.deb", Category::Apps},  // this system's installers count as a .dmg does
             {"Obsidian-1.6.7.AppImage", Category::Apps},
             {"tool-2.1.x86_64.rpm", Category::Apps},
             {"disk.sparsebundle", Category::Archive},
             {"lib.dylib", Category::System},
             {"x.abcdefghijklmnop", Category::Other},   // 16 bytes: looked up, no match
             {"x.abcdefghijklmnopq", Category::Other},  // 17 bytes: never looked up
             {"x.j\xc3\xa9g", Category::Other},         // non-ASCII bytes stay as they are
             {"x.JPEG", Category::Image},
             {"Caches", Category::Other},
         })
        EXPECT_EQ(file_category(c.name), c.want) << c.name;
}

TEST(CoreClassify, EveryTableEntryClassifies) {
    // One spot check per category row keeps the tables honest against accidental edits; the counts and
    // uniqueness of the tables are checked when the library compiles.
    const std::initializer_list<std::pair<const char*, Category>> rows{
        {"3gp", Category::Video},     {"avif", Category::Image},       {"gradle", Category::Developer},
        {"midi", Category::Audio},    {"tex", Category::Document},     {"xpc", Category::Apps},
        {"lz4", Category::Archive},   {"pack", Category::System},      {"sqlite3", Category::System},
        {"rmeta", Category::Developer}, {"prores", Category::Video},   {"sketch", Category::Image},
    };
    // The "f." in front turns each entry into an extension. Passed alone, a word like midi would
    // have no dot and would come out as Other, as README does.
    for (const auto& [ext, want] : rows) EXPECT_EQ(file_category(std::string("f.") + ext), want) << ext;
}

TEST(CoreClassify, FoldersArePackagesByExtensionAndCategorisedByWholeName) {
    struct Case {
        std::string_view name;
        NodeKind kind;
        Category category;
    };
    // Package extensions ignore case (Foo.APP), while folder names must match exactly: Caches is
    // System but caches is Other. A package gets no category from its extension, so Report.pages
    // is Other here and a Document as a file. Without a dot, lproj is a plain folder.
    for (const auto& c : std::initializer_list<Case>{
             {"Foo.APP", NodeKind::Package, Category::Other},
             {"Report.pages", NodeKind::Package, Category::Other},
             {"Strings.lproj_bundle", NodeKind::Package, Category::Other},
             {"Photos Library.photoslibrary", NodeKind::Package, Category::Other},
             {"node_modules", NodeKind::Dir, Category::Developer},
             {".git", NodeKind::Dir, Category::Developer},
             {"__pycache__", NodeKind::Dir, Category::Developer},
             {"Caches", NodeKind::Dir, Category::System},
             {"Logs", NodeKind::Dir, Category::System},
             {"caches", NodeKind::Dir, Category::Other},
             {"photos.zip", NodeKind::Dir, Category::Other},  // file extensions do not apply to folders
             {"lproj", NodeKind::Dir, Category::Other},
         }) {
        // Flags and sizes are zero, so the name and the raw kind alone decide the answer.
        const auto got = classify_entry(c.name, raw_dir, 0, 0, 0);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        EXPECT_EQ(got.category, c.category) << c.name;
    }
    // The whole name is looked up, so an extension that makes a package has no say in the
    // category.
    EXPECT_EQ(folder_category("Pods.app"), Category::Other);
}

TEST(CoreClassify, EntryKindsFlagsAndCompression) {
    // A link is categorised by its own name, as a file is; the kind alone tells the two apart.
    const auto link = classify_entry("movie.mp4", raw_symlink, 0, 0, 0);
    EXPECT_EQ(link.kind, NodeKind::Symlink);
    EXPECT_EQ(link.category, Category::Video);

    const auto special = classify_entry("Caches", raw_file, 0, 0, 0);  // a file named like a special folder
    EXPECT_EQ(special.kind, NodeKind::File);
    EXPECT_EQ(special.category, Category::Other);

    // A raw kind of 0 is reported as a File.
    const auto sock = classify_entry("x.sock", 0, 0, 0, 0);
    EXPECT_EQ(sock.kind, NodeKind::File);

    const auto hidden = classify_entry(".DS_Store", raw_file, 0, 0, 0);
    EXPECT_EQ(hidden.flags, bit(NodeFlag::Hidden));
    // An empty name has no first byte to compare with a dot and must give no flags.
    EXPECT_EQ(classify_entry("", raw_file, 0, 0, 0).flags, 0);

    // The extra 0x8000 bit must neither hide the compressed bit nor add a flag. The saving is the
    // last size less the one before it: 10'000 - 4'096 = 5'904.
    const auto packed = classify_entry("big.log", raw_file, uf_compressed | 0x8000, 4'096, 10'000);
    EXPECT_EQ(packed.flags, bit(NodeFlag::Compressed));
    EXPECT_EQ(packed.compressed, 5'904u);
    // Here the file takes more than its length, 12'288 against 10'000, so the saving stops at 0
    // while the flag stays.
    const auto grown = classify_entry("big.log", raw_file, uf_compressed, 12'288, 10'000);
    EXPECT_EQ(grown.flags, bit(NodeFlag::Compressed));
    EXPECT_EQ(grown.compressed, 0u);
    EXPECT_EQ(classify_entry("plain.log", raw_file, 0, 4'096, 10'000).compressed, 0u);
}

TEST(CoreClassify, DeviceRule) {
    const DeviceRule plain{false, 7, false, 9};
    EXPECT_TRUE(admits(plain, 7));
    EXPECT_TRUE(admits(plain, 0));  // unknown
    EXPECT_FALSE(admits(plain, 9));
    EXPECT_FALSE(admits(plain, 8));
    // The same numbers with the third field true: 9 is now admitted beside 7, and 8 is still
    // refused.
    const DeviceRule data{false, 7, true, 9};
    EXPECT_TRUE(admits(data, 9));
    EXPECT_FALSE(admits(data, 8));
    // With the first field true, 8 passes though it matches neither number.
    EXPECT_TRUE(admits({true, 7, false, 0}, 8));
}

TEST(CoreClassify, HardLinksCountOncePerDeviceAndFileId) {
    SeenLinks seen;
    // first link counts, the second is a duplicate
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 2, 1, 42));
    EXPECT_TRUE(is_hardlink_dup(seen, true, NodeKind::File, 2, 1, 42));
    // same id on another device is another file
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 2, 2, 42));
    // a single link, a folder, or the option off never touch the set
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 1, 1, 77));
    // Device 1 and id 42 are already in the set, so a lookup would answer true. The kind here and
    // the switched-off option below must each stop the call before that.
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::Dir, 3, 1, 42));
    EXPECT_FALSE(is_hardlink_dup(seen, false, NodeKind::File, 2, 1, 42));
    // The two keys are 42 on device 1 and 42 on device 2.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(CoreClassify, UnknownFileIdNeverMergesFiles) {
    SeenLinks seen;
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 2, 1, 0));
    // Were id 0 stored as a key, this second call would answer true and a separate file would go
    // uncounted.
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 2, 1, 0));
    EXPECT_FALSE(is_hardlink_dup(seen, true, NodeKind::File, 5, 0, 0));
    EXPECT_EQ(seen.size(), 0u);
}

TEST(CoreClassify, SeenLinksKeepsEveryKeyAcrossGrowth) {
    SeenLinks seen;
    constexpr std::uint64_t n = 100'000;  // past several doublings
    // Devices cycle through 0, 1 and 2, so keys with device 0 are covered too. ASSERT stops at the
    // first failure instead of printing up to 100'000 of them.
    for (std::uint64_t id = 1; id <= n; ++id) ASSERT_TRUE(seen.first_sight(static_cast<std::uint32_t>(id % 3), id));
    EXPECT_EQ(seen.size(), n);
    for (std::uint64_t id = 1; id <= n; ++id) ASSERT_FALSE(seen.first_sight(static_cast<std::uint32_t>(id % 3), id));
    // Id 1 was stored under device 1, so with device 5 it is a new key.
    EXPECT_TRUE(seen.first_sight(5, 1));
}
