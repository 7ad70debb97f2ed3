/*
 * Replaces files by way of a temporary and a rename, and reads regular files under a size cap. On
 * the reading side open_checked decides what may be opened, and read_open then does the reading
 * for read_regular_file and, through it, read_file. A failed system call is reported as errno in
 * the generic category, so errno has to be captured before a later call can change it.
 */
#include <vusk_base/fs/atomic_write.hpp>

#include <vusk_base/fd.hpp>
#include <vusk_base/path.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace vusk_base::fs {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A single write may take only part of the data: of 10 bytes with 4 taken, the loop goes on with
// the other 6. On false, errno still belongs to the failed write, and write_atomic reads it.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder to flush after the rename; a bare name lives in the working folder.
std::string folder_of(std::string_view path) {
    const auto parent = vusk_base::path::parent_of(path);
    return parent.empty() ? std::string(".") : std::string(parent);
}

}  // namespace

std::expected<void, std::error_code> write_atomic(std::string_view target_v, std::string_view temp_v,
                                                  std::string_view content, Durability durability, unsigned mode) {
    const std::string target(target_v), temp(temp_v);
    // O_NOFOLLOW makes the open fail if the temporary's name is a symbolic link, rather than
    // truncating the file it points to.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(last_error());
    bool ok = write_all(fd, content);
    if (ok && durability == Durability::flushed) ok = ::fsync(fd) == 0;
    // The error is taken before close, which may set errno itself.
    std::error_code err = ok ? std::error_code{} : last_error();
    // Some file systems report a failed write only at close. An earlier error wins over this one.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = last_error();
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = last_error();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(err);
    }
    // The first fsync covers the file's content, but the rename is a change to the folder and
    // needs a flush of its own.
    if (durability == Durability::flushed) {
        const Fd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return std::unexpected(last_error());
        if (::fsync(dir.get()) != 0) return std::unexpected(last_error());
    }
    return {};
}

namespace {

std::expected<Fd, std::error_code> open_checked(std::string_view path_v, FinalLink link, struct stat& st) {
    const std::string path(path_v);
    // c_str() would end at an embedded null byte, so a different path from the one given would be
    // opened.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const int nofollow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
    int raw;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | nofollow);
    while (raw < 0 && errno == EINTR);
    Fd owner(raw);
    if (!owner) return std::unexpected(last_error());
    // The descriptor is examined, not the path, so the file checked is the file later read.
    if (::fstat(owner.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
    return owner;
}

}  // namespace

std::expected<Fd, std::error_code> open_regular(std::string_view path, FinalLink link) {
    struct stat st {};
    return open_checked(path, link, st);
}

std::expected<std::string, std::error_code> read_regular_file(std::string_view path, std::size_t max_bytes,
                                                              FinalLink link) {
    struct stat st {};
    const auto owner = open_checked(path, link, st);
    if (!owner) return std::unexpected(owner.error());
    return read_open(owner->get(), static_cast<std::size_t>(st.st_size), max_bytes);
}

std::expected<std::string, std::error_code> read_open(int fd, std::size_t size_hint, std::size_t max_bytes) {
    if (size_hint > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    // The size is a hint only: the file may grow, and /proc's say 0. One byte past the cap tells it is too large.
    std::string out(std::max<std::size_t>(size_hint, 4096), '\0');
    // The cap plus one would wrap to 0 at SIZE_MAX.
    const std::size_t past_cap = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // With a cap of 1048576 and a hint of 0 the buffer doubles from 4096 to 1048576, then
            // grows by one last byte to 1048577. Growing before the read keeps its length above 0,
            // so a result of 0 means the end of the file.
            if (got > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
            out.resize(std::min(past_cap, out.size() * 2));
        }
        const auto n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The buffer starts at 4096 bytes or more, so a smaller cap can be passed without the buffer
    // ever filling.
    if (got > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.resize(got);
    return out;
}

std::expected<std::string, std::error_code> read_file(std::string_view path) {
    return read_regular_file(path, READ_FILE_MAX_BYTES);
}

}  // namespace vusk_base::fs
