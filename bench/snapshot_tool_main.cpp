// quindle-snapshot-tool: the snapshot and growth monitor benchmark's driver, not shipped. Figures are printed as
// one "key=value" line per step; times are in-process wall milliseconds.
//   capture NODES FOLDERS RUNS JSON   builds a tree of about NODES nodes keeping about FOLDERS folders, then RUNS
//                                     times captures it and makes its blob; writes the snapshot's JSON text to JSON
//   blob JSON                         the blob of a snapshot's JSON text (encode and compress), once
//   pair ENTRIES PERCENT SEED DIR     two snapshots of ENTRIES folders, PERCENT of them changed: DIR/{a,b}.blob and
//                                     their listings DIR/{a,b}.txt ("path<TAB>alloc", how du lists)
//   diff DIR                          reads DIR/{a,b}.blob and compares them; prints the changed rows' count
//   folders DIR COUNT                 makes COUNT folders below DIR (100 per parent), one small file in each
//   watch DIR                         opens the recursive watcher on DIR; prints the time until every watch is up
//   monitor DIR SECONDS               runs the growth monitor on DIR for SECONDS; prints the largest gap between
//                                     frames and the process's CPU time once the watches are up
//   write DIR COUNT RATE SECONDS      writes RATE small appends a second for SECONDS into the files of `folders`
//   sizes FILES                       records FILES created files in a growth history; prints bytes per file
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_core/monitor.hpp>
#include <vusk_core/platform/inotify.hpp>
#include <vusk_core/snapshot.hpp>
#include <vusk_core/snapshot_diff.hpp>
#include <vusk_core/tree.hpp>

#include "commands/monitor.hpp"
#include "decode.hpp"
#include "test_support.hpp"

namespace snapshot = vusk_core::snapshot;
namespace tree = vusk_core::tree;
namespace json = vusk_base::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t SCANNED = 1'750'000'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Page faults of the process so far: on a virtual machine each first touch of a page costs more than the work in it.
long page_faults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

std::uint64_t rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool write_bytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A scan-shaped tree: folders breadth first down to depth 7 or 8 until `folders` are placed, each with the same
// number of files, plus one chain to depth 8 holding a fifth as many small deep folders (one in a hundred large).
tree::Tree synthetic_tree(std::uint64_t nodes, std::uint64_t folders, std::uint64_t seed) {
    enum class Role { regular, chain, deep };
    struct Planned {
        std::uint32_t id;
        std::uint32_t depth;
        Role role;
    };
    const std::uint64_t deep = folders / 5;
    const std::uint64_t all_folders = folders + deep + 8;
    const std::uint64_t files_each = nodes > all_folders ? (nodes - all_folders) / all_folders : 0;
    std::mt19937_64 rng(seed);
    tree::Tree t("/bench", {}, SCANNED);
    t.reserve(nodes + all_folders);
    const auto root = t.push(tree::no_node, "bench", tree::NodeKind::Dir, tree::Category::Other, 0, 0, 0, SCANNED,
                             SCANNED, 0);
    std::vector<Planned> queue{{root, 0, Role::regular}};
    std::uint64_t regular_left = folders - 1;
    std::uint64_t deep_index = 0;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const Planned at = queue[q];
        const auto first = t.node_count();
        std::uint32_t count = 0;
        for (std::uint64_t f = 0; f < files_each; ++f) {
            std::uint64_t bytes = 4096 * (1 + rng() % 16);
            if (at.role == Role::deep && f == 0 && deep_index % 100 == 0) bytes = 20'000'000;
            t.push(at.id, "f" + std::to_string(f) + ".dat", tree::NodeKind::File, tree::Category::Other, bytes, bytes, 0,
                   SCANNED, SCANNED, 0);
            ++count;
        }
        if (at.role == Role::deep) ++deep_index;
        const auto folder = [&](std::uint32_t index, Role role) {
            const auto id = t.push(at.id, "d" + std::to_string(index), tree::NodeKind::Dir, tree::Category::Other, 0, 0,
                                   0, SCANNED, SCANNED, 0);
            queue.push_back({id, at.depth + 1, role});
            ++count;
        };
        if (at.role == Role::regular && at.depth < 8)
            for (std::uint32_t i = 0; i < 6 && regular_left > 0; ++i, --regular_left) folder(i, Role::regular);
        if (at.id == root) folder(99, Role::chain);
        if (at.role == Role::chain && at.depth < 8) folder(0, Role::chain);
        if (at.role == Role::chain && at.depth == 8)
            for (std::uint64_t i = 0; i < deep; ++i) folder(static_cast<std::uint32_t>(i), Role::deep);
        if (count) t.set_children(at.id, first, count);
    }
    t.finalize();
    return t;
}

