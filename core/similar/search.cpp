/*
 * Walks folders for image files, reduces each to a 64-bit brightness-gradient hash with sharpness
 * and exposure scores, and gathers look-alikes into groups with the best picture first. find runs
 * the stages in order: listing on the calling thread, hashing on several workers, then grouping.
 * The hashed list is put back in listing order before grouping, which makes the result independent
 * of thread timing. Group members are positions in that hashed list, and each of its entries holds
 * a position in the image list. Cancelling stops listing and hashing early, and grouping then
 * works on what was hashed.
 */
#include <vusk_core/similar/search.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <thread>

#include <sys/stat.h>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/similar/image.hpp>

namespace vusk_core::similar {

namespace {

// Lower case, because they are compared with the result of lower_extension. RAW extensions are
// asked of is_raw_extension instead.
constexpr std::array<std::string_view, 10> COMMON_EXTENSIONS{"jpg", "jpeg", "png", "heic", "heif",
                                                            "tif", "tiff", "gif", "bmp",  "webp"};
// The first two are fractions of the sharpest picture in the group. The last is a plain difference
// between exposure scores and affects only the reason given, not the order.
constexpr float SHARP_ENOUGH = 0.9F, CLEAR_WINNER = 0.8F, EXPOSURE_MARGIN = 0.05F;
constexpr double ASPECT_TOLERANCE = 0.1;

using vusk_base::text::ascii_lower;

// Asked of subfolders only, so a root with such a name is still walked. The package endings match
// any name that ends in them, while "library" must be the whole name: "mylibrary" is walked.
bool skipped_folder(std::string_view name) {
    const std::string lower = ascii_lower(name);
    const auto ends = [&](std::string_view tail) { return lower.size() >= tail.size() && lower.ends_with(tail); };
    return ends(".photoslibrary") || ends(".app") || ends(".bundle") || lower == "library" || lower == "node_modules";
}

bool image_extension(std::string_view name) {
    const std::string ext = lower_extension(name);
    return std::find(COMMON_EXTENSIONS.begin(), COMMON_EXTENSIONS.end(), ext) != COMMON_EXTENSIONS.end() ||
           is_raw_extension(ext);
}

// Adds a slash only where one is missing, so "/" and "a" give "/a", not "//a".
std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// The entries of one folder as (name, kind); the kind from the listing, or asked of the entry when the listing
// has none (an entry whose kind cannot be read is dropped).
void list_folder(const std::string& folder, std::vector<std::string>& stack, std::vector<ImageEntry>& out) {
    const auto listed = platform::list_folder(folder);
    // A folder that cannot be listed is passed over and the walk goes on with the rest.
    if (!listed) return;
    for (const auto& entry : listed->entries) {
        const std::string_view name = entry.name;
        if (name.empty() || name.front() == '.') continue;
        if (entry.kind == platform::EntryKind::folder) {
            if (!skipped_folder(name)) stack.push_back(join(folder, name));
        } else if (entry.kind == platform::EntryKind::file && image_extension(name)) {
            // Looked up relative to the open folder, so the size, time and identity describe the
            // entry just listed even if the folder's path has changed meanwhile. The type is
            // checked again because the entry may have been replaced since the listing.
            const auto st = platform::stat_at(listed->dir.get(), entry.name);
            if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) < MIN_IMAGE_BYTES) continue;
            // Times before 1970 are negative and become 0 here, as the cast to unsigned would turn
            // them into huge values that count as newest.
            out.push_back({join(folder, name), static_cast<std::uint64_t>(st->st_size),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(st->st_mtim.tv_sec, 0)),
                           platform::Identity{st->st_dev, st->st_ino}});
        }
    }
}

unsigned worker_count() {
    // The library returns 0 when it cannot tell, and 4 is used then. Otherwise the count is
    // capped: 2 cores give 2 workers, 16 give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 4 : std::min(cores, 8U);
}

// Union-find root with path halving.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) {
        // Points each visited node at its grandparent, so later lookups are shorter. With the
        // chain 0, 1, 2, 3 a lookup from 0 links 0 to 2 and returns 3.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Parent folder, lower-cased stem and whether the extension is RAW; none without extension, stem or parent.
