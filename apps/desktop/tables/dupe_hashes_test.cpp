#include "dupe_hashes.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "../test_support.hpp"

namespace vusk_desktop_lib::tables {
namespace {

core::Digest digest(std::uint8_t first) {
    core::Digest d{};
    d.fill(7);
    d[0] = first;
    return d;
}

struct HashesTest : test_support::DatabaseTest {
    HashesTest() : DatabaseTest("/tmp/desktop_dupes_XXXXXX") {}
    // An earlier search stored every `step`-th of `count` files, `name(i)` with digest(i), `size` bytes and time.
    template <class Name>
    void stored_before(Name name, int count, int step, std::uint32_t size) {
        SqliteHashes writer(*db_, 1);
        for (int i = 0; i < count; i += step) writer.put(name(i), size, size, digest(static_cast<std::uint8_t>(i)));
    }
    // "size|mtime|hash length|seen" of the path's row, or "none".
    std::string row(std::string_view path) {
        auto session = db_->lock();
        auto stmt = session.prepare("SELECT size, mtime, length(hash), typeof(hash), seen FROM dupe_hashes WHERE path = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, path));
        if (!stmt->step().value_or(false)) return "none";
        return std::to_string(*stmt->int64(0)) + "|" + std::to_string(*stmt->int64(1)) + "|" +
               std::to_string(*stmt->int64(2)) + "|" + *stmt->text(3) + "|" + std::to_string(*stmt->int64(4));
    }
};

TEST_F(HashesTest, StoresAndFindsByPathSizeAndTime) {
    SqliteHashes cache(*db_, 1'700'000'000);
    EXPECT_EQ(cache.get("/a", 10, 5), std::nullopt) << "never hashed";
    cache.put("/a", 10, 5, digest(1));
    EXPECT_EQ(row("/a"), "10|5|32|blob|1700000000");
    EXPECT_EQ(cache.get("/a", 10, 5), digest(1));
    EXPECT_EQ(cache.get("/a", 10, 6), std::nullopt) << "another time";
    EXPECT_EQ(cache.get("/a", 11, 5), std::nullopt) << "another size";

    SqliteHashes later(*db_, 1'800'000'000);
    later.put("/a", 10, 6, digest(2));
    EXPECT_EQ(row("/a"), "10|6|32|blob|1800000000") << "the row is replaced whole";
    EXPECT_EQ(later.get("/a", 10, 6), digest(2));

    // The store skips its own flush only: every other commit of the database stays fully synchronous.
    auto session = db_->lock();
    auto stmt = session.prepare("PRAGMA synchronous");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->int64(0), 2) << "FULL";
}

TEST_F(HashesTest, StoresComeTogetherAndNoneIsLost) {
    {
        SqliteHashes cache(*db_, 4);
        cache.put("/first", 1, 1, digest(1));
        EXPECT_EQ(row("/first"), "1|1|32|blob|4") << "the first store is written at once";
        for (int i = 0; i < 1500; ++i) cache.put("/f" + std::to_string(i), 2, 2, digest(static_cast<std::uint8_t>(i)));
        cache.put("/f7", 3, 3, digest(70));  // stored twice before it is written: the later one counts
        EXPECT_EQ(cache.get("/f7", 3, 3), digest(70)) << "a waiting store is found";
        EXPECT_EQ(cache.get("/f7", 2, 2), std::nullopt) << "and it replaced the earlier one";
        EXPECT_EQ(cache.get("/f1499", 2, 2), digest(static_cast<std::uint8_t>(1499 % 256)));
    }  // the rest is written when the cache goes
    EXPECT_EQ(row("/f1499"), "2|2|32|blob|4");
    EXPECT_EQ(row("/f7"), "3|3|32|blob|4");
    auto session = db_->lock();
    auto stmt = session.prepare("SELECT count(*) FROM dupe_hashes");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->int64(0), 1501);
}

// After the first, stores are written behind the hashing threads' backs: they reach the table while the cache
// lives, with no further put or store, and stay found meanwhile and after.
TEST_F(HashesTest, WaitingStoresReachTheTableWhileTheCacheLives) {
    SqliteHashes cache(*db_, 5);
    cache.put("/first", 1, 1, digest(1));
    const int count = static_cast<int>(SqliteHashes::STORE_AT) + 10;
    for (int i = 0; i < count; ++i) cache.put("/w" + std::to_string(i), 2, 2, digest(static_cast<std::uint8_t>(i)));
    cache.put("/late", 3, 3, digest(3));  // fewer than STORE_AT wait after the rest went: the clock decides
    EXPECT_EQ(cache.get("/late", 3, 3), digest(3));
    const auto rows = [&] {
        auto session = db_->lock();
        auto stmt = session.prepare("SELECT count(*) FROM dupe_hashes");
        return stmt && *stmt->step() ? *stmt->int64(0) : std::int64_t{-1};
    };
    // The writer commits a batch at a time: wait for the last one, not only the first, on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rows() < count + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(row("/late"), "3|3|32|blob|5") << "a row waiting alone was never written";
    EXPECT_EQ(row("/w0"), "2|2|32|blob|5");
    EXPECT_EQ(row("/w" + std::to_string(count - 1)), "2|2|32|blob|5");
    EXPECT_EQ(cache.get("/w17", 2, 2), digest(17)) << "found in the table once written";
    EXPECT_EQ(rows(), count + 2);
}

TEST_F(HashesTest, RowsThatAreNotA32ByteBlobAreMissesAndGetReplaced) {
    exec("INSERT INTO dupe_hashes VALUES ('/short', 1, 1, x'0102', 0), ('/text', 1, 1, 'abc', 0)");
    SqliteHashes cache(*db_, 3);
    EXPECT_EQ(cache.get("/short", 1, 1), std::nullopt);
    EXPECT_EQ(cache.get("/text", 1, 1), std::nullopt);
    cache.put("/text", 1, 1, digest(9));
    EXPECT_EQ(cache.get("/text", 1, 1), digest(9));
}

TEST_F(HashesTest, SizesBeyondSigned64BitsAreNeverCached) {
    SqliteHashes cache(*db_, 3);
    const std::uint64_t huge = 1ULL << 63;
    cache.put("/huge", huge, 1, digest(1));
    EXPECT_EQ(row("/huge"), "none");
    EXPECT_EQ(cache.get("/huge", huge, 1), std::nullopt);
}

TEST_F(HashesTest, AMissingTableIsAMissAndAStoreFailsQuietly) {
    exec("DROP TABLE dupe_hashes");
    SqliteHashes cache(*db_, 3);
    cache.put("/a", 1, 1, digest(1));
    EXPECT_EQ(cache.get("/a", 1, 1), std::nullopt);
}

// The hash stage names its files first; their answers, looked up ahead in batches, are those of one lookup each,
// and what was stored since, or a key other than the expected one, still decides.
TEST_F(HashesTest, ExpectedFilesAreAnsweredAsByOneLookupEach) {
    {
        SqliteHashes writer(*db_, 1);
        for (int i = 0; i < 600; i += 2) writer.put("/e" + std::to_string(i), 5, 5, digest(static_cast<std::uint8_t>(i)));
        writer.put("/other-time", 5, 4, digest(1));
    }
    SqliteHashes cache(*db_, 2);
    auto paths = std::make_unique<std::vector<std::string>>();
    for (int i = 0; i < 600; ++i) paths->push_back("/e" + std::to_string(i));
    paths->push_back("/other-time");
    paths->push_back("/stored-later");
    std::vector<core::CacheKey> keys;
    for (const auto& p : *paths) keys.push_back({p, 5, 5});
    cache.expect(keys);
    cache.put("/stored-later", 5, 5, digest(42));
    cache.put("/e10", 5, 5, digest(43));  // replaces the table's row before it is asked for
    // Asked out of order by a few places, as the hash stage's threads do.
    for (int i : {1, 0, 3, 2}) {
        for (int j = i; j < 600; j += 4) {
            const auto got = cache.get((*paths)[static_cast<std::size_t>(j)], 5, 5);
            if (j == 10) EXPECT_EQ(got, digest(43)) << "a store waiting decides";
            else if (j % 2 == 0) EXPECT_EQ(got, digest(static_cast<std::uint8_t>(j))) << j;
            else EXPECT_EQ(got, std::nullopt) << j;
        }
    }
    EXPECT_EQ(cache.get("/other-time", 5, 5), std::nullopt) << "the row is for another time";
    EXPECT_EQ(cache.get("/stored-later", 5, 5), digest(42));
    EXPECT_EQ(cache.get("/e0", 5, 5), digest(0)) << "asked twice: the table answers again";
    EXPECT_EQ(cache.get("/other-time", 5, 4), digest(1)) << "asked under another key than expected";
    EXPECT_EQ(cache.get("/never-expected", 5, 5), std::nullopt);
    // Once the stage lets go of its keys they may go; lookups then ask the table.
    cache.expect({});
    keys.clear();
    paths.reset();
    EXPECT_EQ(cache.get("/e2", 5, 5), digest(2));
    EXPECT_EQ(cache.get("/e3", 5, 5), std::nullopt);
}

// More files than are looked up ahead, asked by several threads at once, each from its own place, with stores
// between: every answer is the one a lookup of its own gives; the keys are then changed while the look-ahead may
// still read the old ones (ASan catches a read of the freed keys).
TEST_F(HashesTest, ExpectedFilesBeyondTheLookAheadAreAnsweredAsByOneLookupEach) {
    constexpr int COUNT = static_cast<int>(SqliteHashes::LOOKUP_AHEAD) * 2 + 300, THREADS = 4;
    const auto name = [](int i) { return "/m/" + std::to_string(i); };
    stored_before(name, COUNT, 3, 8);
    SqliteHashes cache(*db_, 2);
    auto paths = std::make_unique<std::vector<std::string>>();
    for (int i = 0; i < COUNT; ++i) paths->push_back(name(i));
    auto keys = std::make_unique<std::vector<core::CacheKey>>();
    for (const auto& p : *paths) keys->push_back({p, 8, 8});
    cache.expect(*keys);
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < COUNT; i += THREADS) {
                    const auto got = cache.get((*paths)[static_cast<std::size_t>(i)], 8, 8);
                    const auto want = i % 3 == 0 ? std::optional(digest(static_cast<std::uint8_t>(i))) : std::nullopt;
                    if (got != want) ++wrong;
                    if (i % 3 == 1) cache.put((*paths)[static_cast<std::size_t>(i)], 8, 8, digest(1));
                }
            });
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.get(name(1 + 3 * ((COUNT - 2) / 3)), 8, 8), digest(1)) << "a store of this search";
    // Told new keys while the old may still be looked up, then the old freed at once.
    const std::vector<std::string> again_paths{name(0), name(1), name(2)};
    std::vector<core::CacheKey> again;
    for (const auto& p : again_paths) again.push_back({p, 8, 8});
    cache.expect(*keys);
    cache.expect(again);
    keys.reset();
    paths.reset();
    EXPECT_EQ(cache.get(name(1), 8, 8), digest(1));
    EXPECT_EQ(cache.get(name(2), 8, 8), std::nullopt);
    EXPECT_EQ(cache.get(name(0), 8, 8), digest(0));
    EXPECT_EQ(cache.get(name(3), 8, 8), digest(3)) << "never expected";
    cache.expect({});
}

