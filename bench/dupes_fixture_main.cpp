// quindle-dupes-fixture DIR SEED [--names N]: writes the duplicate-search fixture for bench/dupes.sh and prints
// one JSON line of what it holds. Not shipped.
//
// About N names (default 200,000; about 7.5 GB at that count) in folders of 100: unique files, groups of 2 to 5
// equal copies scattered over the folders, hard-linked pairs (one file, two names), and near-misses differing
// from another file in its first, middle or last byte only. Sizes are log-uniform from 64 bytes to 256 KiB, with
// one entry in 5,000 between 16 and 48 MiB. Every byte comes from a generator seeded by SEED and the content's
// number, so the same SEED and N give the same tree. "groups" is the number of duplicate groups a correct search
// reports (hard-linked names count as one file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double unit(std::uint64_t& state) { return static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53; }

// One name of the fixture: the bytes of content `content` (`size` long), optionally with byte `flip` changed,
// or a further name of the file written for name `link_to`.
struct Name {
    std::uint64_t content = 0;
    std::uint64_t size = 0;
    std::int64_t flip = -1;
    std::int64_t link_to = -1;
};

std::uint64_t pick_size(std::uint64_t& rng) {
    if (unit(rng) < 0.0002) return (16ULL << 20) + splitmix(rng) % (32ULL << 20);
    return static_cast<std::uint64_t>(std::exp(std::log(64.0) + unit(rng) * (std::log(262144.0) - std::log(64.0))));
}

// The bytes of one content: xoshiro-like stream seeded by (seed, content).
void fill(std::vector<std::uint8_t>& buf, std::uint64_t seed, std::uint64_t content, std::uint64_t offset) {
    // Block-addressed so any piece of a large file can be produced on its own: 8 bytes per counter value.
    for (std::size_t i = 0; i < buf.size(); i += 8) {
        std::uint64_t s = seed * 0x100000001B3ULL ^ content * 0xD6E8FEB86659FD93ULL ^ ((offset + i) / 8);
        const std::uint64_t v = splitmix(s);
        std::memcpy(buf.data() + i, &v, std::min<std::size_t>(8, buf.size() - i));
    }
}

bool write_name(const fs::path& path, const Name& n, std::uint64_t seed) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    constexpr std::uint64_t PIECE = 1 << 20;
    std::vector<std::uint8_t> buf;
    bool ok = true;
    for (std::uint64_t at = 0; at < n.size && ok; at += PIECE) {
        buf.resize(static_cast<std::size_t>(std::min(PIECE, n.size - at)));
        fill(buf, seed, n.content, at);
        if (n.flip >= 0 && static_cast<std::uint64_t>(n.flip) >= at && static_cast<std::uint64_t>(n.flip) < at + buf.size())
            buf[static_cast<std::size_t>(n.flip - static_cast<std::int64_t>(at))] ^= 0x5A;
        ok = ::write(fd, buf.data(), buf.size()) == static_cast<ssize_t>(buf.size());
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quindle-dupes-fixture DIR SEED [--names N]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    std::size_t target = 200'000;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--names") == 0) target = std::strtoull(argv[++i], nullptr, 10);

    std::uint64_t rng = seed;
    std::vector<Name> names;
    std::uint64_t next_content = 0, links = 0, near = 0;
    std::int64_t last_group = -1;  // a name of the latest group, for near-misses of a copied file
    while (names.size() < target) {
        const double roll = unit(rng);
        const std::uint64_t size = pick_size(rng);
        if (roll < 0.30) {
            const int copies = 2 + static_cast<int>(splitmix(rng) % 4);
            last_group = static_cast<std::int64_t>(names.size());
            for (int c = 0; c < copies; ++c) names.push_back({next_content, size});
            ++next_content;
        } else if (roll < 0.32) {
            const auto first = static_cast<std::int64_t>(names.size());
            names.push_back({next_content++, size});
            names.push_back({0, 0, -1, first});
            ++links;
        } else if (roll < 0.36) {
            // First, middle or last byte in turn.
            const auto place = [](std::uint64_t sz, std::uint64_t k) -> std::int64_t {
                return static_cast<std::int64_t>(k % 3 == 0 ? 0 : k % 3 == 1 ? sz / 2 : sz - 1);
            };
            if (last_group >= 0 && splitmix(rng) % 2 == 0) {
                const Name base = names[static_cast<std::size_t>(last_group)];
                names.push_back({base.content, base.size, place(base.size, near)});
            } else {
                names.push_back({next_content, size});
                names.push_back({next_content++, size, place(size, near)});
            }
            ++near;
        } else {
            names.push_back({next_content++, size});
        }
    }

    // The groups as a correct search sees them: every set of two or more written names of the same bytes. Counted
    // from the names, not as they were made: two near-misses of one group that change the same byte are equal.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>, std::uint64_t> copies_of;
    for (const Name& n : names)
        if (n.link_to < 0) ++copies_of[{n.content, n.size, n.flip}];
    std::uint64_t groups = 0, group_files = 0;
    for (const auto& [bytes, copies] : copies_of)
        if (copies >= 2) {
            ++groups;
            group_files += copies;
        }

    // Scatter the names over the folders; a link's target is written before it (positions are re-sorted by the
    // original index within a link pair).
    std::vector<std::size_t> place(names.size());
    for (std::size_t i = 0; i < place.size(); ++i) place[i] = i;
    for (std::size_t i = place.size(); i > 1; --i) std::swap(place[i - 1], place[splitmix(rng) % i]);
    std::vector<std::size_t> slot_of(names.size());  // name index -> slot
    for (std::size_t s = 0; s < place.size(); ++s) slot_of[place[s]] = s;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].link_to >= 0) {
            auto& a = slot_of[static_cast<std::size_t>(names[i].link_to)];
            auto& b = slot_of[i];
            if (a > b) {
                std::swap(place[a], place[b]);
                std::swap(a, b);
            }
        }

    const auto path_of = [&](std::size_t slot) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "d%zu/e%zu/f%zu.bin", slot / 10'000, slot / 100 % 100, slot);
        return dir / rel;
    };
    std::uint64_t bytes = 0, files = 0;
    for (std::size_t s = 0; s < place.size(); ++s) {
        const fs::path path = path_of(s);
        if (s % 100 == 0) fs::create_directories(path.parent_path());
        const Name& n = names[place[s]];
        if (n.link_to >= 0) {
            if (::link(path_of(slot_of[static_cast<std::size_t>(n.link_to)]).c_str(), path.c_str()) != 0) {
                std::perror(path.c_str());
                return 1;
            }
            continue;
        }
        if (!write_name(path, n, seed)) {
            std::perror(path.c_str());
            return 1;
        }
        bytes += n.size;
        ++files;
    }
    std::printf("{\"names\":%zu,\"files\":%llu,\"bytes\":%llu,\"groups\":%llu,\"groupFiles\":%llu,\"linkedPairs\":%llu,"
                "\"nearMisses\":%llu}\n",
                names.size(), static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(groups), static_cast<unsigned long long>(group_files),
                static_cast<unsigned long long>(links), static_cast<unsigned long long>(near));
    return 0;
}
