#include <vusk_core/dupes/digest.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vusk_core/platform/file_read.hpp>
#include <sys/stat.h>

#include "../engine/test_support.hpp"

namespace vusk_core::dupes {
namespace {

using vusk_test::TempDir;
using vusk_test::write_file;

constexpr std::string_view EMPTY_BLAKE3 = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

std::string noise(std::size_t n, unsigned seed = 7) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng();
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

TEST(Digest, TextIsLowerCaseHexHighNibbleFirst) {
    EXPECT_EQ(hex(digest_of("")), EMPTY_BLAKE3);
    Digest d{};
    d[0] = 10;
    d[31] = 0xF0;
    const auto text = hex(d);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 2), "0a");
    EXPECT_EQ(text.substr(62), "f0");
}

TEST(EdgeDigest, WholeUpTo32KiBThenFirstAndLast16KiB) {
    TempDir dir;
    const std::string whole = noise(32'768);
    write_file(dir / "small", whole);
    EXPECT_EQ(edge_digest(dir / "small", whole.size()), digest_of(whole));

    std::string big = noise(32'769);
    write_file(dir / "big", big);
    const auto edge = edge_digest(dir / "big", big.size());
    EXPECT_EQ(edge, digest_of(big.substr(0, 16'384) + big.substr(big.size() - 16'384)));
    big[16'384] ^= 1;  // the middle byte never counts
    write_file(dir / "big", big);
    EXPECT_EQ(edge_digest(dir / "big", big.size()), edge);
}

TEST(EdgeDigest, SameEdgesDifferentMiddleSplitOnlyByContent) {
    TempDir dir;
    std::string a = noise(40'000), b = a;
    b[20'000] ^= 0x55;
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    EXPECT_EQ(edge_digest(dir / "a", 40'000), edge_digest(dir / "b", 40'000));
    EXPECT_NE(hash_file(dir / "a", 40'000), hash_file(dir / "b", 40'000));
}

TEST(EdgeDigest, ShrunkMissingEmptyAndBadPaths) {
    TempDir dir;
    write_file(dir / "shrunk", noise(20'000));
    EXPECT_EQ(edge_digest(dir / "shrunk", 50'000), std::nullopt);
    // Up to 32 KiB what is left is digested.
    EXPECT_EQ(edge_digest(dir / "shrunk", 30'000), digest_of(noise(20'000)));
    write_file(dir / "empty", "");
    EXPECT_EQ(edge_digest(dir / "empty", 0), digest_of(""));
    EXPECT_EQ(hash_file(dir / "empty", 0), digest_of(""));
    EXPECT_EQ(edge_digest(dir / "missing", 10), std::nullopt);
    EXPECT_EQ(hash_file(dir / "missing", 10), std::nullopt);
    EXPECT_EQ(hash_file(dir.path + std::string("/a\0b", 4), 10), std::nullopt);
}

TEST(EdgeDigest, NeverThroughAFinalLink) {
    TempDir dir;
    write_file(dir / "real", "content");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(edge_digest(dir / "link", 7), std::nullopt);
    EXPECT_EQ(hash_file(dir / "link", 7), std::nullopt);
}

// The threaded subtree hashing must give the standard digest at every shape of the tree's right edge: sizes
// around each power of two up to 64 MiB, on both sides of the 16 MiB switch.
TEST(HashFile, ThreadedDigestEqualsTheReferenceAroundPowersOfTwo) {
    TempDir dir;
    const std::string data = noise((64u << 20) + 1025, 11);
    std::vector<std::size_t> sizes{0, 1, 1023, 1024, 1025, 65'536, 262'145};
    for (const std::size_t mib : {16u, 32u, 64u})
        for (const long delta : {-1L, 0L, 1L, 1023L, 1024L, 1025L})
            sizes.push_back(static_cast<std::size_t>(static_cast<long>(mib << 20) + delta));
    sizes.push_back((17u << 20) + 12'345);
    for (const std::size_t size : sizes) {
        const std::string_view bytes(data.data(), size);
        write_file(dir / "f", bytes);
        EXPECT_EQ(hash_file(dir / "f", size), digest_of(bytes)) << size;
    }
}

// Large files hashed at once on several threads (as the search reads ahead) share the helper threads: each still
// gets its own standard digest, and a budget used up by the others leaves a file to be hashed by its caller.
TEST(HashFile, LargeFilesHashedAtOnceEachGetTheirDigest) {
    TempDir dir;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 4; ++i) {
        contents.push_back(noise((16u << 20) + 1'000'003 * i, 20 + i));
        write_file(dir / ("f" + std::to_string(i)), contents.back());
    }
    std::vector<std::optional<Digest>> got(contents.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < contents.size(); ++i)
            threads.emplace_back([&, i] { got[i] = hash_file(dir / ("f" + std::to_string(i)), contents[i].size()); });
    }
    for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(got[i], digest_of(contents[i])) << i;
    // The budget is whole again: a file alone afterwards still hashes correctly.
    EXPECT_EQ(hash_file(dir / "f3", contents[3].size()), digest_of(contents[3]));
}

// An independent check against the b3sum program at the switch size, where it is installed.
TEST(HashFile, AgreesWithB3sum) {
    if (::access("/usr/bin/b3sum", X_OK) != 0) GTEST_SKIP() << "b3sum is not installed";
    TempDir dir;
    for (const std::size_t size : {std::size_t{16u << 20}, std::size_t{(33u << 20) + 7}}) {
        write_file(dir / "f", noise(size, 3));
        const std::string cmd = "/usr/bin/b3sum --no-names '" + (dir / "f") + "'";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[80] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        ::pclose(pipe);
        EXPECT_EQ(hex(*hash_file(dir / "f", size)), std::string(line, 64)) << size;
    }
}

TEST(HashFile, ReadingLeavesTheAccessTimeAlone) {
    TempDir dir;
    write_file(dir / "f", noise(100'000));
    const auto set_old_times = [&] {
        const timespec times[2] = {{1'000'000'000, 0}, {900'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    };
    const auto atime = [&] {
        struct stat st{};
        ::stat((dir / "f").c_str(), &st);
        return st.st_atim.tv_sec;
    };
    set_old_times();
    (void)vusk_test::read(dir / "f");  // a plain read: tells whether this mount records access at all
    if (atime() == 1'000'000'000) GTEST_SKIP() << "this mount does not record access times";
    set_old_times();
    ASSERT_TRUE(hash_file(dir / "f", 100'000));
    ASSERT_TRUE(edge_digest(dir / "f", 100'000));
    EXPECT_EQ(atime(), 1'000'000'000);
}

TEST(SameBytes, ComparesToTheEndBlockByBlock) {
    TempDir dir;
    const std::string body = noise(300'000);
    std::string last_differs = body;
    last_differs.back() ^= 1;
    write_file(dir / "a", body);
    write_file(dir / "b", body);
    write_file(dir / "c", last_differs);
    write_file(dir / "longer", body + "x");
    write_file(dir / "e1", "");
    write_file(dir / "e2", "");
    struct Case {
        std::string first, second;
        bool same;
    };
    for (const auto& c : std::initializer_list<Case>{{"a", "b", true},
                                                     {"a", "c", false},
                                                     {"a", "longer", false},
                                                     {"longer", "a", false},
                                                     {"e1", "e2", true},
                                                     {"a", "missing", false},
                                                     {"missing", "missing", false}})
        EXPECT_EQ(same_bytes(dir / c.first, dir / c.second), c.same) << c.first << " " << c.second;
}

// Many files against one first: each answer is what comparing that pair alone gives, also past the few files
// held open at once, and with the first missing or the same file named twice.
TEST(SameBytes, ManyAgainstOneAnswerAsPairByPair) {
    TempDir dir;
    const std::string body = noise(300'000, 3);
    write_file(dir / "first", body);
    write_file(dir / "e1", "");
    write_file(dir / "e2", "");
    const auto variant = [&](std::size_t i) -> std::string {
        std::string v = body;
        switch (i % 7) {
            case 1: v[0] ^= 1; break;                 // the first byte
            case 2: v[131'072] ^= 1; break;           // the first byte of the second block
            case 3: v.back() ^= 1; break;             // the last byte
            case 4: v.pop_back(); break;              // shorter
            case 5: v += "x"; break;                  // longer
            default: break;                           // equal
        }
        return v;
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 40; ++i) {
        paths.push_back(dir / ("o" + std::to_string(i)));
        if (i % 7 != 6) write_file(paths.back(), variant(i));  // every seventh is missing
    }
    paths.push_back(dir / "first");
    paths.push_back(dir / "e1");
    struct Case {
        std::string first;
        std::vector<std::string> others;
    };
    for (const auto& c : std::initializer_list<Case>{{dir / "first", paths},
                                                     {dir / "first", {paths[0]}},
                                                     {dir / "missing", {paths[0], paths[1]}},
                                                     {dir / "e1", {dir / "e2", paths[0], dir / "e1"}},
                                                     {dir / "first", {}}}) {
        std::vector<std::string_view> others(c.others.begin(), c.others.end());
        const std::vector<bool> got = same_bytes_as(c.first, others);
        ASSERT_EQ(got.size(), others.size());
        std::size_t same = 0;
        for (std::size_t i = 0; i < others.size(); ++i) {
            EXPECT_EQ(got[i], same_bytes(c.first, others[i])) << c.first << " " << others[i];
            same += got[i];
        }
        if (others.size() == paths.size()) {
            EXPECT_EQ(same, 6u + 1u) << "o0, o7, ... o35 and the first itself";
        }
    }
}

// Read side by side, each file's digest is the one hash_file gives and its sameness the one same_bytes gives with
// the first, for files equal to the first, differing in its first, a block's first or its last byte, shorter,
// longer, empty, or a first shorter or empty itself.
TEST(SameBytes, SideBySideAnswersAsHashAndComparisonApart) {
    TempDir dir;
    const std::string body = noise(300'000, 4);
    std::vector<std::pair<std::string, std::string>> files{
        {"equal", body}, {"first byte", body}, {"second block", body}, {"last byte", body},
        {"shorter", body.substr(0, body.size() - 1)}, {"longer", body + "y"}, {"empty", ""},
        {"one block", body.substr(0, 131'072)}, {"equal too", body}};
    files[1].second[0] ^= 1;
    files[2].second[131'072] ^= 1;
    files[3].second.back() ^= 1;
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
    const std::vector<std::vector<std::string>> cases{
        {"equal", "first byte", "second block", "last byte", "shorter", "longer", "empty", "one block", "equal too"},
        {"shorter", "equal", "longer"},
        {"empty", "empty", "equal"},
        {"one block", "equal", "one block"},
        {"equal"}};
    for (const auto& names : cases) {
        std::vector<vusk_base::Fd> open;
        std::vector<int> fds;
        for (const auto& n : names) {
            open.push_back(*platform::open_quietly(dir / n));
            fds.push_back(open.back().get());
        }
        const auto got = hash_side_by_side(fds);
        ASSERT_EQ(got.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[0] + " / " + names[i]);
            const auto bytes = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == names[i]; });
            EXPECT_EQ(got[i].digest, digest_of(bytes->second));
            EXPECT_EQ(got[i].same_as_first, same_bytes(dir / names[0], dir / names[i]));
        }
    }
}

}  // namespace
}  // namespace vusk_core::dupes