int capture(std::uint64_t nodes, std::uint64_t folders, int runs, const std::string& json_out) {
    const auto built_at = Clock::now();
    const tree::Tree t = synthetic_tree(nodes, folders, 7);
    std::printf("tree nodes=%u build_ms=%.0f\n", t.node_count(), ms_since(built_at));
    std::shared_mutex lock;  // held shared for the capture, as snapshot_save does
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        std::shared_lock read(lock);
        const auto snap = snapshot::Snapshot::capture(t, snapshot::DEFAULT_MAX_DEPTH, snapshot::DEFAULT_MIN_BYTES);
        read.unlock();
        const double capture_ms = ms_since(start);
        const double capture_cpu = cpu_ms() - cpu_start;
        const auto blob = snap.to_blob();
        const double total_ms = ms_since(start);
        const double blob_cpu = cpu_ms() - cpu_start - capture_cpu;
        if (!blob) {
            std::fprintf(stderr, "to_blob: %s\n", blob.error().text().c_str());
            return 1;
        }
        std::printf("capture entries=%zu capture_ms=%.1f blob_ms=%.1f total_ms=%.1f blob_bytes=%zu "
                    "blob_bytes_per_entry=%.1f capture_cpu_ms=%.1f blob_cpu_ms=%.1f\n",
                    snap.entries.size(), capture_ms, total_ms - capture_ms, total_ms, blob->size(),
                    static_cast<double>(blob->size()) / static_cast<double>(snap.entries.size()), capture_cpu,
                    blob_cpu);
        if (run == 0) {
            const std::string text = json::encode(snap);
            std::printf("json bytes=%zu json_bytes_per_entry=%.1f\n", text.size(),
                        static_cast<double>(text.size()) / static_cast<double>(snap.entries.size()));
            if (!write_bytes(json_out, text)) return 1;
        }
    }
    return 0;
}

int blob(const std::string& json_in) {
    auto text = vusk_base::fs::read_file(json_in);
    if (!text) return 1;
    auto snap = json::decode_text<snapshot::Snapshot>(*text);
    if (!snap) {
        std::fprintf(stderr, "decode: %s\n", snap.error().c_str());
        return 1;
    }
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    const auto made = snap->to_blob();
    const double took = ms_since(start);
    const double cpu = cpu_ms() - cpu_start;
    if (!made) return 1;
    // The frame alone (the two version bytes off), to compare with zstd's output.
    std::printf("blob ms=%.1f frame_bytes=%zu cpu_ms=%.1f\n", took, made->size() - 2, cpu);
    return 0;
}

// Folders "/bench/dA/dB/dC" (100 per parent); PERCENT of them change: most grow or shrink, a tenth of the changes
// are removed and as many added.
int pair(std::uint64_t entries, unsigned percent, std::uint64_t seed, const std::string& dir) {
    std::mt19937_64 rng(seed);
    snapshot::Snapshot a, b;
    a.root_path = b.root_path = "/bench";
    a.scanned_at = SCANNED;
    b.scanned_at = SCANNED + 86'400;
    snapshot::PathStore paths;  // both snapshots' paths, alive until they are written
    const auto entry = [&paths](std::uint64_t i, std::uint64_t alloc) {
        snapshot::Entry e;
        e.path = paths.keep("/bench/d" + std::to_string(i / 10000) + "/d" + std::to_string(i / 100 % 100) + "/d" +
                            std::to_string(i % 100));
        e.path_hash = snapshot::path_hash(e.path);
        e.parent_hash = snapshot::path_hash(e.path.substr(0, e.path.rfind('/')));
        e.alloc = alloc;
        e.files = 10;
        e.depth = 3;
        return e;
    };
    std::uint64_t changed = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t alloc = 4096 * (1 + rng() % 100000);
        const bool change = rng() % 100 < percent;
        if (!change) {
            a.entries.push_back(entry(i, alloc));
            b.entries.push_back(entry(i, alloc));
            continue;
        }
        ++changed;
        const auto kind = rng() % 10;
        if (kind == 0) {
            a.entries.push_back(entry(i, alloc));  // removed
        } else if (kind == 1) {
            b.entries.push_back(entry(i, alloc));  // added
        } else {
            a.entries.push_back(entry(i, alloc));
            b.entries.push_back(entry(i, alloc + 4096 * (1 + rng() % 50)));
        }
    }
    for (auto* s : {&a, &b}) {
        for (const auto& e : s->entries) s->total_alloc += e.alloc;
        auto made = s->to_blob();
        if (!made) return 1;
        const bool first = s == &a;
        std::string listing;
        for (const auto& e : s->entries) listing.append(e.path).append("\t").append(std::to_string(e.alloc)).append("\n");
        const std::string name = dir + (first ? "/a" : "/b");
        if (!write_bytes(name + ".blob", std::string_view(reinterpret_cast<const char*>(made->data()), made->size())) ||
            !write_bytes(name + ".txt", listing))
            return 1;
    }
    std::printf("pair a=%zu b=%zu changed=%lu\n", a.entries.size(), b.entries.size(), static_cast<unsigned long>(changed));
    return 0;
}

