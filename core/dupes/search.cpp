#include <vusk_core/dupes/search.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <vusk_core/dupes/clone.hpp>
#include <vusk_core/dupes/file_read.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::dupes {

namespace {

using tree::NodeFlag;
using tree::NodeKind;

// (logical size, digest): the key of the edge and content maps.
struct SizedDigest {
    std::uint64_t size = 0;
    Digest digest{};
    friend bool operator==(const SizedDigest&, const SizedDigest&) = default;
};
struct SizedDigestHash {
    std::size_t operator()(const SizedDigest& k) const {
        std::uint64_t head = 0;
        std::memcpy(&head, k.digest.data(), sizeof head);
        return std::hash<std::uint64_t>{}(head ^ (k.size * 0x9E3779B97F4A7C15ULL));
    }
};
using DigestMap = std::unordered_map<SizedDigest, std::vector<Candidate>, SizedDigestHash>;

bool is_utf8(std::string_view bytes) { return error::lossy_utf8(bytes) == bytes; }

// Whether the raw path of `node` is valid UTF-8 throughout.
bool path_is_utf8(const tree::Tree& tree, std::uint32_t node) {
    for (std::uint32_t id = node; id != tree.root(); id = tree.parent(id))
        if (!tree.name_is_utf8(id)) return false;
    return is_utf8(tree.root_path());
}

template <class Map>
std::uint64_t drop_singles(Map& map) {
    std::uint64_t left = 0;
    std::erase_if(map, [](const auto& entry) { return entry.second.size() < 2; });
    for (const auto& [key, files] : map) left += files.size();
    return left;
}

// The content digest of one hash-stage file: from the cache while the open file still is what the tree recorded,
// else read (and then stored when it is). `read` grows for every digest computed from the file.
std::optional<Digest> content_digest(const Candidate& file, HashCache* cache, std::uint64_t& read) {
    if (!cache) {
        auto digest = hash_file(file.path, file.logical);
        if (digest) ++read;
        return digest;
    }
    auto fd = open_quietly(file.path);
    if (!fd) return std::nullopt;
    struct stat st{};
    const bool unchanged = ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) &&
                           static_cast<std::uint64_t>(st.st_size) == file.logical &&
                           std::max<std::int64_t>(st.st_mtim.tv_sec, 0) == static_cast<std::int64_t>(file.mtime);
    if (unchanged)
        if (auto stored = cache->get(file.path, file.logical, file.mtime)) return stored;
    auto digest = hash_descriptor(fd->get(), file.logical);
    if (!digest) return std::nullopt;
    ++read;
    if (unchanged) cache->put(file.path, file.logical, file.mtime, *digest);
    return digest;
}

DupeFile report_file(const Candidate& c) {
    DupeFile f{c.id, c.path, c.alloc, c.logical, c.mtime, false, c.alloc};
    if (const auto probe = clone::imp::probe(c.path, c.alloc); probe && probe->shared) {
        f.is_clone = true;
        f.reclaimable = std::min(probe->private_size, c.alloc);
    }
    return f;
}

// Orders the files and stamps the group's reclaimable: all but the largest single value.
DupeGroup make_group(const SizedDigest& key, std::vector<DupeFile> files) {
    std::stable_sort(files.begin(), files.end(), [](const DupeFile& a, const DupeFile& b) {
        if (a.mtime != b.mtime) return a.mtime > b.mtime;
        return a.path < b.path;
    });
    std::vector<std::uint64_t> values;
    for (const auto& f : files) values.push_back(f.reclaimable);
    std::sort(values.begin(), values.end(), std::greater<>());
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i < values.size(); ++i) sum += values[i];
    return {hex(key.digest), key.size, std::move(files), sum};
}

}  // namespace

void collect(const tree::Tree& tree, std::uint32_t node, std::uint32_t root, const DupeOptions& options,
             SizeMap& out) {
    // Explicit stack (a deep tree must not exhaust the thread's stack), children pushed in reverse so they are
    // met in child order, each with its whole subtree first.
    std::vector<std::pair<std::uint32_t, bool>> stack{{node, path_is_utf8(tree, node)}};
    while (!stack.empty()) {
        const auto [id, utf8] = stack.back();
        stack.pop_back();
        if (id != root && tree.has(id, NodeFlag::Hidden) && !options.include_hidden) continue;
        const NodeKind kind = tree.kind(id);
        if (kind == NodeKind::File) {
            if (tree.has(id, NodeFlag::HardlinkDup) || !utf8) continue;
            if (tree.logical(id) >= options.min_bytes)
                out[tree.logical(id)].push_back({id, tree.alloc(id), tree.logical(id), tree.mtime(id), {}});
        } else if (kind == NodeKind::Dir || (kind == NodeKind::Package && options.include_packages)) {
            const auto children = tree.children(id);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, utf8 && tree.name_is_utf8(*it));
        }
    }
}