// Told every candidate, of which most are passed over (some before the look-ahead reaches them, some after)
// and the rest asked from several threads: each asked file is answered as by a lookup of its own, also far past
// the look-ahead's room, and the candidates may go at once after the cache lets go of them.
TEST_F(HashesTest, CandidatesAskedOrPassedOverAreAnsweredAsByOneLookupEach) {
    constexpr int COUNT = static_cast<int>(SqliteHashes::LOOKUP_AHEAD) * 3 + 77, THREADS = 4;
    const auto name = [](int i) { return "/c/" + std::to_string(i); };
    stored_before(name, COUNT, 2, 6);
    SqliteHashes cache(*db_, 2);
    auto files = std::make_unique<std::vector<core::Candidate>>();
    for (int i = 0; i < COUNT; ++i) files->push_back({static_cast<std::uint32_t>(i), 6, 6, 6, name(i)});
    ASSERT_TRUE(cache.expect_candidates(*files));
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int i = t; i < COUNT; i += THREADS) {
                    const std::string& path = (*files)[static_cast<std::size_t>(i)].path;
                    if (i % 3 != 0) {
                        cache.pass(path);
                        continue;
                    }
                    const auto want = i % 2 == 0 ? std::optional(digest(static_cast<std::uint8_t>(i))) : std::nullopt;
                    if (cache.get(path, 6, 6) != want) ++wrong;
                }
            });
    }
    EXPECT_EQ(wrong.load(), 0);
    cache.expect({});
    files.reset();
    EXPECT_EQ(cache.get(name(4), 6, 6), digest(4)) << "asked after the search: the table answers";
}

