#include <algorithm>
#include <vusk_core/volume.hpp>
#include <vusk_core/scan/driver.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/dir_prefetch.hpp>
#include <vusk_core/platform/file_actions.hpp>

using namespace vusk_core::scan;
using vusk_core::error::Kind;
using vusk_core::platform::CallError;
using vusk_core::platform::CallResult;
using vusk_core::platform::DirCalls;
using vusk_core::platform::PrefetchSeam;
using vusk_core::platform::ScopedDirCalls;
using vusk_core::tree::Category;
using vusk_core::tree::NodeFlag;
using vusk_core::tree::NodeKind;
using vusk_core::tree::Tree;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::uint64_t alloc_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

void write_file(const fs::path& p, std::size_t bytes) { std::ofstream(p) << std::string(bytes, 'q'); }

fs::path fresh_dir(std::string_view name) {
    const auto p = fs::path(testing::TempDir()) / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Faults the test system cannot make by itself (we may run as root): a folder that cannot be opened, an entry
// on another device, a file system that refuses bulk listing, a slow disk.
struct Faults {
    std::string locked;           // open_dir of a path ending so fails with EACCES
    std::string other_device;     // statx/fstatat of this name reports another device
    bool refuse_bulk = false;
    std::chrono::milliseconds slow_open{0};
    std::atomic<int> getdents_calls{0};
    // Removed for real at the last moment: the folder whose path ends so just before it is opened, the entry of
    // this name just before its attributes are read (after its folder was listed).
    std::string vanish_dir;
    std::string vanish_entry;
    std::string broken_listing;  // getdents64 of a folder whose path ends so fails with EIO
    std::atomic<int> opened{0};  // folders opened, and descriptors closed
    std::atomic<int> closed{0};
    // Reading the attributes of the first entry whose name begins so raises `cancel`, as a person pressing Stop
    // would; the attribute reads after it are counted.
    std::string cancel_at;
    std::atomic<bool>* cancel = nullptr;
    std::atomic<int> stats_after_cancel{0};
    // Folders opened past this many wait until `release` is raised, so a walk cannot end before the test acts.
    int hold_after = 0;
    const std::atomic<bool>* release = nullptr;
};
Faults faults;

void note_cancel(const char* name) {
    if (!faults.cancel) return;
    if (faults.cancel->load()) ++faults.stats_after_cancel;
    else if (std::string_view(name).starts_with(faults.cancel_at)) faults.cancel->store(true);
}

DirCalls faulty_calls() {
    DirCalls calls = vusk_core::platform::system_dir_calls();
    calls.open_dir = [](const char* path) -> CallResult<int> {
        if (faults.slow_open.count()) std::this_thread::sleep_for(faults.slow_open);
        if (faults.release && faults.opened.load() >= faults.hold_after)
            while (!faults.release->load()) std::this_thread::sleep_for(1ms);
        if (!faults.vanish_dir.empty() && std::string_view(path).ends_with(faults.vanish_dir)) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        if (!faults.locked.empty() && std::string_view(path).ends_with(faults.locked))
            return std::unexpected(CallError{"open", EACCES});
        auto fd = vusk_core::platform::system_dir_calls().open_dir(path);
        if (fd) ++faults.opened;
        return fd;
    };
    calls.close = [](int fd) {
        ++faults.closed;
        vusk_core::platform::system_dir_calls().close(fd);
    };
    calls.closedir = [](DIR* dir) {
        ++faults.closed;
        vusk_core::platform::system_dir_calls().closedir(dir);
    };
    calls.getdents64 = [](int fd, std::span<std::byte> buffer) -> CallResult<std::size_t> {
        ++faults.getdents_calls;
        if (faults.refuse_bulk) return std::unexpected(CallError{"getdents64", ENOTSUP});
        if (!faults.broken_listing.empty()) {
            std::error_code ec;
            const auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
            if (folder.ends_with(faults.broken_listing)) return std::unexpected(CallError{"getdents64", EIO});
        }
        return vusk_core::platform::system_dir_calls().getdents64(fd, buffer);
    };
    calls.statx = [](int dir_fd, const char* name, struct statx* out) -> CallResult<void> {
        note_cancel(name);
        if (name == faults.vanish_entry) ::unlinkat(dir_fd, name, 0);
        auto got = vusk_core::platform::system_dir_calls().statx(dir_fd, name, out);
        if (got && name == faults.other_device) out->stx_dev_major += 1;
        return got;
    };
    calls.fstatat = [](int dir_fd, const char* name, struct stat* out) -> CallResult<void> {
        note_cancel(name);
        auto got = vusk_core::platform::system_dir_calls().fstatat(dir_fd, name, out);
        if (got && name == faults.other_device) out->st_dev += 1 << 8;
        return got;
    };
    return calls;
}

// The folder every scan test walks, with what it should sum to.
class ScanFixture : public testing::Test {
protected:
    void SetUp() override {
        faults.locked = "/locked";
        faults.other_device = "othervol";
        faults.refuse_bulk = false;
        faults.slow_open = 0ms;
        faults.getdents_calls = 0;
        faults.vanish_dir.clear();
        faults.vanish_entry.clear();
        faults.broken_listing.clear();
        faults.opened = faults.closed = 0;
        faults.cancel_at.clear();
        faults.cancel = nullptr;
        faults.stats_after_cancel = 0;
        faults.hold_after = 0;
        faults.release = nullptr;
        vusk_core::platform::set_prefetch_seam(PrefetchSeam::automatic);
        root_ = fresh_dir("quindle-scan");
        write_file(root_ / "a.jpg", 10000);
        fs::create_directories(root_ / "docs");
        write_file(root_ / "docs/report.pdf", 40000);
        write_file(root_ / "docs/notes.txt", 100);
        fs::create_symlink("report.pdf", root_ / "docs/link.pdf");
        fs::create_directories(root_ / "hard");
        fs::create_directories(root_ / "other");
        write_file(root_ / "hard/h1", 8192);
        fs::create_hard_link(root_ / "hard/h1", root_ / "other/h2");
        {
            const int fd = ::open((root_ / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
            ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
            ::close(fd);
        }
        fs::create_directories(root_ / "node_modules");
        write_file(root_ / "node_modules/x.js", 3000);
        fs::create_directories(root_ / "skipme");
        write_file(root_ / "skipme/big.bin", 100000);
        fs::create_directories(root_ / "junk.excl");
        write_file(root_ / "junk.excl/y", 50000);
        fs::create_directories(root_ / "locked");
        write_file(root_ / "locked/z", 70000);
        write_file(root_ / "bad\xFF.txt", 10);
        fs::create_directories(root_ / "Foo.APP");
        write_file(root_ / "Foo.APP/bin", 20000);
        fs::create_directories(root_ / "empty");
        fs::create_directories(root_ / "othervol");
        write_file(root_ / "othervol/w", 90000);

        // What the walk reaches: everything but the contents of the three folders it may not enter and the other
        // device; the second hard link adds nothing.
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            const auto rel = fs::relative(e.path(), root_).string();
            if (rel.starts_with("othervol") || rel == "other/h2") continue;
            if (rel.starts_with("skipme/") || rel.starts_with("junk.excl/") || rel.starts_with("locked/")) continue;
            expected_alloc_ += alloc_of(e.path());
            struct stat st;
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            expected_logical_ += static_cast<std::uint64_t>(st.st_size);
        }
    }
    void TearDown() override {
        faults.release = nullptr;
        vusk_core::platform::set_prefetch_seam(PrefetchSeam::automatic);
        fs::remove_all(root_);
    }

    ScanOptions options() const {
        ScanOptions o;
        o.exclusions = {(root_ / "skipme").string(), "*.excl"};
        return o;
    }
    Tree scan(const std::string& root, const ScanOptions& o) {
        const std::atomic<bool> cancel{false};
        return run(root, o, nullptr, cancel, std::chrono::steady_clock::now());
    }
    std::uint32_t id(const Tree& tree, std::string_view rel) {
        const auto found = tree.id_of(tree.root_path() + "/" + std::string(rel));
        EXPECT_TRUE(found) << rel;
        return found.value_or(0);
    }

    const DirCalls calls_ = faulty_calls();
    ScopedDirCalls scoped_{calls_};
    fs::path root_;
    std::uint64_t expected_alloc_ = 0;
    std::uint64_t expected_logical_ = 0;
};

}  // namespace

TEST_F(ScanFixture, BuildsAFinalisedTreeOfTheFolder) {
    const auto tree = scan(root_.string(), options());
    ASSERT_TRUE(tree.finalized());
    const auto root = tree.root();
    EXPECT_EQ(tree.name(root), root_.filename().string());
    EXPECT_EQ(tree.alloc(root), expected_alloc_);
    EXPECT_EQ(tree.logical(root), expected_logical_);  // folders' own lengths included
    // a.jpg, report.pdf, notes.txt, link.pdf, h1, h2, sparse.bin, x.js, bad.txt, bin; and the nine folders.
    EXPECT_EQ(tree.total_files(), 10u);
    EXPECT_EQ(tree.total_dirs(), 9u);
    EXPECT_EQ(tree.errors(), 1u);  // the locked folder
    EXPECT_FALSE(tree.partial());
    EXPECT_FALSE(tree.has(root, NodeFlag::Partial));

    EXPECT_EQ(tree.category(id(tree, "a.jpg")), Category::Image);
    EXPECT_EQ(tree.category(id(tree, "docs")), Category::Document);
    EXPECT_EQ(tree.kind(id(tree, "docs/link.pdf")), NodeKind::Symlink);
    EXPECT_EQ(tree.category(id(tree, "docs/link.pdf")), Category::Document);
    EXPECT_EQ(tree.category(id(tree, "node_modules")), Category::Developer);
    EXPECT_EQ(tree.kind(id(tree, "Foo.APP")), NodeKind::Package);
    EXPECT_EQ(tree.logical(id(tree, "sparse.bin")), 1u << 30);
    EXPECT_LT(tree.alloc(id(tree, "sparse.bin")), 1u << 20);

    // Excluded and unreadable folders stand with their own allocation and no children.
    for (const auto* rel : {"skipme", "junk.excl", "locked", "empty"}) {
        EXPECT_EQ(tree.child_count(id(tree, rel)), 0u) << rel;
        EXPECT_EQ(tree.alloc(id(tree, rel)), alloc_of(root_ / rel)) << rel;
    }
    EXPECT_TRUE(tree.has(id(tree, "locked"), NodeFlag::Unreadable));
    EXPECT_FALSE(tree.id_of(tree.root_path() + "/othervol"));  // another device: neither node nor walked

    // One of the two links counts.
    const auto h1 = id(tree, "hard/h1"), h2 = id(tree, "other/h2");
    EXPECT_NE(tree.has(h1, NodeFlag::HardlinkDup), tree.has(h2, NodeFlag::HardlinkDup));
    EXPECT_EQ(tree.alloc(h1), tree.alloc(h2));
    EXPECT_EQ(tree.alloc(id(tree, "hard")) + tree.alloc(id(tree, "other")),
              alloc_of(root_ / "hard") + alloc_of(root_ / "other") + alloc_of(root_ / "hard/h1"));

    // The invalid name keeps its bytes.
    const auto children = tree.children(root);
    const auto bad = std::find_if(children.begin(), children.end(),
                                  [&](std::uint32_t c) { return tree.raw_name(c) == "bad\xFF.txt"; });
    ASSERT_NE(bad, children.end());
    EXPECT_EQ(tree.name(*bad), "?");
    EXPECT_EQ(tree.raw_path(*bad), (root_ / "bad\xFF.txt").string());

    // Children largest first, ties by id; the type table sums the leaves.
    for (std::uint32_t n = 0; n < tree.node_count(); ++n) {
        const auto kids = tree.children(n);
        for (std::size_t i = 1; i < kids.size(); ++i)
            EXPECT_TRUE(tree.alloc(kids[i - 1]) > tree.alloc(kids[i]) ||
                        (tree.alloc(kids[i - 1]) == tree.alloc(kids[i]) && kids[i - 1] < kids[i]));
    }
    const auto& types = tree.type_bytes();
    const auto& ages = tree.age_bytes();
    const auto leaf_alloc = tree.alloc(root) - alloc_of(root_ / "docs") - alloc_of(root_ / "hard") -
                            alloc_of(root_ / "other") - alloc_of(root_ / "node_modules") - alloc_of(root_ / "Foo.APP");
    EXPECT_EQ(std::accumulate(types.begin(), types.end(), std::uint64_t{0}), leaf_alloc);
    EXPECT_EQ(ages[0], leaf_alloc);  // all written just now
    EXPECT_EQ(types[static_cast<int>(Category::Image)], alloc_of(root_ / "a.jpg"));
}

TEST_F(ScanFixture, ARootEndingInSlashGivesTheSameTreeAndExclusionsStillMatch) {
    const auto plain = scan(root_.string(), options());
    const auto slashed = scan(root_.string() + "/", options());
    EXPECT_EQ(slashed.alloc(slashed.root()), plain.alloc(plain.root()));
    EXPECT_EQ(slashed.total_files(), plain.total_files());
    EXPECT_EQ(slashed.name(slashed.root()), root_.filename().string());
    EXPECT_EQ(slashed.child_count(*slashed.id_of(root_.string() + "/skipme")), 0u);
    EXPECT_EQ(join_path("/", "home"), "/home");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
}

TEST_F(ScanFixture, RefusedBulkListingSwitchesEachReaderToThePlainReaderOnce) {
    auto o = options();
    o.threads = 2;
    const auto bulk = scan(root_.string(), o);
    faults.refuse_bulk = true;
    faults.getdents_calls = 0;
    const auto plain = scan(root_.string(), o);
    EXPECT_LE(faults.getdents_calls.load(), 2);  // one refused call per reader thread, not one per folder
    EXPECT_EQ(plain.alloc(plain.root()), bulk.alloc(bulk.root()));
    EXPECT_EQ(plain.total_files(), bulk.total_files());
    EXPECT_EQ(plain.total_dirs(), bulk.total_dirs());
    EXPECT_EQ(plain.errors(), 1u);
}

TEST_F(ScanFixture, CrossingVolumesWalksTheOtherDeviceAndHardLinksCanCountTwice) {
    auto o = options();
    o.cross_volumes = true;
    o.count_hardlinks_once = false;
    o.threads = 0;  // taken as one reader
    const auto tree = scan(root_.string(), o);
    EXPECT_EQ(tree.alloc(tree.root()),
              expected_alloc_ + alloc_of(root_ / "othervol") + alloc_of(root_ / "othervol/w") + alloc_of(root_ / "other/h2"));
    EXPECT_EQ(tree.total_files(), 11u);
}

TEST_F(ScanFixture, ATemporaryHomeIsScannedAsTheHomeTarget) {
    const auto home = fresh_dir("quindle-home");
    fs::create_directories(home / "Documents");
    write_file(home / "Documents/cv.pdf", 30000);
    write_file(home / ".bashrc", 100);
    namespace places = vusk_core::platform::places;
    const auto resolved = [&] {
        const places::Override env({.home = home.string()});
        return ScanTarget::home().resolve();
    }();
    const auto missing = [] {
        const places::Override env({});
        return ScanTarget::home().resolve();
    }();

    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, home.string());
    const auto tree = scan(*resolved, {});
    EXPECT_EQ(tree.total_files(), 2u);
    EXPECT_EQ(tree.total_dirs(), 1u);
    EXPECT_EQ(tree.alloc(tree.root()), alloc_of(home / "Documents") + alloc_of(home / "Documents/cv.pdf") +
                                           alloc_of(home / ".bashrc"));
    EXPECT_TRUE(tree.has(*tree.id_of(home.string() + "/.bashrc"), NodeFlag::Hidden));
    EXPECT_EQ(tree.category(*tree.id_of(home.string() + "/Documents")), Category::Document);
    EXPECT_EQ(tree.child_count(tree.root()), 2u);  // a folder scan gets no synthetic child
    EXPECT_EQ(tree.volume().mount_point, "/");

    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "refused: no home directory");
    fs::remove_all(home);
}

