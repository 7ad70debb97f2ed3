#include <vusk_base/fs/atomic_write.hpp>

#include <vusk_base/fd.hpp>
#include <vusk_base/path.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace vusk_base::fs {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(last_error());
    bool ok = write_all(fd, content);
    if (ok && durability == Durability::flushed) ok = ::fsync(fd) == 0;
    std::error_code err = ok ? std::error_code{} : last_error();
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
    if (durability == Durability::flushed) {
        const Fd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return std::unexpected(last_error());
        if (::fsync(dir.get()) != 0) return std::unexpected(last_error());
    }
    return {};
}

std::expected<std::string, std::error_code> read_file(std::string_view path_v) {
    const std::string path(path_v);
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::error_code> read_regular_file(std::string_view path_v, std::size_t max_bytes) {
    const std::string path(path_v);
    const Fd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!owner) return std::unexpected(last_error());
    const int fd = owner.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    char extra = 0;
    for (;;) {
        // One byte past the end tells a file that grew since fstat.
        const bool past = got == out.size();
        const auto n = past ? ::read(fd, &extra, 1) : ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        if (past) return std::unexpected(std::make_error_code(std::errc::file_too_large));
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace vusk_base::fs
