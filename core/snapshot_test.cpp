#include <vusk_core/snapshot.hpp>
#include <vusk_core/snapshot_diff.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <limits>
#include <string>
#include <vector>

using namespace vusk_core::snapshot;
using vusk_core::tree::Category;
using vusk_core::tree::NodeKind;
using vusk_core::tree::Tree;

namespace {

constexpr std::uint32_t SCANNED = 1'700'000'000;

// A fixture folder: its own files' bytes and its subfolders (packages when `package`).
struct Folder {
    std::string name;
    std::uint64_t file_bytes = 0;
    std::vector<Folder> folders{};
    bool package = false;
};

// Pushes breadth first, each folder's listing as one run (a file when it has bytes, then its subfolders).
Tree make_tree(const std::string& root_path, const Folder& root) {
    Tree t(root_path, {}, SCANNED);
    const auto root_id = t.push(vusk_core::tree::no_node, root.name, NodeKind::Dir, Category::Other, 0, 0, 0, SCANNED,
                                SCANNED, 0);
    std::vector<std::pair<std::uint32_t, const Folder*>> queue{{root_id, &root}};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const auto [id, folder] = queue[q];
        const auto first = t.node_count();
        std::uint32_t count = 0;
        if (folder->file_bytes) {
            t.push(id, "f", NodeKind::File, Category::Other, folder->file_bytes, folder->file_bytes, 0, SCANNED,
                   SCANNED, 0);
            ++count;
        }
        for (const auto& sub : folder->folders) {
            const auto sid = t.push(id, sub.name, sub.package ? NodeKind::Package : NodeKind::Dir, Category::Other, 0,
                                    0, 0, SCANNED, SCANNED, 0);
            queue.emplace_back(sid, &sub);
            ++count;
        }
        if (count) t.set_children(id, first, count);
    }
    t.finalize();
    return t;
}

// A chain of `levels` folders below the root, the deepest holding `bytes`.
Folder chain(std::size_t levels, std::uint64_t bytes) {
    Folder deepest{"d" + std::to_string(levels), bytes};
    for (std::size_t i = levels - 1; i >= 1; --i) deepest = Folder{"d" + std::to_string(i), 0, {deepest}};
    return Folder{"root", 0, {deepest}};
}

std::vector<std::string> paths_of(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) out.push_back(e.path);
    return out;
}

Entry entry(std::string path, std::string_view parent, std::uint64_t alloc) {
    Entry e;
    e.path_hash = path_hash(path);
    e.parent_hash = parent.empty() ? 0 : path_hash(parent);
    e.alloc = alloc;
    e.path = std::move(path);
    return e;
}

Snapshot snap(std::vector<Entry> entries) {
    Snapshot s;
    s.root_path = "/r";
    s.scanned_at = SCANNED;
    for (const auto& e : entries)
        if (e.parent_hash == 0) s.total_alloc = e.alloc;
    s.entries = std::move(entries);
    return s;
}

std::vector<std::uint8_t> compressed(std::string_view text) {
    std::vector<std::uint8_t> out(2 + ZSTD_compressBound(text.size()));
    out[0] = 1;
    const auto n = ZSTD_compress(out.data() + 2, out.size() - 2, text.data(), text.size(), 3);
    out.resize(2 + n);
    return out;
}

}  // namespace

TEST(PathHash, IsStandardFnv1a) {
    EXPECT_EQ(path_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(path_hash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(path_hash("/"), 0xaf63a24c860189feULL);
}

TEST(Capture, RootWithoutSubfoldersIsOneEntry) {
    const auto t = make_tree("/data/", Folder{"root", 4096});
    const auto s = Snapshot::capture(t, DEFAULT_MAX_DEPTH, DEFAULT_MIN_BYTES);
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].path, "/data");
    EXPECT_EQ(s.entries[0].path_hash, path_hash("/data"));
    EXPECT_EQ(s.entries[0].parent_hash, 0u);
    EXPECT_EQ(s.entries[0].depth, 0u);
    EXPECT_EQ(s.root_path, "/data/");
    EXPECT_EQ(s.scanned_at, SCANNED);
    EXPECT_EQ(s.total_alloc, 4096u);
    EXPECT_EQ(s.total_files, 1u);
}