TEST_F(ScanFixture, CancelStopsPromptlyWithAPartialTree) {
    faults.slow_open = 20ms;
    for (int i = 0; i < 80; ++i) {
        fs::create_directories(root_ / "many" / std::to_string(i));
        write_file(root_ / "many" / std::to_string(i) / "f", 1);
    }
    std::atomic<bool> cancel{false};
    // Past 20 folders the walk waits for the cancel, so the cancel always lands while it runs.
    faults.hold_after = 20;
    faults.release = &cancel;
    std::vector<ScanEvent> events;
    std::chrono::steady_clock::time_point cancelled_at;
    auto o = options();
    o.threads = 2;
    const auto started = std::chrono::steady_clock::now();
    // Cancelled once the third message is out, from the reporter's own call.
    const auto tree = run(root_.string(), o, [&](const ScanEvent& e) {
        events.push_back(e);
        if (events.size() == 3) {
            cancelled_at = std::chrono::steady_clock::now();
            cancel = true;
        }
    }, cancel, started);
    const auto returned = std::chrono::steady_clock::now();

    // Prompt, not timed: how soon a cancel ends the walk is measured by the benchmarks.
    EXPECT_LT(returned - cancelled_at, 30s);
    EXPECT_TRUE(tree.partial());
    EXPECT_TRUE(tree.has(tree.root(), NodeFlag::Partial));
    EXPECT_TRUE(tree.finalized());
    EXPECT_LT(tree.total_files(), 90u);  // not every folder was read
    // Progress messages every 100 ms, and a partial tree once 250 ms have passed. A loaded machine may skip a tick,
    // so the first message may already be the partial tree; none before 250 ms is.
    ASSERT_GE(events.size(), 3u);
    const auto elapsed = [](const ScanEvent& e) {
        return std::holds_alternative<ScanProgress>(e) ? std::get<ScanProgress>(e).elapsed_ms
                                                       : std::get<PartialEvent>(e).progress.elapsed_ms;
    };
    EXPECT_GE(elapsed(events[0]), 100u);
    for (const auto& e : events)
        if (elapsed(e) < 250) {
            EXPECT_TRUE(std::holds_alternative<ScanProgress>(e)) << elapsed(e);
        }
    const auto first_partial = std::ranges::find_if(events, [](const ScanEvent& e) {
        return std::holds_alternative<PartialEvent>(e);
    });
    ASSERT_NE(first_partial, events.end());
    EXPECT_TRUE(std::all_of(events.begin(), first_partial,
                            [](const ScanEvent& e) { return std::holds_alternative<ScanProgress>(e); }));
    const auto& partial = std::get<PartialEvent>(*first_partial);
    EXPECT_FALSE(partial.top.empty());
    EXPECT_GE(partial.progress.elapsed_ms, 250u);
}

