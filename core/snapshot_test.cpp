/*
 * Exercises folder snapshots end to end: capture from a scanned tree, the compressed blob form and
 * back, and the comparison of two snapshots. Fixtures come in two kinds: make_tree lays nested
 * Folder values out as a real tree for capture, while entry and snap build snapshots by hand, so
 * that the diff tests choose each size themselves. Hand-written JSON goes through compressed to
 * reach the reader with text that the writer would not produce. The larger tests compare the
 * result with a plain second computation, either the one writer's text or a map-based diff. Entry
 * paths are views, so a good part of the fixtures and the last tests turn on who holds the bytes
 * behind them.
 */
#include <vusk_core/snapshot.hpp>
#include <vusk_core/snapshot_diff.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <vusk_base/fs/atomic_write.hpp>

using namespace vusk_core::snapshot;
using vusk_core::tree::Category;
using vusk_core::tree::NodeKind;
using vusk_core::tree::Tree;

namespace {

// Serves as the time of every fixture node and of every hand-made snapshot, which is why beforeAt
// and afterAt are equal in the expected JSON further down.
constexpr std::uint32_t SCANNED = 1'700'000'000;

// A fixture folder: its own files' bytes and its subfolders (packages when `package`).
struct Folder {
    std::string name;
    // Zero means that the folder has no file node at all, not a file of zero bytes; any other
    // value becomes a single file named "f".
    std::uint64_t file_bytes = 0;
    std::vector<Folder> folders{};
    bool package = false;
};

// Pushes breadth first, each folder's listing as one run (a file when it has bytes, then its subfolders).
Tree make_tree(const std::string& root_path, const Folder& root) {
    Tree t(root_path, {}, SCANNED);
    const auto root_id = t.push(vusk_core::tree::no_node, root.name, NodeKind::Dir, Category::Other, 0, 0, 0, SCANNED,
                                SCANNED, 0);
    // Pairs a node's id with the fixture it came from. The pointers reach into root's nested
    // vectors, which stay put because root is const here and outlives the call.
    std::vector<std::pair<std::uint32_t, const Folder*>> queue{{root_id, &root}};
    for (std::size_t q = 0; q < queue.size(); ++q) {
        // Copied out by value on purpose: the emplace_back below may move the queue's storage,
        // which would leave a reference dangling. The loop goes by index for the same reason.
        const auto [id, folder] = queue[q];
        // Ids are handed out in push order, so the node count before the first push is the id of
        // the first child. The children then fill first to first + count - 1, provided nothing
        // else is pushed in between; subfolders are therefore queued and not descended into.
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
        // A folder without children gets no run, since first would then be the id of a node that
        // belongs to another folder or does not exist yet.
        if (count) t.set_children(id, first, count);
    }
    // Comes after the last push and the last set_children, so that it works on the complete tree.
    t.finalize();
    return t;
}

// A chain of `levels` folders below the root, the deepest holding `bytes`.
Folder chain(std::size_t levels, std::uint64_t bytes) {
    // Built from the inside out, so levels must be at least 1: with 0, the unsigned levels - 1
    // would wrap to a huge count. chain(3, 5) gives root/d1/d2/d3 with 5 bytes in d3, four folders
    // in all.
    Folder deepest{"d" + std::to_string(levels), bytes};
    for (std::size_t i = levels - 1; i >= 1; --i) deepest = Folder{"d" + std::to_string(i), 0, {deepest}};
    return Folder{"root", 0, {deepest}};
}

// Copies the paths into strings of their own, so the result can be used after s is gone; callers
// pass a temporary capture.
std::vector<std::string> paths_of(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) out.emplace_back(e.path);
    return out;
}

// Paths of hand-made entries live as long as the tests do.
std::string_view kept(std::string_view path) {
    // Static, so a path built from a temporary string stays readable for the rest of the run.
    // Views from here never depend on a snapshot, which is why the tests about lifetimes make
    // their snapshots in other ways.
    static PathStore store;
    return store.keep(path);
}

// Builds an entry whose hashes follow from its paths. An empty parent marks the root and gives a
// parent hash of 0; it needs its own case because the hash of an empty string is not 0. Depth and
// the file and folder counts keep their defaults.
Entry entry(std::string_view path, std::string_view parent, std::uint64_t alloc) {
    Entry e;
    e.path_hash = path_hash(path);
    e.parent_hash = parent.empty() ? 0 : path_hash(parent);
    e.alloc = alloc;
    e.path = kept(path);
    return e;
}

// Takes the total from the entry without a parent, the last one if there are several; with no such
// entry the total keeps its default. This has to happen before the entries are moved into the
// snapshot.
Snapshot snap(std::vector<Entry> entries) {
    Snapshot s;
    s.root_path = "/r";
    s.scanned_at = SCANNED;
    for (const auto& e : entries)
        if (e.parent_hash == 0) s.total_alloc = e.alloc;
    s.entries = std::move(entries);
    return s;
}

// Wraps any text in the blob layout: a format byte of 1, a zero byte, then one zstd frame. The
// second byte is zero because the vector starts out zero-filled.
std::vector<std::uint8_t> compressed(std::string_view text) {
    std::vector<std::uint8_t> out(2 + ZSTD_compressBound(text.size()));
    out[0] = 1;
    const auto n = ZSTD_compress(out.data() + 2, out.size() - 2, text.data(), text.size(), 3);
    // ZSTD_compressBound left room for the worst case, so the frame fits; what remains is to trim
    // the unused tail, since extra bytes would count as part of the blob.
    out.resize(2 + n);
    return out;
}

}  // namespace

