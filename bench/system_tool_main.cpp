// quindle-system-tool: the system status benchmark's driver, not shipped. Times are in-process milliseconds.
//   sample RUNS                   RUNS activity samples with processes, then RUNS without; prints the median wall
//                                 and processor time of each and the process count
//   live SECONDS                  one sample with processes a second for SECONDS, as the live monitor does;
//                                 prints the process's processor time
//   tree DIR FILES SEED           writes FILES files (sizes 0 to 64 KB, one in ten sparse) in folders of 100
//   cloud DIR                     the cloud walk of DIR (as a Dropbox folder); prints bytes, files and peak memory
//   sysdata HOME                  System Data of HOME with its XDG folders; prints each part and the total
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <vusk_core/activity.hpp>
#include <vusk_core/cloud.hpp>
#include <vusk_core/sysdata.hpp>

namespace activity = vusk_core::activity;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

long peak_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int sample(int runs) {
    auto sampler = activity::Sampler::warmed({});
    for (const bool processes : {true, false}) {
        std::vector<double> wall, cpu;
        std::size_t rows = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            const double cpu_before = cpu_ms();
            const auto s = sampler.sample(processes);
            cpu.push_back(cpu_ms() - cpu_before);
            wall.push_back(ms_since(start));
            rows = s.processes.size();
        }
        std::printf("sample processes=%s rows=%zu wall_ms=%.2f cpu_ms=%.2f\n", processes ? "yes" : "no", rows,
                    median(wall), median(cpu));
    }
    return 0;
}

int live(int seconds) {
    auto sampler = activity::Sampler::warmed({});
    const double cpu_before = cpu_ms();
    const auto start = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        (void)sampler.sample(true);
        std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    }
    std::printf("live samples=%d cpu_ms=%.0f wall_ms=%.0f\n", seconds, cpu_ms() - cpu_before, ms_since(start));
    return 0;
}

int write_tree(const std::string& dir, std::uint64_t files, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<char> bytes(64 * 1024, 't');
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::string folder = dir + "/g" + std::to_string(i / 10000) + "/h" + std::to_string(i / 100 % 100);
        if (i % 100 == 0) fs::create_directories(folder);
        const int fd = ::open((folder + "/file" + std::to_string(i)).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC,
                              0644);
        if (fd < 0) return 1;
        const auto n = static_cast<std::size_t>(rng() % bytes.size());
        bool ok = true;
        if (i % 10 == 9) ok = ::ftruncate(fd, static_cast<off_t>(n) * 16) == 0;  // sparse: no blocks at all
        else ok = ::write(fd, bytes.data(), n) == static_cast<ssize_t>(n);
        ::close(fd);
        if (!ok) return 1;
    }
    return 0;
}

int cloud(const std::string& dir) {
    const long before = peak_kb();
    const auto start = Clock::now();
    const auto p = vusk_core::cloud::measure("dropbox", "Dropbox", dir);
    const double took = ms_since(start);
    std::printf("cloud local_bytes=%lu local_files=%lu cloud_files=%lu ms=%.0f peak_kb_before=%ld peak_kb_after=%ld\n",
                static_cast<unsigned long>(p.local_bytes), static_cast<unsigned long>(p.local_files),
                static_cast<unsigned long>(p.cloud_files), took, before, peak_kb());
    return 0;
}

int sysdata(const std::string& home) {
    vusk_core::sysdata::Places places;
    places.caches = home + "/.cache";
    places.logs = home + "/.local/state";
    places.containers = home + "/.var/app";
    places.support = home + "/.local/share";
    const std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    const auto data = vusk_core::sysdata::explain(home, places, cancel);
    const double took = ms_since(start);
    std::printf("sysdata parts=%zu measured=%lu unreadable=%u ms=%.0f\n", data.parts.size(),
                static_cast<unsigned long>(data.measured), data.unreadable, took);
    for (const auto& part : data.parts)
        std::printf("part %s %s %lu\n", part.id.c_str(), part.path.c_str(),
                    static_cast<unsigned long>(part.bytes.value_or(0)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    const auto n = [&](std::size_t i) { return std::strtoull(a.at(i).c_str(), nullptr, 10); };
    if (a.size() == 2 && a[0] == "sample") return sample(static_cast<int>(n(1)));
    if (a.size() == 2 && a[0] == "live") return live(static_cast<int>(n(1)));
    if (a.size() == 4 && a[0] == "tree") return write_tree(a[1], n(2), n(3));
    if (a.size() == 2 && a[0] == "cloud") return cloud(a[1]);
    if (a.size() == 2 && a[0] == "sysdata") return sysdata(a[1]);
    std::fprintf(stderr, "usage: see the comment at the top of bench/system_tool_main.cpp\n");
    return 2;
}
