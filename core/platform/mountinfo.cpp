/*
 * Reads the kernel's mount table and answers questions about mounted file systems: sizes, device
 * numbers, real paths, removable disks and network types. The table text is cut into lines, then
 * into fields, and the escapes in a field are decoded last. Lines that do not fit the format are
 * dropped, while failed system calls come back as errors naming the call. The /proc and /sys roots
 * are parameters, so the same code can run on a prepared folder tree.
 */
#include <vusk_core/platform/mountinfo.hpp>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>

#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_core::platform {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Splits at single spaces (mountinfo separates fields by one space; fields never hold a raw space).
std::vector<std::string_view> fields_of(std::string_view line) {
    // The views point into `line`, so its text must outlive them. Two spaces in a row give an
    // empty field, while one trailing space adds nothing.
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto space = line.find(' ');
        out.push_back(line.substr(0, space));
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // never end.
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

bool parse_device(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto a = text.substr(0, colon), b = text.substr(colon + 1);
    // from_chars stops at the first character it cannot use, so comparing its end pointer rejects
    // leftovers: "8:17" gives 8 and 17, "8:1x" fails. The emptiness checks reject "8:", where the
    // pointers would match with nothing read.
    return std::from_chars(a.data(), a.data() + a.size(), major).ptr == a.data() + a.size() && !a.empty() &&
           std::from_chars(b.data(), b.data() + b.size(), minor).ptr == b.data() + b.size() && !b.empty();
}

// Trailing newlines and spaces go, so a flag file holding "1\n" compares equal to "1". An empty
// file gives an empty string, not nullopt.
std::optional<std::string> read_line(const std::string& path) {
    auto text = vusk_base::fs::read_file(path);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return std::move(*text);
}

}  // namespace

std::string decode_mount_path(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The bound keeps all three digits inside the text; a shorter tail is copied as it stands.
        if (raw[i] == '\\' && i + 3 < raw.size() && is_octal(raw[i + 1]) && is_octal(raw[i + 2]) &&
            is_octal(raw[i + 3])) {
            // For \134 this is 1*64 + 3*8 + 4 = 92, a backslash.
            const int value = (raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0');
            // Three octal digits reach 511 (\777), more than a byte holds; such a sequence stays
            // literal.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                // Skips the digits, and the loop's own step passes the backslash. Decoded output
                // is not scanned again, so \134040 becomes the four characters \040, not a space.
                i += 3;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto fields = fields_of(line);
        // Six fixed fields, the dash and three after it make ten, the least a full line can have.
        // It also keeps the fixed indexes below in range.
        if (fields.size() < 10) continue;
        // The search starts at the first place the dash can stand. With two optional fields it is
        // found at index 8, so the type is field 9 and the source field 10.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        MountEntry entry;
        if (!parse_device(fields[2], entry.major, entry.minor)) continue;
        if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), entry.id).ptr !=
            fields[0].data() + fields[0].size())
            continue;
        // Decoding must follow the split: a decoded path may contain the very space that separates
        // fields.
        entry.root = decode_mount_path(fields[3]);
        entry.mount_point = decode_mount_path(fields[4]);
        entry.fs_type = decode_mount_path(fields[dash + 1]);
        entry.source = decode_mount_path(fields[dash + 2]);
        if (entry.mount_point.empty() || entry.fs_type.empty()) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

CallResult<std::vector<MountEntry>> read_mount_table(std::string_view proc_root) {
    auto text = vusk_base::fs::read_file(std::string(proc_root) + "/self/mountinfo");
    if (!text) return std::unexpected(CallError{"open", text.error().value()});
    return parse_mountinfo(*text);
}

CallResult<FsFigures> fs_figures(const char* path) {
    struct statvfs st;
    if (::statvfs(path, &st) != 0) return last_call_error("statvfs");
    // f_blocks, f_bfree and f_bavail count fragments of f_frsize bytes.
    const auto unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    // The counts stay in units rather than bytes: 1,000 free blocks with a unit of 4,096 mean
    // 4,096,000 bytes. f_bfree includes blocks reserved for privileged users, f_bavail does not.
    return FsFigures{st.f_blocks, st.f_bfree, st.f_bavail, static_cast<std::uint32_t>(unit)};
}

CallResult<std::int32_t> device_of(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return last_call_error("stat");
    // Keeps the low 32 bits of the device number; going through unsigned first makes the cut
    // explicit. Large values come out negative, so treat the result as an identifier, not a
    // quantity.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_dev));
}

CallResult<std::string> canonical_path(const char* path) {
    // Given a null buffer, realpath allocates the result, which must be released with free once
    // copied.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return last_call_error("realpath");
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool is_removable_block(std::uint32_t major, std::uint32_t minor, std::string_view sys_root) {
    if (major == 0) return false;  // anonymous devices (tmpfs, overlay, network) have no disk
    const std::string base = std::string(sys_root) + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // A partition has no "removable" of its own; its disk is the parent folder.
    for (const auto* candidate : {"/removable", "/../removable"}) {
        // The first readable file decides, so a "0" on the device itself ends the search. For a
        // partition the ".." applies after the link is followed: from block/sdb/sdb1 it leads to
        // block/sdb.
        if (const auto value = read_line(base + candidate)) return *value == "1";
    }
    return false;
}

bool is_network_fs_type(std::string_view fs_type) {
    // The size must equal the number of names: a larger one would leave empty entries, and those
    // would match an empty type. The comparison is exact and case-sensitive.
    static constexpr std::array<std::string_view, 22> NETWORK{
        "nfs",      "nfs4",        "cifs",      "smb3",      "smbfs",       "sshfs",          "fuse.sshfs", "afpfs",
        "9p",       "ncpfs",       "ncp",       "coda",      "afs",         "ceph",           "glusterfs",  "lustre",
        "fuse.glusterfs", "davfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.ceph"};
    for (const auto type : NETWORK)
        if (type == fs_type) return true;
    return false;
}

}  // namespace vusk_core::platform
