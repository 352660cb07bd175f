#pragma once

#include "load_options.hpp"
#include "load_totals.hpp"

#include <cstdio>

namespace vorn_loadgen {

// What the generator itself spent: when it keeps its CPUs busy, it, not the server, is the limit.
struct GeneratorCost {
    double cpu_secs = 0;
    double wall_secs = 0;
    double busy_cpus() const { return wall_secs > 0 ? cpu_secs / wall_secs : 0; }
};

// Prints the figures of a finished run: requests/s and body MB/s (10^6 bytes) over the
// measured window, p50/p99 latency in microseconds, and the error counts of the whole run.
void print_report(std::FILE* out, const LoadOptions& options, const LoadTotals& totals,
                  const GeneratorCost& cost);

}  // namespace vorn_loadgen
