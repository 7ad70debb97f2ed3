// The similar-image search: pictures under a few folders are listed, measured on worker threads (a 64-bit
// difference hash, the pixel size, sharpness and exposure) and joined into groups of look-alikes, each with the
// picture to keep and the reason. Nothing is cached between searches. Memory: one entry per listed file (at most
// MAX_IMAGES) and one small thumbnail per worker; grouping compares every pair of measured pictures.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/identity.hpp>

namespace vusk_core::similar {

inline constexpr std::size_t MAX_IMAGES = 40'000;
inline constexpr std::uint64_t MIN_IMAGE_BYTES = 20'000;
inline constexpr std::uint32_t HASH_THUMBNAIL = 128;
inline constexpr int HASH_DISTANCE = 6;

struct ImageEntry {
    std::string path;  // bytes as the file system has them
    std::uint64_t bytes = 0;
    std::uint64_t modified = 0;
    std::optional<platform::Identity> identity;  // from the listing's stat
};

struct Hashed {
    std::uint64_t hash = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float sharpness = 0;
    float exposure = 0;
};

struct SimilarFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t modified = 0;
    bool best = false;
    std::optional<std::string> why;
    float sharpness = 0;
    float exposure = 0;
    std::optional<std::string> pair;
    std::optional<std::string> identity;  // platform::identity_token of the picture listed
};
constexpr auto json_fields(std::type_identity<SimilarFile>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &SimilarFile::path),         json::field("bytes", &SimilarFile::bytes),
                      json::field("width", &SimilarFile::width),       json::field("height", &SimilarFile::height),
                      json::field("modified", &SimilarFile::modified), json::field("best", &SimilarFile::best),
                      json::field("why", &SimilarFile::why),           json::field("sharpness", &SimilarFile::sharpness),
                      json::field("exposure", &SimilarFile::exposure), json::field("pair", &SimilarFile::pair),
                      json::omit_empty("identity", &SimilarFile::identity)};
}

struct SimilarGroup {
    std::vector<SimilarFile> files;  // the kept picture first
    std::uint64_t spare = 0;
};
constexpr auto json_fields(std::type_identity<SimilarGroup>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("files", &SimilarGroup::files), json::field("spare", &SimilarGroup::spare)};
}

struct SimilarReport {
    std::vector<SimilarGroup> groups;
    std::uint64_t images = 0;
    std::uint64_t spare = 0;
    bool cancelled = false;
};
constexpr auto json_fields(std::type_identity<SimilarReport>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("groups", &SimilarReport::groups), json::field("images", &SimilarReport::images),
                      json::field("spare", &SimilarReport::spare), json::field("cancelled", &SimilarReport::cancelled)};
}

struct SimilarProgress {
    std::string phase;  // "listing" or "comparing"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const SimilarProgress&, const SimilarProgress&) = default;
};
constexpr auto json_fields(std::type_identity<SimilarProgress>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("phase", &SimilarProgress::phase), json::field("done", &SimilarProgress::done),
                      json::field("total", &SimilarProgress::total)};
}

// Called from the calling thread and from the hashing workers, possibly at once.
using SimilarSink = std::function<void(const SimilarProgress&)>;

// Walks one root depth first and appends its candidate pictures to `out`: hidden names, links, photo libraries,
// applications, bundles, every folder named Library and node_modules are skipped below the root; files need an
// image extension and MIN_IMAGE_BYTES. Stops before the next folder once cancelled or past MAX_IMAGES entries.
void list_images(const std::string& root, std::vector<ImageEntry>& out, const std::atomic<bool>& cancel);

// The measures of a grey thumbnail (rows top first), as hash_image takes them.
[[nodiscard]] Hashed measure(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height);
// The measures of one picture, or none when it cannot be decoded.
[[nodiscard]] std::optional<Hashed> hash_image(const std::string& path);
// The hashing stage: hash_image over every entry on min(processors, 8) workers; pairs (entry index, measures) of
// the pictures measured, in worker order.
[[nodiscard]] std::vector<std::pair<std::size_t, Hashed>> hash_all(const std::vector<ImageEntry>& images,
                                                                  const std::atomic<bool>& cancel,
                                                                  const SimilarSink& progress);

// Groups look-alikes (hashes at most HASH_DISTANCE bits apart and aspects within 10 %, chained), largest spare
// first; groups of equal spare by their first path, so the order does not depend on thread timing.
[[nodiscard]] std::vector<SimilarGroup> group(const std::vector<ImageEntry>& images,
                                              const std::vector<std::pair<std::size_t, Hashed>>& hashed);
// One group's record for member positions (ascending, at least 2) of `hashed`.
[[nodiscard]] SimilarGroup choose_best(const std::vector<std::size_t>& members, const std::vector<ImageEntry>& images,
                                       const std::vector<std::pair<std::size_t, Hashed>>& hashed);

// The whole search over `roots` in order.
[[nodiscard]] SimilarReport find(const std::vector<std::string>& roots, const std::atomic<bool>& cancel,
                                 const SimilarSink& progress);

}  // namespace vusk_core::similar