// The look-ahead fills its room and sleeps; a store then drops an answer it holds while the askers take the rest
// in order: it is woken again each time room opens, so no asker waits for an answer that never comes (a hang).
TEST_F(HashesTest, TheLookAheadWakesWhenAStoreMakesRoom) {
    constexpr int COUNT = static_cast<int>(SqliteHashes::LOOKUP_AHEAD) * 3;
    const auto name = [](int i) { return "/w/" + std::to_string(i); };
    stored_before(name, COUNT, 1, 4);
    SqliteHashes cache(*db_, 2);
    std::vector<std::string> paths;
    for (int i = 0; i < COUNT; ++i) paths.push_back(name(i));
    std::vector<core::CacheKey> keys;
    for (const auto& p : paths) keys.push_back({p, 4, 4});
    cache.expect(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the room fills (on a slow machine: less)
    const int stored = static_cast<int>(SqliteHashes::LOOKUP_BATCH) + 100;
    int wrong = 0;
    for (int i = 0; i < COUNT; ++i) {
        if (i == static_cast<int>(SqliteHashes::LOOKUP_BATCH) - 1) cache.put(paths[stored], 4, 4, digest(200));
        const auto want = i == stored ? digest(200) : digest(static_cast<std::uint8_t>(i));
        if (cache.get(paths[static_cast<std::size_t>(i)], 4, 4) != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    cache.expect({});
}

// Stores are written by one thread at a time while the others go on storing and looking up: each stored digest
// is found at once, and every row reaches the table.
TEST_F(HashesTest, ThreadsStoringAndLookingUpAtOnceLoseNothing) {
    constexpr int THREADS = 4, EACH = 700;
    std::atomic<int> wrong{0};
    {
        SqliteHashes cache(*db_, 6);
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < EACH; ++i) {
                    const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                    const auto d = digest(static_cast<std::uint8_t>(i));
                    cache.put(path, 9, static_cast<std::uint32_t>(t), d);
                    if (cache.get(path, 9, static_cast<std::uint32_t>(t)) != d) ++wrong;
                }
            });
    }
    EXPECT_EQ(wrong.load(), 0) << "a stored digest was not found while it was written";
    auto session = db_->lock();
    auto stmt = session.prepare("SELECT count(*) FROM dupe_hashes");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->int64(0), THREADS * EACH);
}

}  // namespace
}  // namespace vusk_desktop_lib::tables