struct TwinKey {
    std::string parent, stem;
    bool raw = false;
};
// Two files are twins when parent and stem agree and exactly one is RAW. Stems ignore case, while
// the folder is compared as written.
std::optional<TwinKey> twin_key(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string_view name = std::string_view(path).substr(slash + 1);
    const std::string ext = lower_extension(name);
    if (ext.empty()) return std::nullopt;
    // Takes off the extension and its dot: "IMG_7.CR2" leaves "IMG_7".
    const std::string_view stem = name.substr(0, name.size() - ext.size() - 1);
    if (stem.empty()) return std::nullopt;
    // Compared as paths component by component: repeated and trailing slashes do not make another folder.
    std::string parent;
    // Drops a slash that follows another, so "/p//q/a.jpg" and "/p/q/a.jpg" share the parent
    // "/p/q".
    for (std::size_t i = 0; i < slash; ++i)
        if (path[i] != '/' || (parent.empty() || parent.back() != '/')) parent.push_back(path[i]);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // A file directly under the root copies nothing in the loop above, and its parent is "/".
    if (parent.empty()) parent = slash == 0 ? "/" : "";
    return TwinKey{parent, ascii_lower(stem), is_raw_extension(ext)};
}

// The first position from `from` on whose hash is at most HASH_DISTANCE bits from `hash`, or `count`. The scan
// of all pairs spends its time here; the popcnt clone is picked at load time where the processor has it (the
// build targets plain x86-64, whose popcount is a dozen instructions).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
std::size_t next_close(const std::uint64_t* hashes, std::size_t from, std::size_t count, std::uint64_t hash) {
    for (std::size_t j = from; j < count; ++j)
        if (std::popcount(hash ^ hashes[j]) <= HASH_DISTANCE) return j;
    return count;
}

}  // namespace

void list_images(const std::string& root, std::vector<ImageEntry>& out, const std::atomic<bool>& cancel) {
    // An explicit stack keeps deep folder trees off the call stack. The root goes in without the
    // skipped_folder test.
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        // Checked between folders only, so a single large folder can push out past the limit, and
        // find trims the rest. out is shared by all roots, so the limit counts them together.
        if (cancel.load(std::memory_order_relaxed) || out.size() > MAX_IMAGES - 1) return;
        // Moved out before the pop, because list_folder pushes onto the same stack and a reference
        // to its last element would not survive.
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        list_folder(folder, stack, out);
    }
}

Hashed measure(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height) {
    Hashed h;
    // A zero side becomes 1 so that the resize and the divisions have something to work on.
    const std::uint32_t w = std::max(width, 1U), hh = std::max(height, 1U);
    Image thumb{w, hh, 1, grey};
    // Makes the buffer fit the stated size: missing pixels are filled with 0, surplus ones cut.
    thumb.pixels.resize(static_cast<std::size_t>(w) * hh);
    // Nine columns give eight neighbouring pairs in each of eight rows, one for each bit of the
    // hash.
    const Image tiny = resize_area(thumb, 9, 8);
    // A bit is set where the left cell is brighter than the right, from bit 63 at the top left to
    // bit 0 at the bottom right. Equal cells leave it clear, so a flat picture hashes to 0.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (tiny.pixels[9 * r + c] > tiny.pixels[9 * r + c + 1]) h.hash |= 1ULL << (63 - (8 * r + c));
    h.width = w;
    h.height = hh;
    // The sharpness filter needs a pixel on each side. Smaller pictures return with hash and size,
    // their scores left at the initial values.
    if (w < 3 || hh < 3) return h;
    const auto p = [&](std::uint32_t x, std::uint32_t y) { return static_cast<double>(thumb.pixels[y * w + x]); };
    double sum = 0, sum_sq = 0;
    for (std::uint32_t y = 1; y + 1 < hh; ++y)
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            // Four neighbours against the centre: flat areas and even slopes give 0, edges give
            // large values of either sign.
            const double l = p(x, y - 1) + p(x, y + 1) + p(x - 1, y) + p(x + 1, y) - 4 * p(x, y);
            sum += l;
            sum_sq += l * l;
        }
    const double n = static_cast<double>(w - 2) * (hh - 2);
    // The variance, as the mean of the squares less the square of the mean. Rounding can take it
    // just below zero, hence the max.
    h.sharpness = static_cast<float>(std::max(0.0, sum_sq / n - (sum / n) * (sum / n)));
    double total = 0;
    std::size_t clipped = 0;
    for (const std::uint8_t v : thumb.pixels) {
        total += v;
        if (v <= 7 || v >= 248) ++clipped;
    }
    const double count = static_cast<double>(thumb.pixels.size());
    const double mean = total / count, clip = clipped / count;
    // Highest at a mean of 128 with nothing near black or white. A mean of 64 with a tenth of the
    // pixels clipped gives 0.5 * 0.9 * 0.9 = 0.405.
    h.exposure = static_cast<float>(std::clamp((1 - std::abs(mean - 128) / 128) * (1 - clip) * (1 - clip), 0.0, 1.0));
    return h;
}