TEST_F(ScanFixture, ACancelWithinOneLargeFolderEndsItsListingOnEitherReader) {
    // 4,000 long names take several listing answers: the walk must not read the rest once cancelled.
    constexpr int NAMES = 4000;
    const std::string stem(100, 'n');
    fs::create_directories(root_ / "big");
    for (int i = 0; i < NAMES; ++i) std::ofstream(root_ / "big" / (stem + std::to_string(i)));
    for (const bool bulk : {true, false}) {
        std::atomic<bool> cancel{false};
        faults.cancel = &cancel;
        faults.cancel_at = stem;  // at the first of the folder's names, whichever the listing gives first
        faults.stats_after_cancel = 0;
        faults.opened = faults.closed = 0;
        auto o = options();
        o.threads = 2;
        o.use_bulk = bulk;
        const auto tree = run(root_.string(), o, nullptr, cancel, std::chrono::steady_clock::now());
        EXPECT_TRUE(cancel.load()) << bulk;
        EXPECT_TRUE(tree.partial()) << bulk;
        EXPECT_TRUE(tree.finalized()) << bulk;
        // Past the cancel, at most the rest of one listing answer (bulk) or of one stretch between looks (plain).
        EXPECT_LT(faults.stats_after_cancel.load(), 2 * 1024) << bulk;
        // The cut listing is not counted as if it were the folder.
        EXPECT_LT(tree.total_files(), std::uint64_t{NAMES}) << bulk;
        EXPECT_EQ(faults.closed.load(), faults.opened.load()) << bulk;
    }
}

