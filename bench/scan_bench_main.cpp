// quindle-scan-bench PATH [--threads N] [--plain]: scans PATH as the program does and prints one JSON line of
// totals, time and memory, for bench/scan.sh. Not shipped.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vusk_core/platform/dir_prefetch.hpp>
#include <vusk_core/platform/statx_ring.hpp>
#include <vusk_core/scan/driver.hpp>

// Resolves the given path, runs one scan over it and prints a single JSON line that joins the
// tree's totals with the process's time and memory use. The options are read first, then the clock
// starts, so path resolution counts towards the wall time. Resource usage is read after the scan
// and covers the whole process, not the scan alone.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quindle-scan-bench PATH [--threads N] [--plain]\n");
        return 2;
    }
    vusk_core::scan::ScanOptions options;
    for (int i = 2; i < argc; ++i) {
        // The value after --threads is consumed by the ++i. Without a value after it the flag is
        // ignored, as are unknown arguments.
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) options.threads = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--plain") == 0) options.use_bulk = false;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto root = vusk_core::scan::ScanTarget::folder(argv[1]).resolve();
    if (!root) {
        std::fprintf(stderr, "%s\n", root.error().display().c_str());
        return 1;
    }
    // Never set, so the scan runs to its end.
    const std::atomic<bool> cancel{false};
    const auto tree = vusk_core::scan::run(*root, options, nullptr, cancel, started);
    const auto wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    // du counts the root folder's own blocks too; the tree's root starts at 0.
    struct stat st{};
    ::lstat(root->c_str(), &st);
    // st_blocks counts units of 512 bytes, whatever the file system's block size: 8 blocks are
    // 4,096 bytes. The zeroed struct makes this 0 if lstat fails.
    const auto own = static_cast<unsigned long long>(st.st_blocks) * 512;
    // CPU times add up all threads, so userMs can exceed wallMs on a parallel scan.
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto nodes = tree.node_count();
    // Name bytes are taken out of bytesPerNode: 60,000,000 bytes with 20,000,000 of names over
    // 1,000,000 nodes give 40.0.
    const auto names = tree.names().size();
    const auto memory = tree.memory_bytes();
    std::printf(
        "{\"path\":\"%s\",\"files\":%llu,\"dirs\":%llu,\"nodes\":%u,\"alloc\":%llu,\"duBytes\":%llu,\"logical\":%llu,"
        "\"errors\":%llu,\"wallMs\":%.1f,\"maxRssKiB\":%ld,\"treeBytes\":%zu,\"nameBytes\":%zu,"
        "\"bytesPerNode\":%.1f,\"userMs\":%ld,\"sysMs\":%ld,\"aheadFolders\":%llu,\"ringAnswers\":%llu}\n",
        tree.root_path().c_str(), static_cast<unsigned long long>(tree.total_files()),
        static_cast<unsigned long long>(tree.total_dirs()), nodes,
        static_cast<unsigned long long>(tree.alloc(tree.root())),
        static_cast<unsigned long long>(tree.alloc(tree.root())) + own,
        static_cast<unsigned long long>(tree.logical(tree.root())), static_cast<unsigned long long>(tree.errors()),
        wall_ms, usage.ru_maxrss, memory, names, nodes ? double(memory - names) / nodes : 0.0,
        usage.ru_utime.tv_sec * 1000 + usage.ru_utime.tv_usec / 1000,
        usage.ru_stime.tv_sec * 1000 + usage.ru_stime.tv_usec / 1000,
        static_cast<unsigned long long>(vusk_core::platform::prefetched_folders()),
        static_cast<unsigned long long>(vusk_core::platform::ring_answers()));
    // Errors met during the scan do not change the exit status; they show only in the "errors"
    // field.
    return 0;
}