std::optional<Hashed> hash_image(const std::string& path) {
    const auto thumb = make_thumbnail(path, HASH_THUMBNAIL);
    if (!thumb) return std::nullopt;
    const Image grey = to_grey(thumb->image);
    Hashed h = measure(grey.pixels, grey.width, grey.height);
    // The picture's own size (upright) when the decoder knew it, else the thumbnail's.
    if (thumb->full_width > 0 && thumb->full_height > 0) {
        // Only the size is replaced; the scores stay those of the thumbnail. The full size then
        // serves the aspect test and the pixel count.
        h.width = thumb->full_width;
        h.height = thumb->full_height;
    }
    return h;
}

std::vector<std::pair<std::size_t, Hashed>> hash_all(const std::vector<ImageEntry>& images,
                                                     const std::atomic<bool>& cancel, const SimilarSink& progress) {
    const std::size_t total = images.size();
    // next hands each index to one worker. Relaxed order is enough, since the results are read
    // only after the threads have joined.
    std::atomic<std::size_t> next{0}, done{0};
    const unsigned workers = worker_count();
    // One list for each worker, so adding a result needs no lock.
    std::vector<std::vector<std::pair<std::size_t, Hashed>>> found(workers);
    auto work = [&](unsigned w) {
        if (cancel.load(std::memory_order_relaxed)) return;
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= total) return;
            if (auto r = hash_image(images[i].path)) found[w].emplace_back(i, *r);
            const std::size_t d = done.fetch_add(1, std::memory_order_relaxed) + 1;
            // Runs on the worker threads, possibly on two at once and out of order, so the sink
            // must cope with that. done also counts pictures that could not be read; 30 pictures
            // report at 25 and 30.
            if ((d % 25 == 0 || d == total) && progress) progress({"comparing", d, total});
            if (cancel.load(std::memory_order_relaxed)) return;
        }
    };
    {
        // The threads join when this scope ends, and found must not be read before that.
        std::vector<std::jthread> threads;
        for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
    }
    std::vector<std::pair<std::size_t, Hashed>> out;
    for (auto& list : found) out.insert(out.end(), list.begin(), list.end());
    return out;
}

// Needs at least two members, since the first is compared with a runner-up.
SimilarGroup choose_best(const std::vector<std::size_t>& members, const std::vector<ImageEntry>& images,
                         const std::vector<std::pair<std::size_t, Hashed>>& hashed) {
    std::vector<SimilarFile> files;
    for (const std::size_t m : members) {
        const auto& [index, h] = hashed[m];
        const ImageEntry& e = images[index];
        files.push_back({vusk_base::text::lossy_utf8(e.path), e.bytes, h.width, h.height, e.modified, false, std::nullopt,
                         h.sharpness, h.exposure, std::nullopt,
                         e.identity ? std::optional(platform::identity_token(*e.identity)) : std::nullopt});
    }
    // keys runs parallel to files, so the pairs must be found before the sort below. They are kept
    // as paths, which the sort does not disturb. If several files match, the last one is taken.
    std::vector<std::optional<TwinKey>> keys;
    for (const std::size_t m : members) keys.push_back(twin_key(images[hashed[m].first].path));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!keys[i]) continue;
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (j == i || !keys[j]) continue;
            if (keys[i]->parent == keys[j]->parent && keys[i]->stem == keys[j]->stem && keys[i]->raw != keys[j]->raw)
                files[i].pair = files[j].path;
        }
    }
    float top = 0;
    for (const auto& f : files)
        if (!std::isnan(f.sharpness)) top = std::max(top, f.sharpness);
    // When no picture has any sharpness, all count as sharp enough and the later criteria decide.
    const auto sharp_enough = [&](const SimilarFile& f) { return top <= 0 || f.sharpness >= SHARP_ENOUGH * top; };
    const auto pixels = [](const SimilarFile& f) { return static_cast<std::uint64_t>(f.width) * f.height; };
    std::stable_sort(files.begin(), files.end(), [&](const SimilarFile& a, const SimilarFile& b) {
        if (sharp_enough(a) != sharp_enough(b)) return sharp_enough(a);
        // A total order even for NaN, which the sort needs to stay consistent.
        if (const auto c = std::strong_order(a.exposure, b.exposure); c != 0) return c > 0;
        if (pixels(a) != pixels(b)) return pixels(a) > pixels(b);
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.modified > b.modified;
    });
    float others = 0;
    for (std::size_t i = 1; i < files.size(); ++i) others = std::max(others, files[i].sharpness);
    SimilarFile& kept = files[0];
    const SimilarFile& runner_up = files[1];
    // The first reason needs all others below 80% of the top: 70 against 100 qualifies, 85 does
    // not. A small exposure lead such as 0.70 over 0.68 still decides the order, but the reason
    // then comes from the pixel counts or the last text.
    if (top > 0 && others < CLEAR_WINNER * top && kept.sharpness >= SHARP_ENOUGH * top)
        kept.why = "The sharpest of these.";
    else if (kept.exposure > runner_up.exposure + EXPOSURE_MARGIN)
        kept.why = "As sharp as the others, and the best exposed.";
    else if (pixels(kept) > pixels(runner_up))
        kept.why = "As sharp and as well exposed, with the most pixels.";
    else
        kept.why = "As good as the others; the newest is kept.";
    kept.best = true;
    // The RAW or developed twin of the kept picture is kept as well, so its bytes are not counted
    // as spare.
    if (kept.pair)
        for (auto& f : files)
            if (f.path == *kept.pair) {
                f.best = true;
                f.why = "The same shot as the one kept, in the other format.";
            }
    SimilarGroup g;
    for (auto& f : files) {
        // Turns sharpness into a share of the top, 80 of 100 into 0.8. It has to follow the
        // reasons above, which compare the raw values with top.
        if (top > 0) f.sharpness = std::clamp(f.sharpness / top, 0.0F, 1.0F);
        if (!f.best) g.spare += f.bytes;
    }
    g.files = std::move(files);
    return g;
}

