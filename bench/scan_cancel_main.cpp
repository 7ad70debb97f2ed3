// quindle-scan-cancel-bench DIR [--entries N] [--rounds R] [--plain]: how long a scan takes to end once cancelled
// while it lists one folder of N entries (400,000 by default). Makes DIR/big with N empty files when it does not
// hold them yet, times one whole scan, then cancels scans at a fifth, half and four fifths of that time and prints
// one JSON line per cancel (cancel to the return of the walk, the finished partial tree included) and a summary
// line. For bench/scan_cancel.sh. Not shipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <vusk_core/scan/driver.hpp>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// DIR/big with `entries` files named f0000000...; kept between runs when its count is right.
bool make_fixture(const std::string& dir, unsigned long entries) {
    const std::string big = dir + "/big";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(big.c_str(), 0755);
    const std::string marker = dir + "/entries";
    if (FILE* f = std::fopen(marker.c_str(), "r")) {
        unsigned long had = 0;
        const bool read = std::fscanf(f, "%lu", &had) == 1;
        std::fclose(f);
        if (read && had == entries) return true;
    }
    const int fd = ::open(big.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[32];
    for (unsigned long i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "f%07lu", i);
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) {
            ::close(fd);
            return false;
        }
        ::close(file);
    }
    ::close(fd);
    // A few ordinary folders beside it, as a home has.
    for (int i = 0; i < 8; ++i) {
        const std::string small = dir + "/small" + std::to_string(i);
        ::mkdir(small.c_str(), 0755);
        for (int j = 0; j < 50; ++j) {
            const int file = ::open((small + "/f" + std::to_string(j)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
        }
    }
    if (FILE* f = std::fopen(marker.c_str(), "w")) {
        std::fprintf(f, "%lu\n", entries);
        std::fclose(f);
    }
    return true;
}

struct Outcome {
    double wall_ms = 0;    // start to return
    double cancel_ms = 0;  // cancel to return; 0 when never cancelled
    std::uint64_t files = 0;
    bool partial = false;
};

// One scan of `root`, cancelled after `after_ms` when that is above 0.
Outcome scan(const std::string& root, const vusk_core::scan::ScanOptions& options, double after_ms) {
    std::atomic<bool> cancel{false};
    Clock::time_point cancelled_at{};
    const auto started = Clock::now();
    std::thread canceller;
    if (after_ms > 0) {
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(after_ms));
            cancelled_at = Clock::now();
            cancel.store(true);
        });
    }
    const auto tree = vusk_core::scan::run(root, options, nullptr, cancel, started);
    const auto returned = Clock::now();
    if (canceller.joinable()) canceller.join();
    Outcome out;
    out.wall_ms = ms_between(started, returned);
    // A scan that ended before its cancel came was not cut short by it.
    out.cancel_ms = cancel.load() && cancelled_at < returned ? ms_between(cancelled_at, returned) : 0;
    out.files = tree.total_files();
    out.partial = tree.partial();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quindle-scan-cancel-bench DIR [--entries N] [--rounds R] [--plain]\n");
        return 2;
    }
    const std::string dir = argv[1];
    unsigned long entries = 400000;
    int rounds = 5;
    vusk_core::scan::ScanOptions options;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) entries = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--plain") == 0) options.use_bulk = false;
    }
    if (!make_fixture(dir, entries)) {
        std::fprintf(stderr, "scan cancel bench: could not make the fixture in %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    (void)scan(dir, options, 0);  // warms the caches: every later walk reads the same
    const auto whole = scan(dir, options, 0);
    std::printf("{\"whole\":true,\"entries\":%lu,\"files\":%llu,\"wallMs\":%.1f}\n", entries,
                static_cast<unsigned long long>(whole.files), whole.wall_ms);

    std::vector<double> latencies;
    for (int r = 0; r < rounds; ++r) {
        for (const double share : {0.2, 0.5, 0.8}) {
            const auto o = scan(dir, options, whole.wall_ms * share);
            std::printf("{\"at\":%.2f,\"cancelMs\":%.2f,\"wallMs\":%.1f,\"files\":%llu,\"partial\":%s}\n", share,
                        o.cancel_ms, o.wall_ms, static_cast<unsigned long long>(o.files), o.partial ? "true" : "false");
            if (o.cancel_ms > 0) latencies.push_back(o.cancel_ms);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double worst = latencies.empty() ? 0 : latencies.back();
    std::printf("{\"cancels\":%zu,\"medianCancelMs\":%.2f,\"maxCancelMs\":%.2f}\n", latencies.size(), median, worst);
    return 0;
}