TEST_F(ScanFixture, ACancelAlreadySetGivesTheRootAlone) {
    const std::atomic<bool> cancel{true};
    const auto tree = run(root_.string(), options(), nullptr, cancel, std::chrono::steady_clock::now());
    EXPECT_EQ(tree.node_count(), 1u);
    EXPECT_TRUE(tree.partial());
    EXPECT_TRUE(tree.has(tree.root(), NodeFlag::Partial));
}

// Folders and files removed while the scan runs (between the parent's listing and their own reading) are each
// one error; the scan finishes with everything else, and the vanished folder stands empty and unreadable.
TEST_F(ScanFixture, WhatVanishesDuringTheWalkIsCountedAndTheRestIsWhole) {
    const auto docs_contents = alloc_of(root_ / "docs/report.pdf") + alloc_of(root_ / "docs/notes.txt") +
                               alloc_of(root_ / "docs/link.pdf");
    const auto a_jpg = alloc_of(root_ / "a.jpg");
    faults.vanish_dir = "/docs";
    faults.vanish_entry = "a.jpg";
    const auto tree = scan(root_.string(), options());
    ASSERT_TRUE(tree.finalized());
    EXPECT_FALSE(tree.partial());
    EXPECT_EQ(tree.errors(), 1u + 1u + 1u);  // the locked folder, the vanished folder, the vanished file
    const auto docs = id(tree, "docs");
    EXPECT_TRUE(tree.has(docs, NodeFlag::Unreadable));
    EXPECT_EQ(tree.child_count(docs), 0u);
    EXPECT_FALSE(tree.id_of(tree.root_path() + "/a.jpg"));
    EXPECT_EQ(tree.alloc(tree.root()), expected_alloc_ - docs_contents - a_jpg);
    EXPECT_EQ(tree.total_files(), 10u - 4u);
    EXPECT_TRUE(tree.id_of(tree.root_path() + "/node_modules/x.js"));
}