int diff(const std::string& dir) {
    auto a_bytes = vusk_base::fs::read_file(dir + "/a.blob");
    auto b_bytes = vusk_base::fs::read_file(dir + "/b.blob");
    if (!a_bytes || !b_bytes) return 1;
    const auto span_of = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    const long faults_start = page_faults();
    // As snapshot_diff reads them: both at once.
    auto pair = snapshot::Snapshot::from_blobs(span_of(*a_bytes), span_of(*b_bytes));
    const double read_ms = ms_since(start);
    const double read_cpu = cpu_ms() - cpu_start;
    const long read_faults = page_faults() - faults_start;
    if (!pair) {
        std::fprintf(stderr, "from_blob: %s\n", pair.error().display().c_str());
        return 1;
    }
    const auto compared_at = Clock::now();
    const auto d = snapshot::diff(pair->first, pair->second);
    const double diff_ms = ms_since(compared_at);
    const double diff_cpu = cpu_ms() - cpu_start - read_cpu;
    const long diff_faults = page_faults() - faults_start - read_faults;
    std::printf("diff read_ms=%.1f diff_ms=%.1f total_ms=%.1f rows=%zu grew=%u shrank=%u added=%u removed=%u "
                "read_cpu_ms=%.1f diff_cpu_ms=%.1f read_faults=%ld diff_faults=%ld\n",
                read_ms, diff_ms, read_ms + diff_ms, d.rows.size(), d.grew, d.shrank, d.added, d.removed, read_cpu,
                diff_cpu, read_faults, diff_faults);
    return 0;
}

