// The duplicate search: files of equal content below one node of the size tree, grouped, with the space removing
// all but one copy of each group would free. Cheap to dear: logical sizes from the tree, the edge digest, the
// content digest (remembered by a HashCache across searches), and a byte comparison below a size limit.
//
// The tree is only needed for collection (take_candidates), which reads no file and copies what the later
// stages need, so the caller can release the tree's lock before the first read. Memory grows with the number of
// files whose sizes collide.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/dupes/digest.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::dupes {

struct DupeOptions {
    std::uint64_t min_bytes = 1'000'000;
    bool include_hidden = false;
    bool include_packages = false;
    bool ignore_clones = true;
    std::uint64_t verify_below = 1'000'000'000;
};
// All five keys are needed when the object is given.
constexpr auto json_fields(std::type_identity<DupeOptions>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("minBytes", &DupeOptions::min_bytes),
                      json::field("includeHidden", &DupeOptions::include_hidden),
                      json::field("includePackages", &DupeOptions::include_packages),
                      json::field("ignoreClones", &DupeOptions::ignore_clones),
                      json::field("verifyBelow", &DupeOptions::verify_below)};
}

// One file that may have a copy, copied out of the tree.
struct Candidate {
    std::uint32_t id = 0;
    std::uint64_t alloc = 0;
    std::uint64_t logical = 0;
    std::uint32_t mtime = 0;
    std::string path;  // raw path; only files whose path is valid UTF-8 are collected, so it is also the text
};

// Logical size -> files in the order the collection walk met them.
using SizeMap = std::unordered_map<std::uint64_t, std::vector<Candidate>>;

struct DupeFile {
    std::uint32_t id = 0;
    std::string path;
    std::uint64_t alloc = 0;
    std::uint64_t logical = 0;
    std::uint32_t mtime = 0;
    bool is_clone = false;
    std::uint64_t reclaimable = 0;
    // The object whose bytes were compared (platform::identity_token); none when it could not be examined.
    std::optional<std::string> identity;
};
constexpr auto json_fields(std::type_identity<DupeFile>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &DupeFile::id),           json::field("path", &DupeFile::path),
                      json::field("alloc", &DupeFile::alloc),     json::field("logical", &DupeFile::logical),
                      json::field("mtime", &DupeFile::mtime),     json::field("isClone", &DupeFile::is_clone),
                      json::field("reclaimable", &DupeFile::reclaimable),
                      json::omit_empty("identity", &DupeFile::identity)};
}

struct DupeGroup {
    std::string hash;
    std::uint64_t size = 0;
    std::vector<DupeFile> files;  // newest first, ties by path bytes
    std::uint64_t reclaimable = 0;
};
constexpr auto json_fields(std::type_identity<DupeGroup>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("hash", &DupeGroup::hash), json::field("size", &DupeGroup::size),
                      json::field("files", &DupeGroup::files), json::field("reclaimable", &DupeGroup::reclaimable)};
}

struct DupeReport {
    std::vector<DupeGroup> groups;  // most reclaimable first, ties by size
    std::uint64_t reclaimable = 0;
    std::uint64_t candidates = 0;
    std::uint64_t read = 0;
    std::uint64_t elapsed_ms = 0;
    bool cancelled = false;
};
constexpr auto json_fields(std::type_identity<DupeReport>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("groups", &DupeReport::groups),       json::field("reclaimable", &DupeReport::reclaimable),
                      json::field("candidates", &DupeReport::candidates), json::field("read", &DupeReport::read),
                      json::field("elapsedMs", &DupeReport::elapsed_ms),  json::field("cancelled", &DupeReport::cancelled)};
}

enum class DupeStage : std::uint8_t { sizing, edges, hashing, verifying, done };
constexpr auto json_words(std::type_identity<DupeStage>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{DupeStage::sizing, "sizing"}, json::Word{DupeStage::edges, "edges"},
                      json::Word{DupeStage::hashing, "hashing"}, json::Word{DupeStage::verifying, "verifying"},
                      json::Word{DupeStage::done, "done"}};
}

