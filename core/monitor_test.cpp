/*
 * Pins down the growth bookkeeping, the size wording and the low-space warnings at their edges.
 * The growth tests feed hand-made changes at offsets from one fixed time and read the result back
 * through rows() or frame(), so no clock or disk is involved. The low-space tests pass one
 * LowSpace object a series of made-up volumes, because whether a call warns depends on the calls
 * before it.
 */
#include <vusk_core/monitor.hpp>
#include <vusk_core/monitor_space.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::monitor;
using vusk_core::tree::VolumeInfo;

namespace {

constexpr std::uint32_t T = 1'700'000'000;

FileChange at(std::string path, std::uint64_t size, std::uint32_t when, Change change) {
    return {std::move(path), size, when, change};
}

VolumeInfo volume(std::string mount, std::uint64_t total, double used_fraction, bool network = false) {
    VolumeInfo v;
    // The root mount has no text after its slash, so it gets a fixed name that the title check
    // below relies on.
    v.name = mount == "/" ? "Computer" : mount.substr(mount.rfind('/') + 1);
    v.mount_point = std::move(mount);
    v.total = total;
    v.used = static_cast<std::uint64_t>(static_cast<double>(total) * used_fraction);
    // Used and free add up to the total here, so there is no reserve; the test that needs one
    // overwrites both fields.
    v.free = total - v.used;
    v.is_network = network;
    return v;
}

}  // namespace

TEST(Growth, NewFilesAddToTheirChildAndTheMinute) {
    Growth g("/w");
    g.record(at("/w/a/x.bin", 5000, T, Change::created));
    g.record(at("/w/b/empty", 0, T, Change::created));
    const auto f = g.frame(T);
    ASSERT_EQ(f.rows.size(), 1u);
    EXPECT_EQ(f.rows[0].path, "/w/a");
    EXPECT_EQ(f.rows[0].name, "a");
    EXPECT_EQ(f.rows[0].windows, (std::array<std::int64_t, 3>{5000, 5000, 5000}));
    // The last slot is the newest: a step of age 0 lands at index 11 of 12.
    EXPECT_EQ(f.rows[0].spark[11], 5000);
    EXPECT_EQ(f.rows[0].events, 1u);
    EXPECT_EQ(f.total, 5000);
    // The empty file is counted as seen, but its zero difference creates no row.
    EXPECT_EQ(f.seen, 2u);
    // A minute later the new file is out of `total` but still in the hour.
    const auto later = g.frame(T + 61);
    EXPECT_EQ(later.total, 0);
    EXPECT_EQ(later.rows.at(0).windows, (std::array<std::int64_t, 3>{0, 5000, 5000}));
}

TEST(Growth, ModificationsSetABaselineFirst) {
    Growth g("/w");
    g.record(at("/w/log", 100, T, Change::modified));  // existed before the monitor started
    EXPECT_TRUE(g.rows(T).empty());
    g.record(at("/w/log", 350, T + 1, Change::modified));
    g.record(at("/w/gone", 0, T + 1, Change::removed));  // never seen: nothing
    ASSERT_EQ(g.rows(T + 1).size(), 1u);
    // The baseline of 100 was taken silently, so growing to 350 shows as 250.
    EXPECT_EQ(g.rows(T + 1)[0].windows[0], 250);
    g.record(at("/w/log", 0, T + 2, Change::removed));
    // Removal subtracts the last known 350 from the earlier gain of 250, which leaves the 100
    // bytes that were there before watching began.
    EXPECT_EQ(g.rows(T + 2)[0].windows[0], -100);
    EXPECT_EQ(g.files_known(), 0u);
}

TEST(Growth, AnAtomicSaveIsNotCountedTwice) {
    Growth g("/w");
    g.record(at("/w/doc/file", 1000, T, Change::created));
    // Removed and created again between two frames: settled as created with its new size.
    g.record(at("/w/doc/file", 1200, T + 1, Change::created));
    // The second creation adds 1200 - 1000 = 200 to the first 1000; counting it in full would give
    // 2200.
    EXPECT_EQ(g.rows(T + 1).at(0).windows[0], 1200);
}

