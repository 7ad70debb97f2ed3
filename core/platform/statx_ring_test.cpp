#include <vusk_core/platform/statx_ring.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

using vusk_core::platform::ring_answers;
using vusk_core::platform::ring_statx;
using vusk_core::platform::RingSeam;
using vusk_core::platform::set_ring_seam;
namespace fs = std::filesystem;

namespace {

struct Seen {
    std::vector<int> times;  // answers per index
    std::vector<int> code;
    std::vector<std::uint64_t> size;
    std::vector<unsigned> mode;
};

void record(void* context, std::size_t index, int code, const struct statx& st) {
    auto& seen = *static_cast<Seen*>(context);
    ++seen.times[index];
    seen.code[index] = code;
    if (code == 0) {
        seen.size[index] = st.stx_size;
        seen.mode[index] = st.stx_mode & S_IFMT;
    }
}

// More names than the ring holds, so answers arrive while later requests wait for a slot; every third name is
// missing and one is a link that must not be followed.
class Folder : public testing::Test {
protected:
    void SetUp() override {
        set_ring_seam(RingSeam::normal);
        fs::create_directories(root_);
        for (int i = 0; i < 300; ++i) {
            const std::string name = "f" + std::to_string(i);
            if (i % 3 != 2) std::ofstream(root_ / name) << std::string(static_cast<std::size_t>(i), 'q');
            names_.push_back(name);
        }
        fs::create_symlink("f1", root_ / "link");
        names_.emplace_back("link");
        for (const auto& n : names_) c_names_.push_back(n.c_str());
        fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        seen_ = {std::vector<int>(names_.size()), std::vector<int>(names_.size(), -1),
                 std::vector<std::uint64_t>(names_.size()), std::vector<unsigned>(names_.size())};
    }
    void TearDown() override {
        set_ring_seam(RingSeam::normal);
        ::close(fd_);
        fs::remove_all(root_);
    }
    // Each call on a thread of its own: a thread decides about its ring once.
    bool on_fresh_thread(int times = 1) {
        bool ok = true;
        std::thread([&] {
            for (int i = 0; i < times; ++i) ok = ring_statx(fd_, c_names_, STATX_TYPE | STATX_SIZE, record, &seen_) && ok;
        }).join();
        return ok;
    }

    fs::path root_ = fs::path(testing::TempDir()) / ("quindle-ring-" + std::to_string(::getpid()));
    std::vector<std::string> names_;
    std::vector<const char*> c_names_;
    int fd_ = -1;
    Seen seen_;
};

}  // namespace

TEST_F(Folder, EveryNameIsAnsweredOnceAtItsIndex) {
    const auto before = ring_answers();
    ASSERT_TRUE(on_fresh_thread()) << "io_uring refused on this machine";
    EXPECT_EQ(ring_answers() - before, names_.size());
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(seen_.times[i], 1) << i;
        if (i % 3 == 2) {
            EXPECT_EQ(seen_.code[i], ENOENT) << i;
        } else {
            EXPECT_EQ(seen_.code[i], 0) << i;
            EXPECT_EQ(seen_.size[i], i) << i;
        }
    }
    EXPECT_EQ(seen_.code.back(), 0);
    EXPECT_EQ(seen_.mode.back(), unsigned{S_IFLNK});
}

TEST_F(Folder, ARefusedRingLeavesTheBatchToTheCallerAndStaysOffForTheThread) {
    struct Case {
        RingSeam seam;
        const char* what;
    };
    for (const Case c : {Case{RingSeam::refuse_setup, "setup"}, Case{RingSeam::refuse_op, "operation"}}) {
        set_ring_seam(c.seam);
        const auto before = ring_answers();
        bool later = true;
        std::thread([&] {
            EXPECT_FALSE(ring_statx(fd_, c_names_, STATX_SIZE, record, &seen_)) << c.what;
            set_ring_seam(RingSeam::normal);
            later = ring_statx(fd_, c_names_, STATX_SIZE, record, &seen_);
        }).join();
        EXPECT_FALSE(later) << c.what << ": the thread tries the ring once";
        EXPECT_EQ(ring_answers(), before) << c.what;
    }
    // A thread that never met the refusal still uses its ring.
    EXPECT_TRUE(on_fresh_thread());
}

