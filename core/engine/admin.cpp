#include <vusk_core/engine/admin.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine::admin {
namespace {

using vusk_base::Fd;

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr unsigned SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Root's place on the volume of `dev` for the item at `path`.
std::optional<std::string> place_on(std::string_view path, std::string_view tx_id, std::size_t index, dev_t dev) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !is_tx_id(tx_id)) return std::nullopt;
    // The top-most folder on the item's device, never above the folder standing for "/".
    const auto floor = protect::normalize(platform::rooted("system", "/")).value_or("/");
    std::string top(vusk_base::path::parent_of(path));
    while (top != "/" && top != floor) {
        const std::string up(vusk_base::path::parent_of(top));
        struct stat st{};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    std::string base = top == "/" ? "" : top;
    base += "/" + std::string(protect::VOLUME_RECOVERY) + "/0/" + std::string(tx_id) + "/" + std::to_string(index) +
            "/" + std::string(name);
    return vusk_base::text::lossy_utf8(base);
}

struct UidMark {
    std::optional<std::uint32_t> uid;
};
constexpr auto json_fields(std::type_identity<UidMark>) {
    return std::tuple{vusk_base::json::optional("uid", &UidMark::uid)};
}

}  // namespace

bool names_system_leftover(std::string_view path) {
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
    const std::string root = platform::rooted("system", "/Library");
    for (const auto folder : LEFTOVER_FOLDERS) {
        const std::string prefix = root + "/" + std::string(folder) + "/";
        if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
        // Below the folder: real names only ("Caches//", "Caches/." and "Caches/x/../y" are refused).
        for (std::string_view rest = path.substr(prefix.size());;) {
            const auto slash = rest.find('/');
            const auto piece = rest.substr(0, slash);
            if (piece.empty() || piece == "." || piece == "..") return false;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        return true;
    }
    return false;
}

bool is_system_leftover(std::string_view path) {
    if (!names_system_leftover(path)) return false;
    struct stat st{};
    return !(::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index) {
    struct stat item{};
    if (::lstat(std::string(path).c_str(), &item) != 0) return std::nullopt;
    return place_on(path, tx_id, index, item.st_dev);
}

std::optional<std::string> held_place_of_absent(std::string_view path, std::string_view tx_id, std::size_t index) {
    struct stat parent{};
    if (::stat(std::string(vusk_base::path::parent_of(path)).c_str(), &parent) != 0) return std::nullopt;
    return place_on(path, tx_id, index, parent.st_dev);
}

platform::SysResult<Fd> sealed_record(std::string_view bytes) {
    Fd fd(::memfd_create("quindle-admin-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected(last_error());
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? last_error() : std::make_error_code(std::errc::no_space_on_device));
        done += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, SEALS) != 0) return std::unexpected(last_error());
    // Written by anyone else before the seals held: refused.
    auto back = read_sealed(fd.get());
    if (!back || *back != bytes) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return fd;
}

std::expected<std::string, std::string> read_sealed(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (static_cast<unsigned>(seals) & SEALS) != SEALS)
        return std::unexpected("the record must come sealed on standard input");
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("the record could not be examined");
    if (static_cast<std::uint64_t>(st.st_size) > MANIFEST_MAX_BYTES) return std::unexpected("the record is too large");
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t done = 0; done < out.size();) {
        const auto n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("the record could not be read");
        done += static_cast<std::size_t>(n);
    }
    return out;
}

std::string root_manifest_text(const Transaction& tx, std::string_view owner, std::uint32_t uid) {
    std::string out = manifest_text(tx, owner);
    if (out.size() < 2 || !out.ends_with("\n}")) return out;
    out.insert(out.size() - 2, ",\n  \"uid\": " + std::to_string(uid));
    return out;
}

std::optional<std::uint32_t> uid_mark(std::string_view manifest) {
    const auto mark = vusk_base::json::decode_text<UidMark>(manifest);
    return mark ? mark->uid : std::nullopt;
}

std::optional<Action> action_named(std::string_view word) {
    if (word == "hold") return Action::hold;
    if (word == "undo") return Action::undo;
    if (word == "purge") return Action::purge;
    return std::nullopt;
}

}  // namespace vusk_core::engine::admin
