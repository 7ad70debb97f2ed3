/*
 * Sorts files and folders into categories by name and decides which scanned entries to count.
 * Three tables are sorted and checked at compile time, and lookups search them by halves without
 * allocating. classify_entry combines these lookups with the entry's kind, flags and sizes.
 * Separately, admits limits a scan to certain devices, and SeenLinks remembers device and file id
 * pairs so that is_hardlink_dup can tell a file's first link from its later ones.
 */
#include <vusk_core/classify.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace vusk_core::classify {

namespace {

using C = Category;

// The text is a view, so table keys must outlive the table; the string literals used here do.
struct Ext {
    std::string_view ext;
    Category category;
};

// Shorter keys come first, so "zip" sorts before "jpeg"; equal lengths fall back to byte order.
// Sorting and searching must both use this order, or lookups miss keys.
constexpr bool operator<(const Ext& a, const Ext& b) {
    return a.ext.size() != b.ext.size() ? a.ext.size() < b.ext.size() : a.ext < b.ext;
}

// Ordered by length first so a lookup compares lengths before bytes.
template <std::size_t N>
constexpr std::array<Ext, N> sorted(std::array<Ext, N> table) {
    std::sort(table.begin(), table.end());
    return table;
}

// Keys have to be lower case, because the name's extension is lowered before the search and a key
// with a capital would not be found. The order within the list is free, since sorting happens at
// compile time.
constexpr auto file_extensions = sorted(std::to_array<Ext>({
    // video
    {"mov", C::Video}, {"mp4", C::Video}, {"m4v", C::Video}, {"avi", C::Video}, {"mkv", C::Video},
    {"webm", C::Video}, {"mpg", C::Video}, {"mpeg", C::Video}, {"wmv", C::Video}, {"flv", C::Video},
    {"prores", C::Video}, {"braw", C::Video}, {"r3d", C::Video}, {"mts", C::Video}, {"m2ts", C::Video},
    {"vob", C::Video}, {"ogv", C::Video}, {"3gp", C::Video},
    // image
    {"jpg", C::Image}, {"jpeg", C::Image}, {"png", C::Image}, {"gif", C::Image}, {"heic", C::Image},
    {"heif", C::Image}, {"tiff", C::Image}, {"tif", C::Image}, {"bmp", C::Image}, {"webp", C::Image},
    {"svg", C::Image}, {"raw", C::Image}, {"cr2", C::Image}, {"cr3", C::Image}, {"nef", C::Image},
    {"arw", C::Image}, {"dng", C::Image}, {"orf", C::Image}, {"raf", C::Image}, {"psd", C::Image},
    {"ai", C::Image}, {"sketch", C::Image}, {"fig", C::Image}, {"xcf", C::Image}, {"icns", C::Image},
    {"ico", C::Image}, {"avif", C::Image},
    // developer
    {"c", C::Developer}, {"h", C::Developer}, {"cpp", C::Developer}, {"cc", C::Developer}, {"hpp", C::Developer},
    {"m", C::Developer}, {"mm", C::Developer}, {"swift", C::Developer}, {"rs", C::Developer}, {"go", C::Developer},
    {"java", C::Developer}, {"kt", C::Developer}, {"py", C::Developer}, {"rb", C::Developer},
    {"php", C::Developer}, {"js", C::Developer}, {"mjs", C::Developer}, {"cjs", C::Developer},
    {"ts", C::Developer}, {"tsx", C::Developer}, {"jsx", C::Developer}, {"vue", C::Developer},
    {"svelte", C::Developer}, {"css", C::Developer}, {"scss", C::Developer}, {"less", C::Developer},
    {"html", C::Developer}, {"json", C::Developer}, {"yaml", C::Developer}, {"yml", C::Developer},
    {"toml", C::Developer}, {"xml", C::Developer}, {"sh", C::Developer}, {"zsh", C::Developer},
    {"bash", C::Developer}, {"sql", C::Developer}, {"lock", C::Developer}, {"o", C::Developer},
    {"a", C::Developer}, {"so", C::Developer}, {"rlib", C::Developer}, {"rmeta", C::Developer},
    {"d", C::Developer}, {"wasm", C::Developer}, {"pyc", C::Developer}, {"class", C::Developer},
    {"jar", C::Developer}, {"gradle", C::Developer},
    // audio
    {"mp3", C::Audio}, {"m4a", C::Audio}, {"aac", C::Audio}, {"wav", C::Audio}, {"aiff", C::Audio},
    {"aif", C::Audio}, {"flac", C::Audio}, {"alac", C::Audio}, {"ogg", C::Audio}, {"opus", C::Audio},
    {"wma", C::Audio}, {"mid", C::Audio}, {"midi", C::Audio}, {"caf", C::Audio}, {"logicx", C::Audio},
    // document
    {"pdf", C::Document}, {"doc", C::Document}, {"docx", C::Document}, {"xls", C::Document},
    {"xlsx", C::Document}, {"ppt", C::Document}, {"pptx", C::Document}, {"pages", C::Document},
    {"numbers", C::Document}, {"key", C::Document}, {"txt", C::Document}, {"md", C::Document},
    {"rtf", C::Document}, {"csv", C::Document}, {"epub", C::Document}, {"mobi", C::Document},
    {"odt", C::Document}, {"tex", C::Document},
    // apps
    {"app", C::Apps}, {"dmg", C::Apps}, {"pkg", C::Apps}, {"ipa", C::Apps}, {"appex", C::Apps},
    {"framework", C::Apps}, {"bundle", C::Apps}, {"plugin", C::Apps}, {"kext", C::Apps}, {"xpc", C::Apps},
    // this system's own installers and self-contained apps, as a .dmg or .pkg is a Mac's
    {"deb", C::Apps}, {"rpm", C::Apps}, {"appimage", C::Apps}, {"flatpak", C::Apps}, {"snap", C::Apps},
    // archive
    {"zip", C::Archive}, {"tar", C::Archive}, {"gz", C::Archive}, {"tgz", C::Archive}, {"bz2", C::Archive},
    {"xz", C::Archive}, {"zst", C::Archive}, {"7z", C::Archive}, {"rar", C::Archive}, {"iso", C::Archive},
    {"sparsebundle", C::Archive}, {"sparseimage", C::Archive}, {"cpgz", C::Archive}, {"lz4", C::Archive},
    // system
    {"log", C::System}, {"plist", C::System}, {"db", C::System}, {"sqlite", C::System},
    {"sqlite3", C::System}, {"cache", C::System}, {"tmp", C::System}, {"swap", C::System}, {"dat", C::System},
    {"bin", C::System}, {"dylib", C::System}, {"idx", C::System}, {"pack", C::System},
}));

// Only presence matters here; is_package ignores the category, so each row holds Other. Some keys,
// such as "pages", are in the file table too, and the entry's kind decides which table counts.
constexpr auto package_extensions = sorted(std::to_array<Ext>({
    {"app", C::Other}, {"appex", C::Other}, {"bundle", C::Other}, {"framework", C::Other},
    {"plugin", C::Other}, {"kext", C::Other}, {"xpc", C::Other}, {"prefpane", C::Other},
    {"qlgenerator", C::Other}, {"mdimporter", C::Other}, {"component", C::Other}, {"vst", C::Other},
    {"vst3", C::Other}, {"audiounit", C::Other}, {"photoslibrary", C::Other}, {"aplibrary", C::Other},
    {"musiclibrary", C::Other}, {"tvlibrary", C::Other}, {"imovielibrary", C::Other}, {"fcpbundle", C::Other},
    {"logicx", C::Other}, {"band", C::Other}, {"rtfd", C::Other}, {"pages", C::Other}, {"numbers", C::Other},
    {"key", C::Other}, {"sparsebundle", C::Other}, {"xcodeproj", C::Other}, {"xcworkspace", C::Other},
    {"playground", C::Other}, {"scptd", C::Other}, {"download", C::Other}, {"pkpass", C::Other},
    {"lproj_bundle", C::Other},
}));

// Matched against the whole folder name with its case kept: "Caches" is System, while "caches"
// falls to Other.
constexpr auto special_folders = sorted(std::to_array<Ext>({
    {"node_modules", C::Developer}, {".git", C::Developer}, {"target", C::Developer},
    {"DerivedData", C::Developer}, {"Pods", C::Developer}, {".gradle", C::Developer},
    {"__pycache__", C::Developer}, {".venv", C::Developer}, {"venv", C::Developer}, {"vendor", C::Developer},
    {"Caches", C::System}, {"Logs", C::System},
}));

// Compares neighbours only, which is enough because sorting puts equal keys side by side.
template <std::size_t N>
constexpr bool unique(const std::array<Ext, N>& table) {
    for (std::size_t i = 1; i < N; ++i)
        if (table[i].ext == table[i - 1].ext) return false;
    return true;
}
// Adding or removing a row means changing the count here, or the build stops. The uniqueness check
// matters because a search would reach just one of two equal keys.
static_assert(file_extensions.size() == 168 && unique(file_extensions));
static_assert(package_extensions.size() == 34 && unique(package_extensions));
static_assert(special_folders.size() == 12 && unique(special_folders));

// Gives a pointer into the static table, or null when the key is absent. The probe's category
// plays no part in the ordering.
template <std::size_t N>
const Ext* find(const std::array<Ext, N>& table, std::string_view key) {
    const Ext probe{key, C::Other};
    const auto it = std::lower_bound(table.begin(), table.end(), probe);
    return it != table.end() && it->ext == key ? &*it : nullptr;
}

// Looks up a name's extension, ASCII-lowered in a fixed buffer.
template <std::size_t N>
const Ext* find_extension(const std::array<Ext, N>& table, std::string_view name) {
    const auto ext = extension(name);
    // The length check must stay ahead of the copy, as it keeps a long extension from running past
    // the fixed buffer.
    if (!ext || ext->size() > max_extension_len) return nullptr;
    std::array<char, max_extension_len> lowered;
    std::transform(ext->begin(), ext->end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return find(table, std::string_view(lowered.data(), ext->size()));
}

// Spreads device and file id over all 64 bits. The table index uses only the low bits, so close
// ids would otherwise crowd into neighbouring slots.
std::uint64_t mix(std::uint32_t dev, std::uint64_t file_id) {
    std::uint64_t x = file_id ^ (static_cast<std::uint64_t>(dev) << 32 | dev);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

std::optional<std::string_view> extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" gives "gz". A name whose only dot is the first character, such as ".bashrc", has
    // no extension, and neither has one that ends in a dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

Category file_category(std::string_view name) {
    const Ext* hit = find_extension(file_extensions, name);
    return hit ? hit->category : Category::Other;
}

bool is_package(std::string_view folder_name) { return find_extension(package_extensions, folder_name) != nullptr; }

Category folder_category(std::string_view folder_name) {
    const Ext* hit = find(special_folders, folder_name);
    return hit ? hit->category : Category::Other;
}

EntryClass classify_entry(std::string_view name, std::uint8_t raw_kind, std::uint32_t bsd_flags,
                          std::uint64_t alloc, std::uint64_t logical) {
    EntryClass out;
    if (!name.empty() && name.front() == '.') out.flags |= tree::bit(tree::NodeFlag::Hidden);
    if (bsd_flags & uf_compressed) {
        // The saving is what the logical size exceeds the allocated one by: 100 logical and 40
        // allocated give 60. The comparison keeps the unsigned subtraction from wrapping when more
        // is allocated.
        out.flags |= tree::bit(tree::NodeFlag::Compressed);
        out.compressed = logical > alloc ? logical - alloc : 0;
    }
    switch (raw_kind) {
        case raw_symlink:
            out.kind = NodeKind::Symlink;
            // A link is categorised by its own name; its target is not looked at.
            out.category = file_category(name);
            break;
        case raw_dir:
            // The package table decides only the kind. The category still comes from the folder
            // table, so "Foo.app" is a Package in category Other.
            out.kind = is_package(name) ? NodeKind::Package : NodeKind::Dir;
            out.category = folder_category(name);
            break;
        // Whatever is neither a link nor a folder counts as a file, including kinds not named
        // here.
        default:
            out.kind = NodeKind::File;
            out.category = file_category(name);
            break;
    }
    return out;
}

// Device 0 passes whatever the rule says. Otherwise the entry must be on the root device, or on
// the data volume when the rule has one, unless crossing volumes is allowed.
bool admits(const DeviceRule& rule, std::uint32_t dev) {
    return rule.cross_volumes || dev == 0 || dev == rule.root_dev || (rule.data_volume && dev == rule.data_dev);
}

// The slot count must be a power of two, because size minus one serves as the index mask; doubling
// in grow keeps it so.
SeenLinks::SeenLinks() : slots_(32'768) {}

void SeenLinks::grow() {
    // After the swap, old holds the filled slots and slots_ the empty table of twice the size.
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.file_id == 0) continue;
        // Every entry needs a new place, since the wider mask takes in one more bit of the hash.
        std::size_t i = mix(s.dev, s.file_id) & mask;
        while (slots_[i].file_id != 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Returns true and records the pair the first time, false afterwards. File id 0 is not stored, as
// it also marks an empty slot.
bool SeenLinks::first_sight(std::uint32_t dev, std::uint64_t file_id) {
    // An unknown file id would make every such file "the same file".
    if (file_id == 0) return true;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(dev, file_id) & mask;
    // Steps to the next slot on a collision and wraps at the end. The search ends because the
    // table is kept from filling up.
    while (slots_[i].file_id != 0) {
        if (slots_[i].file_id == file_id && slots_[i].dev == dev) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = {file_id, dev};
    ++count_;
    // Grows above seven eighths full: with 32768 slots the limit is 28672, so the next new entry
    // after that doubles the table.
    if (count_ > slots_.size() / 8 * 7) grow();
    return true;
}

bool is_hardlink_dup(SeenLinks& seen, bool count_hardlinks_once, NodeKind kind, std::uint32_t nlink,
                     std::uint32_t dev, std::uint64_t file_id) {
    // Files with a single link are turned away before the set is touched, which keeps it small.
    // Asking twice about the same entry reports a duplicate the second time, so each entry may be
    // asked about once.
    if (!count_hardlinks_once || kind != NodeKind::File || nlink < 2) return false;
    return !seen.first_sight(dev, file_id);
}

}  // namespace vusk_core::classify
