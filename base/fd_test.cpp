#include <vusk_base/fd.hpp>

#include <fcntl.h>

#include <gtest/gtest.h>

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhateverPathTheOwnerTakes) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        vusk_base::Fd a(raw);
        vusk_base::Fd b(std::move(a));  // the move hands it over; `a` closes nothing
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    vusk_base::Fd held(first);
    vusk_base::Fd other(second);
    held = std::move(other);  // assignment closes what was held
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(held.get(), second);
    const int given = held.release();  // release gives it up unclosed
    EXPECT_FALSE(held);
    EXPECT_TRUE(is_open(given));
    ::close(given);
}

}  // namespace