TEST(Growth, IgnoresTheRootAndPathsOutsideIt) {
    Growth g("/w");
    // The first two have no component below the root, "/wx/a" merely shares its leading
    // characters, and the last two do not start with it.
    for (const auto* p : {"/w", "/w/", "/wx/a", "/other/a", "w/a"}) g.record(at(p, 10, T, Change::created));
    EXPECT_EQ(g.seen(), 0u);
    Growth slash("/");
    slash.record(at("/tmp/f", 10, T, Change::created));
    // A root that already ends in a slash must not gain a second one in the row's path.
    EXPECT_EQ(slash.rows(T).at(0).path, "/tmp");
}

TEST(Growth, CancellingChangesLeaveNoRow) {
    Growth g("/w");
    g.record(at("/w/c/f", 100, T, Change::created));
    g.record(at("/w/c/f", 0, T, Change::removed));
    const auto f = g.frame(T);
    // The steps +100 and -100 sum to zero in all windows, so the row goes although both changes
    // stay counted in seen.
    EXPECT_TRUE(f.rows.empty());
    EXPECT_EQ(f.seen, 2u);
}

TEST(Growth, PruningAndSparkSteps) {
    Growth g("/w");
    g.record(at("/w/a/1", 7, T, Change::created));
    g.record(at("/w/a/2", 11, T + 1, Change::created));
    g.prune(T + 3600);  // exactly an hour old: kept, counted in the hour, in no step
    const auto rows = g.rows(T + 3600);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].windows[2], 18);
    // The 11 bytes are 3599 seconds old and fall in the oldest slot, while the 7 bytes at 3600
    // seconds have just left the slots.
    EXPECT_EQ(rows[0].spark[0], 11);
    EXPECT_EQ(rows[0].events, 2u);
    // The limit is now T + 1: the step at T goes and the one exactly on the limit stays.
    g.prune(T + 3601);
    EXPECT_EQ(g.rows(T + 3601).at(0).events, 1u);
    g.prune(T + 3602);
    EXPECT_TRUE(g.rows(T + 3602).empty());
}

TEST(Growth, RowOrder) {
    Growth g("/w");
    for (const auto* child : {"beta", "alphabet", "alpha"}) g.record(at("/w/" + std::string(child) + "/f", 10, T, Change::created));
    g.record(at("/w/grow/f", 800, T, Change::created));
    // This gain is two minutes old, outside the first window, so the removal at T leaves -900
    // there and 0 over the hour. The row survives and leads by magnitude.
    g.record(at("/w/shrink/f", 900, T - 120, Change::created));
    g.record(at("/w/shrink/f", 0, T, Change::removed));
    std::vector<std::string> names;
    for (const auto& r : g.rows(T)) names.push_back(r.name);
    // The last three tie at 10 in both compared windows, so their names decide.
    EXPECT_EQ(names, (std::vector<std::string>{"shrink", "grow", "alpha", "alphabet", "beta"}));
}

TEST(Growth, FrameJsonKeys) {
    Growth g("/w");
    g.record(at("/w/a/f", 5, T, Change::created));
    // Compares the whole text, so a renamed, reordered or added key fails here.
    EXPECT_EQ(vusk_base::json::encode(g.frame(T)),
              R"({"at":1700000000,"rows":[{"path":"/w/a","name":"a","windows":[5,5,5],"events":1,)"
              R"("spark":[0,0,0,0,0,0,0,0,0,0,0,5]}],"total":5,"seen":1})");
}

