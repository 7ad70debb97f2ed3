/*
 * Finds a PNG picture for an application path. icon_png tries the bundle's own icns file, then the
 * theme icon of the first desktop entry that owns the path, then the path itself if it is an
 * image, and at last draws a plain tile. A step that yields nothing lets the next one run, so a
 * broken icon leads to a plainer picture. Pictures from files and the tile are fitted to one size
 * and encoded by png_of, while a PNG inside an icns file is returned as stored.
 */
#include <vusk_core/apps/icons.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/plist.hpp>

#include "entries.hpp"

namespace vusk_core::apps {

using detail::join;

namespace {

constexpr int SIDE = 128;
// An icon file or an .icns of every size holds a few megabytes at most.
constexpr std::size_t MAX_ICON_BYTES = std::size_t{32} << 20;

// unique_ptr does not call its deleter on null, so a failed load needs no check here.
struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// Borrows the pixbuf and copies the encoded bytes, because GLib's buffer has to be released with
// g_free.
std::optional<std::string> png_of(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

// Theme icons are often links; only a regular file of an icon's size is read, so a FIFO cannot hang the call.
std::optional<std::string> draw_file(const std::string& file) {
    const auto bytes = vusk_base::fs::read_regular_file(file, MAX_ICON_BYTES, vusk_base::fs::FinalLink::follow);
    if (!bytes) return std::nullopt;
    // The stream reads from bytes without copying, so bytes must be declared first and outlive it.
    std::unique_ptr<GInputStream, decltype(&g_object_unref)> stream(
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr),
        &g_object_unref);
    // TRUE keeps the proportions: a 256x64 picture becomes 128x32, not a stretched square.
    Pixbuf pixbuf(gdk_pixbuf_new_from_stream_at_scale(stream.get(), SIDE, SIDE, TRUE, nullptr, nullptr));
    if (!pixbuf) return std::nullopt;
    return png_of(pixbuf.get());
}

// A plain rounded tile for paths that carry no picture of their own.
std::optional<std::string> generic_png() {
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, SIDE, SIDE));
    if (!pixbuf) return std::nullopt;
    // Rows may be padded beyond 128 * 4 = 512 bytes, so they are stepped by the stride.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    constexpr int margin = 12, radius = 24;
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            const int lo = margin + radius, hi = SIDE - margin - radius;
            // Takes the nearest point of the inner square from 36 to 92 and measures the distance
            // to it, which rounds only the corners. Pixel (12, 64) is 24 away and inside; (12, 12)
            // gives 576 + 576 against 576 and is outside.
            const int cx = x < lo ? lo : x > hi ? hi : x, cy = y < lo ? lo : y > hi ? hi : y;
            const bool inside = x >= margin && x < SIDE - margin && y >= margin && y < SIDE - margin &&
                                (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
            // Falls from 150 at the top to 119 at the bottom. The blue channel adds 20, at most
            // 170, so it still fits a byte.
            const guchar shade = static_cast<guchar>(150 - y / 4);
            p[0] = shade;
            p[1] = shade;
            p[2] = static_cast<guchar>(shade + 20);
            p[3] = inside ? 255 : 0;
        }
    return png_of(pixbuf.get());
}

std::optional<std::string> bundle_icon(const std::string& bundle) {
    auto info = plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* file = info->get("CFBundleIconFile");
    if (!file || !file->string() || file->string()->empty()) return std::nullopt;
    std::string name = *file->string();
    // The name comes from the bundle's plist; refusing a slash keeps the lookup inside Resources.
    if (name.find('/') != std::string::npos) return std::nullopt;
    // The plist may give the name with or without its ending.
    if (!name.ends_with(".icns")) name += ".icns";
    auto bytes = vusk_base::fs::read_regular_file(bundle + "/Contents/Resources/" + name, MAX_ICON_BYTES);
    if (!bytes) return std::nullopt;
    return icns_png(*bytes);
}

// The icon theme folders to look in, most specific first.
std::vector<std::string> icon_bases(const AppRoots& roots, const std::string& app_path) {
    std::vector<std::string> out;
    out.push_back(join(app_path, "current/active/export/share/icons"));  // a Flatpak app's own
    out.push_back(join(roots.data, "icons"));
    for (const auto& entries : roots.entry_folders) {
        // An entry folder ending in share/applications gives share, whose icons folder is then
        // searched.
        const auto share = entries.substr(0, entries.rfind('/'));
        out.push_back(join(share, "icons"));
    }
    return out;
}

