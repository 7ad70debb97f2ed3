// The scanner with and without io_uring, and with and without folders read ahead: the finished trees must agree
// in every field.
#include <vusk_core/scan/driver.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <vusk_core/platform/dir_prefetch.hpp>
#include <vusk_core/platform/statx_ring.hpp>

using namespace vusk_core::scan;
using vusk_core::platform::prefetched_folders;
using vusk_core::platform::PrefetchSeam;
using vusk_core::platform::ring_answers;
using vusk_core::platform::set_prefetch_seam;
using vusk_core::platform::RingSeam;
using vusk_core::platform::set_ring_seam;
using vusk_core::platform::ring_pace_ns;
using vusk_core::platform::set_ring_pace_ns;
using vusk_core::tree::Tree;
namespace fs = std::filesystem;

namespace {

// A few hundred entries: a folder wider than one ring, nesting, a hard link, a symbolic link, a pipe, a sparse
// file, an unreadable name and an excluded folder.
class RingScan : public testing::Test {
protected:
    void SetUp() override {
        set_ring_seam(RingSeam::normal);
        fs::remove_all(root_);
        fs::create_directories(root_ / "wide");
        for (int i = 0; i < 400; ++i)
            std::ofstream(root_ / "wide" / ("w" + std::to_string(i) + ".log")) << std::string(std::size_t(i) * 37, 'w');
        for (int d = 0; d < 12; ++d) {
            const auto dir = root_ / ("d" + std::to_string(d)) / "inner" / "deep";
            fs::create_directories(dir);
            for (int i = 0; i < 9; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".jpg")) << std::string(std::size_t(d * 1000 + i), 'p');
        }
        std::ofstream(root_ / "h1") << std::string(9000, 'h');
        fs::create_hard_link(root_ / "h1", root_ / "d3" / "h2");
        fs::create_symlink("wide", root_ / "link");
        ::mkfifo((root_ / "pipe").c_str(), 0600);
        const int fd = ::open((root_ / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
        ASSERT_EQ(::ftruncate(fd, 1 << 28), 0);
        ::close(fd);
        std::ofstream(root_ / "bad\xFF.txt") << "b";
        fs::create_directories(root_ / "skipme");
        std::ofstream(root_ / "skipme" / "hidden") << std::string(5000, 's');
    }
    void TearDown() override {
        set_ring_pace_ns(pace_);
        set_ring_seam(RingSeam::normal);
        set_prefetch_seam(PrefetchSeam::automatic);
        fs::remove_all(root_);
    }
    Tree scan() const {
        ScanOptions o;
        o.threads = 3;
        o.exclusions = {(root_ / "skipme").string()};
        const std::atomic<bool> cancel{false};
        return run(root_.string(), o, nullptr, cancel, std::chrono::steady_clock::now());
    }

    fs::path root_ = fs::path(testing::TempDir()) / ("quindle-ringscan-" + std::to_string(::getpid()));
    std::uint64_t pace_ = ring_pace_ns();
};

// Node ids differ between scans; the finalised children order does not, so nodes are paired by position.
void expect_same_node(const Tree& a, std::uint32_t x, const Tree& b, std::uint32_t y, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(a.raw_name(x), b.raw_name(y));
    EXPECT_EQ(a.kind(x), b.kind(y));
    EXPECT_EQ(a.category(x), b.category(y));
    EXPECT_EQ(a.flags(x), b.flags(y));
    EXPECT_EQ(a.alloc(x), b.alloc(y));
    EXPECT_EQ(a.logical(x), b.logical(y));
    EXPECT_EQ(a.compressed(x), b.compressed(y));
    if (x == a.root()) {  // the root carries the scan's own clock
        EXPECT_EQ(a.mtime(x), a.scanned_at());
        EXPECT_EQ(b.mtime(y), b.scanned_at());
    } else {
        EXPECT_EQ(a.mtime(x), b.mtime(y));
        EXPECT_EQ(a.ctime(x), b.ctime(y));
    }
    EXPECT_EQ(a.files(x), b.files(y));
    EXPECT_EQ(a.dirs(x), b.dirs(y));
    EXPECT_EQ(a.top_categories(x), b.top_categories(y));
    const auto ca = a.children(x);
    const auto cb = b.children(y);
    ASSERT_EQ(ca.size(), cb.size());
    for (std::size_t i = 0; i < ca.size(); ++i)
        expect_same_node(a, ca[i], b, cb[i], where + "/" + std::string(a.raw_name(ca[i])));
}

void expect_same_tree(const Tree& a, const Tree& b) {
    EXPECT_EQ(a.node_count(), b.node_count());
    EXPECT_EQ(a.total_files(), b.total_files());
    EXPECT_EQ(a.total_dirs(), b.total_dirs());
    EXPECT_EQ(a.errors(), b.errors());
    EXPECT_EQ(a.partial(), b.partial());
    EXPECT_EQ(a.type_bytes(), b.type_bytes());
    EXPECT_EQ(a.age_bytes(), b.age_bytes());
    EXPECT_EQ(a.root_path(), b.root_path());
    expect_same_node(a, a.root(), b, b.root(), "");
}

}  // namespace

TEST_F(RingScan, TreesAgreeFieldByFieldWithTheRingRefusedOrFailing) {
    // A warm walk's readers stay on their own loop; with no pace the wide folder goes to the ring at once.
    set_ring_pace_ns(0);
    const auto before = ring_answers();
    const Tree ringed = scan();
    ASSERT_GE(ring_answers() - before, 400u) << "the scan did not use io_uring";
    EXPECT_GT(ringed.total_files(), 500u);
    EXPECT_EQ(ringed.errors(), 0u);

    struct Case {
        RingSeam seam;
        const char* what;
    };
    for (const Case c : {Case{RingSeam::refuse_setup, "no ring"}, Case{RingSeam::refuse_op, "statx refused"}}) {
        SCOPED_TRACE(c.what);
        set_ring_seam(c.seam);
        const auto at = ring_answers();
        const Tree looped = scan();
        EXPECT_EQ(ring_answers(), at);
        expect_same_tree(ringed, looped);
    }
}

TEST_F(RingScan, TreesAgreeFieldByFieldWithFoldersReadAhead) {
    set_prefetch_seam(PrefetchSeam::off);
    const Tree plain = scan();
    EXPECT_EQ(plain.errors(), 0u);
    set_prefetch_seam(PrefetchSeam::always);
    const auto before = prefetched_folders();
    // The workers state warm entries on their own loop; with no pace the wide folder goes to their rings at once.
    for (const std::uint64_t pace : {pace_, std::uint64_t{0}}) {
        set_ring_pace_ns(pace);
        for (int round = 0; round < 3; ++round) {  // the readers and the workers race differently each time
            SCOPED_TRACE(testing::Message() << "pace " << pace << " round " << round);
            const Tree ahead = scan();
            expect_same_tree(plain, ahead);
        }
    }
    EXPECT_GT(prefetched_folders(), before) << "nothing was read ahead";
}
