/*
 * Tests for a file tree that is filled node by node, summed once and then edited in place. Most of
 * them describe a small tree as nested items, push it breadth first, call finalize, and check the
 * figures of nodes looked up by path. Finalize is the turning point: before it, folder counts read
 * 0 and children stand in push order; after it, sums are set and children are sorted largest
 * first. Adding a synthetic child, removing a subtree and grafting one back then have to adjust
 * those sums along the ancestors. The last tests work on the storage columns directly and compare
 * finalize on one thread with four over seeded random trees.
 */
#include <vusk_core/tree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace json = vusk_base::json;
using namespace vusk_core::tree;

namespace {

// A fixed scan time handed to the trees, so that ages and age tables do not depend on the clock.
constexpr std::uint32_t now = 1'700'000'000;
// In seconds, so 7 * day is 604,800, the last age that still falls in bucket 0.
constexpr std::uint32_t day = 86'400;

// One entry of a fixture tree; folders list their children.
struct Item {
    std::string name;
    NodeKind kind = NodeKind::File;
    Category category = Category::Other;
    std::uint64_t alloc = 0;
    std::uint64_t logical = 0;
    std::uint32_t mtime = now;
    // An OR of bit(NodeFlag) values, passed to push as it is.
    std::uint8_t flags = 0;
    std::vector<Item> children{};
};

// Logical size is set equal to alloc; a test that needs the two to differ changes the item
// afterwards.
Item file(std::string name, std::uint64_t alloc, Category category = Category::Other, std::uint8_t flags = 0,
          std::uint32_t mtime = now) {
    return {std::move(name), NodeKind::File, category, alloc, alloc, mtime, flags};
}
// Both sizes start at 0, so a folder's sums come from its children alone unless a test sets alloc
// on the item.
Item dir(std::string name, std::vector<Item> children, Category category = Category::Other) {
    return {std::move(name), NodeKind::Dir, category, 0, 0, now, 0, std::move(children)};
}

// Pushes a fixture the way the collector does: breadth first, each folder's listing as one run.
Tree build(const std::string& root_path, const std::vector<Item>& top, std::vector<std::uint32_t>* ids = nullptr,
           std::string_view root_name = "root") {
    Tree t(root_path, {}, now);
    t.reserve(16);
    // The root goes first and gets id 0. Its name does not appear in paths: those start with
    // root_path, so this node prints as "/r" although it is called "root".
    const auto root = t.push(no_node, root_name, NodeKind::Dir, Category::Other, 0, 0, 0, now, now, 0);
    // Holds pointers into the caller's items, which outlive this call; nothing is copied.
    std::vector<std::pair<std::uint32_t, const std::vector<Item>*>> queue;
    queue.emplace_back(root, &top);
    // Walks by index because the body appends to the queue, which may move its storage and would
    // break iterators.
    for (std::size_t q = 0; q < queue.size(); ++q) {
        // Copies the pair rather than binding to it, since a reference into the queue would dangle
        // after emplace_back.
        const auto [parent, kids] = queue[q];
        // Can only be true for the root, as other empty folders are not queued.
        if (kids->empty()) continue;
        // Ids are handed out in sequence, so the current count is the id of the next node. For a
        // root with three children, first is 1 and the run is ids 1 to 3.
        const auto first = t.node_count();
        for (const Item& s : *kids) {
            const auto id = t.push(parent, s.name, s.kind, s.category, s.alloc, s.logical, 0, s.mtime, s.mtime,
                                   s.flags);
            if (ids) ids->push_back(id);
            // Grandchildren wait in the queue until all siblings are pushed; pushing them here
            // would split the siblings' run.
            if (!s.children.empty()) queue.emplace_back(id, &s.children);
        }
        t.set_children(parent, first, static_cast<std::uint32_t>(kids->size()));
    }
    return t;
}

// Copies the ids into a vector so that a test can compare them, order included, with a literal
// list.
std::vector<std::uint32_t> kids_of(const Tree& t, std::uint32_t id) {
    const auto span = t.children(id);
    return {span.begin(), span.end()};
}

// ASSERT macros need a function returning void, so a failed lookup is recorded as a test failure
// and no_node is returned.
std::uint32_t must(const Tree& t, std::string_view path) {
    const auto id = t.id_of(path);
    EXPECT_TRUE(id) << path;
    return id.value_or(no_node);
}

}  // namespace

// No root was pushed, so finalize has nothing to sum and even the root path resolves to no node.
TEST(CoreTree, FinalizeOnEmptyTreeOnlySetsFinalized) {
    Tree t("/x", {}, now);
    t.finalize();
    EXPECT_TRUE(t.finalized());
    EXPECT_EQ(t.node_count(), 0u);
    EXPECT_EQ(t.total_files(), 0u);
    EXPECT_FALSE(t.id_of("/x"));
}

TEST(CoreTree, FinalizeSumsSizesAndCountsOnce) {
    // root: a/ {f1 100, f2 50, empty/}, c 10, link 1 (symlink)
    Item link = file("link", 1);
    link.kind = NodeKind::Symlink;
    Item big = file("f1", 100);
    // Differs from alloc so that mixing up the two columns would show: logical sums to 150 + 50 =
    // 200, alloc to 100 + 50 = 150.
    big.logical = 150;
    Tree t = build("/r", {dir("a", {big, file("f2", 50), dir("empty", {})}), file("c", 10), link});
    const auto a = must(t, "/r/a");
    EXPECT_EQ(t.files(a), 0u);  // 0 until finalize
    t.finalize();
    t.finalize();  // a second call changes nothing

    EXPECT_EQ(t.alloc(a), 150u);
    EXPECT_EQ(t.logical(a), 200u);
    EXPECT_EQ(t.files(a), 2u);
    EXPECT_EQ(t.dirs(a), 1u);
    // 150 from a, 10 from c and 1 from the symlink, which adds its bytes and its count like a
    // file.
    EXPECT_EQ(t.alloc(t.root()), 161u);
    EXPECT_EQ(t.files(t.root()), 4u);  // f1, f2, c, link
    EXPECT_EQ(t.dirs(t.root()), 2u);   // a, empty
    EXPECT_EQ(t.total_files(), 4u);
    EXPECT_EQ(t.total_dirs(), 2u);
    EXPECT_EQ(kids_of(t, t.root()), (std::vector{must(t, "/r/a"), must(t, "/r/c"), must(t, "/r/link")}));
}