int make_folders(const std::string& dir, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string parent = dir + "/p" + std::to_string(i / 100);
        if (i % 100 == 0 && ::mkdir(parent.c_str(), 0755) != 0) return 1;
        const std::string folder = parent + "/q" + std::to_string(i % 100);
        if (::mkdir(folder.c_str(), 0755) != 0) return 1;
        const int fd = ::open((folder + "/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        ::close(fd);
    }
    return 0;
}

int watch(const std::string& dir) {
    const auto start = Clock::now();
    auto w = vusk_core::platform::inotify::Watcher::open(dir);
    const double took = ms_since(start);
    if (!w) {
        std::fprintf(stderr, "watch: %s\n", w.error().c_str());
        return 1;
    }
    std::printf("watch ms=%.0f watches=%zu rss_kb=%lu\n", took, w->watch_count(),
                static_cast<unsigned long>(rss_bytes() / 1024));
    return 0;
}

// Keeps the time of every frame the monitor sends.
class TimingHost final : public quindle_fw::Host {
public:
    TimingHost() : Host("key", "http://page", Delivery::push) { add_window("main"); }
    ~TimingHost() override { detach_backend(); }
    std::vector<Clock::time_point> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::string last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

protected:
    void push_impl(const std::string&, std::span<const quindle_fw::Frame> frames) override {
        std::lock_guard lock(mutex_);
        for (const auto& f : frames) {
            times_.push_back(Clock::now());
            last_ = f.json;
        }
    }
    int run_impl() override { return 0; }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    std::string last_;
};

int monitor(const std::string& dir, int seconds) {
    TimingHost host;
    vusk_desktop_lib::AppState state;
    quindle_fw::Runtime runtime;
    vusk_desktop_lib::App app{host, runtime, state, nullptr, std::nullopt};
    namespace monitor = vusk_desktop_lib::commands::monitor;
    auto args = vusk_desktop_lib::decode::decode_args<monitor::MonitorStartArgs>(
        "monitor_start", R"({"onEvent":"__CHANNEL__:1","root":)" + json::encode(dir) + "}");
    if (!args) return 1;
    vusk_desktop_lib::decode::bind_channels(*args, host, "main");
    const auto start = Clock::now();
    if (auto started = monitor::monitor_start(app, *args); !started) {
        std::fprintf(stderr, "monitor_start: %s\n", std::string(started.error().message()).c_str());
        return 1;
    }
    // The watches' set-up is measured apart (watch); from here on it is the events' cost.
    const double cpu_before = cpu_ms();
    std::printf("monitor ready_ms=%.0f\n", ms_since(start));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    (void)monitor::monitor_stop(app);
    const double cpu = cpu_ms() - cpu_before;
    const auto times = host.times();
    double gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        gap = std::max(gap, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    const std::string last = host.last();
    const auto seen = last.find("\"seen\":");
    std::printf("monitor frames=%zu max_gap_ms=%.0f cpu_ms=%.0f seen=%s rss_kb=%lu\n", times.size(), gap, cpu,
                seen == std::string::npos ? "?" : last.substr(seen + 7, last.find_first_of(",}", seen + 7) - seen - 7).c_str(),
                static_cast<unsigned long>(rss_bytes() / 1024));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the monitor thread sees the flag and ends
    return 0;
}

// Appends 100 bytes to the small files of 1,000 of the `count` folders made by `folders`, RATE times a second.
int write_load(const std::string& dir, std::uint64_t count, std::uint64_t rate, int seconds) {
    std::vector<std::string> files;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        const std::uint64_t at = i * count / 1000;
        files.push_back(dir + "/p" + std::to_string(at / 100) + "/q" + std::to_string(at % 100) + "/f");
    }
    const std::string chunk(100, 'w');
    const auto start = Clock::now();
    std::uint64_t done = 0;
    const std::uint64_t total = rate * static_cast<std::uint64_t>(seconds);
    while (done < total) {
        const auto due = start + std::chrono::microseconds(done * 1'000'000 / rate);
        std::this_thread::sleep_until(due);
        const int fd = ::open(files[done % files.size()].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::write(fd, chunk.data(), chunk.size());
            ::close(fd);
        }
        ++done;
    }
    std::printf("write writes=%lu ms=%.0f\n", static_cast<unsigned long>(done), ms_since(start));
    return 0;
}

int sizes(std::uint64_t files) {
    vusk_core::monitor::Growth growth("/bench");
    const std::uint64_t before = rss_bytes();
    for (std::uint64_t i = 0; i < files; ++i)
        growth.record({"/bench/d" + std::to_string(i / 10000) + "/e" + std::to_string(i / 100 % 100) + "/file-" +
                           std::to_string(i) + ".dat",
                       1000 + i % 5000, SCANNED, vusk_core::monitor::Change::created});
    const std::uint64_t after = rss_bytes();
    std::printf("sizes files=%zu rss_growth_bytes=%lu bytes_per_file=%.0f\n", growth.files_known(),
                static_cast<unsigned long>(after - before),
                static_cast<double>(after - before) / static_cast<double>(growth.files_known()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    const auto n = [&](std::size_t i) { return std::strtoull(a.at(i).c_str(), nullptr, 10); };
    if (a.size() == 5 && a[0] == "capture") return capture(n(1), n(2), static_cast<int>(n(3)), a[4]);
    if (a.size() == 2 && a[0] == "blob") return blob(a[1]);
    if (a.size() == 5 && a[0] == "pair") return pair(n(1), static_cast<unsigned>(n(2)), n(3), a[4]);
    if (a.size() == 2 && a[0] == "diff") return diff(a[1]);
    if (a.size() == 3 && a[0] == "folders") return make_folders(a[1], n(2));
    if (a.size() == 2 && a[0] == "watch") return watch(a[1]);
    if (a.size() == 3 && a[0] == "monitor") return monitor(a[1], static_cast<int>(n(2)));
    if (a.size() == 5 && a[0] == "write") return write_load(a[1], n(2), n(3), static_cast<int>(n(4)));
    if (a.size() == 2 && a[0] == "sizes") return sizes(n(1));
    std::fprintf(stderr, "usage: see the comment at the top of bench/snapshot_tool_main.cpp\n");
    return 2;
}
