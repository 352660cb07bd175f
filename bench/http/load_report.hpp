#pragma once

#include "load_options.hpp"
#include "load_totals.hpp"

#include <cstdio>

namespace vorn_loadgen {

// Prints the figures of a finished run: requests/s and body MB/s (10^6 bytes) over the
// measured window, p50/p99 latency in microseconds, and the error counts of the whole run.
void print_report(std::FILE* out, const LoadOptions& options, const LoadTotals& totals);

}  // namespace vorn_loadgen