TEST(CoreTree, SaturatesSums) {
    const std::uint64_t max = UINT64_MAX;
    // A plain 64-bit add of max - 1 and 5 would wrap round to 3; the sum has to stop at max
    // instead.
    Tree t = build("/r", {file("a", max - 1), file("b", 5)});
    t.finalize();
    EXPECT_EQ(t.alloc(t.root()), max);
    EXPECT_EQ(t.logical(t.root()), max);
}

// Bytes are added up per category over the children and the largest sum wins; on a tie the
// category with the higher enum value does. Without any bytes the folder stays Other.
TEST(CoreTree, FolderTakesItsDominantCategory) {
    struct Case {
        const char* what;
        std::vector<Item> kids;
        Category want;
    };
    const std::vector<Case> cases{
        {"equal video and image: the higher value", {file("v", 100, Category::Video), file("i", 100, Category::Image)},
         Category::Image},
        {"equal audio and document", {file("a", 7, Category::Audio), file("d", 7, Category::Document)},
         Category::Document},
        {"largest wins", {file("v", 300, Category::Video), file("i", 100, Category::Image)}, Category::Video},
        {"zero-byte children do not count", {file("v", 0, Category::Video)}, Category::Other},
    };
    for (const auto& c : cases) {
        // The folder itself is pushed as Other, which is what lets finalize replace its category.
        Tree t = build("/r", {dir("d", c.kids)});
        t.finalize();
        EXPECT_EQ(t.category(must(t, "/r/d")), c.want) << c.what;
    }
}

TEST(CoreTree, FolderCategoryComesFromDirectChildrenAsWholes) {
    // sub is mostly video (resolved first), so it counts as video in its parent although images are spread out.
    Tree t = build("/r", {dir("top", {dir("sub", {file("v", 500, Category::Video), file("i", 400, Category::Image)}),
                                      file("i2", 300, Category::Image)})});
    t.finalize();
    // sub enters with all its 900 bytes as video against 300 for i2. Counted leaf by leaf, images
    // would win with 400 + 300 = 700 against 500.
    const auto top = must(t, "/r/top");
    EXPECT_EQ(t.category(must(t, "/r/top/sub")), Category::Video);
    EXPECT_EQ(t.category(top), Category::Video);
    // Only two categories have bytes here, so the third place is filled with Other.
    EXPECT_EQ(t.top_categories(top), (std::array{Category::Video, Category::Image, Category::Other}));
}

// Image has the most bytes, 900, but the folder was pushed as Developer and must stay so. The top
// list is worked out from the children regardless and has three places, so audio with 50 drops
// out.
TEST(CoreTree, SpecialFolderKeepsCategoryButGetsTopCategories) {
    Tree t = build("/r", {dir("node_modules",
                              {file("a.png", 900, Category::Image), file("b.js", 100, Category::Developer),
                               file("c.txt", 100, Category::Document), file("d.mp3", 50, Category::Audio)},
                              Category::Developer)});
    t.finalize();
    const auto nm = must(t, "/r/node_modules");
    EXPECT_EQ(t.category(nm), Category::Developer);
    // equal developer and document sums keep ascending category order
    EXPECT_EQ(t.top_categories(nm), (std::array{Category::Image, Category::Developer, Category::Document}));
}

TEST(CoreTree, HardlinkDupsCountAsFilesWithoutBytes) {
    const auto dup = bit(NodeFlag::HardlinkDup);
    Tree t = build("/r", {dir("links", {file("x.mov", 1000, Category::Video, dup), file("y.mov", 1000, Category::Video, dup)}),
                          file("z.mov", 1000, Category::Video)});
    t.finalize();
    const auto links = must(t, "/r/links");
    // With no bytes that count, the folder ends up as Other, just like one holding only empty
    // files, although both children are videos.
    EXPECT_EQ(t.category(links), Category::Other);
    EXPECT_EQ(t.top_categories(links), (std::array{Category::Other, Category::Other, Category::Other}));
    EXPECT_EQ(t.files(links), 2u);
    EXPECT_EQ(t.alloc(links), 0u);
    EXPECT_EQ(t.alloc(must(t, "/r/links/x.mov")), 1000u);  // keeps its own size
    // Only z.mov reaches the root; the two flagged files would otherwise make it 3000.
    EXPECT_EQ(t.alloc(t.root()), 1000u);
    // Slot 0 is Video: the table is indexed by the category's numeric value.
    EXPECT_EQ(t.type_bytes()[0], 1000u);
}