// Snapshots are stored with these hashes in them, so the function's values are part of the format.
// The empty input gives the FNV-1a offset basis unchanged, and the one-byte inputs add a single
// xor and multiply step.
TEST(PathHash, IsStandardFnv1a) {
    EXPECT_EQ(path_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(path_hash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(path_hash("/"), 0xaf63a24c860189feULL);
}

TEST(Capture, RootWithoutSubfoldersIsOneEntry) {
    // The trailing slash is the point: the entry's path and hash drop it, while root_path keeps
    // the text exactly as it was given.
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
    // One byte under the limit of 10,000,000, so that the deepest folder falls on the other side
    // of it.
    const auto small = make_tree("/r", chain(9, 9'999'999));
    const auto empty8 = make_tree("/r", chain(8, 0));
    // The root and d1 to d8 are within depth 8 and kept whatever their size, which makes 9. The
    // folder at depth 9 has to earn its place by size: 12,000,000 bytes bring the count to 10,
    // 9,999,999 leave it at 9. The third tree shows that empty folders within the depth are kept
    // too.
    EXPECT_EQ(Snapshot::capture(big, 8, 10'000'000).entries.size(), 10u);
    EXPECT_EQ(Snapshot::capture(small, 8, 10'000'000).entries.size(), 9u);
    EXPECT_EQ(Snapshot::capture(empty8, 8, 10'000'000).entries.size(), 9u);

    // Depth limit 0 and a size limit above the root: only the root. Size limit 0: everything.
    EXPECT_EQ(paths_of(Snapshot::capture(big, 0, 1'000'000'000)), std::vector<std::string>{"/r"});
    EXPECT_EQ(Snapshot::capture(big, 0, 0).entries.size(), 10u);
}

TEST(Capture, PackagesCountAndFilesAndSyntheticNodesDoNot) {
    auto t = make_tree("/r", Folder{"root", 10, {Folder{"App.app", 20, {}, true}, Folder{"plain", 30}}});
    // Added after the tree was finalized, yet its size still has to reach the root: 10 + 20 + 30 +
    // 1000 = 1060. The node itself gets no entry.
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

// Capture builds a kept folder's path from its parent's entry; it must be what path_of builds, for every root path
// form (the whole volume, trailing slashes, none at all) and for names that are not UTF-8.
TEST(Capture, PathsAndParentHashesAreWhatPathOfBuilds) {
    // Mixes depth, a package that has a folder inside it, a name of two bytes that are not valid
    // UTF-8, and an empty folder, which the size limit of 0 lets through.
    const Folder shape{"root",
                       10,
                       {Folder{"a", 20, {Folder{"b", 30, {Folder{"c", 40}}}, Folder{"\xff\xfe", 5, {Folder{"d", 1}}}}},
                        Folder{"App.app", 7, {Folder{"Contents", 8}}, true},
                        Folder{"e", 0}}};
    for (const std::string root : {"/", "", "/data", "/data/", "/data//", "rel/x"}) {
        auto t = make_tree(root, shape);
        t.add_synthetic_child(t.root(), "System & unaccounted", 1000);
        const auto s = Snapshot::capture(t, 8, 0);
        std::vector<std::string> want_paths;
        std::vector<std::uint64_t> want_parents;
        // Ids are walked upwards, so the comparison also fixes the order of the entries: capture
        // must list folders in id order, here breadth first. The file nodes and the synthetic one
        // are passed over by is_folder.
        for (std::uint32_t id = 0; id < t.node_count(); ++id) {
            if (!t.is_folder(id)) continue;
            want_paths.push_back(t.path_of(id));
            // The root's parent hash is a plain 0 and not the hash of some path, even when the
            // root path is empty.
            want_parents.push_back(id == t.root() ? 0 : path_hash(t.path_of(t.parent(id))));
        }
        // Stops the test on a mismatch, because the loop below indexes both wanted lists by the
        // entries' positions.
        ASSERT_EQ(paths_of(s), want_paths) << root;
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
            EXPECT_EQ(s.entries[i].path_hash, path_hash(want_paths[i])) << root << " " << i;
            EXPECT_EQ(s.entries[i].parent_hash, want_parents[i]) << root << " " << i;
        }
    }
}

TEST(Capture, DepthIsClampedTo255) {
    const auto t = make_tree("/r", chain(300, 1));
    // The depth limit of 1000 lies beyond the stored range, and the size limit of 0 keeps all 301
    // folders, the root and 300 below it.
    const auto s = Snapshot::capture(t, 1000, 0);
    ASSERT_EQ(s.entries.size(), 301u);
    EXPECT_EQ(s.entries[254].depth, 254u);
    // The last folder is really 300 levels down. Only the number is capped: its parent hash still
    // names the folder just above it, so links between entries must not be worked out from depth.
    EXPECT_EQ(s.entries.back().depth, 255u);
    EXPECT_EQ(s.entries.back().parent_hash, path_hash(s.entries[299].path));
}

TEST(Blob, RoundTripsFieldByField) {
    // The quote, the backslash and the two-byte letter in the innermost name make the text writer
    // and reader escape and unescape.
    auto s = Snapshot::capture(make_tree("/r", Folder{"root", 5, {Folder{"a", 7, {Folder{"b\"\\é", 9}}}}}), 8, 0);
    s.entries[1].alloc = std::numeric_limits<std::uint64_t>::max();  // held exactly, not through a double
    s.total_files = std::numeric_limits<std::uint64_t>::max();
    const auto blob = s.to_blob();
    ASSERT_TRUE(blob);
    ASSERT_GE(blob->size(), 2u);
    // The first byte is the format number and the second is 0; the compressed frame starts at the
    // third. Blobs built by hand in these tests rely on the same layout.
    EXPECT_EQ((*blob)[0], 1u);
    EXPECT_EQ((*blob)[1], 0u);
    const auto back = Snapshot::from_blob(*blob);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);
}

TEST(Blob, RefusesDamagedBlobs) {
    const auto good = *snap({entry("/r", "", 100), entry("/r/a", "/r", 60)}).to_blob();
    // Dropping the last three bytes leaves the header and the start of the frame valid, so the
    // damage shows only once the decoder runs out of input.
    auto cut = good;
    cut.resize(good.size() - 3);
    struct Case {
        std::vector<std::uint8_t> blob;
        std::string message;
    };
    // The cases go through the reader's stages in order. Fewer than two bytes count as empty; then
    // the format byte is judged before the bytes behind it; then the frame; then the JSON. A
    // header with no frame is an incomplete frame, not an empty blob. 4294967296 is 2^32, one more
    // than a u32 can hold, and must be refused and not cut down to 0.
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

// However the two reads are carried out, the caller must see the result of reading the first blob
// and then the second.
TEST(Blob, APairReadsAsTwoSingleReadsWithTheFirstErrorFirst) {
    const auto one = snap({entry("/r", "", 100), entry("/r/a", "/r", 60)});
    const auto two = snap({entry("/r", "", 90)});
    const auto a = *one.to_blob(), b = *two.to_blob();
    const std::vector<std::uint8_t> empty, future{2, 0, 1, 2};
    // Holds references, so the blobs named in the cases must be variables that outlive the loop,
    // not temporaries.
    struct Case {
        const std::vector<std::uint8_t>& first;
        const std::vector<std::uint8_t>& second;
        std::string error;  // empty: both read
    };
    for (const auto& c : std::initializer_list<Case>{{a, b, ""},
                                                     {b, a, ""},
                                                     {empty, b, "snapshot: snapshot blob is empty"},
                                                     {a, future, "snapshot: snapshot format 2, expected 1"},
                                                     {future, empty, "snapshot: snapshot format 2, expected 1"}}) {
        // In the last case both blobs are bad and the format error of the first must win over the
        // emptiness of the second. In the fourth, a good first blob must not hide a bad second.
        const auto r = Snapshot::from_blobs(c.first, c.second);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->first, *Snapshot::from_blob(c.first));
        EXPECT_EQ(r->second, *Snapshot::from_blob(c.second));
    }
}

TEST(Blob, ReadsAnyKeyOrderAndSkipsUnknownKeys) {
    // The entries come before the totals, and the unknown keys sit at both levels, one of them
    // with an array that has to be skipped whole. The blank after the closing brace is accepted as
    // well.
    const auto r = Snapshot::from_blob(compressed(
        R"({"entries":[{"path":"/r","depth":0,"extra":[1,2],"dirs":0,"files":2,"alloc":18446744073709551615,)"
        R"("parentHash":0,"pathHash":5}],"totalDirs":0,"totalFiles":2,"totalAlloc":3,"scannedAt":9,"rootPath":"/r",)"
        R"("version":7} )"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->entries.at(0).alloc, std::numeric_limits<std::uint64_t>::max());
    // 5 is not the hash of "/r": the reader takes the stored hash as it is and does not work it
    // out again from the path.
    EXPECT_EQ(r->entries.at(0).path_hash, 5u);
    EXPECT_EQ(r->scanned_at, 9u);
}

TEST(Blob, CapsTheDecompressedText) {
    const auto s = snap({entry("/r", "", 100), entry("/r/a", "/r", 60)});
    const auto blob = *s.to_blob();
    const auto text_size = vusk_base::json::encode(s).size();
    // The cap is inclusive: a text of exactly text_size bytes is read, and a cap one byte lower
    // refuses it.
    EXPECT_TRUE(Snapshot::from_blob(blob, text_size));
    const auto r = Snapshot::from_blob(blob, text_size - 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "snapshot: could not decompress snapshot: too large");
}

TEST(Blob, ATextOfManyDecoderPiecesReadsAndRefusesAsASmallOne) {
    // Well over one decoder piece (128 KiB) of text, with paths that cross the pieces' edges.
    std::vector<Entry> entries{entry("/r", "", 1)};
    // The run of p's varies from 40 to 136 characters, so the entries do not line up with the
    // decoder's pieces, and an edge can fall at many different places inside an entry.
    for (int i = 0; i < 6'000; ++i)
        entries.push_back(entry("/r/" + std::string(static_cast<std::size_t>(40 + i % 97), 'p') + "\u00e9" +
                                    std::to_string(i),
                                "/r", static_cast<std::uint64_t>(i) * 7919));
    const auto s = snap(std::move(entries));
    const auto blob = *s.to_blob();
    const auto text = vusk_base::json::encode(s);
    // Guards the test itself: should the text become shorter, it would no longer span several
    // pieces and the rest would prove little.
    ASSERT_GT(text.size(), 4 * ZSTD_DStreamOutSize());
    const auto back = Snapshot::from_blob(blob);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);

    auto cut = blob;
    cut.resize(blob.size() - 3);
    // A complete document followed by a stray letter. It decompresses without error, so it is the
    // JSON reader that must notice what follows the closing brace.
    auto trailing = compressed(text + " x");
    struct Case {
        std::vector<std::uint8_t> blob;
        std::size_t cap;
        std::string message;
    };
    for (const auto& c : std::initializer_list<Case>{
             {cut, MAX_JSON_BYTES, "snapshot: could not decompress snapshot: incomplete frame"},
             {blob, text.size() - 1, "snapshot: could not decompress snapshot: too large"},
             {trailing, MAX_JSON_BYTES, "snapshot: could not read snapshot: "}}) {
        const auto r = Snapshot::from_blob(c.blob, c.cap);
        ASSERT_FALSE(r) << c.message;
        // Only the start is compared, because the last case leaves the detail after "could not
        // read snapshot: " open.
        EXPECT_EQ(r.error().display().substr(0, c.message.size()), c.message);
    }
    // Blanks and a line break after the document are not an error, unlike the letter above.
    EXPECT_TRUE(Snapshot::from_blob(compressed(text + " \n")));
}

TEST(Diff, SameSnapshotHasNoRows) {
    const auto s = snap({entry("/r", "", 100), entry("/r/a", "/r", 60)});
    const auto d = diff(s, s);
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(d.grew_bytes + d.shrank_bytes + d.grew + d.shrank + d.added + d.removed, 0u);
    EXPECT_EQ(d.before_total, d.after_total);
}

// A row's own delta is its delta minus the deltas of the rows directly below it. The byte totals
// add up own deltas, so a change deep in the tree is not counted again for each folder above it.
TEST(Diff, OwnDeltasCountEachChangeOnce) {
    // The parent grew only through its subfolder; then a parent that grew while its subfolder shrank.
    const auto a = diff(snap({entry("/r", "", 10'000'000), entry("/r/a", "/r", 8'000'000)}),
                        snap({entry("/r", "", 15'000'000), entry("/r/a", "/r", 13'000'000)}));
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_EQ(a.rows[0].path, "/r");  // equal magnitude: by path
    // The root grew by 5,000,000 and so did its subfolder, which leaves 0 for the root itself. The
    // byte total is therefore 5,000,000 and not 10,000,000, although grew counts both rows.
    EXPECT_EQ(a.rows[0].own_delta, 0);
    EXPECT_EQ(a.rows[1].own_delta, 5'000'000);
    EXPECT_EQ(a.grew_bytes, 5'000'000u);
    EXPECT_EQ(a.grew, 2u);

    const auto b = diff(snap({entry("/r", "", 10'000'000), entry("/r/a", "/r", 4'000'000)}),
                        snap({entry("/r", "", 13'000'000), entry("/r/a", "/r", 3'000'000)}));
    ASSERT_EQ(b.rows.size(), 2u);
    // The root's delta is +3,000,000 and the subfolder's is -1,000,000, so its own is 3,000,000 -
    // (-1,000,000) = 4,000,000. Grown minus shrunk bytes, 4,000,000 - 1,000,000, gives back the
    // root's delta.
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
    // Ordered by the size of the change without its sign, then by path, which puts /r/x before
    // /r/y at 100 each. A missing folder counts as 0 bytes, so /r/empty and /r/nothing yield no
    // row, and neither does the unchanged /r/same.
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
    // The root's own delta is -1 - (-1) = 0 and the subfolder's is -1, so the wrapped values still
    // add up to the root's delta.
    EXPECT_EQ(d.rows[0].own_delta + d.rows[1].own_delta, -1);
}

TEST(Diff, EncodesInTheWireKeyOrder) {
    const auto d = diff(snap({entry("/r", "", 1)}), snap({entry("/r", "", 3)}));
    // Compared as text, so the names and the order of the keys are both fixed; a reordered field
    // in the type would show here.
    EXPECT_EQ(vusk_base::json::encode(d),
              R"({"rootPath":"/r","beforeAt":1700000000,"afterAt":1700000000,"beforeTotal":1,"afterTotal":3,)"
              R"("grewBytes":2,"shrankBytes":0,"grew":1,"shrank":0,"added":0,"removed":0,"rows":[{"path":"/r",)"
              R"("before":1,"after":3,"delta":2,"ownDelta":2,"change":"grew"}]})");
}

namespace {

// Unpacks a blob with zstd alone, so that the writer's output can be judged without relying on
// from_blob. The blob must hold at least its two header bytes.
std::string text_of(const std::vector<std::uint8_t>& blob) {
    const auto size = ZSTD_getFrameContentSize(blob.data() + 2, blob.size() - 2);
    // One-shot decompression needs the size in advance. A frame that does not record it gives an
    // empty string, which cannot equal a snapshot's JSON, so the caller's comparison fails.
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return {};
    std::string text(size, '\0');
    const auto n = ZSTD_decompress(text.data(), text.size(), blob.data() + 2, blob.size() - 2);
    if (ZSTD_isError(n)) return {};
    text.resize(n);
    return text;
}

// Folders "/r/dA/dB" below "/r", sizes from the seed.
Snapshot wide(std::size_t count, std::uint64_t seed) {
    std::vector<Entry> entries{entry("/r", "", 0)};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string parent = "/r/d" + std::to_string(i / 50);
        if (i % 50 == 0) entries.push_back(entry(parent, "/r", 0));
        // Each name ends in a two-byte letter and a quote, so every one of these paths needs
        // escaping. Sizes stay below 100,003, and two seeds that differ by less than that give the
        // same folder different sizes.
        entries.push_back(entry(parent + "/d" + std::to_string(i % 50) + "-\u00e9\"", parent, (i * 7919 + seed) % 100'003));
    }
    return snap(std::move(entries));
}

}  // namespace

// The text is written in pieces (in parallel) and compressed by several workers; it must still be exactly the one
// writer's text, in one frame that records its size.
TEST(Blob, IsOneFrameOfExactlyTheWritersText) {
    // A count of 0 still leaves the root entry, the smallest snapshot used here.
    for (const std::size_t count : {0u, 1u, 4095u, 4096u, 4097u, 9000u, 80'000u}) {
        const auto s = wide(count, count);
        const auto blob = s.to_blob();
        ASSERT_TRUE(blob);
        // zstd reports the length of the first frame only, so equality with all the bytes behind
        // the header rules out a second frame or a leftover tail.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(blob->data() + 2, blob->size() - 2), blob->size() - 2) << count;
        const std::string text = vusk_base::json::encode(s);
        // The largest is compressed by several workers.
        if (count == 80'000) {
            // 9 << 20 is 9,437,184 bytes. The check keeps this case large, since a shorter text
            // would quietly stop covering the work of several compressors.
            EXPECT_GT(text.size(), std::size_t{9} << 20);
        }
        EXPECT_EQ(text_of(*blob), text) << count;
        const auto back = Snapshot::from_blob(*blob);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, s) << count;
    }
}

// Blobs written by the earlier writer (one thread, one call) stay readable: they are what users' databases hold.
TEST(Blob, ReadsBlobsOfTheEarlierWriter) {
    const auto load = [](const std::string& name) {
        const auto bytes = vusk_base::fs::read_file(std::string(TESTDATA_DIR) + "/snapshot/" + name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one. A file that cannot be read becomes an empty blob, which from_blob refuses,
        // so the test stops at the assertions below.
        EXPECT_TRUE(bytes) << name;
        return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
    };
    // The listings beside them: "path<TAB>alloc" per entry, in entry order.
    const auto listing = [](const std::string& name) {
        std::vector<std::pair<std::string, std::uint64_t>> rows;
        const auto text = vusk_base::fs::read_file(std::string(TESTDATA_DIR) + "/snapshot/" + name);
        EXPECT_TRUE(text) << name;
        std::size_t at = 0;
        while (text && at < text->size()) {
            // Each line must have a tab and end in a line break, the last one too, because the
            // next line is taken to start at end + 1. For "/bench", a tab, "12" and a line break,
            // tab is 6, end is 9 and the next line starts at 10.
            const auto tab = text->find('\t', at), end = text->find('\n', at);
            rows.emplace_back(text->substr(at, tab - at), std::stoull(text->substr(tab + 1, end - tab - 1)));
            at = end + 1;
        }
        return rows;
    };
    const auto before = Snapshot::from_blob(load("before.blob"));
    const auto after = Snapshot::from_blob(load("after.blob"));
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_TRUE(after) << after.error().display();
    // The pairs hold pointers, so neither snapshot is copied for the loop.
    for (const auto& [s, name] : {std::pair{&*before, "before.txt"}, std::pair{&*after, "after.txt"}}) {
        const auto rows = listing(name);
        ASSERT_EQ(s->entries.size(), rows.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(s->entries[i].path, rows[i].first) << name;
            EXPECT_EQ(s->entries[i].alloc, rows[i].second) << name;
            EXPECT_EQ(s->entries[i].path_hash, path_hash(rows[i].first)) << name;
        }
        EXPECT_EQ(s->root_path, "/bench");
        // What the old blobs held must also survive being written again by to_blob.
        EXPECT_EQ(*Snapshot::from_blob(*s->to_blob()), *s) << name;
    }
    const auto d = diff(*before, *after);
    EXPECT_EQ(d.rows.size(), 18u);
    // Each row falls under exactly one of the four kinds, so the counts add up to the number of
    // rows.
    EXPECT_EQ(d.grew + d.shrank + d.added + d.removed, 18u);
}

// The comparison on its flat tables against the rule as written: maps of path hash to the later entry, the first
// snapshot's keys then the second's new ones, own deltas through the rows' parents.
TEST(Diff, AgreesWithTheRuleOnMapsForManyFolders) {
    // A slow but plain version of the comparison to measure diff against. It shares no tables or
    // shortcuts with it, only the path hash and the row type.
    const auto reference = [](const Snapshot& a, const Snapshot& b) {
        std::unordered_map<std::uint64_t, const Entry*> ia, ib;
        // Assignment overwrites, so of two entries with the same hash the later one stays.
        for (const auto& e : a.entries) ia[e.path_hash] = &e;
        for (const auto& e : b.entries) ib[e.path_hash] = &e;
        std::vector<DiffRow> rows;
        std::unordered_map<std::uint64_t, std::uint64_t> parent_of;
        const auto visit = [&](std::uint64_t key) {
            // Asked with contains first, because operator[] would insert a null entry and make the
            // folder look present to later lookups.
            const Entry* was = ia.contains(key) ? ia[key] : nullptr;
            const Entry* now = ib.contains(key) ? ib[key] : nullptr;
            const std::uint64_t x = was ? was->alloc : 0, y = now ? now->alloc : 0;
            if (x == y) return;
            // The second snapshot's entry is preferred, so a row's path and parent come from the
            // newer state where there is one.
            const Entry& src = now ? *now : *was;
            const auto delta = static_cast<std::int64_t>(y - x);
            rows.push_back({src.path, x, y, delta, delta,
                            !was ? DiffChange::added : !now ? DiffChange::removed
                            : y < x ? DiffChange::shrank : DiffChange::grew});
            parent_of[path_hash(src.path)] = src.parent_hash;
        };
        // All keys of the first snapshot, then only those the second adds, so no key is visited
        // twice. The order within a map is arbitrary, which the sort at the end makes up for.
        for (const auto& [key, e] : ia) visit(key);
        for (const auto& [key, e] : ib)
            if (!ia.contains(key)) visit(key);
        std::unordered_map<std::uint64_t, std::size_t> by_path;
        for (std::size_t i = 0; i < rows.size(); ++i) by_path[path_hash(rows[i].path)] = i;
        const auto deltas = rows;
        // Each delta is taken from the direct parent's row only. Folders further up already have
        // it inside the parent's delta, so taking it off again there would count it twice. A
        // parent without a row is skipped.
        for (const auto& r : deltas)
            if (const auto p = by_path.find(parent_of[path_hash(r.path)]); p != by_path.end())
                rows[p->second].own_delta -= r.delta;
        // Paths are unique among the rows, so the path settles every tie and the order is fully
        // determined; only then can the rows be compared one by one.
        std::sort(rows.begin(), rows.end(), [](const DiffRow& x, const DiffRow& y) {
            const auto mx = x.delta < 0 ? -x.delta : x.delta, my = y.delta < 0 ? -y.delta : y.delta;
            return mx != my ? mx > my : x.path < y.path;
        });
        return rows;
    };
    struct Case {
        std::size_t count;
        std::uint64_t seed_before, seed_after;
        std::size_t drop_every;  // entries left out of the second snapshot
        bool twice = true;       // one path twice in the first snapshot
        bool reordered = false;  // the second's entries in another order than the first's
        // Where a second entry for the path of the second snapshot's seventh goes (0: none; past the end: last).
        std::size_t twice_second = 0;
    };
    for (const auto& c : std::initializer_list<Case>{{3000, 1, 2, 7},
                                                     {3000, 5, 5, 11},
                                                     {20'000, 3, 9, 3},
                                                     // Every path once: entries listed alike are matched in step.
                                                     {3000, 1, 2, 7, false},
                                                     {20'000, 3, 9, 3, false},
                                                     {3000, 4, 6, 5, false, true},
                                                     {3000, 4, 6, 5, true, true},
                                                     // A path twice in the second only: right after itself and
                                                     // at the end, below and above the size worth a thread.
                                                     {3000, 1, 2, 7, false, false, 7},
                                                     {3000, 1, 2, 7, false, false, 1'000'000},
                                                     {20'000, 3, 9, 3, false, false, 7},
                                                     {20'000, 3, 9, 3, false, false, 1'000'000},
                                                     {3000, 4, 6, 5, false, true, 7}}) {
        auto a = wide(c.count, c.seed_before);
        // Forty folders more than the first, and then some dropped, so that the pair has added,
        // removed and changed folders at once. Where both seeds are 5, the folders on both sides
        // have equal sizes, which leaves few rows besides the added and removed ones.
        auto b = wide(c.count + 40, c.seed_after);
        std::erase_if(b.entries, [&, i = std::size_t{0}](const Entry&) mutable { return ++i % c.drop_every == 0; });
        if (c.reordered) {
            // Needs at least 1500 entries to be left. The reordered cases start from 3040 folders
            // and lose about a fifth, so roughly 2480 remain.
            std::reverse(b.entries.begin() + 100, b.entries.begin() + 900);
            std::rotate(b.entries.begin(), b.entries.begin() + 1500, b.entries.end());
        }
        // A path twice in one snapshot: the later entry counts.
        if (c.twice) a.entries.push_back(entry(a.entries[5].path, "/r/d0", 123'456));
        // Repeats the path of entry 6. Position 7 is directly behind it, and 1,000,000 is cut down
        // to the current length, which means the very end. Either way the repeat comes later than
        // the original, so 654,321 is the size that counts.
        if (c.twice_second != 0)
            b.entries.insert(b.entries.begin() + static_cast<std::ptrdiff_t>(std::min(c.twice_second, b.entries.size())),
                             entry(b.entries[6].path, "/r/d0", 654'321));
        const auto d = diff(a, b);
        const auto want = reference(a, b);
        ASSERT_EQ(d.rows.size(), want.size()) << c.count;
        // Compares whole rows at equal positions, so sizes, own deltas, kinds and order all have
        // to agree.
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(d.rows[i], want[i]) << c.count << " row " << i;
        // Indexed by the numeric value of the kind, so the checks below also rely on DiffChange
        // counting grew, shrank, added, removed from 0.
        std::uint32_t counts[4] = {};
        for (const auto& r : want) ++counts[static_cast<int>(r.change)];
        EXPECT_EQ(d.grew, counts[0]);
        EXPECT_EQ(d.shrank, counts[1]);
        EXPECT_EQ(d.added, counts[2]);
        EXPECT_EQ(d.removed, counts[3]);
    }
}

// Keys alike in their low 32 bits are told apart, in step or not, with every key once or one twice.
TEST(Diff, KeysAlikeInTheirLowBitsStayApart) {
    constexpr std::uint64_t LOW = 0x9E3779B9;
    constexpr std::uint64_t COUNT = 3000;
    // Replaces the hash that entry worked out with one of its own: high fills the upper 32 bits
    // and the lower 32 are the same for every key. With high = 1 the hash is 0x19E3779B9. A table
    // that looked at the low half alone would take all these folders for one.
    const auto with_hash = [](std::uint64_t high, std::uint64_t alloc) {
        Entry e = entry("/r/k" + std::to_string(high), "/r", alloc);
        e.path_hash = high << 32 | LOW;
        return e;
    };
    const Entry root = entry("/r", "", 0);
    std::vector<Entry> earlier{root};
    for (std::uint64_t k = 1; k <= COUNT; ++k) earlier.push_back(with_hash(k, k * 10));
    const auto before = snap(earlier);
    for (const bool in_step : {true, false}) {
        for (const bool twice : {false, true}) {
            // Every seventh key goes, every other one doubles, forty come.
            std::vector<Entry> later{root};
            // Key 4 goes from 40 to 80, key 5 stays at 50 and so gives no row, key 7 is missing
            // and counts as removed. Keys above 3000 are new whether they are even or odd.
            for (std::uint64_t k = 1; k <= COUNT + 40; ++k)
                if (k % 7 != 0) later.push_back(with_hash(k, k % 2 == 0 ? k * 20 : k * 10));
            // The root keeps its place at the front; all the others now come in the opposite order
            // from the first snapshot.
            if (!in_step) std::reverse(later.begin() + 1, later.end());
            // The later entry of a key counts.
            if (twice) later.push_back(with_hash(4, 123));
            // Maps a path to its size before and after. A side that is never written stays 0,
            // which is what a missing folder counts as. With the extra entry, key 4 ends as 40 and
            // 123.
            std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> want;
            for (const auto& e : before.entries) want[std::string(e.path)].first = e.alloc;
            for (const auto& e : later) want[std::string(e.path)].second = e.alloc;
            std::erase_if(want, [](const auto& w) { return w.second.first == w.second.second; });

            const auto d = diff(before, snap(later));
            std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> got;
            for (const auto& row : d.rows) got[std::string(row.path)] = {row.before, row.after};
            // Compared separately, because got is a map: two rows for the same path would fall
            // together there and go unnoticed.
            EXPECT_EQ(d.rows.size(), want.size()) << in_step << twice;
            EXPECT_EQ(got, want) << in_step << twice;
        }
    }
}

// The rows' paths are the comparison's own: they outlive both snapshots, and a copy keeps them after the original
// is gone, for a few rows and for many.
TEST(Diff, RowsKeepTheirPathsAfterTheSnapshotsAreGone) {
    for (const std::size_t count : {std::size_t{40}, std::size_t{20'000}}) {
        // Declared outside the block so that it outlives both snapshots, and optional so that it
        // can be destroyed before the copy is looked at.
        std::optional<SnapshotDiff> d;
        std::vector<std::string> want;
        {
            // Read from blobs, so the entries' paths live in the snapshots' own stores.
            const auto a = Snapshot::from_blob(*wide(count, 1).to_blob());
            const auto b = Snapshot::from_blob(*wide(count + 40, 2).to_blob());
            ASSERT_TRUE(a && b) << count;
            d = diff(*a, *b);
            // The second holds every path of the first: the rows are its entries whose size is not the first's (0 when new).
            std::unordered_map<std::uint64_t, std::uint64_t> was;
            // These expected paths are copied into strings while the snapshots still exist;
            // nothing below may read from a or b.
            for (const auto& e : a->entries) was[e.path_hash] = e.alloc;
            for (const auto& e : b->entries)
                if (e.alloc != (was.contains(e.path_hash) ? was[e.path_hash] : 0)) want.emplace_back(e.path);
        }
        // Taken while the original is still there, to be compared with the copy's encoding after
        // the original is gone.
        const std::string encoded = vusk_base::json::encode(*d);
        const SnapshotDiff copy = *d;
        d.reset();
        std::vector<std::string> got;
        for (const auto& row : copy.rows) got.emplace_back(row.path);
        // The rows come by size of change and the wanted paths in entry order, so both are sorted
        // before they are compared.
        std::ranges::sort(got);
        std::ranges::sort(want);
        EXPECT_EQ(got, want) << count;
        EXPECT_EQ(vusk_base::json::encode(copy), encoded) << count;
    }
}

// Rows of equal size are in path byte order, paths that begin alike, that are prefixes of others or that hold a
// NUL byte included.
TEST(Diff, EqualChangesAreInPathByteOrder) {
    using namespace std::string_literals;
    // The s suffix matters for the names with a NUL: a plain literal would be cut off at that
    // byte. The two long names differ only in their last character, so a comparison of just their
    // beginnings cannot order them.
    const std::vector<std::string> paths{"/r/a/b", "/r/ab", "/r/a", "/r/a\x01"s, "/r/a\0"s, "/r/aaaaaaaaaaaaaaaa1",
                                         "/r/aaaaaaaaaaaaaaaa0", "/r/aaaaaaaa", "/s", "/r/\xff", "/r/a\0b"s};
    std::vector<Entry> after{entry("/r", "", 0)};
    // Each folder is new with 100 bytes, so the path alone decides the order. The parent /q has no
    // entry, and the root stays at 0 and gives no row.
    for (const auto& p : paths) after.push_back(entry(p, "/q", 100));
    const auto d = diff(snap({entry("/r", "", 0)}), snap(after));
    auto want = paths;
    // std::string compares its bytes as unsigned values, so the name with \xff comes after the
    // letters, and a path comes before any longer one that starts with it.
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    for (const auto& row : d.rows) got.emplace_back(row.path);
    EXPECT_EQ(got, want);
}

// A snapshot's paths live in storage the snapshot holds: a copy must stay whole once its source is gone, however
// the source was made, and what a copy keeps afterwards must not touch the source's paths.
TEST(Blob, CopiesOutliveTheirSourceAndKeepTheirOwnPaths) {
    // Keeps its paths in the snapshot's own store and not through entry, whose paths live for the
    // whole run and would hide a copy that still leans on its source. Every seventh path has
    // quotes in it.
    const auto large = [] {
        Snapshot s;
        s.root_path = "/r";
        for (std::size_t i = 0; i < 40'000; ++i) {
            Entry e;
            e.path = s.store.keep("/r/folder-" + std::to_string(i) + (i % 7 == 0 ? "/\"q\"" : ""));
            e.path_hash = path_hash(e.path);
            e.alloc = i;
            s.entries.push_back(e);
        }
        return s;
    };
    // The tree is a temporary that is gone when the snapshot is returned, so the captured paths
    // cannot be views into it.
    const auto captured = [] {
        return Snapshot::capture(make_tree("/r", Folder{"root", 5, {Folder{"a", 7, {Folder{"b\"\\", 9}}}}}), 8, 0);
    };
    // Its entries come ahead of the other keys, so this text starts differently from the JSON with
    // rootPath in front used for the damaged blobs.
    const auto reordered = [] {
        const std::string text =
            R"({"entries":[{"path":"/r/x","depth":1,"dirs":0,"files":2,"alloc":7,"parentHash":0,"pathHash":5}],)"
            R"("totalDirs":0,"totalFiles":2,"totalAlloc":3,"scannedAt":9,"rootPath":"/r"})";
        return *Snapshot::from_blob(compressed(text));
    };
    struct Case {
        std::string_view name;
        std::function<Snapshot()> make;
    };
    const std::vector<Case> cases{
        {"captured", captured},
        {"read from a small blob", [&] { return *Snapshot::from_blob(*captured().to_blob()); }},
        {"read from a large blob", [&] { return *Snapshot::from_blob(*large().to_blob()); }},
        {"read by the strict reader", reordered},
        {"made by hand", large},
    };
    for (const auto& c : cases) {
        // Made by a separate call, so it has storage of its own and stays a sound yardstick after
        // source is destroyed.
        const Snapshot want = c.make();
        std::optional<Snapshot> source = c.make();
        // Construction and assignment are separate operations, and each has to give the new
        // snapshot its own hold on the paths, so both are tried.
        Snapshot copied(*source);
        Snapshot assigned;
        assigned = *source;
        source.reset();
        EXPECT_EQ(copied, want) << c.name;
        EXPECT_EQ(assigned, want) << c.name;

        // Each copy keeps more of its own; the other copy and a copy of a copy stay as they were.
        Snapshot again = copied;
        // Two thousand further paths make the store grow well past what it took over, so that
        // growth which moved or overwrote earlier paths would show in again or in the first
        // entries of copied.
        for (int i = 0; i < 2000; ++i) {
            Entry e;
            e.path = copied.store.keep("/r/more-" + std::to_string(i));
            copied.entries.push_back(e);
        }
        assigned.entries[0].path = assigned.store.keep("/r/renamed");
        EXPECT_EQ(again, want) << c.name;
        ASSERT_EQ(copied.entries.size(), want.entries.size() + 2000) << c.name;
        EXPECT_EQ(copied.entries.back().path, "/r/more-1999") << c.name;
        EXPECT_EQ(assigned.entries[0].path, "/r/renamed") << c.name;
        // The entries taken over from the source must still read the same after the additions, not
        // just the new ones at the end.
        EXPECT_EQ(std::vector(copied.entries.begin(), copied.entries.begin() + static_cast<std::ptrdiff_t>(want.entries.size())),
                  want.entries)
            << c.name;
    }
}
