// quindle-similar-bench: the similar-image search's benchmark driver for bench/similar.sh. Not shipped.
//   find ROOT [--report FILE] [--decode-sample N]
//       the search as similar_start runs it over one root; one JSON line with the listing, hashing and grouping
//       milliseconds, images per second (wall, per worker and per CPU-second) and the decode share: over the
//       first N pictures (default 200) on one thread, the time of the decode to the hashing thumbnail (file read,
//       decode, downscale) against the whole measure. The report goes to --report as JSON.
//   group-random N [--seed S]
//       groups N random hashes (one in ten planted 2 bits from the one before); prints the milliseconds.
//   thumb FILE [--runs N]
//       image_thumb's work (the 320-pixel JPEG at quality 80 and its data URL) N times (default 7); the first
//       and the median milliseconds.
//   thumb-cache DIR [--count N]
//       the data URLs of the first N pictures under DIR (default 1,000) held as image_thumb's cache holds them;
//       the bytes of the texts and the resident memory they add.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/similar/search.hpp>

#include "commands/care/similar.hpp"

namespace similar = vusk_core::similar;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return (us(ru.ru_utime) + us(ru.ru_stime)) / 1000.0;
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::size_t flag(int argc, char** argv, const char* name, std::size_t fallback) {
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

int find(int argc, char** argv) {
    const std::string root = argv[2];
    std::string report_path;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--report") == 0) report_path = argv[i + 1];
    const std::size_t sample = flag(argc, argv, "--decode-sample", 200);
    const std::atomic<bool> never{false};

    // The steps of similar::find, timed one by one.
    auto t = Clock::now();
    std::vector<similar::ImageEntry> images;
    similar::list_images(root, images, never);
    if (images.size() > similar::MAX_IMAGES) images.resize(similar::MAX_IMAGES);
    const double list_ms = ms_since(t);
    const double cpu0 = cpu_ms();
    t = Clock::now();
    auto hashed = similar::hash_all(images, never, nullptr);
    const double hash_ms = ms_since(t);
    const double hash_cpu = cpu_ms() - cpu0;
    t = Clock::now();
    std::sort(hashed.begin(), hashed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    similar::SimilarReport report;
    report.groups = similar::group(images, hashed);
    report.images = hashed.size();
    for (const auto& g : report.groups) report.spare += g.spare;
    const double group_ms = ms_since(t);

    double decode = 0, whole = 0;
    const std::size_t n = std::min(sample, images.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto s = Clock::now();
        const auto thumb = similar::make_thumbnail(images[i].path, similar::HASH_THUMBNAIL);
        decode += ms_since(s);
        if (thumb) {
            const auto grey = similar::to_grey(thumb->image);
            (void)similar::measure(grey.pixels, grey.width, grey.height);
        }
        whole += ms_since(s);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = cores == 0 ? 4 : std::min(cores, 8U);
    const double per_s = hash_ms > 0 ? images.size() * 1000.0 / hash_ms : 0;
    std::printf("{\"listed\":%zu,\"measured\":%zu,\"groups\":%zu,\"listMs\":%.1f,\"hashMs\":%.1f,\"groupMs\":%.1f,"
                "\"totalMs\":%.1f,\"imagesPerS\":%.1f,\"workers\":%u,\"imagesPerSPerWorker\":%.1f,"
                "\"imagesPerCpuS\":%.1f,\"decodeShare\":%.3f,\"decodeSample\":%zu,\"oneThreadMsPerImage\":%.2f}\n",
                images.size(), hashed.size(), report.groups.size(), list_ms, hash_ms, group_ms,
                list_ms + hash_ms + group_ms, per_s, workers, per_s / workers,
                hash_cpu > 0 ? images.size() * 1000.0 / hash_cpu : 0, whole > 0 ? decode / whole : 0, n,
                n ? whole / n : 0);
    if (!report_path.empty()) std::ofstream(report_path) << vusk_base::json::encode(report) << "\n";
    return 0;
}

int group_random(int argc, char** argv) {
    const std::size_t n = std::strtoull(argv[2], nullptr, 10);
    std::uint64_t state = flag(argc, argv, "--seed", 20240601);
    const auto next = [&] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    std::vector<similar::ImageEntry> images;
    std::vector<std::pair<std::size_t, similar::Hashed>> hashed;
    for (std::size_t i = 0; i < n; ++i) {
        images.push_back({"/p/img" + std::to_string(i) + ".jpg", 1'000'000 + next() % 4'000'000, 1'700'000'000 + next() % 1000});
        std::uint64_t h = next();
        if (i % 10 == 9) h = hashed.back().second.hash ^ (1ULL << (next() % 64)) ^ (1ULL << (next() % 64));
        hashed.push_back({i, {h, 4000, 3000, static_cast<float>(next() % 1000), static_cast<float>(next() % 100) / 100}});
    }
    const auto t = Clock::now();
    const auto groups = similar::group(images, hashed);
    std::printf("{\"hashes\":%zu,\"groups\":%zu,\"groupMs\":%.1f}\n", n, groups.size(), ms_since(t));
    return 0;
}

// What image_thumb computes for one path.
std::optional<std::string> thumb_url(const std::string& path) {
    const auto jpeg = similar::thumbnail_jpeg(path, vusk_desktop_lib::commands::care::THUMB_PIXELS);
    if (!jpeg) return std::nullopt;
    return vusk_desktop_lib::commands::care::jpeg_data_url(*jpeg);
}

int thumb(int argc, char** argv) {
    const std::string path = argv[2];
    const std::size_t runs = std::max<std::size_t>(1, flag(argc, argv, "--runs", 7));
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (std::size_t r = 0; r < runs; ++r) {
        const auto t = Clock::now();
        const auto url = thumb_url(path);
        ms.push_back(ms_since(t));
        if (!url) {
            std::fprintf(stderr, "similar bench: %s could not be drawn\n", path.c_str());
            return 1;
        }
        bytes = url->size();
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    // The thumbnail's size, by a further decode only when several runs are asked for (a single run is timed as
    // a whole process beside vipsthumbnail).
    const auto shape = runs > 1 ? similar::make_thumbnail(path, vusk_desktop_lib::commands::care::THUMB_PIXELS)
                                : std::nullopt;
    std::printf("{\"firstMs\":%.1f,\"medianMs\":%.1f,\"runs\":%zu,\"urlBytes\":%zu,\"width\":%u,\"height\":%u}\n", first,
                ms[ms.size() / 2], runs, bytes, shape ? shape->image.width : 0, shape ? shape->image.height : 0);
    return 0;
}

int thumb_cache(int argc, char** argv) {
    const std::size_t count = flag(argc, argv, "--count", 1000);
    const std::atomic<bool> never{false};
    std::vector<similar::ImageEntry> images;
    similar::list_images(argv[2], images, never);
    if (images.size() > count) images.resize(count);
    // Made first, so the cache's own growth is measured apart from the decoders' buffers.
    std::vector<std::pair<std::string, std::optional<std::string>>> made;
    const auto t = Clock::now();
    for (const auto& e : images) made.emplace_back(e.path, thumb_url(e.path));
    const double make_ms = ms_since(t);
    ::malloc_trim(0);
    const long before = rss_kib();
    std::unordered_map<std::string, std::optional<std::string>> cache;
    std::size_t text = 0;
    for (const auto& [path, url] : made) {
        cache[path] = url;
        text += path.size() + (url ? url->size() : 0);
    }
    const long after = rss_kib();
    std::printf("{\"thumbnails\":%zu,\"textBytes\":%zu,\"rssAddedKiB\":%ld,\"msPerThumbnail\":%.2f}\n", cache.size(), text,
                after - before, images.empty() ? 0 : make_ms / static_cast<double>(images.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3) {
        const std::string cmd = argv[1];
        if (cmd == "find") return find(argc, argv);
        if (cmd == "group-random") return group_random(argc, argv);
        if (cmd == "thumb") return thumb(argc, argv);
        if (cmd == "thumb-cache") return thumb_cache(argc, argv);
    }
    std::fprintf(stderr, "usage: quindle-similar-bench find ROOT | group-random N | thumb FILE | thumb-cache DIR\n");
    return 2;
}
