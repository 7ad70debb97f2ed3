#include <vusk_core/engine/reserve.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::engine {
namespace {

const std::string NAME(RESERVE_FILE);

// Our own regular file with no other name: nothing else under the name is ever filled, and nothing else is given
// up for it. A second name would be someone's file linked here; filling it would grow their file, and unlinking
// it would free nothing.
bool is_ours(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::uint64_t allocated(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

}  // namespace

bool Reserve::make() const {
    auto dir = platform::open_dir(folder_);
    if (!dir) return false;
    const auto before = platform::stat_at(dir->get(), NAME);
    if (before && !is_ours(*before)) return false;
    if (!before && !platform::is_absent(before.error())) return false;
    const std::uint64_t had = before ? allocated(*before) : 0;
    if (before && had >= bytes_ && static_cast<std::uint64_t>(before->st_size) >= bytes_) return true;
    // Never the last free blocks: a reserve that filled the disk would be the very trouble it is kept for.
    struct statvfs vfs{};
    if (::fstatvfs(dir->get(), &vfs) != 0) return false;
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t missing = bytes_ - std::min(had, bytes_);
    if (free < missing + bytes_) return false;
    auto fd = platform::open_at(dir->get(), NAME, O_RDWR | O_CREAT, 0600);
    if (!fd) return false;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !is_ours(st)) return false;
    // Blocks really allocated, so that giving them back frees them (a sparse file would free nothing).
    if (::posix_fallocate(fd->get(), 0, static_cast<off_t>(bytes_)) == 0) return true;
    // A part made when the disk filled meanwhile is given back as well: the disk keeps what it had.
    if (!before) (void)::unlinkat(dir->get(), NAME.c_str(), 0);
    else (void)::ftruncate(fd->get(), before->st_size);
    return false;
}

bool Reserve::release() const {
    auto dir = platform::open_dir(folder_);
    if (!dir) return false;
    const auto st = platform::stat_at(dir->get(), NAME);
    if (!st || !is_ours(*st)) return false;
    return ::unlinkat(dir->get(), NAME.c_str(), 0) == 0 && allocated(*st) > 0;
}

std::uint64_t Reserve::held() const {
    auto dir = platform::open_dir(folder_);
    if (!dir) return 0;
    const auto st = platform::stat_at(dir->get(), NAME);
    return st && is_ours(*st) ? allocated(*st) : 0;
}

}  // namespace vusk_core::engine