// The read-ahead workers meet the same failures as the readers: each failure is counted once, by whichever
// thread read the folder, and every folder a worker opened is closed again.
TEST_F(ScanFixture, ReadingAheadCountsEachFailureOnceAndLeavesNoDescriptor) {
    fs::create_directories(root_ / "broken");
    write_file(root_ / "broken" / "never-listed", 5000);
    faults.broken_listing = "/broken";
    struct Case {
        const char* what;
        bool refuse_bulk;
        std::uint64_t errors;
    };
    // With bulk listing refused the plain reader lists "broken" without getdents64: only the locked folder fails.
    for (const Case c : {Case{"bulk", false, 2}, Case{"bulk refused", true, 1}}) {
        SCOPED_TRACE(c.what);
        faults.refuse_bulk = c.refuse_bulk;
        faults.opened = faults.closed = 0;
        const auto before = vusk_core::platform::prefetched_folders();
        vusk_core::platform::set_prefetch_seam(PrefetchSeam::off);
        const auto plain = scan(root_.string(), options());
        EXPECT_EQ(plain.errors(), c.errors);
        EXPECT_EQ(vusk_core::platform::prefetched_folders(), before);
        vusk_core::platform::set_prefetch_seam(PrefetchSeam::always);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const auto ahead = scan(root_.string(), options());
            EXPECT_EQ(ahead.errors(), plain.errors());
            EXPECT_EQ(ahead.alloc(ahead.root()), plain.alloc(plain.root()));
            EXPECT_EQ(ahead.logical(ahead.root()), plain.logical(plain.root()));
            EXPECT_EQ(ahead.total_files(), plain.total_files());
            EXPECT_EQ(ahead.total_dirs(), plain.total_dirs());
            EXPECT_TRUE(ahead.has(id(ahead, "locked"), NodeFlag::Unreadable));
            EXPECT_EQ(ahead.child_count(id(ahead, "broken")), plain.child_count(id(plain, "broken")));
        }
        EXPECT_GT(vusk_core::platform::prefetched_folders(), before);
        EXPECT_GT(faults.opened.load(), 0);
        EXPECT_EQ(faults.closed.load(), faults.opened.load());
    }
}