std::optional<std::string> themed_icon(const AppRoots& roots, const std::string& icon, const std::string& app_path) {
    if (icon.empty()) return std::nullopt;
    // An absolute path is taken as it is and gets no theme lookup if it fails. A relative path
    // with a slash is refused on the next line.
    if (icon.starts_with("/")) return detail::is_regular(icon) ? draw_file(icon) : std::nullopt;
    if (icon.find('/') != std::string::npos) return std::nullopt;
    // The folder outranks the size: a 32x32 icon in the first folder beats a 128x128 one in the
    // second. The 128 size leads because it needs no scaling. A file that cannot be drawn does not
    // end the search.
    for (const auto& base : icon_bases(roots, app_path))
        for (const char* size : {"128x128", "256x256", "scalable", "512x512", "96x96", "64x64", "48x48", "32x32"})
            for (const char* ext : {".png", ".svg"}) {
                const auto file = join(base, std::string("hicolor/") + size + "/apps/" + icon + ext);
                if (detail::is_regular(file))
                    if (auto png = draw_file(file)) return png;
            }
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        const auto file = platform::rooted("system", "/usr/share/pixmaps/" + icon + ext);
        if (detail::is_regular(file))
            if (auto png = draw_file(file)) return png;
    }
    return std::nullopt;
}

// Needs four bytes from at onwards, which the callers check. The casts stop a byte such as 0x89
// from being sign-extended over the higher ones.
std::uint32_t be32(std::string_view s, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

}  // namespace

std::optional<std::string> icns_png(std::string_view icns) {
    if (icns.size() < 8 || icns.substr(0, 4) != "icns") return std::nullopt;
    // The smaller of the declared and the real size, so a header that claims too much cannot lead
    // the loop past the end.
    const std::size_t total = std::min<std::size_t>(be32(icns, 4), icns.size());
    std::optional<std::string_view> ic07;
    for (std::size_t at = 8; at + 8 <= total;) {
        const auto type = icns.substr(at, 4);
        const std::size_t len = be32(icns, at + 4);
        // A length below 8 would make the body size wrap around, and zero would keep the loop in
        // place forever.
        if (len < 8 || at + len > total) break;
        const auto body = icns.substr(at + 8, len - 8);
        const bool png = body.size() >= 8 && body.substr(0, 8) == "\x89PNG\r\n\x1a\n";
        // ic08 ends the search at once. ic07 is only remembered, since an ic08 may still follow.
        if (png && type == "ic08") return std::string(body);
        if (png && type == "ic07") ic07 = body;
        at += len;
    }
    if (ic07) return std::string(*ic07);
    return std::nullopt;
}

std::string data_url(std::string_view png) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    std::size_t i = 0;
    // Three bytes become four characters of six bits each: Man gives 19, 22, 5 and 46, which is
    // TWFu.
    for (; i + 2 < png.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(static_cast<unsigned char>(png[i])) << 16) |
                                (std::uint32_t(static_cast<unsigned char>(png[i + 1])) << 8) |
                                std::uint32_t(static_cast<unsigned char>(png[i + 2]));
        for (int shift : {18, 12, 6, 0}) out += ALPHABET[(v >> shift) & 63];
    }
    // One or two bytes are left. A lone M gives 19 and 16, so TQ, and two equals signs fill the
    // group of four.
    if (i < png.size()) {
        std::uint32_t v = std::uint32_t(static_cast<unsigned char>(png[i])) << 16;
        if (i + 1 < png.size()) v |= std::uint32_t(static_cast<unsigned char>(png[i + 1])) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < png.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> icon_png(const AppRoots& roots, const std::string& path) {
    // Follows links, so a link to nothing counts as missing and gets no picture.
    const auto st = platform::stat_of(path, platform::FinalLinkStat::follow);
    if (!st) return std::nullopt;
    if (S_ISDIR(st->st_mode) && path.ends_with(".app"))
        if (auto png = bundle_icon(path)) return png;
    const auto last = path.substr(path.rfind('/') + 1);
    for (const auto& e : detail::read_entries(roots)) {
        // An entry owns the path if it is that file, runs it or something inside it, or names the
        // Flatpak app whose folder it is. The added slash keeps /opt/foo from claiming
        // /opt/foobar/run.
        const bool owns = e.file == path || (e.flatpak.empty() && !e.program.empty() &&
                                             (e.program == path || e.program.starts_with(path + "/"))) ||
                          (!e.flatpak.empty() && e.flatpak == last);
        if (!owns) continue;
        if (auto png = themed_icon(roots, e.icon, path)) return png;
        // Only the first owner is asked; if its icon cannot be drawn, the steps below take over.
        break;
    }
    if (S_ISREG(st->st_mode) && detail::is_regular(path) &&
        (path.ends_with(".png") || path.ends_with(".svg")))
        if (auto png = draw_file(path)) return png;
    return generic_png();
}

// Builds the whole app list on each call and returns the first exact match, case included.
std::optional<std::string> app_path_for_bundle(const AppRoots& roots, std::string_view bundle_id) {
    for (const auto& app : list(roots))
        if (app.bundle_id == bundle_id) return app.path;
    return std::nullopt;
}

}  // namespace vusk_core::apps
