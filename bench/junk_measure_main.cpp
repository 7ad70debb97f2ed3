// The junk finder's benchmark driver, not shipped.
//   quindle-junk-measure PATH              the parallel measure of one path, as the quick scan runs it: "bytes files"
//   quindle-junk-measure home DIR FILES    writes a home of about FILES files over Library/Caches, ~/.cache (Chrome,
//                                          Firefox, pip), the freedesktop Trash and 20 developer places
//   quindle-junk-measure quick HOME [MS]   the quick scan of HOME; with MS, cancelled MS milliseconds after its
//                                          start. Prints {"bytes","items","groups","cancelled","ms","cancelToAnswerMs"}
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vusk_core/protect.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/quickscan.hpp>

namespace fs = std::filesystem;

namespace {

// Where the generated files go, with each place's share of them; every place is one the quick scan reads.
struct Share {
    const char* folder;
    unsigned weight;
};
constexpr Share PLACES[] = {
    {"Library/Caches/com.example.editor", 6}, {"Library/Caches/com.example.mail", 6},
    {"Library/Caches/Homebrew", 4},           {".cache/google-chrome/Default/Cache/Cache_Data", 8},
    {".cache/mozilla/firefox/bench.default/cache2/entries", 8},
    {".cache/thumbnails/large", 6},           {".cache/fontconfig", 2},
    {".local/share/Trash/files/old-project", 10},
    {".cache/pip/http", 3},                   {".cache/uv/archive", 3},
    {".cache/huggingface/hub/models--org--name/blobs", 2},
    {".cache/go-build/00", 3},                {".cache/yarn/v6", 3},
    {".cache/pnpm/metadata", 3},              {".cache/JetBrains/IdeaIC/caches", 3},
    {".cache/ms-playwright/chromium-1", 2},   {".cache/deno/deps", 2},
    {".cache/pypoetry/cache", 2},             {".npm/_cacache/content-v2", 4},
    {".cargo/registry/cache/index", 3},       {".cargo/registry/src/index", 3},
    {".gradle/caches/modules-2", 3},          {".m2/repository/org", 3},
    {".rustup/toolchains/stable/lib", 2},     {".vscode/extensions/ext", 2},
    {".config/Code/Cache/Cache_Data", 2},     {".config/Code/CachedData/abc", 1},
    {".local/share/pnpm/store/v3", 2},
};

int write_home(const std::string& home, long files) {
    unsigned total = 0;
    for (const auto& p : PLACES) total += p.weight;
    long written = 0;
    for (const auto& p : PLACES) {
        const long mine = files * p.weight / total;
        for (long i = 0; i < mine; ++i, ++written) {
            // 100 files per folder, two levels, as caches shard their entries.
            const fs::path folder = fs::path(home) / p.folder / ("s" + std::to_string(i / 10'000)) / ("t" + std::to_string(i / 100 % 100));
            if (i % 100 == 0) fs::create_directories(folder);
            const int fd = ::open((folder / ("e" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return 1;
            const std::string body(static_cast<std::size_t>(written * 7919 % 6000), 'x');
            const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
            ::close(fd);
            if (!ok) return 1;
        }
    }
    // The freedesktop Trash keeps a note per entry; Chrome's profile names the browser.
    fs::create_directories(fs::path(home) / ".local/share/Trash/info");
    fs::create_directories(fs::path(home) / ".config/google-chrome/Default");
    std::printf("%ld\n", written);
    return 0;
}

int quick(const std::string& home, std::optional<long> cancel_after_ms) {
    vusk_core::protect::Context context;
    context.home = home;
    context.volume_roots = {"/"};
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point cancelled_at{};
    std::jthread canceller;
    if (cancel_after_ms)
        canceller = std::jthread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(*cancel_after_ms));
            cancelled_at = std::chrono::steady_clock::now();
            cancel.store(true);
        });
    const auto report = vusk_core::quickscan::quick_scan(context, cancel);
    const auto end = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0; };
    if (canceller.joinable()) canceller.join();
    const double after = cancel_after_ms && report.cancelled ? ms(end - cancelled_at) : -1;
    std::printf("{\"bytes\":%llu,\"items\":%u,\"groups\":%zu,\"cancelled\":%s,\"ms\":%.1f,\"cancelToAnswerMs\":%.1f}\n",
                static_cast<unsigned long long>(report.bytes), report.items, report.groups.size(),
                report.cancelled ? "true" : "false", ms(end - start), after);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "home" && argc == 4) return write_home(argv[2], std::atol(argv[3]));
    if (what == "quick" && (argc == 3 || argc == 4))
        return quick(argv[2], argc == 4 ? std::optional<long>(std::atol(argv[3])) : std::nullopt);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quindle-junk-measure PATH | home DIR FILES | quick HOME [CANCEL_MS]\n");
        return 2;
    }
    const std::atomic<bool> never{false};
    const auto sizes = vusk_core::measuring::measure(argv[1], never);
    if (!sizes) return 1;
    std::printf("%llu %llu\n", static_cast<unsigned long long>(sizes->bytes), static_cast<unsigned long long>(sizes->files));
    return 0;
}