TEST_F(ScanFixture, ACancelWhileReadingAheadEndsTheWorkersAndLeavesNoDescriptor) {
    vusk_core::platform::set_prefetch_seam(PrefetchSeam::always);
    faults.slow_open = 20ms;  // readers and workers alike
    // Deep chains: reading ahead cannot list a folder before its parent, so each takes 40 x 20 ms.
    for (int i = 0; i < 8; ++i) {
        auto dir = root_ / "chains" / std::to_string(i);
        for (int depth = 0; depth < 40; ++depth, dir /= "c") {
            fs::create_directories(dir);
            write_file(dir / "f", 1);
        }
    }
    faults.opened = faults.closed = 0;
    std::atomic<bool> cancel{false};
    auto o = options();
    o.threads = 2;
    // Past 30 folders the walk waits for the cancel, which the second message raises: it lands while the readers
    // and the workers reading ahead hold folders.
    faults.hold_after = 30;
    faults.release = &cancel;
    int messages = 0;
    const auto tree = run(root_.string(), o, [&](const ScanEvent&) {
        if (++messages == 2) cancel = true;
    }, cancel, std::chrono::steady_clock::now());
    EXPECT_TRUE(tree.partial());
    EXPECT_TRUE(tree.finalized());
    EXPECT_LT(tree.total_files(), 10u + 8u * 40u);  // not every folder was read
    // Every worker has ended and closed its folder when run returns.
    EXPECT_GT(faults.opened.load(), 0);
    EXPECT_EQ(faults.closed.load(), faults.opened.load());
}

TEST_F(ScanFixture, AnUnreadableRootGivesTheRootAloneWithOneError) {
    faults.locked = root_.filename().string();
    const auto tree = scan(root_.string(), options());
    EXPECT_EQ(tree.node_count(), 1u);
    EXPECT_TRUE(tree.has(tree.root(), NodeFlag::Unreadable));
    EXPECT_EQ(tree.errors(), 1u);
    EXPECT_FALSE(tree.partial());
}

TEST_F(ScanFixture, ResolveNamesWhatIsWrongWithTheTarget) {
    fs::create_directory_symlink(root_ / "docs", root_ / "docs-link");
    struct Case {
        std::string path;
        Kind kind;
        std::string display;
    };
    for (const auto& c : std::vector<Case>{
             {(root_ / "nope").string(), Kind::NotFound, "path does not exist: " + (root_ / "nope").string()},
             {(root_ / "a.jpg").string(), Kind::NotADirectory, "not a directory: " + (root_ / "a.jpg").string()},
             {(root_ / "docs-link").string(), Kind::NotADirectory,
              "not a directory: " + (root_ / "docs-link").string()},
         }) {
        const auto got = ScanTarget::folder(c.path).resolve();
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error().kind(), c.kind);
        EXPECT_EQ(got.error().display(), c.display);
    }
    EXPECT_EQ(*ScanTarget::folder(root_.string() + "/").resolve(), root_.string() + "/");
    EXPECT_EQ(*ScanTarget::entire_mac().resolve(), "/");
}

TEST(DriverDecisions, ReaderCount) {
    struct Case {
        std::optional<std::size_t> threads;
        bool network;
        unsigned processors;
        std::size_t readers;
    };
    for (const auto& c : std::initializer_list<Case>{{{}, false, 1, 2},  {{}, false, 2, 2},  {{}, false, 3, 3},
                                                     {{}, false, 64, 16}, {{}, true, 64, 4},  {{}, true, 1, 4},
                                                     {{}, false, 0, 4},  {7, true, 64, 7},   {0, false, 8, 1}})
        EXPECT_EQ(reader_count(c.threads, c.network, c.processors), c.readers)
            << c.threads.value_or(99) << " " << c.network << " " << c.processors;
}

TEST(DriverDecisions, DeviceRuleAndDataVolume) {
    auto rule = device_rule(false, 5, 5, 7);  // a system volume with its data volume
    EXPECT_TRUE(rule.data_volume);
    EXPECT_EQ(rule.data_dev, 7u);
    EXPECT_FALSE(device_rule(false, 5, 5, std::nullopt).data_volume);  // no data volume (Linux)
    EXPECT_FALSE(device_rule(false, 5, 5, 5).data_volume);
    EXPECT_FALSE(device_rule(false, 9, 5, 7).data_volume);  // the root is elsewhere
    EXPECT_TRUE(device_rule(true, 9, 5, 7).cross_volumes);
}

