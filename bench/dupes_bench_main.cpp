// quindle-dupes-bench: the duplicate search's benchmark driver for bench/dupes.sh. Not shipped.
//   search ROOT [--db FILE] [--report FILE] [--searches N] [--cold drop|evict] [--verify-below BYTES] [--threads N]
//       scans ROOT as the program does, then runs the search N times (default 2) from the root with minBytes 1,
//       hidden files and packages included, the hash cache in FILE when given (the program's SqliteHashes).
//       One JSON line per search: scan and search milliseconds, counts, per-stage milliseconds and
//       /proc/self/io rchar/read_bytes, and the memory the search takes beyond the tree (peak RSS during the
//       search less the RSS after the scan). --cold empties the page cache (drop) or evicts the files under ROOT
//       from it (evict) before each search. The last report is written as JSON to --report. --sync MODE sets
//       the cache database's PRAGMA synchronous (the program leaves SQLite's default, FULL). --threads N sets the
//       search's working threads (the program takes its own count).
//   evict ROOT        drops the page-cache pages of every file under ROOT (posix_fadvise), for a cold peer run
//                     where the whole cache may not be dropped.
//   lookups DB [--runs N]
//       the hash cache's lookups alone over every row of DB (a database a search filled): microseconds per lookup
//       with the SELECT prepared each time, with SqliteHashes asked file by file, and told the files first.
//   blake3 FILE [--runs N]
//       hashes FILE with one thread (the library's update over 256 KiB reads, as files below 16 MiB are read)
//       and by the program's content digest (subtrees on several threads from 16 MiB); one JSON line with the
//       median GB/s of each and both digests.
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <blake3.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/dupes/digest.hpp>
#include <vusk_core/dupes/search.hpp>
#include <vusk_core/scan/driver.hpp>

#include "tables/dupe_hashes.hpp"
#include "db.hpp"

namespace dupes = vusk_core::dupes;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// rchar and read_bytes of /proc/self/io.
struct Io {
    unsigned long long rchar = 0, read_bytes = 0;
};
Io read_io() {
    Io io;
    std::ifstream in("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") io.rchar = value;
        if (key == "read_bytes:") io.read_bytes = value;
    }
    return io;
}

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0) return std::strtol(line.c_str() + len, nullptr, 10);
    return -1;
}

int evict_one(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return 0;
}

void evict(const char* root) { (void)::nftw(root, evict_one, 64, FTW_PHYS); }

bool drop_caches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return ok;
}

// Time and I/O at the last progress message of each stage: the stage's end, to within one message.
struct StageMarks {
    std::map<std::string, std::pair<double, Io>> last;
    std::map<std::string, long> peak_kib;  // the process's peak RSS at the stage's last message
    Clock::time_point start;
    Io io0;
    std::string current;
    // The /proc reads only when the stage changes: read per message (one per group) they took most of the
    // verifying stage's time.
    void note(const dupes::DupeProgress& p) {
        const std::string stage(vusk_base::json::word_of(p.stage));
        if (stage != current) {
            if (!current.empty()) {
                last[current].second = read_io();
                peak_kib[current] = status_kib("VmHWM:");
            }
            current = stage;
        }
        last[stage].first = ms_since(start);
    }
};

std::string stage_json(const StageMarks& marks, double total_ms, const Io& end) {
    std::string out = "{";
    double prev_ms = 0;
    Io prev = marks.io0;
    for (const char* stage : {"sizing", "edges", "hashing", "verifying"}) {
        const auto it = marks.last.find(stage);
        // A stage that sent nothing took no time; the search's end closes the last one.
        const auto [at, io] = it == marks.last.end() ? std::pair{prev_ms, prev} : it->second;
        char buf[200];
        const auto peak = marks.peak_kib.find(stage);
        std::snprintf(buf, sizeof buf, "%s\"%s\":{\"ms\":%.1f,\"rchar\":%llu,\"readBytes\":%llu,\"peakKiB\":%ld}",
                      out.size() > 1 ? "," : "", stage, at - prev_ms, io.rchar - prev.rchar,
                      io.read_bytes - prev.read_bytes, peak == marks.peak_kib.end() ? -1L : peak->second);
        out += buf;
        prev_ms = at;
        prev = io;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, ",\"grouping\":{\"ms\":%.1f,\"rchar\":%llu,\"readBytes\":%llu}}", total_ms - prev_ms,
                  end.rchar - prev.rchar, end.read_bytes - prev.read_bytes);
    return out + buf;
}