TEST(Capture, KeepsShallowFoldersAndLargeDeepOnes) {
    // root/a/b/c, with a 12 MB folder at depth 9 and a small one at depth 9 beside a chain.
    const auto big = make_tree("/r", chain(9, 12'000'000));
    const auto small = make_tree("/r", chain(9, 9'999'999));
    const auto empty8 = make_tree("/r", chain(8, 0));
    EXPECT_EQ(Snapshot::capture(big, 8, 10'000'000).entries.size(), 10u);
    EXPECT_EQ(Snapshot::capture(small, 8, 10'000'000).entries.size(), 9u);
    EXPECT_EQ(Snapshot::capture(empty8, 8, 10'000'000).entries.size(), 9u);

    // Depth limit 0 and a size limit above the root: only the root. Size limit 0: everything.
    EXPECT_EQ(paths_of(Snapshot::capture(big, 0, 1'000'000'000)), std::vector<std::string>{"/r"});
    EXPECT_EQ(Snapshot::capture(big, 0, 0).entries.size(), 10u);
}

TEST(Capture, PackagesCountAndFilesAndSyntheticNodesDoNot) {
    auto t = make_tree("/r", Folder{"root", 10, {Folder{"App.app", 20, {}, true}, Folder{"plain", 30}}});
    t.add_synthetic_child(t.root(), "System & unaccounted", 1000);
    const auto s = Snapshot::capture(t, 8, 0);
    EXPECT_EQ(paths_of(s), (std::vector<std::string>{"/r", "/r/App.app", "/r/plain"}));
    EXPECT_EQ(s.total_alloc, 1060u);
    EXPECT_EQ(s.entries[0].alloc, 1060u);
    for (std::size_t i = 1; i < s.entries.size(); ++i) {
        EXPECT_EQ(s.entries[i].parent_hash, path_hash("/r"));
        EXPECT_EQ(s.entries[i].depth, 1u);
        EXPECT_EQ(s.entries[i].files, 1u);
    }
}

TEST(Capture, DepthIsClampedTo255) {
    const auto t = make_tree("/r", chain(300, 1));
    const auto s = Snapshot::capture(t, 1000, 0);
    ASSERT_EQ(s.entries.size(), 301u);
    EXPECT_EQ(s.entries[254].depth, 254u);
    EXPECT_EQ(s.entries.back().depth, 255u);
    EXPECT_EQ(s.entries.back().parent_hash, path_hash(s.entries[299].path));
}

TEST(Blob, RoundTripsFieldByField) {
    auto s = Snapshot::capture(make_tree("/r", Folder{"root", 5, {Folder{"a", 7, {Folder{"b\"\\é", 9}}}}}), 8, 0);
    s.entries[1].alloc = std::numeric_limits<std::uint64_t>::max();  // held exactly, not through a double
    s.total_files = std::numeric_limits<std::uint64_t>::max();
    const auto blob = s.to_blob();
    ASSERT_TRUE(blob);
    ASSERT_GE(blob->size(), 2u);
    EXPECT_EQ((*blob)[0], 1u);
    EXPECT_EQ((*blob)[1], 0u);
    const auto back = Snapshot::from_blob(*blob);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);
}

TEST(Blob, RefusesDamagedBlobs) {
    const auto good = *snap({entry("/r", "", 100), entry("/r/a", "/r", 60)}).to_blob();
    auto cut = good;
    cut.resize(good.size() - 3);
    struct Case {
        std::vector<std::uint8_t> blob;
        std::string message;
    };
    const std::vector<Case> cases{
        {{}, "snapshot: snapshot blob is empty"},
        {{1}, "snapshot: snapshot blob is empty"},
        {{2, 0, 1, 2}, "snapshot: snapshot format 2, expected 1"},
        {cut, "snapshot: could not decompress snapshot: incomplete frame"},
        {{1, 0}, "snapshot: could not decompress snapshot: incomplete frame"},
        {{1, 0, 'n', 'o', 'p', 'e', 0, 0, 0, 0}, "snapshot: could not decompress snapshot: Unknown frame descriptor"},
        {compressed(R"({"rootPath":"/r","scannedAt":1,"totalAlloc":1,"totalFiles":1,"totalDirs":0})"),
         "snapshot: could not read snapshot: missing field `entries`"},
        {compressed(R"({"rootPath":"/r","rootPath":"/s","scannedAt":1,"totalAlloc":1,"totalFiles":1,"totalDirs":0,)"
                    R"("entries":[]})"),
         "snapshot: could not read snapshot: duplicate field `rootPath`"},
        {compressed(R"({"rootPath":"/r","scannedAt":4294967296,"totalAlloc":1,"totalFiles":1,"totalDirs":0,)"
                    R"("entries":[]})"),
         "snapshot: could not read snapshot: invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : cases) {
        const auto r = Snapshot::from_blob(c.blob);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind(), vusk_core::error::Kind::Snapshot);
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST(Blob, ReadsAnyKeyOrderAndSkipsUnknownKeys) {
    const auto r = Snapshot::from_blob(compressed(
        R"({"entries":[{"path":"/r","depth":0,"extra":[1,2],"dirs":0,"files":2,"alloc":18446744073709551615,)"
        R"("parentHash":0,"pathHash":5}],"totalDirs":0,"totalFiles":2,"totalAlloc":3,"scannedAt":9,"rootPath":"/r",)"
        R"("version":7} )"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->entries.at(0).alloc, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r->entries.at(0).path_hash, 5u);
    EXPECT_EQ(r->scanned_at, 9u);
}

TEST(Blob, CapsTheDecompressedText) {
    const auto s = snap({entry("/r", "", 100), entry("/r/a", "/r", 60)});
    const auto blob = *s.to_blob();
    const auto text_size = vusk_base::json::encode(s).size();
    EXPECT_TRUE(Snapshot::from_blob(blob, text_size));
    const auto r = Snapshot::from_blob(blob, text_size - 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "snapshot: could not decompress snapshot: too large");
}

TEST(Diff, SameSnapshotHasNoRows) {
    const auto s = snap({entry("/r", "", 100), entry("/r/a", "/r", 60)});
    const auto d = diff(s, s);
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(d.grew_bytes + d.shrank_bytes + d.grew + d.shrank + d.added + d.removed, 0u);
    EXPECT_EQ(d.before_total, d.after_total);
}

TEST(Diff, OwnDeltasCountEachChangeOnce) {
    // The parent grew only through its subfolder; then a parent that grew while its subfolder shrank.
    const auto a = diff(snap({entry("/r", "", 10'000'000), entry("/r/a", "/r", 8'000'000)}),
                        snap({entry("/r", "", 15'000'000), entry("/r/a", "/r", 13'000'000)}));
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_EQ(a.rows[0].path, "/r");  // equal magnitude: by path
    EXPECT_EQ(a.rows[0].own_delta, 0);
    EXPECT_EQ(a.rows[1].own_delta, 5'000'000);
    EXPECT_EQ(a.grew_bytes, 5'000'000u);
    EXPECT_EQ(a.grew, 2u);

    const auto b = diff(snap({entry("/r", "", 10'000'000), entry("/r/a", "/r", 4'000'000)}),
                        snap({entry("/r", "", 13'000'000), entry("/r/a", "/r", 3'000'000)}));
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].own_delta, 4'000'000);
    EXPECT_EQ(b.rows[1].own_delta, -1'000'000);
    EXPECT_EQ(b.rows[1].change, DiffChange::shrank);
    EXPECT_EQ(b.grew_bytes, 4'000'000u);
    EXPECT_EQ(b.shrank_bytes, 1'000'000u);
}

TEST(Diff, AddedAndRemovedFoldersAndTheirOrder) {
    const auto d = diff(snap({entry("/r", "", 1000), entry("/r/gone", "/r", 500), entry("/r/same", "/r", 100),
                              entry("/r/x", "/r", 100), entry("/r/y", "/r", 300), entry("/r/empty", "/r", 0)}),
                        snap({entry("/r", "", 2000), entry("/r/new", "/r", 2'000), entry("/r/same", "/r", 100),
                              entry("/r/x", "/r", 200), entry("/r/y", "/r", 200), entry("/r/nothing", "/r", 0)}));
    struct Want {
        std::string path;
        std::uint64_t before, after;
        std::int64_t delta;
        DiffChange change;
    };
    const std::vector<Want> want{{"/r/new", 0, 2000, 2000, DiffChange::added},
                                 {"/r", 1000, 2000, 1000, DiffChange::grew},
                                 {"/r/gone", 500, 0, -500, DiffChange::removed},
                                 {"/r/x", 100, 200, 100, DiffChange::grew},
                                 {"/r/y", 300, 200, -100, DiffChange::shrank}};
    ASSERT_EQ(d.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(d.rows[i].path, want[i].path) << i;
        EXPECT_EQ(d.rows[i].before, want[i].before) << i;
        EXPECT_EQ(d.rows[i].after, want[i].after) << i;
        EXPECT_EQ(d.rows[i].delta, want[i].delta) << i;
        EXPECT_EQ(d.rows[i].change, want[i].change) << i;
    }
    // The root's own change: 1000 minus its child rows' 2000 - 500 + 100 - 100.
    EXPECT_EQ(d.rows[1].own_delta, -500);
    EXPECT_EQ(d.added, 1u);
    EXPECT_EQ(d.removed, 1u);
    EXPECT_EQ(d.grew, 2u);
    EXPECT_EQ(d.shrank, 1u);
}

TEST(Diff, HugeSizesWrapInsteadOfOverflowing) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const auto d = diff(snap({entry("/r", "", 0), entry("/r/a", "/r", 0)}),
                        snap({entry("/r", "", max), entry("/r/a", "/r", max)}));
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0].delta, -1);  // two's complement of the unsigned difference
    EXPECT_EQ(d.rows[0].own_delta + d.rows[1].own_delta, -1);
}

TEST(Diff, EncodesInTheWireKeyOrder) {
    const auto d = diff(snap({entry("/r", "", 1)}), snap({entry("/r", "", 3)}));
    EXPECT_EQ(vusk_base::json::encode(d),
              R"({"rootPath":"/r","beforeAt":1700000000,"afterAt":1700000000,"beforeTotal":1,"afterTotal":3,)"
              R"("grewBytes":2,"shrankBytes":0,"grew":1,"shrank":0,"added":0,"removed":0,"rows":[{"path":"/r",)"
              R"("before":1,"after":3,"delta":2,"ownDelta":2,"change":"grew"}]})");
}