TEST(SizeText, DecimalUnits) {
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    };
    // The pairs sit on either side of a rounding edge. 9949 is 9.949 and keeps its decimal, while
    // 9950 reaches 9.95 and prints as 10. 999'499 stays in KB, but 999'500 would round to 1000 KB
    // and moves up a unit. TB is the last unit, so larger values just grow.
    for (const auto& c : std::initializer_list<Case>{{512, "512 bytes"},
                                                     {1000, "1.0 KB"},
                                                     {9949, "9.9 KB"},
                                                     {9950, "10 KB"},
                                                     {999'499, "999 KB"},
                                                     {999'500, "1.0 MB"},
                                                     {12'345'678'901, "12 GB"},
                                                     {5'000'000'000'000'000, "5000 TB"}})
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(LowSpace, WarnsOncePerCrossing) {
    LowSpace low;
    const auto on = [] { return true; };
    const std::uint64_t total = 1'000'000'000'000;
    struct Step {
        double used;
        bool warns;
    };
    // 89 % never warns; 90 % warns; staying high or dipping to 86 % does not; below 85 % re-arms.
    EXPECT_FALSE(low.judge(volume("/", total, 0.50), true, on));
    for (const auto& s : std::initializer_list<Step>{
             {0.89, false}, {0.90, true}, {0.95, false}, {0.86, false}, {0.93, false}, {0.84, false}, {0.91, true}}) {
        const auto n = low.judge(volume("/", total, s.used), false, on);
        EXPECT_EQ(n.has_value(), s.warns) << s.used;
        if (n) {
            EXPECT_EQ(n->title, "Computer is nearly full");
            // Free space is derived through volume() again because the used bytes are cut to a
            // whole number there, and the text must match exactly.
            EXPECT_EQ(n->body, size_text(total - volume("/", total, s.used).used) + " free of 1.0 TB. Quindle can "
                                                                                   "show you what is using it.");
        }
    }
}

// The blocks an ext4 disk keeps for root are neither used nor free: a disk with 5 % of it free to the user is
// nearly full though only 85 % of its blocks hold data.
TEST(LowSpace, CountsFullnessAsTheUserMeetsItBesideRootsReserve) {
    const auto on = [] { return true; };
    auto reserved = [](std::uint64_t used, std::uint64_t free) {
        VolumeInfo v = volume("/mnt/disk", 1'000'000, 0.0);
        v.used = used;
        v.free = free;
        return v;
    };
    LowSpace low;
    EXPECT_FALSE(low.judge(reserved(500'000, 450'000), false, on));
    // 850'000 of the usable 900'000 is about 94 %, past the warning mark, though it is 85 % of the
    // total.
    EXPECT_TRUE(low.judge(reserved(850'000, 50'000), false, on));
    LowSpace empty;
    // Nothing used and nothing free must end the call before the division by their sum.
    EXPECT_FALSE(empty.judge(reserved(0, 0), false, on));
}

TEST(LowSpace, FirstPassAndSettingOffOnlyMark) {
    const std::uint64_t total = 1'000'000;
    LowSpace first;
    EXPECT_FALSE(first.judge(volume("/", total, 0.95), true, [] { return true; }));
    // The silent first pass still marked the mount, so the same fullness stays quiet afterwards.
    EXPECT_FALSE(first.judge(volume("/", total, 0.95), false, [] { return true; }));

    LowSpace off;
    EXPECT_FALSE(off.judge(volume("/mnt/disk", total, 0.95), false, [] { return false; }));
    // Turning the setting on does not bring back a warning that was held; the mount has to drop to
    // 80 % and fill again first.
    EXPECT_FALSE(off.judge(volume("/mnt/disk", total, 0.95), false, [] { return true; }));
    EXPECT_FALSE(off.judge(volume("/mnt/disk", total, 0.80), false, [] { return true; }));
    EXPECT_TRUE(off.judge(volume("/mnt/disk", total, 0.95), false, [] { return true; }));
}

TEST(LowSpace, JudgesOnlyLocalDisksInTheirPlaces) {
    struct Case {
        VolumeInfo v;
        bool judged;
    };
    // The refused cases each fail one condition: the network flag, a mount point outside the
    // accepted places, and a total of zero.
    for (const auto& c : std::initializer_list<Case>{{volume("/", 10, 0.5), true},
                                                     {volume("/media/usb", 10, 0.5), true},
                                                     {volume("/run/media/me/usb", 10, 0.5), true},
                                                     {volume("/mnt/x", 10, 0.5), true},
                                                     {volume("/mnt/nas", 10, 0.5, true), false},
                                                     {volume("/home", 10, 0.5), false},
                                                     {volume("/mnt/zero", 0, 0), false}})
        EXPECT_EQ(judged(c.v), c.judged) << c.v.mount_point;
}
