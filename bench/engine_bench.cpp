// The cleanup engine's speed: protect_check's judging of 10,000 paths, a hold's move against the size of the
// moved tree, 1,000-, 10,000- and 50,000-item runs, their undos and the emptying of Recovery, with their database
// writes (bytes of the bodies and changes written, the time in the table's writes, and the cost per item), and
// the administrator's removal of 1,000 to 40,000 leftovers by root's helper with its purge (cost per item).
// Measuring and removal against du and rm are in engine.sh, which also runs these three.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <vusk_core/engine.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>

#include <vusk_core/engine/admin.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "commands/cleanup.hpp"
#include "commands/engine.hpp"
#include "tables/transactions.hpp"

namespace fs = std::filesystem;
namespace core = vusk_core::engine;
namespace cleanup = vusk_desktop_lib::commands::cleanup;
namespace engine = vusk_desktop_lib::commands::engine;

namespace {

// User CPU of this process so far: the figure to compare while other work shares the machine.
double user_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
}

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
        const auto rows = cleanup::check_paths(context, paths, bundles, running, context.home);
        benchmark::DoNotOptimize(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.kind == "allow"; }));
    }
    state.counters["paths"] = 10000;
}
BENCHMARK(BM_ProtectCheck10k)->Unit(benchmark::kMillisecond);

// What naming the object at each of 10,000 existing paths costs a listing (the protection check's answer carries
// it): one resolution from the volume's root and one stat per path.
void BM_IdentityOf10k(benchmark::State& state) {
    const auto root = temp_dir();
    make_files(root / "tree", 10000);
    std::vector<std::string> paths;
    for (int i = 0; i < 10000; ++i)
        paths.push_back((root / "tree" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i % 100))).string());
    for (auto _ : state) {
        std::size_t named = 0;
        for (const auto& path : paths) named += vusk_core::platform::identity_token_of(path).has_value();
        if (named != paths.size()) state.SkipWithError("a path was not named");
    }
    state.counters["paths"] = 10000;
    fs::remove_all(root);
}
BENCHMARK(BM_IdentityOf10k)->Unit(benchmark::kMillisecond);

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

// The table, timing its writes and counting the bytes of the bodies and changes written.
struct TimedTable final : vusk_desktop_lib::tables::Transactions {
    using Transactions::Transactions;
    std::uint64_t body_bytes = 0, saves = 0, changes = 0;
    std::chrono::nanoseconds saving{0};
    template <class Write>
    bool timed(std::string_view text, Write write) {
        const auto s = std::chrono::steady_clock::now();
        const bool stored = write();
        saving += std::chrono::steady_clock::now() - s;
        body_bytes += text.size();
        return stored;
    }
    bool put(const core::Transaction& tx, std::string_view body) override {
        ++saves;
        return timed(body, [&] { return Transactions::put(tx, body); });
    }
    bool put_change(const core::Transaction& tx, std::string_view change) override {
        ++changes;
        return timed(change, [&] { return Transactions::put_change(tx, change); });
    }
    void report(benchmark::State& state, long items) const {
        state.counters["saves"] = static_cast<double>(saves);
        state.counters["changes"] = static_cast<double>(changes);
        state.counters["body_MB"] = static_cast<double>(body_bytes) / 1e6;
        state.counters["bytes_per_item"] = static_cast<double>(body_bytes) / static_cast<double>(items);
        state.counters["put_ms"] = static_cast<double>(saving.count()) / 1e6;
    }
};

// Wall time per item of the one timed iteration, in microseconds.
void per_item(benchmark::State& state, std::chrono::steady_clock::duration took, long items) {
    state.counters["us_per_item"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) /
        static_cast<double>(items);
}

// The files a user cleans are on disk. Unless BENCH_SYNC=0, the fixture is flushed before it is timed, as the
// peers' trees are: otherwise the timed work's first flush writes it, and a peer deletes what was never written.
void on_disk() {
    const char* sync = std::getenv("BENCH_SYNC");
    if (!sync || std::string_view(sync) != "0") ::sync();
}

struct RunFixture {
    fs::path root = temp_dir();
    fs::path data = root / "data";
    std::unique_ptr<vusk_desktop_lib::db::Db> db;
    core::RunRequest request{"cleanup", "Bench", {}, {}};
    vusk_core::protect::Context context = vusk_core::protect::Context::for_current_user();
    std::vector<std::string> bundles;
    vusk_core::knowledge::RunningApps running;
    core::PlanInputs inputs{context, {}, bundles, running, context.home};
    explicit RunFixture(long n) {
        make_files(root / "files", n);
        db = std::move(*vusk_desktop_lib::db::Db::open((data / "quindle.db").string()));
        for (long i = 0; i < n; ++i)
            request.items.push_back(
                {(root / "files" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i % 100))).string(), 4096,
                 "Bench"});
        on_disk();
    }
    ~RunFixture() { fs::remove_all(root); }
};

