/*
 * Exercises SqliteHashes, the hash cache of the duplicate search, against a real database in a
 * temporary folder. The tests store and look up through the cache, and read the table directly
 * with row() or SQL, because a stored hash can wait in memory before it is written. They also fix
 * what counts as a miss: a changed size or time, a malformed row, a size too large to store, a
 * missing table.
 */
#include "dupes.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

namespace vusk_desktop_lib::commands::dupes {
namespace {

namespace fs = std::filesystem;

struct HashesTest : ::testing::Test {
    vusk_test::TempDir temp{"/tmp/desktop_dupes_XXXXXX"};
    fs::path dir = temp.path;
    std::unique_ptr<db::Db> db;
    void SetUp() override {
        auto opened = db::Db::open((dir / "quindle.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db = std::move(*opened);
    }
    // Closes the database before temp is destroyed with the fixture's other members.
    void TearDown() override { db.reset(); }
    void exec(const char* sql) {
        auto session = db->lock();
        ASSERT_TRUE(session.exec(sql));
    }
    // "size|mtime|hash length|seen" of the path's row, or "none".
    std::string row(std::string_view path) {
        auto session = db->lock();
        auto stmt = session.prepare("SELECT size, mtime, length(hash), typeof(hash), seen FROM dupe_hashes WHERE path = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, path));
        if (!stmt->step().value_or(false)) return "none";
        return std::to_string(*stmt->int64(0)) + "|" + std::to_string(*stmt->int64(1)) + "|" +
               std::to_string(*stmt->int64(2)) + "|" + *stmt->text(3) + "|" + std::to_string(*stmt->int64(4));
    }
};

core::Digest digest(std::uint8_t first) {
    // digest(1) is 0x01 followed by 31 bytes of 0x07, so two digests can differ only in their
    // first byte.
    core::Digest d{};
    d.fill(7);
    d[0] = first;
    return d;
}

TEST_F(HashesTest, StoresAndFindsByPathSizeAndTime) {
    SqliteHashes cache(*db, 1'700'000'000);
    EXPECT_EQ(cache.get("/a", 10, 5), std::nullopt) << "never hashed";
    cache.put("/a", 10, 5, digest(1));
    EXPECT_EQ(row("/a"), "10|5|32|blob|1700000000");
    EXPECT_EQ(cache.get("/a", 10, 5), digest(1));
    EXPECT_EQ(cache.get("/a", 10, 6), std::nullopt) << "another time";
    EXPECT_EQ(cache.get("/a", 11, 5), std::nullopt) << "another size";

    SqliteHashes later(*db, 1'800'000'000);
    // Same path, new time: the path alone identifies a row, so this replaces it instead of adding
    // a second.
    later.put("/a", 10, 6, digest(2));
    EXPECT_EQ(row("/a"), "10|6|32|blob|1800000000") << "the row is replaced whole";
    EXPECT_EQ(later.get("/a", 10, 6), digest(2));

    // The store skips its own flush only: every other commit of the database stays fully synchronous.
    auto session = db->lock();
    // The session is declared after both caches, so it ends before they do and its lock is free
    // when they are destroyed.
    auto stmt = session.prepare("PRAGMA synchronous");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->int64(0), 2) << "FULL";
}

TEST_F(HashesTest, StoresComeTogetherAndNoneIsLost) {
    {
        SqliteHashes cache(*db, 4);
        cache.put("/first", 1, 1, digest(1));
        EXPECT_EQ(row("/first"), "1|1|32|blob|4") << "the first store is written at once";
        // The cast keeps the low eight bits, so the digests repeat every 256 files: number 1499
        // starts with 1499 - 5 * 256 = 219.
        for (int i = 0; i < 1500; ++i) cache.put("/f" + std::to_string(i), 2, 2, digest(static_cast<std::uint8_t>(i)));
        cache.put("/f7", 3, 3, digest(70));  // stored twice before it is written: the later one counts
        EXPECT_EQ(cache.get("/f7", 3, 3), digest(70)) << "a waiting store is found";
        EXPECT_EQ(cache.get("/f7", 2, 2), std::nullopt) << "and it replaced the earlier one";
        EXPECT_EQ(cache.get("/f1499", 2, 2), digest(static_cast<std::uint8_t>(1499 % 256)));
    }  // the rest is written when the cache goes
    EXPECT_EQ(row("/f1499"), "2|2|32|blob|4");
    EXPECT_EQ(row("/f7"), "3|3|32|blob|4");
    auto session = db->lock();
    auto stmt = session.prepare("SELECT count(*) FROM dupe_hashes");
    ASSERT_TRUE(stmt && *stmt->step());
    // One row for /first plus 1500 numbered paths; the second store of /f7 adds none.
    EXPECT_EQ(*stmt->int64(0), 1501);
}

TEST_F(HashesTest, RowsThatAreNotA32ByteBlobAreMissesAndGetReplaced) {
    // A blob of two bytes and a text of three characters: the first has the wrong length, the
    // second also the wrong type.
    exec("INSERT INTO dupe_hashes VALUES ('/short', 1, 1, x'0102', 0), ('/text', 1, 1, 'abc', 0)");
    SqliteHashes cache(*db, 3);
    EXPECT_EQ(cache.get("/short", 1, 1), std::nullopt);
    EXPECT_EQ(cache.get("/text", 1, 1), std::nullopt);
    cache.put("/text", 1, 1, digest(9));
    EXPECT_EQ(cache.get("/text", 1, 1), digest(9));
}

TEST_F(HashesTest, SizesBeyondSigned64BitsAreNeverCached) {
    SqliteHashes cache(*db, 3);
    // 2^63 is one more than the largest signed 64-bit integer, the widest integer SQLite stores.
    const std::uint64_t huge = 1ULL << 63;
    cache.put("/huge", huge, 1, digest(1));
    EXPECT_EQ(row("/huge"), "none");
    EXPECT_EQ(cache.get("/huge", huge, 1), std::nullopt);
}

TEST_F(HashesTest, AMissingTableIsAMissAndAStoreFailsQuietly) {
    exec("DROP TABLE dupe_hashes");
    SqliteHashes cache(*db, 3);
    // The failed store reports nothing, and the lookup after it finds no copy left in memory
    // either.
    cache.put("/a", 1, 1, digest(1));
    EXPECT_EQ(cache.get("/a", 1, 1), std::nullopt);
}

}  // namespace
}  // namespace vusk_desktop_lib::commands::dupes