TEST(DriverDecisions, UnaccountedSpace) {
    EXPECT_EQ(unaccounted_bytes(500'000'000'000, 480'000'000'000), 20'000'000'000u);
    EXPECT_EQ(unaccounted_bytes(500'000'000'000, 498'000'000'000), std::nullopt);
    EXPECT_EQ(unaccounted_bytes(500'000'000'000, 600'000'000'000), std::nullopt);
    EXPECT_EQ(unaccounted_bytes(0, 0), std::nullopt);
}

TEST(DriverDecisions, RootNamesAndLargestSlices) {
    EXPECT_EQ(root_name("/Users/me/Documents/"), "Documents");
    EXPECT_EQ(root_name("/Users/me/Documents"), "Documents");
    EXPECT_EQ(root_name("/"), "/");
    EXPECT_EQ(root_name("rel"), "rel");
    EXPECT_EQ(root_name("/a/.."), "/a/..");

    std::vector<PartialSlice> slices;
    for (int i = 0; i < 40; ++i) slices.push_back({"n" + std::to_string(i), static_cast<std::uint64_t>(i % 20)});
    const auto top = largest_slices(slices);
    ASSERT_EQ(top.size(), 32u);
    EXPECT_EQ(top[0].name, "n19");  // equal bytes keep list order
    EXPECT_EQ(top[1].name, "n39");
    EXPECT_EQ(top[31].bytes, 4u);
}

// The page reads these two messages key by key; their bytes are fixed.
TEST(DriverDecisions, ProgressMessagesOnTheChannel) {
    const ScanProgress p{1, 2, 3, 4, "/a \"b\"", 5};
    EXPECT_EQ(event_message(p),
              R"({"event":"progress","data":{"files":1,"dirs":2,"bytes":3,"errors":4,"current":"/a \"b\"","elapsedMs":5}})");
    EXPECT_EQ(event_message(PartialEvent{{{"x", 7}, {"y", 0}}, p}),
              R"({"event":"partial","data":{"top":[{"name":"x","bytes":7},{"name":"y","bytes":0}],"progress":)"
              R"({"files":1,"dirs":2,"bytes":3,"errors":4,"current":"/a \"b\"","elapsedMs":5}}})");
    EXPECT_EQ(event_message(PartialEvent{{}, ScanProgress{}}),
              R"({"event":"partial","data":{"top":[],"progress":{"files":0,"dirs":0,"bytes":0,"errors":0,"current":"","elapsedMs":0}}})");
}

TEST(WholeVolume, ScanOfSlashWithATinyBudgetCancelsCleanly) {
    // "/" is whole-volume mode; cancelled at once, it is the root alone, with no synthetic child.
    const std::atomic<bool> cancel{true};
    const auto tree = run("/", {}, nullptr, cancel, std::chrono::steady_clock::now());
    EXPECT_EQ(tree.name(tree.root()), "/");
    EXPECT_EQ(tree.root_path(), "/");
    EXPECT_EQ(tree.volume().name, vusk_core::volume::for_path("/")->name);
    EXPECT_TRUE(tree.partial());
}

namespace {

// `levels` nested folders of 200-byte names below `root` (with an empty "side" folder beside each one when
// `side`), holding at the bottom the 5,000-byte file "bottom", whose metadata lands in `bottom`.
void deep_chain(const fs::path& root, int levels, bool side, struct stat& bottom) {
    const std::string name(200, 'n');
    int cur = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cur, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(cur, name.c_str(), 0755), 0);
        if (side) ASSERT_EQ(::mkdirat(cur, "side", 0755), 0);
        const int next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(cur);
        ASSERT_GE(next, 0);
        cur = next;
    }
    const int file = ::openat(cur, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, std::string(5000, 'b').data(), 5000), 5000);
    ::close(file);
    ASSERT_EQ(::fstatat(cur, "bottom", &bottom, 0), 0);
    ::close(cur);
}

}  // namespace

// A chain of folders whose path is longer than one path can name: each is opened below its parent's descriptor,
// so the walk reaches the bottom file, on either reader and with one reader or many, and nothing is left out.
TEST(DeepTree, FoldersDeeperThanOnePathCanNameAreWalkedToTheBottom) {
    const auto root = fresh_dir("deep");
    constexpr int LEVELS = 60;  // some 12 KB of path
    struct stat st{};
    deep_chain(root, LEVELS, false, st);
    if (HasFatalFailure()) return;
    for (const bool bulk : {true, false})
        for (const std::size_t threads : {1u, 4u}) {
            ScanOptions o;
            o.use_bulk = bulk;
            o.threads = threads;
            const std::atomic<bool> cancel{false};
            const auto tree = run(root.string(), o, nullptr, cancel, std::chrono::steady_clock::now());
            EXPECT_EQ(tree.errors(), 0u) << bulk << " " << threads;
            EXPECT_FALSE(tree.partial());
            EXPECT_EQ(tree.total_files(), 1u);
            EXPECT_EQ(tree.node_count(), 1u + LEVELS + 1u);
            EXPECT_GT(tree.alloc(tree.root()), static_cast<std::uint64_t>(st.st_blocks) * 512) << "the bottom file counts";
        }
    const auto parent = vusk_core::platform::open_parent(root.string());
    ASSERT_TRUE(parent);
    EXPECT_TRUE(vusk_core::platform::remove_tree_at(parent->dir.get(), parent->name));
}