std::vector<SimilarGroup> group(const std::vector<ImageEntry>& images,
                                const std::vector<std::pair<std::size_t, Hashed>>& hashed) {
    const std::size_t n = hashed.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    // A plain array of hashes lets next_close scan without touching the other measures.
    std::vector<std::uint64_t> hashes(n);
    for (std::size_t i = 0; i < n; ++i) hashes[i] = hashed[i].second.hash;
    for (std::size_t i = 0; i < n; ++i) {
        const Hashed& a = hashed[i].second;
        // Starting after i visits each pair once. A pair refused for its aspect moves on to the
        // next close hash.
        for (std::size_t j = next_close(hashes.data(), i + 1, n, a.hash); j < n;
             j = next_close(hashes.data(), j + 1, n, a.hash)) {
            const Hashed& b = hashed[j].second;
            if (a.width && a.height && b.width && b.height) {
                const double ratio = (static_cast<double>(a.width) / a.height) / (static_cast<double>(b.width) / b.height);
                // 4000x3000 against 3000x4000 gives 1.78, too far from 1. Written as a negation so
                // that NaN is refused too.
                if (!(std::abs(ratio - 1) < ASPECT_TOLERANCE)) continue;
            }
            // Links are transitive, so two pictures can share a group through a third although
            // their own hashes are further apart than HASH_DISTANCE.
            const std::size_t ri = root_of(parent, i), rj = root_of(parent, j);
            if (ri != rj) parent[ri] = rj;
        }
    }
    std::vector<std::vector<std::size_t>> members(n);
    for (std::size_t i = 0; i < n; ++i) members[root_of(parent, i)].push_back(i);
    // Member lists in the order of their first member, so equal spares keep a stable order.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        // Positions that are not a root have empty lists, which go to the end.
        if (a.empty() != b.empty()) return !a.empty();
        return !a.empty() && a.front() < b.front();
    });
    std::vector<SimilarGroup> groups;
    // Single pictures are dropped here, which also gives choose_best the two members it needs.
    for (const auto& list : members)
        if (list.size() >= 2) groups.push_back(choose_best(list, images, hashed));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SimilarGroup& a, const SimilarGroup& b) { return a.spare > b.spare; });
    return groups;
}

SimilarReport find(const std::vector<std::string>& roots, const std::atomic<bool>& cancel,
                   const SimilarSink& progress) {
    std::vector<ImageEntry> images;
    for (const auto& root : roots) {
        list_images(root, images, cancel);
        // The count runs over all roots so far, and a root that adds nothing still reports.
        if (progress) progress({"listing", images.size(), 0});
    }
    if (images.size() > MAX_IMAGES) images.resize(MAX_IMAGES);
    auto hashed = hash_all(images, cancel, progress);
    // By listing order: the positions, and so the groups, no longer depend on which worker was first.
    std::sort(hashed.begin(), hashed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SimilarReport report;
    report.groups = group(images, hashed);
    // Counts the pictures that could be hashed, not those listed.
    report.images = hashed.size();
    for (const auto& g : report.groups) report.spare += g.spare;
    report.cancelled = cancel.load();
    return report;
}

}  // namespace vusk_core::similar
