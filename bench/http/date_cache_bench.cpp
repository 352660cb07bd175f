// Cost of copying the shared Date header text, from one thread and from several sharing one
// cache as the workers do. Each copy reads the coarse clock, checks the cached second and takes
// the text under the sequence lock.
#include "http/date_cache.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace {

vorn_browser_ui::DateCache& shared_cache() {
    static vorn_browser_ui::DateCache cache;
    return cache;
}

void copy_date(benchmark::State& state) {
    vorn_browser_ui::DateCache& cache = shared_cache();
    std::array<char, vorn_browser_ui::DateCache::length> text{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.copy_to(text.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(copy_date)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