TEST_F(Folder, AnEmptyBatchAndARepeatedBatchOnOneRing) {
    std::thread([&] { EXPECT_TRUE(ring_statx(fd_, {}, STATX_SIZE, record, &seen_)); }).join();
    ASSERT_TRUE(on_fresh_thread(3));
    for (std::size_t i = 0; i < names_.size(); ++i) EXPECT_EQ(seen_.times[i], 3) << i;
}

// The caller's loop takes names that answer fast; once the names after the first answer slower than the pace
// while the thread sleeps, the rest of the folder goes to the ring. A slow first name alone, names slow only for
// want of a processor (the thread never slept), or a folder smaller than the ring's smallest batch, stays on the
// loop. Either way every name is answered once, at its index, as statx answers it.
TEST_F(Folder, SlowAnswersSendTheRestOfTheFolderToTheRing) {
    using vusk_core::platform::ring_min_batch;
    using vusk_core::platform::ring_pace_ns;
    using vusk_core::platform::set_ring_min_batch;
    using vusk_core::platform::set_ring_pace_ns;
    using vusk_core::platform::stat_names;
    const auto pace = ring_pace_ns();
    const auto fewest = ring_min_batch();
    using std::chrono::microseconds;
    struct Case {
        std::uint64_t pace_ns;
        microseconds first_call;  // the first name's own wait
        microseconds per_call;    // every later name's
        bool use_ring;
        std::size_t min_batch;
        std::size_t looped;  // names the caller's loop answers
        bool busy = false;   // the calls spin out their time instead of sleeping
    };
    const std::size_t n = c_names_.size();
    for (const Case c : {Case{10'000'000, {}, {}, true, 32, n}, Case{20'000, microseconds(200), microseconds(200), true, 32, 3},
                         Case{1'000'000, microseconds(5000), {}, true, 32, n},
                         Case{20'000, microseconds(200), microseconds(200), true, n + 1, n},
                         Case{0, {}, {}, true, 32, 0}, Case{0, {}, {}, false, 32, n},
                         Case{20'000, microseconds(200), microseconds(200), true, 32, n, true}}) {
        SCOPED_TRACE(testing::Message() << "pace " << c.pace_ns << " first " << c.first_call.count() << " batch "
                                        << c.min_batch << (c.busy ? " busy" : ""));
        set_ring_pace_ns(c.pace_ns);
        set_ring_min_batch(c.min_batch);
        std::vector<struct statx> answers(n);
        std::vector<int> codes(n, -1);
        std::size_t looped = 0;
        const auto before = ring_answers();
        std::thread([&] {
            stat_names(fd_, c_names_, STATX_TYPE | STATX_SIZE, c.use_ring, answers, codes,
                       [&](const char* name, struct statx& out) {
                           const auto wait = looped == 0 ? c.first_call : c.per_call;
                           if (!c.busy) {
                               std::this_thread::sleep_for(wait);
                           } else {
                               const auto until = std::chrono::steady_clock::now() + wait;
                               while (std::chrono::steady_clock::now() < until) {
                               }
                           }
                           ++looped;
                           return ::statx(fd_, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &out) == 0 ? 0 : errno;
                       });
        }).join();
        EXPECT_EQ(looped, c.looped);
        EXPECT_EQ(ring_answers() - before, n - c.looped);
        for (std::size_t i = 0; i < 300; ++i) {
            EXPECT_EQ(codes[i], i % 3 == 2 ? ENOENT : 0) << i;
            if (codes[i] == 0) { EXPECT_EQ(answers[i].stx_size, i) << i; }
        }
        EXPECT_EQ(answers.back().stx_mode & S_IFMT, unsigned{S_IFLNK});
    }
    set_ring_pace_ns(pace);
    set_ring_min_batch(fewest);
}