struct DupeProgress {
    DupeStage stage{};
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint32_t groups = 0;
    std::uint64_t reclaimable = 0;
    friend bool operator==(const DupeProgress&, const DupeProgress&) = default;
};
constexpr auto json_fields(std::type_identity<DupeProgress>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("stage", &DupeProgress::stage), json::field("done", &DupeProgress::done),
                      json::field("total", &DupeProgress::total), json::field("groups", &DupeProgress::groups),
                      json::field("reclaimable", &DupeProgress::reclaimable)};
}

// What a hash cache is asked about: one file as the tree recorded it.
struct CacheKey {
    std::string_view path;
    std::uint64_t size = 0;
    std::uint32_t mtime = 0;
};

// Content digests remembered across searches, keyed by (path, logical size, modification time). A failing lookup
// is a miss; a failing store is dropped. The hash stage calls get and put from several threads at once, so an
// implementation locks what it shares.
class HashCache {
public:
    virtual ~HashCache() = default;
    [[nodiscard]] virtual std::optional<Digest> get(std::string_view path, std::uint64_t size, std::uint32_t mtime) = 0;
    virtual void put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const Digest& digest) = 0;
    // The files the hash stage is about to ask for, in about the order it asks (each once at most), so a cache
    // may look them up ahead in batches; a get still decides. The keys stay valid until the next call, which the
    // search makes with none when the stage ends.
    virtual void expect(std::span<const CacheKey> keys) { (void)keys; }
    // Told instead of expect() by a search that hashes one size's files while it still reads the edges of others:
    // `files` are all its candidates (each asked under its path, logical size and time), in about the order
    // asked; each is then asked (get) or passed over (pass) once at most, and the search ends with expect({}).
    // False when the cache takes no such list: the search then reads every edge first and tells expect() the
    // hash stage's files.
    virtual bool expect_candidates(std::span<const Candidate> files) {
        (void)files;
        return false;
    }
    // A file told to expect_candidates() that will not be asked for.
    virtual void pass(std::string_view path) { (void)path; }
};

using ProgressSink = std::function<void(const DupeProgress&)>;
using Clock = std::chrono::steady_clock;

// Visits `node` and everything below it in the tree's child order, appending each file that qualifies to `out`
// under its logical size. Hidden nodes other than `root` are skipped unless asked for, packages are entered only
// when asked for, further names of one file (HardlinkDup), links and synthetic nodes never count, and a file
// whose path is not valid UTF-8 is left out (its reported text would name another file). Reads no file.
void collect(const tree::Tree& tree, std::uint32_t node, std::uint32_t root, const DupeOptions& options,
             SizeMap& out);

// Collection from `root` with the sizes held by one file removed: what the rest of the search needs, so the tree
// can be released before any file is read.
struct Collected {
    std::vector<Candidate> files;  // size by size in the order of the collection's size map, paths filled in
    std::uint64_t candidates = 0;
};
[[nodiscard]] Collected take_candidates(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options);

// Threads that read ahead of the driver by default; 0 reads every file on the caller's thread.
constexpr unsigned AUTO_THREADS = ~0U;
// The stages after collection: edges, hashing, verifying, groups. `cache` may be null. With a cache, a stored
// digest is used only while the opened file still has the recorded size and modification second; a changed file
// is hashed afresh and not stored. `threads` work ahead of the driver, which takes their answers in the order of
// one thread, so messages, counts, checkpoints and the report are those of one thread.
[[nodiscard]] DupeReport search(Collected collected, const DupeOptions& options, HashCache* cache,
                                const std::atomic<bool>& cancel, const ProgressSink& progress, Clock::time_point start,
                                unsigned threads = AUTO_THREADS);

// The whole search over a tree the caller keeps locked: take_candidates, then search.
[[nodiscard]] DupeReport run_cached(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options,
                                    HashCache* cache, const std::atomic<bool>& cancel, const ProgressSink& progress);

// Stamps elapsedMs: whole milliseconds since `start` (0 when the clock reads earlier).
[[nodiscard]] DupeReport finish(DupeReport report, Clock::time_point start);

}  // namespace vusk_core::dupes