// N files held in one run with the database saved at the run's cadence (every 25th item).
void BM_Run(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        RunFixture f(n);
        TimedTable table(*f.db);
        core::RunHooks hooks;
        hooks.store = &table;
        const auto recovery = engine::recovery_for(f.data.string());
        state.ResumeTiming();
        const double cpu = user_cpu_ms();
        const auto began = std::chrono::steady_clock::now();
        const auto ran = core::run_cleanup(f.request, f.inputs, recovery, hooks);
        const auto took = std::chrono::steady_clock::now() - began;
        state.counters["user_cpu_ms"] = user_cpu_ms() - cpu;
        state.PauseTiming();
        if (!ran || ran->tx.status != core::TxStatus::completed) state.counters["incomplete"] = 1;
        table.report(state, n);
        per_item(state, took, n);
        std::error_code ec;
        state.counters["db_wal_MB"] = static_cast<double>(fs::file_size(f.data / "quindle.db", ec) +
                                                          fs::file_size(f.data / "quindle.db-wal", ec)) /
                                      1e6;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Run)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A held run of N files, stored in its fixture's table, for the undo and the emptying to start from.
struct HeldRun {
    RunFixture f;
    core::Recovery recovery;
    std::string id;
    explicit HeldRun(long n) : f(n), recovery(engine::recovery_for(f.data.string())) {
        vusk_desktop_lib::tables::Transactions plain(*f.db);
        core::RunHooks hooks;
        hooks.store = &plain;
        const auto ran = core::run_cleanup(f.request, f.inputs, recovery, hooks);
        if (ran && ran->tx.status == core::TxStatus::completed) id = ran->tx.id;
        on_disk();
    }
};

// One action on a held N-item run, timed with its database writes; `done` says whether it finished.
template <class Act, class Done>
void on_held_run(benchmark::State& state, Act act, Done done) {
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        HeldRun held(n);
        if (held.id.empty()) state.counters["incomplete"] = 1;
        TimedTable table(*held.f.db);
        state.ResumeTiming();
        const double cpu = user_cpu_ms();
        const auto began = std::chrono::steady_clock::now();
        const bool finished = act(table, held);
        const auto took = std::chrono::steady_clock::now() - began;
        state.counters["user_cpu_ms"] = user_cpu_ms() - cpu;
        state.PauseTiming();
        if (!finished || !done(table, held)) state.counters["incomplete"] = 1;
        table.report(state, n);
        per_item(state, took, n);
        state.ResumeTiming();
    }
}

// The undo of an N-item run, its progress saved every 25th item put back.
void BM_Undo(benchmark::State& state) {
    on_held_run(
        state,
        [](TimedTable& table, const HeldRun& held) {
            const auto undone = core::undo_stored(table, held.recovery, held.id, engine::admin_route(held.recovery));
            return undone && undone->status == core::TxStatus::restored;
        },
        [](TimedTable&, const HeldRun&) { return true; });
}
BENCHMARK(BM_Undo)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Emptying Recovery of an N-item run: every held copy purged, each batch recorded before its copies go.
void BM_Empty(benchmark::State& state) {
    on_held_run(
        state,
        [](TimedTable& table, const HeldRun& held) {
            return core::empty_stored(table, held.recovery, std::nullopt, true, engine::admin_route(held.recovery))
                       .bytes > 0;
        },
        [](TimedTable& table, const HeldRun& held) {
            const auto after = table.load(held.id);
            return after && after->bytes_held == 0;
        });
}
BENCHMARK(BM_Empty)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The native side of staging and running 10,000 items, as the page drives it: one protect_check answer for a
// multiple selection, the plan of the cleanup sheet, and the run's channel messages ("started", one "item" per
// item, "verifying", "done") for items that are already gone (no file work: the messages alone).
void BM_StagingChannel10k(benchmark::State& state) {
    const auto context = vusk_core::protect::Context::for_current_user();
    std::vector<std::string> paths;
    std::vector<core::PlanItem> items;
    for (int i = 0; i < 10000; ++i) {
        paths.push_back(context.home + "/Downloads/gone-project" + std::to_string(i % 50) + "/file" +
                        std::to_string(i) + ".o");
        items.push_back({paths.back(), 4096, "Downloads"});
    }
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    const core::PlanInputs inputs{context, {}, bundles, running, context.home};
    const auto root = temp_dir();
    auto db = std::move(*vusk_desktop_lib::db::Db::open((root / "quindle.db").string()));
    vusk_desktop_lib::tables::Transactions table(*db);
    for (auto _ : state) {
        const double cpu0 = user_cpu_ms();
        const auto rows = cleanup::check_paths(context, paths, bundles, running, context.home);
        const auto answer = vusk_base::json::encode(rows);
        const double cpu1 = user_cpu_ms();
        const auto plan = core::items_json(core::plan(items, inputs));
        const double cpu2 = user_cpu_ms();
        std::uint64_t frames = 0, frame_bytes = 0;
        core::RunHooks hooks;
        hooks.send = [&](const std::string& m) {
            ++frames;
            frame_bytes += m.size();
        };
        hooks.store = &table;
        const auto recovery = core::Recovery::for_data_folder("/nonexistent/quindle-bench-data");
        const auto ran = core::run_cleanup({"cleanup", "Bench", items, {}}, inputs, recovery, hooks);
        const double cpu3 = user_cpu_ms();
        benchmark::DoNotOptimize(ran);
        state.counters["check_cpu_ms"] = cpu1 - cpu0;
        state.counters["check_answer_MB"] = static_cast<double>(answer.size()) / 1e6;
        state.counters["plan_cpu_ms"] = cpu2 - cpu1;
        state.counters["plan_MB"] = static_cast<double>(plan.size()) / 1e6;
        state.counters["run_cpu_ms"] = cpu3 - cpu2;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["frames_MB"] = static_cast<double>(frame_bytes) / 1e6;
    }
    db.reset();
    fs::remove_all(root);
}
BENCHMARK(BM_StagingChannel10k)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

