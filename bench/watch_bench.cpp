// The watcher's pass with its real hooks over a fixture home: an idle pass (startup folders and a Downloads
// folder of 100 or 10,000 files, nothing new) with and without the folder event watches, and a pass that finds one new
// download among the 10,000 (its malware check fails at once: no rules under the fixture system root). The
// scheduled step is kept out (it just ran). CPU time is reported by Google Benchmark's process clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>

#include "test_support.hpp"
#include "watch/listings.hpp"
#include "watch/pass.hpp"
#include "watch/watcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace watch = vusk_desktop_lib::watch;

struct Home {
    fs::path root;
    fs::path downloads;
    std::optional<std::string> data;
    std::optional<vusk_core::platform::places::Override> env;

    explicit Home(int files = 10'000) {
        char tmpl[] = "/tmp/quindle_watch_bench_XXXXXX";
        root = ::mkdtemp(tmpl);
        const fs::path home = root / "home";
        downloads = home / "Downloads";
        fs::create_directories(downloads);
        fs::create_directories(home / "Library/LaunchAgents");
        fs::create_directories(home / ".config/autostart");
        fs::create_directories(root / "system");
        for (int i = 0; i < 5; ++i) std::ofstream(home / "Library/LaunchAgents" / ("a" + std::to_string(i) + ".plist"));
        for (int i = 0; i < files; ++i) std::ofstream(downloads / ("file-" + std::to_string(i) + ".bin"));
        data = (home / ".local/share/com.quenmarrow.quindle").string();
        fs::create_directories(*data);
        env.emplace(vusk_core::platform::places::Environment{.home = home.string(), .config_home = (home / ".config").string()});
        vusk_core::platform::set_root("system", (root / "system").string());
    }
    ~Home() { fs::remove_all(root); }
};

struct Watcher {
    vusk_desktop_lib::test_support::MemoryHost host;
    quindle_fw::Runtime runtime;
    vusk_desktop_lib::AppState state;
    vusk_desktop_lib::App app;
    watch::Listings listings;
    watch::Gate gate;
    watch::Hooks hooks;
    watch::Memory memory;
    std::int64_t now = 1'700'000'000;

    Watcher(const Home& home, bool events)
        : app{host, runtime, state, nullptr, home.data}, listings(events),
          hooks(watch::hooks_for(app, [](const std::string&, const std::string&) {}, listings, gate, {})) {
        memory.last_scheduled = now;  // the scheduled step has just run
        watch::run_pass(hooks, memory, now);  // the first check records
    }
    void pass() {
        now += 60;
        watch::run_pass(hooks, memory, now);
    }
};

void BM_IdlePass(benchmark::State& s) {
    Home home(static_cast<int>(s.range(1)));
    Watcher w(home, s.range(0) != 0);
    w.pass();
    const auto listed = w.listings.listed();
    for (auto _ : s) w.pass();
    s.counters["listings_per_pass"] =
        static_cast<double>(w.listings.listed() - listed) / static_cast<double>(s.iterations());
}
BENCHMARK(BM_IdlePass)
    ->ArgsProduct({{1, 0}, {100, 10'000}})
    ->ArgNames({"events", "downloads"})
    ->Unit(benchmark::kMicrosecond);

void BM_OneNewDownloadAmong10000(benchmark::State& s) {
    Home home;
    Watcher w(home, true);
    int n = 0;
    for (auto _ : s) {
        s.PauseTiming();
        std::ofstream(home.downloads / ("new-" + std::to_string(n++) + ".dmg")) << "x";
        s.ResumeTiming();
        w.pass();
    }
}
BENCHMARK(BM_OneNewDownloadAmong10000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