int search(int argc, char** argv) {
    const char* root_arg = argv[2];
    std::string db_path, report_path, cold, sync;
    unsigned threads = dupes::AUTO_THREADS;
    int searches = 2;
    dupes::DupeOptions options{1, true, true, true, 1'000'000'000};
    for (int i = 3; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--db") db_path = argv[++i];
        else if (a == "--report") report_path = argv[++i];
        else if (a == "--searches") searches = std::atoi(argv[++i]);
        else if (a == "--cold") cold = argv[++i];
        else if (a == "--verify-below") options.verify_below = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--sync") sync = argv[++i];
        else if (a == "--threads") threads = static_cast<unsigned>(std::atoi(argv[++i]));
    }
    std::unique_ptr<vusk_desktop_lib::db::Db> db;
    if (!db_path.empty()) {
        auto opened = vusk_desktop_lib::db::Db::open(db_path);
        if (!opened) {
            std::fprintf(stderr, "dupes bench: cannot open %s\n", db_path.c_str());
            return 1;
        }
        db = std::move(*opened);
        // What each stored row's commit costs: the program's connection keeps SQLite's default (FULL).
        if (!sync.empty()) {
            const std::string pragma = "PRAGMA synchronous = " + sync;
            if (!db->lock().exec(pragma.c_str())) return 1;
        }
    }

    const auto started = Clock::now();
    const auto root = vusk_core::scan::ScanTarget::folder(root_arg).resolve();
    if (!root) {
        std::fprintf(stderr, "%s\n", root.error().display().c_str());
        return 1;
    }
    const std::atomic<bool> never{false};
    const auto tree = vusk_core::scan::run(*root, vusk_core::scan::ScanOptions{}, nullptr, never, started);
    const double scan_ms = ms_since(started);
    const long tree_rss = status_kib("VmRSS:");

    for (int run = 1; run <= searches; ++run) {
        if (cold == "drop" && !drop_caches()) {
            std::fprintf(stderr, "dupes bench: the page cache cannot be dropped here (try --cold evict)\n");
            return 1;
        }
        if (cold == "evict") evict(root->c_str());
        // Peak RSS from here: the search's own memory (Linux resets VmHWM on "5").
        if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
        const long rss_before = status_kib("VmRSS:");
        std::optional<vusk_desktop_lib::tables::SqliteHashes> cache;
        if (db) cache.emplace(*db, 0);
        StageMarks marks;
        marks.io0 = read_io();
        marks.start = Clock::now();
        rusage ru0{};
        ::getrusage(RUSAGE_SELF, &ru0);
        const auto report =
            dupes::search(dupes::take_candidates(tree, tree.root(), options), options, cache ? &*cache : nullptr, never,
                          [&](const dupes::DupeProgress& p) { marks.note(p); }, marks.start, threads);
        const double search_ms = ms_since(marks.start);
        const Io end = read_io();
        rusage ru1{};
        ::getrusage(RUSAGE_SELF, &ru1);
        const auto cpu_ms = [](const rusage& a, const rusage& b) {
            const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
            return (us(b.ru_utime) - us(a.ru_utime) + us(b.ru_stime) - us(a.ru_stime)) / 1000.0;
        };
        const long peak = status_kib("VmHWM:");
        std::size_t files_in_groups = 0;
        for (const auto& g : report.groups) files_in_groups += g.files.size();
        std::printf("{\"search\":%d,\"scanMs\":%.1f,\"searchMs\":%.1f,\"scanPlusSearchMs\":%.1f,\"cpuMs\":%.1f,"
                    "\"groups\":%zu,\"groupFiles\":%zu,\"candidates\":%llu,\"read\":%llu,\"reclaimable\":%llu,"
                    "\"treeNodes\":%u,\"scanErrors\":%llu,\"treeBytes\":%zu,\"rssAfterScanKiB\":%ld,\"beyondTreeKiB\":%ld,\"stages\":%s}\n",
                    run, scan_ms, search_ms, scan_ms + search_ms, cpu_ms(ru0, ru1), report.groups.size(),
                    files_in_groups, static_cast<unsigned long long>(report.candidates),
                    static_cast<unsigned long long>(report.read), static_cast<unsigned long long>(report.reclaimable),
                    tree.node_count(), static_cast<unsigned long long>(tree.errors()), tree.memory_bytes(), tree_rss, peak - rss_before,
                    stage_json(marks, search_ms, end).c_str());
        std::fflush(stdout);
        if (run == searches && !report_path.empty()) std::ofstream(report_path) << vusk_base::json::encode(report) << "\n";
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int blake3(int argc, char** argv) {
    const char* path = argv[2];
    int runs = 5;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    struct stat st{};
    if (::stat(path, &st) != 0) {
        std::perror(path);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<double> one, many;
    dupes::Digest d1{}, dn{};
    std::vector<std::uint8_t> buf(262'144);
    for (int r = 0; r < runs; ++r) {
        // Alternating, so a drift of the machine does not favour one of them.
        auto s = Clock::now();
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        blake3_hasher h;
        blake3_hasher_init(&h);
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) blake3_hasher_update(&h, buf.data(), static_cast<std::size_t>(n));
        blake3_hasher_finalize(&h, d1.data(), d1.size());
        ::close(fd);
        one.push_back(ms_since(s));
        s = Clock::now();
        const auto d = dupes::hash_file(path, size);
        many.push_back(ms_since(s));
        if (!d) return 1;
        dn = *d;
    }
    const auto gbps = [&](double ms) { return static_cast<double>(size) / (ms * 1e6); };
    std::printf("{\"bytes\":%llu,\"oneThreadMs\":%.1f,\"oneThreadGBps\":%.2f,\"threadedMs\":%.1f,\"threadedGBps\":%.2f,"
                "\"oneThreadDigest\":\"%s\",\"threadedDigest\":\"%s\"}\n",
                static_cast<unsigned long long>(size), median(one), gbps(median(one)), median(many),
                gbps(median(many)), dupes::hex(d1).c_str(), dupes::hex(dn).c_str());
    return 0;
}

}  // namespace

// lookups DB [--runs N]: every row of DB's dupe_hashes asked for once in a shuffled order, three ways, alternating,
// median microseconds per lookup of each: the SELECT prepared for each lookup under its own lock, as a cache
// without a kept statement does; SqliteHashes asked file by file; SqliteHashes told the files first, as the
// search tells it.
int lookups(int argc, char** argv) {
    int runs = 3;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    auto opened = vusk_desktop_lib::db::Db::open(argv[2]);
    if (!opened) return 1;
    auto& db = **opened;
    std::vector<std::string> paths;
    std::vector<dupes::CacheKey> keys;
    {
        auto session = db.lock();
        auto stmt = session.prepare("SELECT path, size, mtime FROM dupe_hashes");
        if (!stmt) return 1;
        std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
        while (stmt->step().value_or(false)) {
            paths.push_back(stmt->text(0).value_or(""));
            sizes.emplace_back(stmt->int64(1).value_or(0), stmt->int64(2).value_or(0));
        }
        std::vector<std::size_t> order(paths.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::uint64_t seed = 20240601;
        for (std::size_t i = order.size(); i > 1; --i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::swap(order[i - 1], order[(seed >> 33) % i]);
        }
        for (const std::size_t i : order)
            keys.push_back({paths[i], static_cast<std::uint64_t>(sizes[i].first), static_cast<std::uint32_t>(sizes[i].second)});
    }
    if (keys.empty()) return 1;
    std::vector<double> anew, one_by_one, told;
    std::size_t hits[3] = {0, 0, 0};
    for (int r = 0; r < runs; ++r) {
        auto s = Clock::now();
        for (const auto& k : keys) {
            auto session = db.lock();
            auto stmt = session.prepare("SELECT hash FROM dupe_hashes WHERE path = ?1 AND size = ?2 AND mtime = ?3");
            if (stmt && stmt->bind(1, k.path) && stmt->bind(2, static_cast<std::int64_t>(k.size)) &&
                stmt->bind(3, static_cast<std::int64_t>(k.mtime)) && stmt->step().value_or(false) && stmt->blob(0))
                ++hits[0];
        }
        anew.push_back(ms_since(s) * 1000.0 / static_cast<double>(keys.size()));
        {
            s = Clock::now();
            vusk_desktop_lib::tables::SqliteHashes cache(db, 0);
            for (const auto& k : keys) hits[1] += cache.get(k.path, k.size, k.mtime).has_value();
            one_by_one.push_back(ms_since(s) * 1000.0 / static_cast<double>(keys.size()));
        }
        {
            s = Clock::now();
            vusk_desktop_lib::tables::SqliteHashes cache(db, 0);
            cache.expect(keys);
            for (const auto& k : keys) hits[2] += cache.get(k.path, k.size, k.mtime).has_value();
            cache.expect({});
            told.push_back(ms_since(s) * 1000.0 / static_cast<double>(keys.size()));
        }
    }
    std::printf("{\"rows\":%zu,\"preparedEachUs\":%.2f,\"keptUs\":%.2f,\"toldFirstUs\":%.2f,\"hits\":[%zu,%zu,%zu]}\n",
                keys.size(), median(anew), median(one_by_one), median(told), hits[0], hits[1], hits[2]);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "search") == 0) return search(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "blake3") == 0) return blake3(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "lookups") == 0) return lookups(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "evict") == 0) {
        evict(argv[2]);
        return 0;
    }
    std::fprintf(stderr, "usage: quindle-dupes-bench search ROOT [options] | evict ROOT | blake3 FILE [--runs N] | lookups DB [--runs N]\n");
    return 2;
}