TEST(CoreTree, ChildrenInPushOrderThenLargestFirstWithIdsBreakingTies) {
    Tree t = build("/r", {file("a", 5), file("b", 9), file("c", 5), file("d", 9)});
    // Ids 1 to 4 belong to a, b, c and d, in the order they were pushed.
    EXPECT_EQ(kids_of(t, t.root()), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    t.finalize();
    // The two nines come first as 2 and 4, then the two fives as 1 and 3; the lower id leads
    // within each pair.
    EXPECT_EQ(kids_of(t, t.root()), (std::vector<std::uint32_t>{2, 4, 1, 3}));
    // Asking a file for its children is allowed and gives an empty list.
    EXPECT_TRUE(t.children(1).empty());
}

TEST(CoreTree, TypeAndAgeTablesCountLeavesOnly) {
    const auto dup = bit(NodeFlag::HardlinkDup);
    Item empty_dir = dir("empty", {});
    empty_dir.alloc = 4096;  // a folder's own allocation counts only when it has no children
    Item full = dir("full", {file("new.jpg", 10, Category::Image, 0, now + 500),          // future: age 0
                             file("week.jpg", 20, Category::Image, 0, now - 7 * day),     // exactly 7 days
                             file("older.txt", 40, Category::Document, 0, now - 7 * day - 1),
                             file("dup.txt", 80, Category::Document, dup, now - 1000 * day)});
    // Must not show up anywhere, since this folder has children.
    full.alloc = 4096;
    // An mtime of 0 lies far more than two years before the scan, so these 160 bytes go to the
    // last bucket.
    Tree t = build("/r", {full, empty_dir, file("ancient.zip", 160, Category::Archive, 0, 0)});
    t.finalize();
    // Image is 10 + 20 = 30, Document 40, Archive 160, and Other holds the empty folder's 4096.
    EXPECT_EQ(t.type_bytes(), (std::array<std::uint64_t, 9>{0, 30, 0, 0, 40, 0, 160, 0, 4096}));
    // Bucket 0 takes both images and the empty folder, whose mtime is now. older.txt is one second
    // past seven days and so falls in bucket 1.
    EXPECT_EQ(t.age_bytes(), (std::array<std::uint64_t, 6>{30 + 4096, 40, 0, 0, 0, 160}));
}

// The upper limits are 7, 30, 90, 365 and 730 days, each belonging to the younger bucket; anything
// older goes to bucket 5.
TEST(CoreTree, AgeBucketBoundsAreInclusive) {
    struct Case {
        std::uint32_t age;
        std::size_t bucket;
    };
    for (const auto& c : std::initializer_list<Case>{{0, 0}, {604'800, 0}, {604'801, 1}, {2'592'000, 1},
                                                     {7'776'000, 2}, {31'536'000, 3}, {63'072'000, 4}, {63'072'001, 5}})
        EXPECT_EQ(age_bucket(now - c.age, now), c.bucket) << c.age;
    // Subtracting a later mtime from now in unsigned arithmetic would wrap to a huge age and pick
    // bucket 5, so future times have to be caught and count as age 0.
    EXPECT_EQ(age_bucket(now + 10, now), 0u);
}

TEST(CoreTree, SyntheticChildAddsOnlyAllocAndSortsBySize) {
    // Sizes above 4,294,967,295 also show that no step on the way narrows them to 32 bits.
    Tree t = build("/r", {dir("a", {file("f", 6'000'000'000)}), file("b", 100), file("c", 5'000'000'000)});
    t.finalize();
    // Taken before the insertion, because the checks below compare against the state finalize left
    // behind.
    const auto root_alloc = t.alloc(t.root());
    const auto logical = t.logical(t.root());
    const auto types = t.type_bytes();
    const auto files = t.total_files();
    // Runs on a finalized tree and must keep sums and child order right by itself; finalize is not
    // called again.
    const auto id = t.add_synthetic_child(t.root(), "System & unaccounted", 5'000'000'000);

    EXPECT_EQ(t.alloc(t.root()), root_alloc + 5'000'000'000);
    EXPECT_EQ(t.logical(t.root()), logical);
    EXPECT_EQ(t.total_files(), files);
    EXPECT_EQ(t.files(t.root()), files);
    EXPECT_EQ(t.type_bytes(), types);
    EXPECT_EQ(t.kind(id), NodeKind::Synthetic);
    EXPECT_EQ(t.category(id), Category::System);
    EXPECT_EQ(t.mtime(id), now);
    EXPECT_EQ(t.ctime(id), now);
    // The node reports the amount as its own logical size, even though the root's logical sum did
    // not move.
    EXPECT_EQ(t.logical(id), 5'000'000'000u);
    EXPECT_EQ(t.name(id), "System & unaccounted");
    // equal to c: the earlier pushed comes first
    EXPECT_EQ(kids_of(t, t.root()), (std::vector{must(t, "/r/a"), must(t, "/r/c"), id, must(t, "/r/b")}));
    EXPECT_EQ(t.path_of(id), "/r/System & unaccounted");
    EXPECT_EQ(t.id_of("/r/System & unaccounted"), id);
}

TEST(CoreTree, SyntheticChildOfDeeperNodeRaisesEveryAncestor) {
    Tree t = build("/r", {dir("a", {dir("b", {file("f", 10)})})});
    t.finalize();
    const auto b = must(t, "/r/a/b");
    // The 90 bytes go on top of the 10 already there, giving 100 on b, a and the root alike, while
    // b's file count stays 1.
    t.add_synthetic_child(b, "gap", 90);
    EXPECT_EQ(t.alloc(b), 100u);
    EXPECT_EQ(t.alloc(must(t, "/r/a")), 100u);
    EXPECT_EQ(t.alloc(t.root()), 100u);
    EXPECT_EQ(t.files(b), 1u);
}

// A removed node keeps its id, its name and its place under its parent, but loses its sums and
// children. What it carried has to leave each ancestor up to the root.
TEST(CoreTree, RemoveSubtreeTakesSumsOutOfAncestors) {
    Tree t = build("/r", {dir("keep", {dir("gone", {file("f1", 10), file("f2", 20), dir("sub", {})}), file("k", 5)})});
    t.finalize();
    const auto keep = must(t, "/r/keep");
    const auto gone = must(t, "/r/keep/gone");
    const auto f1 = must(t, "/r/keep/gone/f1");
    ASSERT_EQ(t.files(keep), 3u);
    ASSERT_EQ(t.dirs(keep), 2u);

    EXPECT_EQ(t.remove_subtree(gone), 30u);
    EXPECT_EQ(t.files(keep), 1u);  // 2 files out
    EXPECT_EQ(t.dirs(keep), 0u);   // gone and sub out
    EXPECT_EQ(t.alloc(keep), 5u);
    EXPECT_EQ(t.alloc(t.root()), 5u);
    EXPECT_EQ(t.files(t.root()), 1u);
    // Only keep is left.
    EXPECT_EQ(t.dirs(t.root()), 1u);
    EXPECT_EQ(t.alloc(gone), 0u);
    EXPECT_TRUE(t.children(gone).empty());
    EXPECT_EQ(t.name(gone), "gone");  // stays a child of its parent
    EXPECT_EQ(kids_of(t, keep).size(), 2u);
    EXPECT_TRUE(t.removed(gone));
    EXPECT_TRUE(t.removed(f1));
    EXPECT_FALSE(t.removed(keep));
    // The path stops resolving at gone, whose child list is now empty, while gone itself is still
    // found through keep.
    EXPECT_FALSE(t.id_of("/r/keep/gone/f1"));
    EXPECT_EQ(t.id_of("/r/keep/gone"), gone);
}

// The legend's figures come from these totals: what a clean took out must leave them too.
TEST(CoreTree, RemoveSubtreeTakesItsLeavesOutOfTypeAndAgeTotals) {
    // 800 days is past the 730-day limit, so this file sits in the last age bucket.
    const std::uint32_t old = now - 800 * day;
    Tree t = build("/r", {dir("keep", {dir("gone", {file("a", 10, Category::Image), file("b", 20, Category::Video, 0, old),
                                                    dir("sub", {file("c", 40, Category::Image)}),
                                                    file("dup", 7, Category::Image, bit(NodeFlag::HardlinkDup))}),
                                       file("k", 5, Category::Image)})});
    t.finalize();
    const auto image = static_cast<std::size_t>(Category::Image), video = static_cast<std::size_t>(Category::Video);
    const auto young = age_bucket(now, now), aged = age_bucket(old, now);
    // If both ages shared a bucket, the separate checks on young and aged bytes below would mean
    // nothing.
    ASSERT_NE(young, aged);
    // 10 + 40 + 5; the 7 bytes of dup never entered the table.
    ASSERT_EQ(t.type_bytes()[image], 55u);
    ASSERT_EQ(t.type_bytes()[video], 20u);
    const auto young_before = t.age_bytes()[young], aged_before = t.age_bytes()[aged];

    // Removing a leaf inside first, then its folder, takes each leaf out once.
    ASSERT_EQ(t.remove_subtree(must(t, "/r/keep/gone/sub/c")), 40u);
    EXPECT_EQ(t.type_bytes()[image], 15u);
    // 10 + 20 only: the 40 of c left with the earlier call, and dup carries no bytes to the sums.
    ASSERT_EQ(t.remove_subtree(must(t, "/r/keep/gone")), 30u);
    EXPECT_EQ(t.type_bytes()[image], 5u);
    EXPECT_EQ(t.type_bytes()[video], 0u);
    // The 50 are the young images a and c, taken out over two calls; the 20 checked next are the
    // old video b.
    EXPECT_EQ(t.age_bytes()[young], young_before - 50);
    EXPECT_EQ(t.age_bytes()[aged], aged_before - 20);
    EXPECT_EQ(t.remove_subtree(must(t, "/r/keep/gone")), 0u);
    EXPECT_EQ(t.type_bytes()[image], 5u);
}

// An undo puts back what a clean took: every figure the views read is as it was before the clean.
TEST(CoreTree, GraftUndoesRemoveSubtree) {
    const std::uint32_t old = now - 800 * day;
    // Builds the same content afresh on each call, once for the tree and once for the separately
    // measured copy.
    const auto gone_items = [&] {
        return std::vector<Item>{file("f1", 10, Category::Image), file("f2", 20, Category::Video, 0, old),
                                 dir("sub", {file("c", 40, Category::Image)})};
    };
    // keep weighs 75 with gone and 5 without it, on either side of big's 50, so the root's child
    // order depends on the graft.
    Tree t = build("/r", {dir("keep", {dir("gone", gone_items()), file("k", 5)}), file("big", 50)});
    t.finalize();
    const auto keep = must(t, "/r/keep");
    const auto gone = must(t, "/r/keep/gone");
    // The tuple deduces value types, so the two tables are copied here and do not change with the
    // tree.
    const auto before = std::tuple{t.alloc(t.root()), t.files(t.root()), t.dirs(t.root()), t.alloc(keep),
                                   t.files(keep), t.dirs(keep), t.type_bytes(), t.age_bytes()};
    ASSERT_EQ(t.remove_subtree(gone), 70u);

    // A tree of its own with an unrelated root path. After the graft its nodes must take their
    // paths from the place they were put, as the raw_path check shows.
    Tree measured = build("/elsewhere/gone", gone_items(), nullptr, "gone");
    // Finalized first, so that its sums are ready when graft takes them over.
    measured.finalize();
    EXPECT_EQ(t.graft(keep, "gone", measured), 70u);
    EXPECT_EQ((std::tuple{t.alloc(t.root()), t.files(t.root()), t.dirs(t.root()), t.alloc(keep), t.files(keep),
                          t.dirs(keep), t.type_bytes(), t.age_bytes()}),
              before);
    EXPECT_FALSE(t.removed(gone));
    EXPECT_EQ(t.id_of("/r/keep/gone"), gone);  // the same node, filled again
    // Its old nodes stay out: a walk over every node finds each name once.
    std::size_t seen_c = 0;
    // node_count still includes the nodes removed earlier, so a walk over ids has to ask removed()
    // to skip them.
    for (std::uint32_t id = 0; id < t.node_count(); ++id)
        if (t.name(id) == "c" && !t.removed(id)) ++seen_c;
    EXPECT_EQ(seen_c, 1u);
    const auto c = t.id_of("/r/keep/gone/sub/c");
    ASSERT_TRUE(c);
    EXPECT_EQ(t.alloc(*c), 40u);
    EXPECT_EQ(t.raw_path(*c), "/r/keep/gone/sub/c");
    EXPECT_EQ(t.alloc(must(t, "/r/keep/gone/sub")), 40u);
    // Largest first again, at every level the sums changed.
    EXPECT_EQ(kids_of(t, t.root()).front(), keep);
    EXPECT_EQ(kids_of(t, gone).front(), must(t, "/r/keep/gone/sub"));
    // Once back, the same name is not put back twice.
    EXPECT_EQ(t.graft(keep, "gone", measured), 0u);
    // 70 from gone and 5 from k; a second graft that went through would have made it 145.
    EXPECT_EQ(t.alloc(keep), 75u);
}

TEST(CoreTree, GraftAddsANewChildWithItsOwnBytesAndRefusesWhatItCannotPlace) {
    Tree t = build("/r", {dir("keep", {file("k", 5)}), file("f", 3)});
    t.finalize();
    const auto keep = must(t, "/r/keep");
    Tree measured = build("/x/new", {file("a", 8), dir("d", {file("b", 2)})}, nullptr, "new");
    measured.finalize();
    // 8 + 2 from the measured files plus 4 bytes for the folder itself make 14. That gives keep 5
    // + 14 = 19 and the root 19 + 3 = 22.
    EXPECT_EQ(t.graft(keep, "new", measured, 4, 1), 14u);
    const auto fresh = t.id_of("/r/keep/new");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(t.kind(*fresh), NodeKind::Dir);
    EXPECT_EQ(kids_of(t, keep).front(), *fresh);
    EXPECT_EQ(t.alloc(keep), 19u);
    // k, a and b; the two folders checked next are new and d.
    EXPECT_EQ(t.files(keep), 3u);
    EXPECT_EQ(t.dirs(keep), 2u);
    EXPECT_EQ(t.alloc(t.root()), 22u);
    ASSERT_TRUE(t.id_of("/r/keep/new/d/b"));

    Tree k = build("/x/k", {}, nullptr, "k");
    k.finalize();
    const struct {
        const char* why;
        std::uint32_t parent;
    } refused[] = {
        {"a name that was never taken out", keep},
        {"a parent that is a file", must(t, "/r/f")},
        {"an id outside the tree", t.node_count() + 5},
    };
    for (const auto& r : refused) EXPECT_EQ(t.graft(r.parent, "k", k), 0u) << r.why;
    t.remove_subtree(keep);
    // A removed folder still resolves by path, so id_of does yield a parent here and it is graft
    // that has to turn it down.
    EXPECT_EQ(t.graft(*t.id_of("/r/keep"), "new", measured), 0u) << "a parent inside a removed subtree";
    // Only f is left, with its 3 bytes.
    EXPECT_EQ(t.alloc(t.root()), 3u);
}

TEST(CoreTree, RemoveSubtreeTwiceOrInsideRemovedChangesNothing) {
    Tree t = build("/r", {dir("keep", {dir("gone", {file("f1", 10), file("f2", 20)}), file("k", 5), file("e", 0)})});
    t.finalize();
    const auto keep = must(t, "/r/keep");
    const auto gone = must(t, "/r/keep/gone");
    const auto f1 = must(t, "/r/keep/gone/f1");
    const auto e = must(t, "/r/keep/e");
    ASSERT_EQ(t.remove_subtree(gone), 30u);
    // Read after the first removal, as the baseline that the repeated calls must leave alone.
    const auto files = t.files(keep), dirs = t.dirs(keep);
    const auto alloc = t.alloc(t.root());

    EXPECT_EQ(t.remove_subtree(gone), 0u);
    // f1 was taken out along with its folder, so removing it by its own id must not subtract its
    // 10 bytes again.
    EXPECT_EQ(t.remove_subtree(f1), 0u);
    EXPECT_EQ(t.files(keep), files);
    EXPECT_EQ(t.dirs(keep), dirs);
    EXPECT_EQ(t.alloc(t.root()), alloc);

    // an empty file is removed once: its file count leaves the ancestors a single time
    EXPECT_EQ(t.remove_subtree(e), 0u);
    EXPECT_EQ(t.files(keep), files - 1);
    EXPECT_EQ(t.remove_subtree(e), 0u);
    EXPECT_EQ(t.files(keep), files - 1);
}

TEST(CoreTree, RemoveSubtreeIgnoresRootAndUnknownIdsAndSparesDupBytes) {
    Tree t = build("/r", {file("a", 10), file("dup", 10, Category::Other, bit(NodeFlag::HardlinkDup))});
    t.finalize();
    EXPECT_EQ(t.remove_subtree(t.root()), 0u);
    // Equal to the first id past the end, the closest one that is out of range.
    EXPECT_EQ(t.remove_subtree(t.node_count()), 0u);
    EXPECT_EQ(t.remove_subtree(no_node), 0u);
    EXPECT_EQ(t.alloc(t.root()), 10u);
    EXPECT_EQ(t.files(t.root()), 2u);

    EXPECT_EQ(t.remove_subtree(must(t, "/r/dup")), 0u);
    EXPECT_EQ(t.alloc(t.root()), 10u);  // its bytes never reached the root
    // The count still drops from 2 to 1, because a flagged file counts as a file even though its
    // bytes do not.
    EXPECT_EQ(t.files(t.root()), 1u);
}

TEST(CoreTree, RemovingAChildThenItsFolderTakesEachByteOnce) {
    Tree t = build("/r", {dir("d", {file("a", 10), file("b", 20)}), file("c", 1)});
    t.finalize();
    EXPECT_EQ(t.remove_subtree(must(t, "/r/d/a")), 10u);
    // The folder's sum had already fallen from 30 to 20 when a was removed, so the two calls
    // together return each byte once.
    EXPECT_EQ(t.remove_subtree(must(t, "/r/d")), 20u);
    EXPECT_EQ(t.alloc(t.root()), 1u);
    EXPECT_EQ(t.files(t.root()), 1u);
    EXPECT_EQ(t.dirs(t.root()), 0u);
}

TEST(CoreTree, PathOfAndIdOfFollowTheRootPath) {
    {
        // With "/" as root path, joining must not add a second slash: the result is "/Users/b",
        // not "//Users/b".
        Tree t = build("/", {dir("Users", {file("b", 1)})});
        t.finalize();
        EXPECT_EQ(t.path_of(t.root()), "/");
        EXPECT_EQ(t.path_of(must(t, "/Users/b")), "/Users/b");
        EXPECT_EQ(t.id_of("/"), t.root());
        // Repeated and trailing slashes are skipped when a path is taken apart.
        EXPECT_EQ(t.id_of("//Users//b/"), must(t, "/Users/b"));
    }
    {
        // A slash at the end of the root path is dropped, so the root prints without it.
        Tree t = build("/Users/a/", {file("b", 1)});
        t.finalize();
        EXPECT_EQ(t.path_of(t.root()), "/Users/a");
        EXPECT_EQ(t.path_of(1), "/Users/a/b");
    }
    Tree t = build("/Users/a", {file("b", 1), dir("d", {file("x", 2)})});
    t.finalize();
    struct Case {
        std::string_view path;
        std::optional<std::uint32_t> want;
    };
    const auto b = t.id_of("/Users/a/b");
    // Stops here if b is missing, since the table below uses this id as an expected value.
    ASSERT_TRUE(b);
    // The root path has to match by whole components, so "/Users/ab" fails although it begins with
    // the same characters. Names compare case-sensitively, so "B" does not find b.
    for (const auto& c : std::initializer_list<Case>{
             {"/Users/a", t.root()},
             {"/Users/a/", t.root()},
             {"/Users/a//", t.root()},
             {"/Users/ab", std::nullopt},
             {"/Users/a/B", std::nullopt},
             {"/Users/a/b", b},
             {"/Users/a/b/x", std::nullopt},  // a file has no children
             {"/Users/a/d//x", t.id_of("/Users/a/d/x")},
             {"/Users", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(t.id_of(c.path), c.want) << c.path;
    // The table compares two lookups of x with each other, which would also agree if both found
    // nothing; this shows that the node is found.
    EXPECT_TRUE(t.id_of("/Users/a/d/x"));
}

TEST(CoreTree, LongNamesAreCutToTheLengthLimit) {
    Tree t("/r", {}, now);
    t.push(no_node, "root", NodeKind::Dir, Category::Other, 0, 0, 0, now, now, 0);
    const std::string ascii(70'000, 'x');
    // 65,534 ASCII bytes then "é" (2 bytes): the cut keeps only its first byte
    const std::string split = std::string(65'534, 'y') + "\xc3\xa9" + "tail";
    const auto a = t.push(0, ascii, NodeKind::File, Category::Other, 0, 0, 0, 0, 0, 0);
    const auto s = t.push(0, split, NodeKind::File, Category::Other, 0, 0, 0, 0, 0, 0);
    t.set_children(0, a, 2);
    // 65,535 is the largest 16-bit value; the remaining 4,465 bytes are dropped.
    EXPECT_EQ(t.name_len(a), 65'535u);
    EXPECT_EQ(t.name(a), std::string(65'535, 'x'));
    EXPECT_EQ(t.name_len(s), 65'535u);
    // The cut leaves a lone lead byte at the end, which is not valid UTF-8, so the whole name
    // displays as "?". The raw name keeps the 65,535 bytes.
    EXPECT_EQ(t.name(s), "?");
    EXPECT_EQ(t.raw_name(s), std::string_view(split).substr(0, 65'535));
    // Names lie end to end with no separator: "root" takes 4 bytes and the first long name 65,535,
    // so this one starts at 65,539.
    EXPECT_EQ(t.name_offset(s), 4u + 65'535u);
}

TEST(CoreTree, InvalidUtf8NamesShowAsQuestionMarkButKeepTheirBytes) {
    const std::string bad = "caf\xe9.txt";  // Latin-1 é
    Tree t = build("/data/r", {dir("sub\xff", {file(bad, 7)}), file("ok\xc3\xa9", 1)});
    t.finalize();
    // sub holds 7 bytes and the other file 1, so after sorting sub is child 0.
    const auto sub = t.children(t.root())[0];
    const auto leaf = t.children(sub)[0];
    EXPECT_EQ(t.name(sub), "?");
    EXPECT_FALSE(t.name_is_utf8(leaf));
    EXPECT_EQ(t.name(leaf), "?");
    EXPECT_EQ(t.raw_name(leaf), bad);
    // Here the two bytes form a proper character, so the name is shown unchanged.
    EXPECT_EQ(t.name(t.children(t.root())[1]), "ok\xc3\xa9");
    // display path vs the path to act on
    EXPECT_EQ(t.path_of(leaf), "/data/r/?/?");
    EXPECT_EQ(t.raw_path(leaf), "/data/r/sub\xff/" + bad);
    EXPECT_EQ(t.raw_path(t.root()), "/data/r");
    // both forms find the node
    EXPECT_EQ(t.id_of(t.raw_path(leaf)), leaf);
    EXPECT_EQ(t.id_of("/data/r/?/?"), leaf);
    // the blob holds raw bytes at the nodes' offsets
    EXPECT_EQ(t.names().substr(t.name_offset(leaf), t.name_len(leaf)), bad);
}

TEST(CoreTree, MarkFlagsAndDriverFields) {
    Tree t = build("/r", {file(".hidden", 1, Category::Other, bit(NodeFlag::Hidden))});
    // Two marks on the same node have to add up; the second must not overwrite the first. Neither
    // needs finalize.
    t.mark(0, NodeFlag::Unreadable);
    t.mark(0, NodeFlag::Partial);
    t.set_errors(3);
    t.set_partial(true);
    t.set_elapsed_ms(1234);
    EXPECT_EQ(t.flags(0), bit(NodeFlag::Unreadable) | bit(NodeFlag::Partial));
    EXPECT_TRUE(t.has(1, NodeFlag::Hidden));
    EXPECT_FALSE(t.has(1, NodeFlag::Compressed));
    EXPECT_EQ(t.errors(), 3u);
    EXPECT_TRUE(t.partial());
    EXPECT_EQ(t.elapsed_ms(), 1234u);
    EXPECT_EQ(t.scanned_at(), now);
}

TEST(CoreTree, CloneIsIndependent) {
    Tree t = build("/r", {dir("d", {file("a", 10)})});
    t.finalize();
    Tree copy = t.clone();
    // Changes the original only; the copy has to keep its bytes, its flags and the names behind
    // its paths.
    t.remove_subtree(must(t, "/r/d"));
    EXPECT_EQ(copy.alloc(copy.root()), 10u);
    EXPECT_FALSE(copy.removed(1));
    EXPECT_EQ(copy.path_of(2), "/r/d/a");
    // A clone counts as a different tree, while a move hands the same identity on.
    EXPECT_NE(copy.instance(), t.instance());
    // Read before the move, because t is not to be relied on afterwards.
    const auto instance = t.instance();
    const Tree moved = std::move(t);
    EXPECT_EQ(moved.instance(), instance);
    // Even the same root path and scan time give a new tree its own instance.
    EXPECT_NE(Tree("/r", {}, now).instance(), instance);
}

// Numeric values 0 to 8 map to the categories in label order; a larger byte such as 200 falls back
// to Other.
TEST(CoreTree, CategoryBytesAndLabels) {
    EXPECT_EQ(category_of(1), Category::Image);
    EXPECT_EQ(category_of(8), Category::Other);
    EXPECT_EQ(category_of(200), Category::Other);
    const std::array<std::string_view, 9> labels{"Video",     "Images", "Developer", "Audio", "Documents",
                                                 "Apps",      "Archives", "System",  "Other"};
    for (std::uint8_t c = 0; c < 9; ++c) EXPECT_EQ(category_label(category_of(c)), labels[c]);
}

TEST(CoreTree, VolumeInfoJsonRoundTripsInWireOrder) {
    const VolumeInfo v{"Macintosh HD", "/", "ext4", 1000, 600, 400, 0, -5, false, true};
    const auto text = json::encode(v);
    // Comparing the text itself pins key names and key order, which a round trip alone would not
    // notice. A negative dev has to come through as well.
    EXPECT_EQ(text,
              R"({"name":"Macintosh HD","mountPoint":"/","fsType":"ext4","total":1000,"used":600,"free":400,)"
              R"("purgeable":0,"dev":-5,"isNetwork":false,"isRemovable":true})");
    const auto back = json::decode_text<VolumeInfo>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
}

TEST(CoreTree, VolumeInfoReaderIsStrict) {
    // TESTDATA_DIR must expand to a string literal, since it is joined with the path at compile
    // time.
    std::ifstream in(TESTDATA_DIR "/tree/volume_records.txt");
    ASSERT_TRUE(in);
    // Lines: "ok <json>" reads, "bad <json>" fails.
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        // Only the first space separates the verdict from the record, so the JSON may contain
        // spaces.
        const auto space = line.find(' ');
        const bool ok = line.substr(0, space) == "ok";
        const auto got = json::decode_text<VolumeInfo>(line.substr(space + 1));
        EXPECT_EQ(got.has_value(), ok) << line;
        ++seen;
    }
    // Keeps the test from passing on a file with hardly any records in it.
    EXPECT_GE(seen, 5);
}

TEST(CoreTree, LargeColumnsKeepTheirValuesThroughGrowthFinalizeAndClone) {
    // Enough nodes that every column outgrows the small-block storage and is remapped several times.
    constexpr std::uint32_t n = 300'000;
    Tree t("/big", {}, now);
    t.push(no_node, "root", NodeKind::Dir, Category::Other, 0, 0, 0, now, now, 0);
    for (std::uint32_t i = 1; i <= n; ++i)
        t.push(0, "f" + std::to_string(i), NodeKind::File, Category::Image, i, 2 * i, 0, now, now, 0);
    t.set_children(0, 1, n);
    t.finalize();
    // Widened before multiplying: the product is about 90 billion, far beyond 32 bits. The sum is
    // 45,000,150,000.
    const std::uint64_t sum = std::uint64_t{n} * (n + 1) / 2;
    EXPECT_EQ(t.alloc(0), sum);
    EXPECT_EQ(t.logical(0), 2 * sum);
    EXPECT_EQ(t.total_files(), n);
    EXPECT_EQ(t.children(0).front(), n);  // largest first
    EXPECT_EQ(t.children(0).back(), 1u);
    const Tree copy = t.clone();
    EXPECT_EQ(copy.name(12'345), "f12345");
    EXPECT_EQ(copy.alloc(0), sum);
    EXPECT_EQ(copy.id_of("/big/f299999"), 299'999u);
    // Allows 64 bytes per node for the columns and 7 for the name, the length of the longest one,
    // "f300000".
    EXPECT_LT(t.memory_bytes(), std::size_t{n} * 64 + 7 * n);
}

TEST(CoreTree, ColumnsGrowPastTheirMappingsKeepingEveryValue) {
    // Columns side by side grow through several remaps (tens of MiB, where huge pages are asked for), then give
    // their spare room back.
    constexpr std::size_t n = 3'000'000;
    std::array<detail::Column<std::uint64_t>, 3> columns;
    // The inner loop appends to the three columns in turn, so they grow at the same time. i * 3 +
    // c is unique across them, so a value that landed in a neighbour's memory would be noticed.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < columns.size(); ++c) columns[c].push_back(i * 3 + c);
    // Leaves no spare room, so capacity has to equal size afterwards.
    for (auto& column : columns) column.fit(0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ASSERT_EQ(columns[c].size(), n);
        EXPECT_EQ(columns[c].capacity(), n);
        // Mismatches are counted and checked once per column, which avoids millions of
        // expectations and a flood of messages.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) wrong += columns[c][i] != i * 3 + c;
        EXPECT_EQ(wrong, 0u) << c;
    }
    detail::Column<std::uint64_t> copy = columns[1];
    columns[1].resize(10);  // back into ordinary memory
    // The copy was made before the resize and must still reach its last element, 8,999,998.
    EXPECT_EQ(copy[n - 1], (n - 1) * 3 + 1);
    EXPECT_EQ(columns[1][9], 9u * 3 + 1);
}

namespace {

struct Shape {
    const char* name;
    std::uint32_t seed;
    // A target, not a hard cap: it is checked before each folder, so with 20,000 nodes and up to
    // 40 children the tree can end at 20,039. It can also stay smaller if the folders run out.
    std::uint32_t nodes;
    std::uint32_t most_children;  // per folder
    std::uint32_t folder_in;      // one child in this many is a folder
    // Exclusive: drawn sizes go up to one less than this.
    std::uint64_t most_alloc;
    bool loose_runs;  // some folders' children are pushed without recording their run
};

// A walk-like tree: breadth first, each folder's children as one run, sizes, categories, links and times mixed.
Tree random_tree(const Shape& shape) {
    std::mt19937 random(shape.seed);
    // Gives 0 to n - 1, and n must be at least 1, since n - 1 would wrap for 0. How the
    // distribution maps random bits to a range is up to the standard library, so a seed fixes the
    // tree only within one library.
    const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
    Tree tree("/r", {}, now);
    const auto root = tree.push(no_node, "r", NodeKind::Dir, Category::Other, 0, 0, 0, now, now, 0);
    std::vector<std::uint32_t> folders{root};
    // Newly pushed folders join the end of this list, which makes the walk breadth first; the
    // index stays valid when the vector moves.
    for (std::size_t at = 0; at < folders.size() && tree.node_count() < shape.nodes; ++at) {
        const auto parent = folders[at];
        const auto first = tree.node_count();
        const auto count = static_cast<std::uint32_t>(below(shape.most_children + 1));
        for (std::uint32_t k = 0; k < count; ++k) {
            const bool folder = below(shape.folder_in) == 0;
            const auto kind = folder ? (below(8) == 0 ? NodeKind::Package : NodeKind::Dir)
                                     : (below(16) == 0 ? NodeKind::Symlink : NodeKind::File);
            const auto category = static_cast<Category>(below(category_count));
            // About a quarter of the nodes are empty, which exercises ties in sorting and folders
            // without bytes.
            const auto alloc = below(4) == 0 ? 0 : below(shape.most_alloc);
            const auto flags = static_cast<std::uint8_t>(below(10) == 0 ? bit(NodeFlag::HardlinkDup) : 0);
            // 0 to 799 days back, so that all six age buckets can occur.
            const auto mtime = static_cast<std::uint32_t>(now - below(800) * day);
            // The size columns get alloc, its half and its quarter, so that swapped columns would
            // not compare equal.
            const auto id = tree.push(parent, "n" + std::to_string(k), kind, category, alloc, alloc / 2, alloc / 4,
                                      mtime, mtime, flags);
            if (folder) folders.push_back(id);
        }
        // With loose_runs about one non-empty folder in four skips this call, so its children know
        // their parent but the parent has no recorded run.
        if (count > 0 && !(shape.loose_runs && below(4) == 0)) tree.set_children(parent, first, count);
    }
    return tree;
}

// Compares totals first and then each node. An ASSERT leaves only this function, so the caller
// still goes on to its next shape.
void expect_same(const Tree& a, const Tree& b) {
    // Has to come before the loop, which uses ids of a to read b.
    ASSERT_EQ(a.node_count(), b.node_count());
    EXPECT_EQ(a.total_files(), b.total_files());
    EXPECT_EQ(a.total_dirs(), b.total_dirs());
    EXPECT_EQ(a.type_bytes(), b.type_bytes());
    EXPECT_EQ(a.age_bytes(), b.age_bytes());
    for (std::uint32_t id = 0; id < a.node_count(); ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(a.alloc(id), b.alloc(id));
        ASSERT_EQ(a.logical(id), b.logical(id));
        ASSERT_EQ(a.compressed(id), b.compressed(id));
        ASSERT_EQ(a.files(id), b.files(id));
        ASSERT_EQ(a.dirs(id), b.dirs(id));
        ASSERT_EQ(a.category(id), b.category(id));
        ASSERT_EQ(a.top_categories(id), b.top_categories(id));
        const auto ka = a.children(id), kb = b.children(id);
        // The four-iterator form also compares lengths, and order matters: ties must sort the same
        // way in both trees.
        ASSERT_TRUE(std::equal(ka.begin(), ka.end(), kb.begin(), kb.end()));
    }
}

}  // namespace

TEST(CoreTree, FinalizeOnThreadsMatchesOneThread) {
    const Shape shapes[] = {
        {"bushy", 1, 20'000, 40, 6, 1 << 20, false},
        {"narrow and deep", 2, 20'000, 3, 2, 1 << 16, false},
        {"one wide folder", 3, 20'000, 20'000, 1'000, 1 << 12, false},
        {"sums that saturate", 4, 5'000, 30, 4, std::numeric_limits<std::uint64_t>::max() / 8, false},
        {"runs not recorded", 5, 20'000, 40, 6, 1 << 20, true},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto one = random_tree(shape);
        // Cloned before either finalize, so both runs start from identical data.
        auto many = one.clone();
        detail::set_finalize_threads(1);
        one.finalize();
        detail::set_finalize_threads(4);
        many.finalize();
        // The thread count outlives the call to finalize, so it is put to 0 again rather than left
        // at 4 for the tests that follow.
        detail::set_finalize_threads(0);
        expect_same(one, many);
    }
}