Collected take_candidates(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options) {
    Collected out;
    collect(tree, root, root, options, out.sizes);
    out.candidates = drop_singles(out.sizes);
    for (auto& [size, files] : out.sizes)
        for (auto& f : files) f.path = tree.raw_path(f.id);
    return out;
}

DupeReport search(Collected collected, const DupeOptions& options, HashCache* cache, const std::atomic<bool>& cancel,
                  const ProgressSink& progress, Clock::time_point start) {
    DupeReport report;
    report.candidates = collected.candidates;
    const std::uint64_t candidates = collected.candidates;
    const auto send = [&](DupeStage stage, std::uint64_t done, std::uint64_t total, std::uint32_t groups,
                          std::uint64_t reclaimable) {
        if (progress) progress({stage, done, total, groups, reclaimable});
    };
    const auto ended_cancelled = [&] {
        report.cancelled = true;
        return finish(std::move(report), start);
    };

    send(DupeStage::sizing, candidates, candidates, 0, 0);
    if (cancel.load()) return ended_cancelled();

    DigestMap edges;
    std::uint64_t attempted = 0;
    for (auto& [size, files] : collected.sizes) {
        for (auto& file : files) {
            if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
            ++attempted;
            const auto digest = edge_digest(file.path, size);
            if (!digest) continue;
            ++report.read;
            edges[{size, *digest}].push_back(std::move(file));
            if (attempted % 128 == 0) send(DupeStage::edges, attempted, candidates, 0, 0);
        }
    }
    collected.sizes.clear();
    const std::uint64_t hashing_total = drop_singles(edges);
    send(DupeStage::edges, candidates, candidates, 0, 0);

    DigestMap contents;
    attempted = 0;
    for (auto& [key, files] : edges) {
        for (auto& file : files) {
            if (attempted % 64 == 0 && cancel.load()) return ended_cancelled();
            ++attempted;
            const auto digest = content_digest(file, cache, report.read);
            if (!digest) continue;
            contents[{key.size, *digest}].push_back(std::move(file));
            if (attempted % 32 == 0) send(DupeStage::hashing, attempted, hashing_total, 0, 0);
        }
    }
    edges.clear();
    const std::uint64_t group_total = drop_singles(contents);

    std::uint64_t verified = 0;
    for (auto& [key, files] : contents) {
        if (cancel.load()) {
            report.cancelled = true;
            break;
        }
        std::vector<const Candidate*> kept{&files.front()};
        if (key.size < options.verify_below) {
            for (std::size_t i = 1; i < files.size(); ++i)
                if (same_bytes(files.front().path, files[i].path)) kept.push_back(&files[i]);
            verified += files.size() - 1;
            report.read += files.size();
            send(DupeStage::verifying, verified, group_total, static_cast<std::uint32_t>(report.groups.size()),
                 report.reclaimable);
        } else {
            for (std::size_t i = 1; i < files.size(); ++i) kept.push_back(&files[i]);
        }
        if (kept.size() < 2) continue;
        std::vector<DupeFile> out;
        for (const Candidate* c : kept) out.push_back(report_file(*c));
        if (options.ignore_clones && std::all_of(out.begin(), out.end(), [](const DupeFile& f) { return f.is_clone; }))
            continue;
        report.groups.push_back(make_group(key, std::move(out)));
        report.reclaimable += report.groups.back().reclaimable;
    }

    std::stable_sort(report.groups.begin(), report.groups.end(), [](const DupeGroup& a, const DupeGroup& b) {
        if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
        return a.size > b.size;
    });
    send(DupeStage::done, group_total, group_total, static_cast<std::uint32_t>(report.groups.size()),
         report.reclaimable);
    return finish(std::move(report), start);
}

DupeReport run_cached(const tree::Tree& tree, std::uint32_t root, const DupeOptions& options, HashCache* cache,
                      const std::atomic<bool>& cancel, const ProgressSink& progress) {
    const auto start = Clock::now();
    return search(take_candidates(tree, root, options), options, cache, cancel, progress, start);
}

DupeReport finish(DupeReport report, Clock::time_point start) {
    const auto now = Clock::now();
    report.elapsed_ms =
        now < start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
    return report;
}

}  // namespace vusk_core::dupes
