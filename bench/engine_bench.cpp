// The cleanup engine's speed: protect_check's judging of 10,000 paths, a hold's move against the size of the
// moved tree, and a 10,000-item run with its database saves (bytes of the bodies written, the save cadence's
// re-encoding included). Measuring and removal against du and rm are in engine.sh.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <vusk_core/engine.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>

#include "commands/cleanup.hpp"
#include "commands/engine.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace cleanup = vusk_desktop_lib::commands::cleanup;
namespace engine = vusk_desktop_lib::commands::engine;

namespace {

fs::path temp_dir() {
    char tmpl[] = "/tmp/quindle_engine_bench_XXXXXX";
    return mkdtemp(tmpl);
}

void make_files(const fs::path& dir, long n) {
    fs::create_directories(dir);
    for (long i = 0; i < n; ++i) {
        const auto folder = dir / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i % 100))) << "x";
    }
}

void BM_ProtectCheck10k(benchmark::State& state) {
    const auto context = vusk_core::protect::Context::for_current_user();
    std::vector<std::string> paths;
    for (int i = 0; i < 10000; ++i)
        paths.push_back(context.home + "/Downloads/project" + std::to_string(i % 50) + "/build/file" +
                        std::to_string(i) + ".o");
    const auto bundles = vusk_core::apps::running_bundles();
    const auto running = vusk_core::knowledge::RunningApps::from_bundles(bundles);
    for (auto _ : state) {
        std::size_t allowed = 0;
        for (const auto& p : paths)
            allowed += vusk_core::protect::check(p, context, cleanup::facts_for(p, bundles, running)).kind ==
                       vusk_core::protect::Kind::allow;
        benchmark::DoNotOptimize(allowed);
    }
    state.counters["paths"] = 10000;
}
BENCHMARK(BM_ProtectCheck10k)->Unit(benchmark::kMillisecond);

// The hold's move: one rename into the item folder and back, whatever the tree holds.
void BM_HoldMove(benchmark::State& state) {
    const auto root = temp_dir();
    make_files(root / "tree", state.range(0));
    fs::create_directories(root / "Recovery.noindex/tx-1/0");
    const std::string from = (root / "tree").string(), to = (root / "Recovery.noindex/tx-1/0/tree").string();
    for (auto _ : state) {
        if (!core::rename_no_replace(from, to) || !core::rename_no_replace(to, from)) state.SkipWithError("rename");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_HoldMove)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The whole act of holding a folder: its measure (a walk, which the recorded size needs) plus the move.
void BM_HoldAct(benchmark::State& state) {
    const auto root = temp_dir();
    make_files(root / "tree", state.range(0));
    const auto recovery = core::Recovery::for_data_folder((root / "data").string());
    std::size_t run = 0;
    for (auto _ : state) {
        const std::string id = "tx-" + std::to_string(++run);
        core::TxItem item;
        item.path = (root / "tree").string();
        item.disposition = core::Disposition::hold;
        item.held_at = core::held_path(recovery, item.path, id, 0);
        (void)core::act(item, recovery, id, 0);
        state.PauseTiming();
        if (item.outcome != core::Outcome::held) state.SkipWithError("hold failed");
        else fs::rename(*item.held_at, item.path);
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_HoldAct)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 10,000 files held in one run with the database saved at the run's cadence.
void BM_Run10k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = temp_dir();
        const auto data = root / "data";
        make_files(root / "files", 10000);
        auto db = vusk_desktop_lib::db::Db::open((data / "quindle.db").string());
        core::RunRequest request{"cleanup", "Bench", {}, {}};
        for (int i = 0; i < 10000; ++i)
            request.items.push_back({(root / "files" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i % 100))).string(), 4096, "Bench"});
        const auto context = vusk_core::protect::Context::for_current_user();
        const std::vector<std::string> bundles;
        const vusk_core::knowledge::RunningApps running;
        const core::PlanInputs inputs{context, {}, bundles, running, context.home};
        std::uint64_t body_bytes = 0, saves = 0;
        std::chrono::nanoseconds saving{0};
        core::RunHooks hooks;
        hooks.save = [&](const core::Transaction& tx) {
            const auto s = std::chrono::steady_clock::now();
            engine::save(**db, tx);
            saving += std::chrono::steady_clock::now() - s;
            body_bytes += tx.to_json().size();
            ++saves;
            return true;
        };
        const auto recovery = engine::recovery_for(data.string());
        state.ResumeTiming();
        const auto ran = core::run_cleanup(request, inputs, recovery, hooks);
        state.PauseTiming();
        if (!ran || ran->status != core::TxStatus::completed) state.SkipWithError("the run did not complete");
        state.counters["saves"] = static_cast<double>(saves);
        state.counters["body_MB"] = static_cast<double>(body_bytes) / 1e6;
        state.counters["save_ms"] = static_cast<double>(saving.count()) / 1e6;
        std::error_code ec;
        state.counters["db_wal_MB"] =
            static_cast<double>(fs::file_size(data / "quindle.db", ec) + fs::file_size(data / "quindle.db-wal", ec)) / 1e6;
        db->reset();
        fs::remove_all(root);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Run10k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
