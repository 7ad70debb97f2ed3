#include <vusk_core/platform/instance_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include <vusk_base/try.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform {

namespace {

constexpr std::string_view LOCK_FILE = "quindle.lock";

std::expected<void, std::string> lock_exclusive(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    const int err = errno;
    if (err == EWOULDBLOCK) return std::unexpected(std::string(ALREADY_RUNNING));
    return std::unexpected("The instance lock could not be taken: " + std::generic_category().message(err) + ".");
}

}  // namespace

std::expected<InstanceLock, std::string> InstanceLock::take(std::string_view data_folder) {
    auto folder = make_dirs(data_folder, 0700);
    if (!folder) return std::unexpected("The data folder could not be made: " + folder.error().message() + ".");
    // O_PATH descriptors cannot be locked: the folder is opened again for reading. A lock on a file inside it
    // would be undone by removing the file; the folder's own lock lasts as long as this descriptor.
    auto dir = open_at(folder->get(), ".", O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected("The data folder could not be opened: " + dir.error().message() + ".");
    VUSK_TRY(lock_exclusive(dir->get()));
    // The file only tells older programs: one that cannot be opened (removed, a folder in its place) is no loss.
    auto file = open_at(dir->get(), std::string(LOCK_FILE), O_RDWR | O_CREAT, 0600);
    if (!file) return InstanceLock(std::move(*dir), vusk_base::Fd());
    VUSK_TRY(lock_exclusive(file->get()));
    return InstanceLock(std::move(*dir), std::move(*file));
}

}  // namespace vusk_core::platform