namespace {

// What a walk left unread, as a child process with only `free` descriptors left saw it.
struct Unwalked {
    std::uint64_t errors = 0;
    std::uint32_t unreadable = 0;     // nodes marked so
    std::uint32_t unreadable_with_children = 0;
    std::uint64_t files = 0;
    std::uint32_t nodes = 0;
    bool partial = false;
    bool ran = false;
};

Unwalked scan_with_descriptors_left(const fs::path& root, int free, bool bulk) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // Every descriptor number below the limit taken, then `free` of them given back.
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && taken.size() < 65536;) taken.push_back(fd);
        struct rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(taken.back() + 1);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
        for (int i = 0; i < free; ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        ScanOptions o;
        o.use_bulk = bulk;
        o.threads = 1;
        const std::atomic<bool> cancel{false};
        const auto tree = run(root.string(), o, nullptr, cancel, std::chrono::steady_clock::now());
        Unwalked out{tree.errors(), 0, 0, tree.total_files(), tree.node_count(), tree.partial(), true};
        for (std::uint32_t i = 0; i < tree.node_count(); ++i)
            if (tree.has(i, NodeFlag::Unreadable)) {
                ++out.unreadable;
                out.unreadable_with_children += tree.child_count(i) > 0;
            }
        (void)!::write(ends[1], &out, sizeof out);
        ::_exit(0);
    }
    ::close(ends[1]);
    Unwalked out;
    if (::read(ends[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out = {};
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

}  // namespace

// A process short of descriptors: the folders a reader keeps open to walk a deep chain give theirs back rather
// than leave the rest of the chain unread, and a folder that still cannot be opened is marked and counted, on
// either reader, while the tree stays a whole (not a cancelled) one.
TEST(DeepTree, ShortOfDescriptorsTheWalkGivesBackWhatItHoldsAndMarksWhatStaysUnread) {
    const auto root = fresh_dir("descriptors");
    constexpr int LEVELS = 40;  // some 8 KB of path, with a side folder at each level
    struct stat st{};
    deep_chain(root, LEVELS, true, st);
    if (HasFatalFailure()) return;
    struct Case {
        int free;
        bool whole;  // walked to the bottom
    };
    // One descriptor opens a folder by its path but not one below a held ancestor; two walk everything, as do nine,
    // which the held folders alone would otherwise take.
    for (const auto& c : {Case{1, false}, Case{2, true}, Case{9, true}})
        for (const bool bulk : {true, false}) {
            SCOPED_TRACE(std::to_string(c.free) + (bulk ? " bulk" : " plain"));
            const auto got = scan_with_descriptors_left(root, c.free, bulk);
            ASSERT_TRUE(got.ran);
            EXPECT_FALSE(got.partial);
            EXPECT_EQ(got.errors, got.unreadable) << "each folder left unread is marked and counted once";
            EXPECT_EQ(got.unreadable_with_children, 0u);
            if (c.whole) {
                EXPECT_EQ(got.errors, 0u);
                EXPECT_EQ(got.files, 1u);
                EXPECT_EQ(got.nodes, 1u + 2u * LEVELS + 1u);
            } else {
                EXPECT_GE(got.unreadable, 1u);
                EXPECT_EQ(got.files, 0u);
            }
        }
    const auto parent = vusk_core::platform::open_parent(root.string());
    ASSERT_TRUE(parent);
    EXPECT_TRUE(vusk_core::platform::remove_tree_at(parent->dir.get(), parent->name));
}

// Every reader gone while folders wait to be read (none could be started): the folders left are marked and
// counted, so the tree never looks whole with nothing read; a cancelled walk is left to say it is partial.
TEST(Collect, FoldersLeftWhenEveryReaderIsGoneAreMarkedUnreadAndCounted) {
    struct Case {
        std::string name;
        bool root_read;  // a reader sent the root's listing, with two subfolders, before it went
        bool cancelled;
        std::vector<std::string> marked;
    };
    const std::vector<Case> cases = {
        {"no reader ever started", false, false, {"r"}},
        {"the readers went after the root", true, false, {"a", "b"}},
        {"cancelled", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree("/r", {}, 0);
        const auto root = tree.push(vusk_core::tree::no_node, "r", NodeKind::Dir, Category::Other, 0, 0, 0, 0, 0, 0);
        Channel<DirBatch> batches(1);
        Channel<DirJob> jobs(1);
        ASSERT_TRUE(jobs.send(DirJob{"/r", root, no_slot}));
        if (c.root_read) {
            ASSERT_TRUE(jobs.receive());
            DirBatch batch;
            batch.node = root;
            for (const std::string name : {"a", "b"}) {
                entry::RawEntry e;
                e.kind = entry::directory;
                e.name_offset = static_cast<std::uint32_t>(batch.listing.name_blob.size());
                e.name_len = 1;
                batch.listing.name_blob += name;
                batch.descend.push_back({static_cast<std::uint32_t>(batch.listing.entries.size()), "/r/" + name});
                batch.listing.entries.push_back(e);
            }
            ASSERT_TRUE(batches.send(std::move(batch)));
        }
        batches.close_sender();
        BatchPool spent;
        Counters counters;
        PartialList partial;
        const std::atomic<bool> cancel{c.cancelled};
        std::atomic<bool> stop{false};
        collect(tree, batches, jobs, spent, counters, partial, {}, cancel, stop);
        std::vector<std::string> marked;
        for (std::uint32_t i = 0; i < tree.node_count(); ++i)
            if (tree.has(i, NodeFlag::Unreadable)) marked.emplace_back(tree.name(i));
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(counters.errors.load(), c.marked.size());
    }
}
