#include <vusk_core/dupes/search.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vusk_core/platform/identity.hpp>

#include "../engine/test_support.hpp"
#include "../query/tree_fixture.hpp"

namespace vusk_core::dupes {
namespace {

using query::fixture::build;
using query::fixture::dir;
using query::fixture::file;
using query::fixture::Node;
using tree::NodeFlag;
using tree::NodeKind;
using vusk_test::TempDir;

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

void put(const std::string& path, std::string_view content, std::uint32_t mtime) {
    vusk_test::write_file(path, content);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes the file and returns its tree node with the same size and time.
Node real(const TempDir& d, const std::string& rel, std::string_view content, std::uint32_t mtime,
          std::uint8_t flags = 0) {
    put(d / rel, content, mtime);
    const auto slash = rel.rfind('/');
    return file(slash == std::string::npos ? rel : rel.substr(slash + 1), content.size(), mtime,
                tree::Category::Other, flags);
}

// Asked from the hash stage's threads at once, as every cache is.
struct MapCache : HashCache {
    std::mutex lock;
    std::map<std::tuple<std::string, std::uint64_t, std::uint32_t>, Digest> rows;
    int gets = 0, hits = 0;
    std::optional<Digest> get(std::string_view path, std::uint64_t size, std::uint32_t mtime) override {
        const std::lock_guard hold(lock);
        ++gets;
        const auto it = rows.find({std::string(path), size, mtime});
        if (it == rows.end()) return std::nullopt;
        ++hits;
        return it->second;
    }
    void put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const Digest& d) override {
        const std::lock_guard hold(lock);
        rows[{std::string(path), size, mtime}] = d;
    }
};

struct Run {
    DupeReport report;
    std::vector<DupeProgress> messages;
};

Run run(const tree::Tree& t, const DupeOptions& options, HashCache* cache = nullptr,
        std::function<void(const DupeProgress&, std::atomic<bool>&)> on_message = {}, std::uint32_t root = 0) {
    std::atomic<bool> cancel{false};
    Run r;
    r.report = run_cached(t, root == 0 ? t.root() : root, options, cache, cancel, [&](const DupeProgress& p) {
        r.messages.push_back(p);
        if (on_message) on_message(p, cancel);
    });
    return r;
}

DupeOptions small(std::uint64_t min_bytes = 1) {
    DupeOptions o;
    o.min_bytes = min_bytes;
    return o;
}

std::vector<std::string> names_of(const DupeGroup& g) {
    std::vector<std::string> out;
    for (const auto& f : g.files) out.push_back(f.path.substr(f.path.rfind('/') + 1));
    return out;
}

TEST(DupeSearch, NoCollidingSizesSendsThreeEmptyMessages) {
    TempDir d;
    const auto t = build(d.path, {real(d, "a", "1", 10), real(d, "b", "22", 10)});
    const auto r = run(t, small());
    EXPECT_TRUE(r.report.groups.empty());
    EXPECT_EQ(r.report.read, 0u);
    EXPECT_EQ(r.report.candidates, 0u);
    EXPECT_FALSE(r.report.cancelled);
    const std::vector<DupeProgress> expected{
        {DupeStage::sizing, 0, 0, 0, 0}, {DupeStage::edges, 0, 0, 0, 0}, {DupeStage::done, 0, 0, 0, 0}};
    EXPECT_EQ(r.messages, expected);
}

TEST(DupeSearch, GroupsEqualFilesNewestFirstAndCountsEveryRead) {
    TempDir d;
    const std::string body = noise(50'000, 1);
    std::string near = noise(40'000, 2), near_b = near;
    near_b[20'000] ^= 1;
    put(d / "link", body, 300);
    const auto t = build(d.path, {
        real(d, "old", body, 100), real(d, "new", body, 300), real(d, "mid", body, 200),
        real(d, "link", body, 300, tree::bit(NodeFlag::HardlinkDup)),  // a further name of one file
        real(d, ".hidden", body, 50, tree::bit(NodeFlag::Hidden)),
        real(d, "near_a", near, 10), real(d, "near_b", near_b, 10),
        real(d, "other", noise(50'000, 3), 10),
    });
    const auto r = run(t, small());
    ASSERT_EQ(r.report.groups.size(), 1u);
    const auto& g = r.report.groups[0];
    EXPECT_EQ(names_of(g), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(g.size, 50'000u);
    EXPECT_EQ(g.hash, hex(digest_of(body)));
    EXPECT_EQ(g.reclaimable, 2 * 50'000u);
    EXPECT_EQ(r.report.reclaimable, g.reclaimable);
    EXPECT_EQ(g.files[0].path, d / "new");
    EXPECT_FALSE(g.files[0].is_clone);
    // old, new, mid, other (50,000) and the two near misses (40,000).
    EXPECT_EQ(r.report.candidates, 6u);
    // 6 edges; the near pair and the three copies hashed (other differs at its edges); three compared.
    EXPECT_EQ(r.report.read, 6u + 5u + 3u);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.front(), (DupeProgress{DupeStage::sizing, 6, 6, 0, 0}));
    EXPECT_EQ(r.messages.back(), (DupeProgress{DupeStage::done, 3, 3, 1, 100'000}));
    const DupeProgress verifying{DupeStage::verifying, 2, 3, 0, 0};
    EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), verifying), 1);

    auto hidden = small();
    hidden.include_hidden = true;
    EXPECT_EQ(run(t, hidden).report.groups.at(0).files.size(), 4u);
}

// Each copy names the object whose bytes were compared: a file renamed into a copy's place since the last
// search is another object, though its path and bytes are the same.
TEST(DupeSearch, EachCopyCarriesTheIdentityOfItsFile) {
    TempDir d;
    const std::string body = noise(30'000, 11);
    const auto t = build(d.path, {real(d, "a", body, 1), real(d, "b", body, 2)});
    const auto identities = [&] {
        const auto r = run(t, small());
        std::map<std::string, std::optional<std::string>> out;
        for (const auto& g : r.report.groups)
            for (const auto& f : g.files) out[f.path] = f.identity;
        return out;
    };
    const auto first = identities();
    ASSERT_EQ(first.size(), 2u);
    for (const auto& [path, identity] : first) {
        EXPECT_TRUE(identity.has_value()) << path;
        EXPECT_EQ(identity, platform::identity_token_of(path)) << path;
    }
    put(d / "a.new", body, 1);
    ASSERT_EQ(::rename((d / "a.new").c_str(), (d / "a").c_str()), 0);
    const auto second = identities();
    EXPECT_NE(second.at(d / "a"), first.at(d / "a"));
    EXPECT_EQ(second.at(d / "a"), platform::identity_token_of(d / "a"));
    EXPECT_EQ(second.at(d / "b"), first.at(d / "b"));
}

TEST(DupeSearch, CollectionRules) {
    TempDir d;
    const std::string five = "12345";
    const auto t = build(d.path, {
        real(d, "a", five, 1), real(d, "b", five, 2), real(d, "four", "1234", 1), real(d, "four2", "1234", 1),
        Node{".cache", NodeKind::Dir, 0, 0, tree::Category::Other, tree::bit(NodeFlag::Hidden),
             {real(d, ".cache/c", five, 3), real(d, ".cache/c2", five, 3)}},
        Node{"App.app", NodeKind::Package, 0, 0, tree::Category::Apps, 0,
             {real(d, "App.app/d", five, 4), real(d, "App.app/d2", five, 4)}},
        real(d, "e0", "", 1), real(d, "e1", "", 1),
    });
    struct Case {
        const char* what;
        std::uint64_t min_bytes;
        bool hidden, packages;
        std::uint64_t candidates;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"exactly minBytes counts, one less not", 5, false, false, 2},
             {"hidden folders when asked", 5, true, false, 4},
             {"packages when asked", 5, false, true, 4},
             {"minBytes 0 takes empty files too", 0, false, false, 6},
         }) {
        auto o = small(c.min_bytes);
        o.include_hidden = c.hidden;
        o.include_packages = c.packages;
        EXPECT_EQ(run(t, o).report.candidates, c.candidates) << c.what;
    }
    const auto empties = run(t, small(0)).report;
    ASSERT_EQ(empties.groups.size(), 3u);
    EXPECT_EQ(empties.groups.back().size, 0u) << "empty files form a group of their own";

    // A hidden root is searched; a package root only with packages.
    const auto hidden_root = query::fixture::id(t, d / ".cache");
    EXPECT_EQ(run(t, small(), nullptr, {}, hidden_root).report.candidates, 2u);
    const auto package = query::fixture::id(t, d / "App.app");
    EXPECT_EQ(run(t, small(), nullptr, {}, package).report.candidates, 0u);
}

TEST(DupeSearch, NamesThatAreNotUtf8AreLeftOut) {
    TempDir d;
    const std::string body = noise(3'000, 4);
    const auto t = build(d.path, {real(d, "good", body, 1), real(d, "bad\xff", body, 1)});
    const auto r = run(t, small());
    EXPECT_EQ(r.report.candidates, 0u);
    EXPECT_TRUE(r.report.groups.empty());
}

TEST(DupeSearch, FilesGoneOrShrunkSinceTheScanDropOut) {
    TempDir d;
    const std::string body = noise(60'000, 5);
    const auto t = build(d.path, {real(d, "a", body, 1), real(d, "b", body, 2), real(d, "c", body, 3),
                                  real(d, "gone", body, 4)});
    ::truncate((d / "c").c_str(), 20'000);
    ::unlink((d / "gone").c_str());
    const auto r = run(t, small());
    EXPECT_EQ(r.report.candidates, 4u);
    ASSERT_EQ(r.report.groups.size(), 1u);
    EXPECT_EQ(names_of(r.report.groups[0]), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(r.report.read, 2u + 2u + 2u);
}

// A file cut short while it is hashed (here: right after the cache was asked, before the read) is left out of
// the groups, and its partial digest is never kept under the size and time the tree recorded for it.
TEST(DupeSearch, AFileThatShrinksWhileItIsHashedDropsOutAndIsNotCached) {
    struct ShrinkingCache : MapCache {
        std::string victim;
        std::optional<Digest> get(std::string_view path, std::uint64_t size, std::uint32_t mtime) override {
            if (path == victim) {
                ::truncate(victim.c_str(), 20'000);
                const timespec times[2] = {{3, 0}, {3, 0}};  // the time the tree recorded, kept
                ::utimensat(AT_FDCWD, victim.c_str(), times, 0);
            }
            return MapCache::get(path, size, mtime);
        }
    };
    TempDir d;
    const std::string body = noise(60'000, 9);
    const auto t = build(d.path, {real(d, "a", body, 1), real(d, "b", body, 2), real(d, "c", body, 3)});
    ShrinkingCache cache;
    cache.victim = d / "c";
    const auto r = run(t, small(), &cache);
    ASSERT_EQ(r.report.groups.size(), 1u);
    EXPECT_EQ(names_of(r.report.groups[0]), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(cache.rows.contains({d / "c", 60'000, 3})) << "a digest of 20,000 bytes filed as the 60,000-byte file";
    EXPECT_EQ(cache.rows.size(), 2u);
}

TEST(DupeSearch, ByteComparisonOnlyBelowTheLimitAndOnlyAgainstTheFirst) {
    TempDir d;
    const std::string body = noise(40'000, 6);
    const auto t = build(d.path, {real(d, "a", body, 5), real(d, "b", body, 5), real(d, "c", body, 5)});
    auto at_limit = small();
    at_limit.verify_below = 40'000;  // exactly the size: not compared
    const auto r = run(t, at_limit);
    EXPECT_EQ(r.report.read, 3u + 3u);
    EXPECT_EQ(names_of(r.report.groups.at(0)), (std::vector<std::string>{"a", "b", "c"})) << "same time: by path";
    for (const auto& m : r.messages) EXPECT_NE(m.stage, DupeStage::verifying);

    // The first file rewritten within its recorded second after it was hashed: the cache still vouches for it,
    // the comparison against it fails for both others, and the entry is dropped whole.
    MapCache cache;
    (void)run(t, small(), &cache);
    std::string changed = body;
    changed[20'000] ^= 1;
    put(d / "a", changed, 5);
    const auto second = run(t, small(), &cache);
    EXPECT_TRUE(second.report.groups.empty());
    EXPECT_EQ(cache.hits, 3);
}

TEST(DupeSearch, SecondSearchTakesDigestsFromTheCacheOnlyForUnchangedFiles) {
    TempDir d;
    const std::string body = noise(70'000, 7);
    const auto t = build(d.path, {real(d, "a", body, 10), real(d, "b", body, 20), real(d, "img1", body, 30),
                                  real(d, "img2", body, 40)});
    auto no_compare = small();
    no_compare.verify_below = 0;  // as for files of 1 GB and more
    MapCache cache;
    const auto first = run(t, no_compare, &cache);
    EXPECT_EQ(first.report.read, 4u + 4u);
    EXPECT_EQ(cache.rows.size(), 4u);
    EXPECT_EQ(cache.rows.count({d / "a", 70'000, 10}), 1u);
    const auto second = run(t, no_compare, &cache);
    EXPECT_EQ(second.report.read, 4u) << "edges only";
    EXPECT_EQ(second.report.groups.at(0).files.size(), 4u);

    // img2 rewritten after the scan with the same size and edges: hashed afresh, no longer a copy.
    std::string rewritten = body;
    rewritten[35'000] ^= 1;
    put(d / "img2", rewritten, 99);
    const auto third = run(t, no_compare, &cache);
    EXPECT_EQ(third.report.read, 4u + 1u);
    ASSERT_EQ(third.report.groups.size(), 1u);
    EXPECT_EQ(names_of(third.report.groups[0]), (std::vector<std::string>{"img1", "b", "a"}));
    EXPECT_EQ(cache.rows.count({d / "img2", 70'000, 99}), 0u) << "a digest is stored only under the state it describes";
}

TEST(DupeSearch, CancelAtEachCheckpoint) {
    TempDir d;
    const std::string one = noise(40'000, 8), two = noise(50'000, 9);
    const auto t = build(d.path, {real(d, "a", one, 1), real(d, "b", one, 2), real(d, "c", two, 1),
                                  real(d, "e", two, 2)});
    // Before the edges: set by the sizing message.
    auto r = run(t, small(), nullptr, [](const DupeProgress& p, std::atomic<bool>& c) {
        if (p.stage == DupeStage::sizing) c = true;
    });
    EXPECT_TRUE(r.report.cancelled);
    EXPECT_EQ(r.report.read, 0u);
    EXPECT_EQ(r.messages.size(), 1u);
    // Before the hashes: only the edges were read; no "done" stage message.
    r = run(t, small(), nullptr, [](const DupeProgress& p, std::atomic<bool>& c) {
        if (p.stage == DupeStage::edges) c = true;
    });
    EXPECT_TRUE(r.report.cancelled);
    EXPECT_TRUE(r.report.groups.empty());
    EXPECT_EQ(r.report.read, 4u);
    EXPECT_NE(r.messages.back().stage, DupeStage::done);
    // In the group stage: the group accepted so far stays, and the "done" message is sent.
    r = run(t, small(), nullptr, [](const DupeProgress& p, std::atomic<bool>& c) {
        if (p.stage == DupeStage::verifying) c = true;
    });
    EXPECT_TRUE(r.report.cancelled);
    EXPECT_EQ(r.report.groups.size(), 1u);
    EXPECT_EQ(r.messages.back().stage, DupeStage::done);
    EXPECT_EQ(r.messages.back().groups, 1u);
}

// A large entry is compared against its first file a few members at a time: every member rewritten since its
// digest was taken drops out, every other stays, and the counts are those of a pair-by-pair comparison.
TEST(DupeSearch, ALargeEntryKeepsExactlyTheMembersEqualToItsFirst) {
    TempDir d;
    const std::string body = noise(40'000, 11);
    std::vector<Node> nodes;
    for (int i = 0; i < 40; ++i) nodes.push_back(real(d, "c" + std::to_string(i + 10), body, 5));
    const auto t = build(d.path, nodes);
    MapCache cache;
    ASSERT_EQ(run(t, small(), &cache).report.groups.at(0).files.size(), 40u);
    // Rewritten within their recorded second, edges kept: the cache still vouches for their digests.
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "c" + std::to_string(i + 10);
        if (i % 9 == 4) {
            std::string changed = body;
            changed[20'000 + static_cast<std::size_t>(i)] ^= 1;
            put(d / name, changed, 5);
        } else {
            expected.push_back(name);
        }
    }
    const auto second = run(t, small(), &cache);
    ASSERT_EQ(second.report.groups.size(), 1u);
    EXPECT_EQ(names_of(second.report.groups[0]), expected);
    EXPECT_EQ(second.report.read, 40u + 40u) << "edges and the comparisons, no content digest";
    EXPECT_EQ(second.report.reclaimable, (expected.size() - 1) * second.report.groups[0].files[0].alloc);
    const DupeProgress verifying{DupeStage::verifying, 39, 40, 0, 0};
    EXPECT_NE(std::find(second.messages.begin(), second.messages.end(), verifying), second.messages.end());
}

// Many more files than the digests computed ahead of the driver: every one is still taken once, in order, with
// the messages and counts of a search on one thread.
TEST(DupeSearch, ManyFilesKeepTheirMessagesCountsAndCheckpoints) {
    TempDir d;
    std::vector<Node> nodes;
    for (int i = 0; i < 700; ++i) {
        // Files 0..399 in pairs of equal bytes, 400..699 alone; all of one size.
        const std::string body = noise(3'000, static_cast<unsigned>(i < 400 ? i / 2 : i) + 1000);
        nodes.push_back(real(d, "f" + std::to_string(i), body, 10 + static_cast<std::uint32_t>(i)));
    }
    const auto t = build(d.path, nodes);
    MapCache cache;
    const auto first = run(t, small(), &cache);
    EXPECT_EQ(first.report.groups.size(), 200u);
    EXPECT_EQ(first.report.candidates, 700u);
    EXPECT_EQ(first.report.read, 700u + 400u + 400u) << "edges, contents, comparisons";
    EXPECT_EQ(cache.rows.size(), 400u);
    std::vector<std::uint64_t> edges, hashing;
    for (const auto& m : first.messages) {
        if (m.stage == DupeStage::edges) edges.push_back(m.done);
        if (m.stage == DupeStage::hashing) hashing.push_back(m.done);
    }
    EXPECT_EQ(edges, (std::vector<std::uint64_t>{128, 256, 384, 512, 640, 700}));
    EXPECT_EQ(hashing.size(), 12u);
    EXPECT_EQ(hashing.back(), 384u);
    for (const auto& g : first.report.groups) {
        ASSERT_EQ(g.files.size(), 2u);
        const auto a = std::stoi(names_of(g)[0].substr(1)), b = std::stoi(names_of(g)[1].substr(1));
        EXPECT_EQ(a / 2, b / 2) << "only the written pairs";
    }

    const auto second = run(t, small(), &cache);
    EXPECT_EQ(second.report.read, 700u + 400u) << "no content digest read again";
    EXPECT_EQ(second.report.groups.size(), 200u);

    // Cancelled at the edge message of 256 files: the next checkpoint comes before file 257 is taken.
    const auto cancelled = run(t, small(), nullptr, [](const DupeProgress& p, std::atomic<bool>& c) {
        if (p.stage == DupeStage::edges && p.done == 256) c = true;
    });
    EXPECT_TRUE(cancelled.report.cancelled);
    EXPECT_EQ(cancelled.report.read, 256u);
    EXPECT_TRUE(cancelled.report.groups.empty());
}

// Files gone since the scan, spread over the edge stage's items, whatever thread or claim reads them: each is
// counted as not read, the edge messages stay those of one thread and every answer stays with its own file.
TEST(DupeSearch, FilesGoneAmongManyKeepEachAnswerWithItsFile) {
    TempDir d;
    std::vector<Node> nodes;
    for (int i = 0; i < 600; ++i) {
        // Pairs (2k, 2k+1) of equal bytes; every fifth file is removed after the scan.
        const std::string body = noise(3'000, static_cast<unsigned>(i / 2) + 2000);
        nodes.push_back(real(d, "f" + std::to_string(i), body, 10 + static_cast<std::uint32_t>(i)));
    }
    const auto t = build(d.path, nodes);
    std::size_t gone = 0, whole_pairs = 0;
    for (int i = 0; i < 600; i += 5, ++gone) ::unlink((d / ("f" + std::to_string(i))).c_str());
    for (int k = 0; k < 300; ++k)
        if ((2 * k) % 5 != 0 && (2 * k + 1) % 5 != 0) ++whole_pairs;
    const auto r = run(t, small());
    EXPECT_EQ(r.report.candidates, 600u);
    EXPECT_EQ(r.report.read, (600u - gone) + 4 * whole_pairs) << "edges of the files left, then each pair twice";
    ASSERT_EQ(r.report.groups.size(), whole_pairs);
    for (const auto& g : r.report.groups) {
        ASSERT_EQ(g.files.size(), 2u);
        const auto a = std::stoi(names_of(g)[0].substr(1)), b = std::stoi(names_of(g)[1].substr(1));
        EXPECT_EQ(a / 2, b / 2);
        EXPECT_NE(a % 5, 0);
        EXPECT_NE(b % 5, 0);
    }
    std::vector<std::uint64_t> edges;
    for (const auto& m : r.messages)
        if (m.stage == DupeStage::edges) edges.push_back(m.done);
    // File 255 is gone: the message at its place is not sent, as on one thread.
    EXPECT_EQ(edges, (std::vector<std::uint64_t>{128, 384, 512, 600}));
}

// The hash stage names its files to the cache before it asks for them and takes the names back when it ends,
// also on a cancel, so a cache never holds a path after the search has moved it into the report.
TEST(DupeSearch, TheCacheIsToldTheHashStageFilesForTheStageOnly) {
    struct Recording : MapCache {
        std::vector<std::vector<std::string>> told;
        std::atomic<bool> holding{false};
        std::atomic<int> asked_outside{0};
        void expect(std::span<const CacheKey> keys) override {
            const std::lock_guard hold(lock);
            std::vector<std::string> paths;
            for (const auto& k : keys) paths.emplace_back(k.path);
            std::sort(paths.begin(), paths.end());
            told.push_back(std::move(paths));
            holding = !keys.empty();
        }
        std::optional<Digest> get(std::string_view path, std::uint64_t size, std::uint32_t mtime) override {
            if (!holding) ++asked_outside;
            return MapCache::get(path, size, mtime);
        }
    };
    TempDir d;
    std::vector<Node> nodes;
    for (int i = 0; i < 70; ++i)  // 35 pairs of one size
        nodes.push_back(real(d, "p" + std::to_string(i), noise(3'000, static_cast<unsigned>(i / 2) + 500), 1));
    nodes.push_back(real(d, "lone", noise(3'000, 999), 1));  // no edge twin: never hashed
    const auto t = build(d.path, nodes);

    Recording cache;
    const auto done = run(t, small(), &cache);
    EXPECT_EQ(done.report.groups.size(), 35u);
    ASSERT_EQ(cache.told.size(), 2u);
    EXPECT_EQ(cache.told[0].size(), 70u);
    EXPECT_FALSE(std::binary_search(cache.told[0].begin(), cache.told[0].end(), d / "lone"));
    EXPECT_TRUE(cache.told[1].empty());
    EXPECT_EQ(cache.asked_outside.load(), 0);

    // Cancelled at the hashing message of 32 files: the stage ends at its checkpoint of 64 and lets go all the same.
    Recording cancelled_cache;
    const auto cancelled = run(t, small(), &cancelled_cache, [](const DupeProgress& p, std::atomic<bool>& c) {
        if (p.stage == DupeStage::hashing && p.done == 32) c = true;
    });
    EXPECT_TRUE(cancelled.report.cancelled);
    ASSERT_EQ(cancelled_cache.told.size(), 2u);
    EXPECT_TRUE(cancelled_cache.told[1].empty());
}

// A cache taking every candidate up front, as the program's does: each file is asked or passed over once at most.
struct StreamingCache : MapCache {
    std::map<std::string, int> told_of;  // asks and passes per path
    bool streaming = false;
    bool expect_candidates(std::span<const Candidate> files) override {
        const std::lock_guard hold(lock);
        streaming = true;
        for (const auto& f : files) told_of[f.path] = 0;
        return true;
    }
    void expect(std::span<const CacheKey> keys) override {
        const std::lock_guard hold(lock);
        if (keys.empty()) streaming = false;
    }
    void pass(std::string_view path) override {
        const std::lock_guard hold(lock);
        note(path);
    }
    std::optional<Digest> get(std::string_view path, std::uint64_t size, std::uint32_t mtime) override {
        {
            const std::lock_guard hold(lock);
            note(path);
        }
        return MapCache::get(path, size, mtime);
    }
    void note(std::string_view path) {
        EXPECT_TRUE(streaming) << "asked outside the search: " << path;
        EXPECT_EQ(++told_of[std::string(path)], 1) << "asked or passed twice: " << path;
    }
};

enum class CacheKind { none, staged, streaming };

// The search with `threads` working ahead (0: the caller's thread reads every file), cancelled at the message
// `cancel_at` when given: of its stage with its "done", the stage's first with "done" 0, its last with FULL.
constexpr std::uint64_t FULL = UINT64_MAX;
Run run_with(const tree::Tree& t, const DupeOptions& options, HashCache* cache, unsigned threads,
             std::optional<DupeProgress> cancel_at) {
    std::atomic<bool> cancel{false};
    Run r;
    r.report = search(take_candidates(t, t.root(), options), options, cache, cancel,
                      [&](const DupeProgress& p) {
                          r.messages.push_back(p);
                          if (cancel_at && p.stage == cancel_at->stage &&
                              (p.done == cancel_at->done || (cancel_at->done == FULL && p.done == p.total) ||
                               (cancel_at->done == 0 && !cancel)))
                              cancel = true;
                      },
                      Clock::now(), threads);
    r.report.elapsed_ms = 0;
    return r;
}

// Work ahead on threads, of one size while the edges of others are still read, gives what one thread gives: the
// same report, messages and read counts, over near-misses, files changed or gone since, cache hits among misses,
// cancels in every stage and groups at the comparison limit.
TEST(DupeSearch, WorkAheadAnswersAsOneThread) {
    TempDir d;
    std::vector<Node> nodes;
    std::vector<std::string> firsts;  // the first file of each equal set
    // Per size: three equal copies, near-misses in the first, a middle and the last byte, and one file alone.
    const std::vector<std::size_t> sizes{64, 500, 2'000, 16'384, 32'768, 32'769, 40'000, 70'000, 100'000, 100'001};
    for (std::size_t s = 0; s < sizes.size(); ++s)
        for (int copy = 0; copy < 2; ++copy) {
            const std::string base = noise(sizes[s], static_cast<unsigned>(100 + s * 2 + copy));
            const std::string tag = "s" + std::to_string(s) + "c" + std::to_string(copy);
            firsts.push_back(tag + "a");
            for (const char* name : {"a", "b", "c"}) nodes.push_back(real(d, tag + name, base, 7));
            for (const std::size_t at : {std::size_t{0}, sizes[s] / 2, sizes[s] - 1}) {
                std::string near = base;
                near[at] ^= 0x21;
                nodes.push_back(real(d, tag + "n" + std::to_string(at), near, 8));
            }
            nodes.push_back(real(d, tag + "z", noise(sizes[s], static_cast<unsigned>(900 + s * 2 + copy)), 9));
        }
    // One size of many files, in pairs, to run over many messages and checkpoints.
    for (int i = 0; i < 300; ++i)
        nodes.push_back(real(d, "m" + std::to_string(1000 + i), noise(1'234, static_cast<unsigned>(5000 + i / 2)), 3));
    const auto t = build(d.path, nodes);

    // Digests of the files as written, for the cases whose cache vouches for some.
    MapCache filled;
    (void)run_with(t, small(), &filled, 0, std::nullopt);
    ASSERT_EQ(filled.rows.size(), 20u * 3 + 10u + 300u) << "copies, middle near-misses past 32 KiB, pairs";

    // Changes after the scan: the first file of two sets rewritten in its middle within its recorded second (the
    // cache still vouches for its digest), and a few files removed.
    put(d / firsts[12], [&] {
        std::string b = noise(sizes[6], 100 + 6 * 2);
        b[20'000] ^= 1;
        return b;
    }(), 7);
    put(d / firsts[16], [&] {
        std::string b = noise(sizes[8], 100 + 8 * 2);
        b[50'000] ^= 1;
        return b;
    }(), 7);
    for (const char* gone : {"s4c0b", "s9c1n0", "m1007", "m1100", "m1101"}) ::unlink((d / gone).c_str());

    struct Case {
        const char* name;
        CacheKind cache;
        bool half_filled;  // the cache vouches for every other file it knows, or for all
        std::uint64_t verify_below;
        std::optional<DupeProgress> cancel_at;
    };
    const auto at = [](DupeStage stage, std::uint64_t done) { return std::optional(DupeProgress{stage, done, 0, 0, 0}); };
    const std::vector<Case> cases{
        {"no cache", CacheKind::none, false, 1'000'000'000, std::nullopt},
        {"staged cache, all hits", CacheKind::staged, false, 1'000'000'000, std::nullopt},
        {"streaming cache, all hits", CacheKind::streaming, false, 1'000'000'000, std::nullopt},
        {"streaming cache, hits among misses", CacheKind::streaming, true, 1'000'000'000, std::nullopt},
        {"staged cache, hits among misses", CacheKind::staged, true, 1'000'000'000, std::nullopt},
        {"limit at 40000", CacheKind::streaming, false, 40'000, std::nullopt},
        {"limit at 40001", CacheKind::streaming, false, 40'001, std::nullopt},
        {"limit at 501", CacheKind::staged, false, 501, std::nullopt},
        {"cancel at sizing", CacheKind::streaming, true, 1'000'000'000, at(DupeStage::sizing, 0)},
        {"cancel at edges 128", CacheKind::none, false, 1'000'000'000, at(DupeStage::edges, 128)},
        {"cancel at edges 384", CacheKind::streaming, true, 1'000'000'000, at(DupeStage::edges, 384)},
        {"cancel at the edges' end", CacheKind::streaming, true, 1'000'000'000, at(DupeStage::edges, FULL)},
        {"cancel at hashing 32", CacheKind::streaming, true, 1'000'000'000, at(DupeStage::hashing, 32)},
        {"cancel at hashing 160", CacheKind::none, false, 1'000'000'000, at(DupeStage::hashing, 160)},
        {"cancel at hashing 224", CacheKind::staged, true, 1'000'000'000, at(DupeStage::hashing, 224)},
        {"cancel at the first comparison", CacheKind::streaming, true, 1'000'000'000, at(DupeStage::verifying, 0)},
        {"cancel at comparison 40", CacheKind::none, false, 1'000'000'000, at(DupeStage::verifying, 40)},
        {"cancel at comparison 100", CacheKind::staged, false, 1'000'000'000, at(DupeStage::verifying, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DupeOptions options = small();
        options.verify_below = c.verify_below;
        const std::optional<DupeProgress> cancel_at = c.cancel_at;
        const auto one = [&](unsigned threads) {
            std::optional<StreamingCache> streaming;
            std::optional<MapCache> staged;
            HashCache* cache = nullptr;
            MapCache* rows = nullptr;
            if (c.cache == CacheKind::streaming) rows = &streaming.emplace();
            if (c.cache == CacheKind::staged) rows = &staged.emplace();
            if (rows) {
                int k = 0;
                for (const auto& row : filled.rows)
                    if (!c.half_filled || k++ % 2 == 0) rows->rows.insert(row);
                cache = rows;
            }
            return run_with(t, options, cache, threads, cancel_at);
        };
        const auto alone = one(0);
        if (c.cancel_at) {
            EXPECT_TRUE(alone.report.cancelled) << "the case reaches its cancel";
        } else {
            EXPECT_FALSE(alone.report.groups.empty());
        }
        for (const unsigned threads : {AUTO_THREADS, 2U, 7U}) {
            SCOPED_TRACE(threads);
            const auto ahead = one(threads);
            EXPECT_EQ(vusk_base::json::encode(ahead.report), vusk_base::json::encode(alone.report));
            EXPECT_EQ(ahead.messages, alone.messages);
        }
    }

    // What the table stands on: with the cache vouching for the two rewritten first files, their sets keep
    // neither the first nor the others; with no cache they hash apart and the two left copies form the group.
    MapCache all;
    all.rows = filled.rows;
    const auto vouched = run_with(t, small(), &all, AUTO_THREADS, std::nullopt);
    const auto fresh = run_with(t, small(), nullptr, AUTO_THREADS, std::nullopt);
    const auto has_file = [](const DupeReport& r, const std::string& name) {
        for (const auto& g : r.groups)
            for (const auto& f : g.files)
                if (f.path.ends_with("/" + name)) return true;
        return false;
    };
    for (const std::size_t set : {std::size_t{12}, std::size_t{16}}) {
        const std::string tag = firsts[set].substr(0, firsts[set].size() - 1);
        EXPECT_FALSE(has_file(vouched.report, tag + "b")) << tag;
        EXPECT_TRUE(has_file(fresh.report, tag + "b")) << tag;
        EXPECT_FALSE(has_file(fresh.report, tag + "a")) << tag;
    }
    EXPECT_EQ(vouched.report.groups.size() + 2, fresh.report.groups.size());
}

TEST(DupeSearch, GroupsMostReclaimableFirst) {
    TempDir d;
    const std::string small_body = noise(2'000, 10), big_body = noise(9'000, 11);
    const auto t = build(d.path, {real(d, "s1", small_body, 1), real(d, "s2", small_body, 1),
                                  real(d, "s3", small_body, 1), real(d, "b1", big_body, 1),
                                  real(d, "b2", big_body, 1)});
    const auto r = run(t, small());
    ASSERT_EQ(r.report.groups.size(), 2u);
    EXPECT_EQ(r.report.groups[0].reclaimable, 9'000u);
    EXPECT_EQ(r.report.groups[1].reclaimable, 4'000u);
    EXPECT_EQ(r.report.reclaimable, 13'000u);
}

TEST(DupeSearch, FinishStampsWholeMilliseconds) {
    const auto start = Clock::now() - std::chrono::microseconds(2'500);
    const auto r = finish({}, start);
    EXPECT_GE(r.elapsed_ms, 2u);
    EXPECT_EQ(finish({}, Clock::now() + std::chrono::hours(1)).elapsed_ms, 0u);
}

}  // namespace
}  // namespace vusk_core::dupes
