#include <vusk_base/fs/atomic_write.hpp>

#include <cerrno>
#include <fcntl.h>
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

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
        const int dir = ::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return std::unexpected(last_error());
        const bool synced = ::fsync(dir) == 0;
        err = synced ? std::error_code{} : last_error();
        ::close(dir);
        if (!synced) return std::unexpected(err);
    }
    return {};
}

std::expected<std::string, std::error_code> read_file(std::string_view path_v) {
    const std::string path(path_v);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = last_error();
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace vusk_base::fs
