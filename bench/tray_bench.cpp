// The menu-bar gauge: one drawing is 20,736 samples with a square root and an arc tangent each; the target is
// under 1 ms. The face adds one statvfs of "/".
#include <benchmark/benchmark.h>

#include "gauge.hpp"

namespace {

void BM_GaugeIcon(benchmark::State& state) {
    const double fraction = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) benchmark::DoNotOptimize(vusk_desktop_lib::tray::gauge_icon(fraction));
}
BENCHMARK(BM_GaugeIcon)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_TrayFace(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vusk_desktop_lib::tray::tray_face());
}
BENCHMARK(BM_TrayFace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
