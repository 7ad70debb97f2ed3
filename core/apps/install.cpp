/*
 * Takes an app update from download to a bundle ready to replace the installed one.
 * verify_signature tests the raw file against a public key, unpack opens it by the kind its
 * content shows and gives the path of the app inside, and check_new_app compares that bundle with
 * the installed one. No state is kept between calls, so the order of the steps is the caller's. In
 * the checking and extracting functions an empty optional means success and a filled one holds the
 * reason for the failure.
 */
#include <vusk_core/apps/install.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <vusk_base/fd.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/plist.hpp>

#include "entries.hpp"

namespace vusk_core::apps::install {

namespace {

using vusk_base::text::trim;

// An unreadable plist, a missing key and a value that is not a string all give no value, so
// callers cannot tell them apart.
std::optional<std::string> info_string(const std::string& bundle, std::string_view key) {
    auto info = plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* v = info->get(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

// Strict standard Base64 (padding required, no stray bits) of exactly `want` bytes.
std::optional<std::vector<unsigned char>> decode(std::string_view text, std::size_t want) {
    text = trim(text);
    // The three spare bytes let a slightly longer value decode in full, so the length comparison
    // turns it down. A 32 byte key is 44 characters; 44 characters without padding give 33 bytes,
    // which fit in 35 but differ from `want`.
    std::vector<unsigned char> out(want + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium stops at the first character it cannot use and
    // still reports success. The comparison with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || len != want)
        return std::nullopt;
    out.resize(len);
    return out;
}

// No leading "/" and no ".." piece.
bool relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // Whole pieces between slashes are compared, so "a/../b" fails at its second piece while "..a"
    // passes. The bound includes size() because a name ending in a slash leaves i there, where
    // substr still gives an empty piece.
    for (std::size_t i = 0; i <= name.size();) {
        const auto slash = name.find('/', i);
        if (name.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i) == "..") return false;
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return true;
}

std::string message_of(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> version_of(const std::string& bundle) {
    return info_string(bundle, "CFBundleShortVersionString");
}

std::string new_version_of(const std::string& bundle) {
    if (auto v = info_string(bundle, "CFBundleShortVersionString")) return *v;
    return info_string(bundle, "CFBundleVersion").value_or("");
}

// A key of nothing but blanks counts as no key. The text is not decoded here; verify_signature is
// the first to notice a malformed one.
std::optional<std::string> public_key_of(const std::string& bundle) {
    auto key = info_string(bundle, "SUPublicEDKey");
    if (!key) return std::nullopt;
    const auto trimmed = trim(*key);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Returns no value when the signature holds, otherwise the reason. Key and signature are decoded
// before the file is opened, so a malformed key is reported even when the download is missing.
std::optional<std::string> verify_signature(const std::string& download, std::string_view key, std::string_view signature) {
    if (sodium_init() < 0) return "The download could not be read (the signature library did not start).";
    const auto pk = decode(key, crypto_sign_PUBLICKEYBYTES);
    if (!pk) return "The app's update key could not be read.";
    const auto sig = decode(signature, crypto_sign_BYTES);
    if (!sig) return "The update's signature could not be read.";
    if (!crypto_core_ed25519_is_valid_point(pk->data())) return "The app's update key is not valid.";
    const vusk_base::Fd fd(::open(download.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return "The download could not be read (" + message_of(errno) + ").";
    // Read whole into memory, never mapped: a mapped file that shrinks while it is verified ends the process
    // with SIGBUS. A file that changes meanwhile simply fails the signature.
    std::vector<unsigned char> bytes;
    // The size only saves regrowth. The loop below reads until end of file, so a wrong or failed
    // fstat does not change which bytes are verified.
    if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    for (std::array<unsigned char, 1 << 16> block{};;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "The download could not be read (" + message_of(errno) + ").";
        if (n == 0) break;
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
    // libsodium's verification is strict: non-canonical signatures and small-order keys are refused.
    if (crypto_sign_verify_detached(sig->data(), bytes.data(), bytes.size(), pk->data()) != 0)
        return "The download is not signed by the app's developer. Nothing was changed.";
    return std::nullopt;
}

// Content decides first; the name is used only when the file cannot be opened or read, or its
// bytes match nothing. An unknown name ends as tar, which leaves it to libarchive to report what
// it cannot read.
ArchiveKind kind_of(const std::string& archive) {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char head[512];
        const auto n = ::read(fd, head, sizeof head);
        struct stat st{};
        std::optional<ArchiveKind> kind;
        // Each test checks n first, so a short read never looks at unset bytes: the tar mark is 5
        // bytes at offset 257 and needs 262. Compressed streams count as tar because libarchive
        // undoes the compression later. The 6 byte literal is given its length since it holds a
        // zero byte, and it is split because \xFD7 would be read as one escape.
        if (n >= 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04) kind = ArchiveKind::zip;
        else if (n >= 4 && std::string_view(reinterpret_cast<char*>(head), 4) == "xar!") kind = ArchiveKind::installer_package;
        else if ((n >= 2 && head[0] == 0x1F && head[1] == 0x8B) || (n >= 3 && head[0] == 0x42 && head[1] == 0x5A && head[2] == 0x68) ||
                 (n >= 6 && std::string_view(reinterpret_cast<char*>(head), 6) == std::string_view("\xFD" "7zXZ\0", 6)) ||
                 (n >= 262 && std::string_view(reinterpret_cast<char*>(head) + 257, 5) == "ustar"))
            kind = ArchiveKind::tar;
        else if (n >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 512) {
            // A disk image is known by the start of its last 512 bytes: in a 2048 byte file the
            // mark is read at offset 1536.
            char trailer[4];
            if (::pread(fd, trailer, 4, st.st_size - 512) == 4 && std::string_view(trailer, 4) == "koly")
                kind = ArchiveKind::disk_image;
        }
        ::close(fd);
        if (kind) return *kind;
    }
    std::string name = archive.substr(archive.rfind('/') + 1);
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.ends_with(".zip")) return ArchiveKind::zip;
    if (name.ends_with(".dmg")) return ArchiveKind::disk_image;
    if (name.ends_with(".pkg") || name.ends_with(".mpkg")) return ArchiveKind::installer_package;
    return ArchiveKind::tar;
}

namespace {

// The extraction itself, from the open `archive_fd` (else from the file `archive`). `prefix` is put before every
// name: empty when the thread's working folder is the destination, else the destination and a slash.
std::optional<std::string> extract_from(int archive_fd, const std::string& archive, const std::string& prefix) {
    struct ReadFree {
        void operator()(struct archive* a) const { archive_read_free(a); }
    };
    // Freeing the disk writer also closes it, and closing is when libarchive sets the final times
    // and modes of folders. With relative names the working folder must still be the destination
    // then, which holds because the writer is destroyed inside this function.
    struct WriteFree {
        void operator()(struct archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<struct archive, ReadFree> in(archive_read_new());
    std::unique_ptr<struct archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return std::string("The archive could not be opened.");
    archive_read_support_format_zip(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_filter_all(in.get());
    // PERM applies the stored mode without the umask. NO_OVERWRITE keeps a file that is already
    // there, so of two file entries with one name the first stays.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  (prefix.empty() ? ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS : 0) |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE);
    const int opened = archive_fd >= 0 ? archive_read_open_fd(in.get(), archive_fd, 1 << 16)
                                       : archive_read_open_filename(in.get(), archive.c_str(), 1 << 16);
    if (opened != ARCHIVE_OK)
        return std::string(archive_error_string(in.get()) ? archive_error_string(in.get()) : "The archive could not be opened.");
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes get more negative with severity, so a warning lets the work go on and
        // only failed or fatal results end it. The same test guards the calls below.
        if (r < ARCHIVE_WARN) return std::string(archive_error_string(in.get()));
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) continue;  // no device nodes or pipes
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);         // set-id and sticky bits dropped
        const char* name = archive_entry_pathname(entry);
        if (!name) continue;
        // Names are placed below the destination, so an absolute name is refused here (libarchive's own check
        // would refuse a prefixed name); ".." and links on the way are refused by libarchive.
        const char* hard = archive_entry_hardlink(entry);
        // A hard link's target names another entry of the archive, so it must obey the same rule
        // and get the same prefix as the name. One refused name ends the extraction, and entries
        // written before it stay on disk.
        if (!relative_name(name) || (hard && !relative_name(hard)))
            return "The archive holds a name outside its folder: " + vusk_base::text::lossy_utf8(name);
        if (!prefix.empty()) {
            archive_entry_set_pathname(entry, (prefix + name).c_str());
            if (hard) archive_entry_set_hardlink(entry, (prefix + hard).c_str());
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return std::string(archive_error_string(out.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (int d; (d = archive_read_data_block(in.get(), &block, &size, &offset)) != ARCHIVE_EOF;) {
            if (d < ARCHIVE_WARN) return std::string(archive_error_string(in.get()));
            if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                return std::string(archive_error_string(out.get()));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return std::string(archive_error_string(out.get()));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extract(const std::string& archive, const std::string& destination) {
    // Both descriptors are opened before the thread changes its working folder, so relative paths
    // still mean the caller's folder.
    const vusk_base::Fd source(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    const vusk_base::Fd into(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Either missing: libarchive words the failure (and makes a missing destination) as it always has.
    if (source.get() < 0 || into.get() < 0) return extract_from(-1, archive, destination + "/");
    // On a thread whose working folder and umask are its own (unshare), the names stay relative to the
    // destination: libarchive's link checks then look at the archive's own components only, not at every
    // folder above the destination again for each entry, and its umask reads never touch the umask the rest
    // of the process creates files with. Where unshare is refused the destination is put before each name.
    std::optional<std::string> failed;
    std::thread([&] {
        // unshare must come first: without its own copy of the working folder, fchdir would move
        // every thread of the process. If either call fails, the prefix is used.
        const bool own = ::unshare(CLONE_FS) == 0 && ::fchdir(into.get()) == 0;
        failed = extract_from(source.get(), archive, own ? std::string() : destination + "/");
    }).join();
    return failed;
}

// An app in this folder wins over one further down, since subfolders are searched only after the
// whole list was seen. `depth` counts the levels below `folder`: with 2, Inner/Deep/App.app is
// found at depth 0, and one folder more is out of reach.
std::optional<std::string> find_app(const std::string& folder, int depth) {
    auto entries = detail::list_folder(folder);
    std::vector<std::string> later;
    for (const auto& e : entries) {
        if (!e.is_dir) continue;
        const auto dot = e.name.rfind('.');
        // The suffix must match in case, and a folder named just ".app" has its dot at 0. Neither
        // counts as an app, but both are still searched.
        if (dot != std::string::npos && dot != 0 && e.name.substr(dot + 1) == "app") return detail::join(folder, e.name);
        if (e.name != "__MACOSX") later.push_back(e.name);
    }
    if (depth > 0)
        for (const auto& name : later)
            if (auto found = find_app(detail::join(folder, name), depth - 1)) return found;
    return std::nullopt;
}

// No value means exit status 0. A failure that printed nothing still gives a value, an empty
// string, so callers must test the optional and not the text.
std::optional<std::string> run(std::string_view tool, const std::vector<std::string>& args) {
    auto ran = platform::run_tool(tool, args);
    if (!ran) return platform::tool_path(tool) + " could not run (" + ran.error().describe() + ").";
    if (ran->status == 0) return std::nullopt;
    return std::string(trim(vusk_base::text::lossy_utf8(ran->err)));
}

std::expected<std::string, std::string> unpack(const std::string& archive, const std::string& destination) {
    std::error_code ec;
    // An existing folder is no error, so the same destination can be used again. Its mode is
    // narrowed to the owner before anything is unpacked into it.
    std::filesystem::create_directories(destination, ec);
    if (ec) return std::unexpected("Could not make room for the update (" + ec.message() + ").");
    ::chmod(destination.c_str(), 0700);
    switch (kind_of(archive)) {
        case ArchiveKind::zip:
        case ArchiveKind::tar: {
            if (auto failed = extract(archive, destination)) return std::unexpected(*failed);
            if (auto app = find_app(destination, 2)) return *app;
            return std::unexpected(std::string("The download has no app in it."));
        }
        case ArchiveKind::disk_image: {
            const auto mount = destination + "/mount";
            std::filesystem::create_directories(mount, ec);
            if (ec) return std::unexpected(ec.message());
            if (auto failed = run("hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount,
                                              vusk_base::text::lossy_utf8(archive)}))
                return std::unexpected(*failed);
            // From here the outcome is held in `result` and not returned at once, because the
            // detach must run whether or not an app was found or copied. The copy is needed since
            // the mounted path is gone afterwards: mount/Tool.app becomes Tool.app directly in
            // `destination`.
            std::expected<std::string, std::string> result = std::unexpected(std::string("The disk image has no app in it."));
            if (auto app = find_app(mount, 1)) {
                const auto target = destination + "/" + app->substr(app->rfind('/') + 1);
                if (auto failed = run("ditto", {*app, target})) result = std::unexpected(*failed);
                else result = target;
            }
            (void)run("hdiutil", {"detach", "-force", mount});
            return result;
        }
        case ArchiveKind::installer_package:
            break;
    }
    return std::unexpected(std::string(
        "This update comes as an installer package, which Quindle does not run. Get it from the developer's site."));
}

// Two plist reads settle a different app before any tool runs. The new bundle's team is read only
// after codesign accepted it, since a team taken from a broken signature proves nothing. A tool
// that cannot start counts as a refusal, because run gives a text for that too.
std::expected<NewApp, std::string> check_new_app(const std::string& new_bundle, const std::string& installed) {
    const auto new_id = info_string(new_bundle, "CFBundleIdentifier");
    const auto old_id = info_string(installed, "CFBundleIdentifier");
    if (!new_id || !old_id) return std::unexpected(std::string("The update's app could not be read."));
    if (*new_id != *old_id)
        return std::unexpected("The download is a different app (" + *new_id + "), not an update. Nothing was changed.");
    if (run("codesign", {"--verify", "--deep", "--strict", "--", new_bundle}))
        return std::unexpected(std::string("The update's code signature does not verify. Nothing was changed."));
    // Only the old team is tested for being empty; the equality then rules out an empty new one.
    const auto old_team = signing_team(installed), new_team = signing_team(new_bundle);
    // An empty team is no team: two unsigned bundles are not one developer's.
    if (!old_team || !new_team || old_team->empty() || *old_team != *new_team)
        return std::unexpected(std::string("The update is not signed by the developer of the app you have. Nothing was changed."));
    if (run("spctl", {"--assess", "--type", "execute", "--", new_bundle}))
        return std::unexpected(
            std::string("Gatekeeper does not accept the update: it is not notarized by Apple. Nothing was changed."));
    return NewApp{new_bundle, new_version_of(new_bundle), *new_team};
}

}  // namespace vusk_core::apps::install