#ifdef QUINDLE_ADMIN_HELPER
// The administrator's removal of N leftovers (100 a folder) below a fixture system root by root's helper of the
// tests' build, through a pkexec that runs it as this user, then the purge of what it held: each timed whole,
// with its cost per item (hold_us_per_item, purge_us_per_item), which stays flat as N grows.
void BM_AdministratorsRemovalAndPurge(benchmark::State& state) {
    const long n = state.range(0);
    namespace admin = vusk_core::engine::admin;
    namespace platform = vusk_core::platform;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = temp_dir();
        const fs::path sys = root / "system";
        make_files(sys / "Library/Caches/com.bench", n);
        platform::set_root("system", sys.string());
        ::setenv("QUINDLE_TEST_ROOTS", ("{\"system\":\"" + sys.string() + "\"}").c_str(), 1);
        std::ofstream(root / "pkexec") << "#!/bin/sh\nexec \"$@\"\n";
        fs::permissions(root / "pkexec", fs::perms::owner_all);
        platform::set_tool_path("pkexec", (root / "pkexec").string());
        platform::set_helper_path(QUINDLE_ADMIN_HELPER);
        std::vector<core::PlanItem> items;
        for (long i = 0; i < n; ++i)
            items.push_back({(sys / "Library/Caches/com.bench" / ("d" + std::to_string(i / 100)) /
                              ("f" + std::to_string(i % 100)))
                                 .string(),
                             4096, "Caches"});
        auto db = std::move(*vusk_desktop_lib::db::Db::open((root / "data/quindle.db").string()));
        TimedTable table(*db);
        const auto recovery = engine::recovery_for((root / "data").string());
        core::RunHooks hooks;
        hooks.store = &table;
        on_disk();
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        const auto held = admin::remove("Bench", items, vusk_core::protect::Context::for_current_user(), recovery, hooks);
        const auto holding = std::chrono::steady_clock::now() - began;
        // What was held is on disk before its purge is timed, as the user's emptying starts from.
        state.PauseTiming();
        on_disk();
        state.ResumeTiming();
        const auto purge_began = std::chrono::steady_clock::now();
        const auto purged = held ? core::purge_stored(table, recovery, {held->id}, engine::admin_route(recovery))
                                 : core::Purged{};
        const auto purging = std::chrono::steady_clock::now() - purge_began;
        state.PauseTiming();
        if (!held || held->status != core::TxStatus::completed || purged.bytes == 0) state.counters["incomplete"] = 1;
        const auto us = [](auto d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
        state.counters["hold_ms"] = us(holding) / 1e3;
        state.counters["purge_ms"] = us(purging) / 1e3;
        state.counters["hold_us_per_item"] = us(holding) / static_cast<double>(n);
        state.counters["purge_us_per_item"] = us(purging) / static_cast<double>(n);
        platform::set_helper_path("");
        platform::set_tool_path("pkexec", "/usr/bin/pkexec");
        platform::set_root("system", "");
        ::unsetenv("QUINDLE_TEST_ROOTS");
        fs::remove_all(root);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AdministratorsRemovalAndPurge)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
