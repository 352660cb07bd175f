/*
 * Turns the merged counters of a run into rates and percentiles and prints them in one of two
 * layouts. print_report has figures_of derive the values once, then passes them with the raw
 * counters to print_text or print_key_values. Both layouts therefore show the same results and
 * differ only in form and detail.
 */
#include "load_report.hpp"

namespace vorn_loadgen {

namespace {

// Already in printing units: 10^6 bytes for megabytes, microseconds for latency.
struct Figures {
    double requests_per_sec;
    double megabytes_per_sec;
    double p50_us;
    double p99_us;
};

// Divides by the configured duration, not by elapsed wall time, because the two counters used here
// cover only the measured window. For example, 500000 responses in 10 s give 50000 requests/s, and
// a percentile of 250000 ns becomes 250 us. With no samples the percentiles are 0.
Figures figures_of(const LoadOptions& options, const LoadTotals& totals) {
    const double secs = options.duration_secs;
    return {static_cast<double>(totals.responses) / secs,
            static_cast<double>(totals.body_bytes) / secs / 1e6,
            totals.latency.percentile_nanos(0.50) / 1e3,
            totals.latency.percentile_nanos(0.99) / 1e3};
}

void print_text(std::FILE* out, const LoadOptions& options, const LoadTotals& totals,
                const Figures& figures, const GeneratorCost& cost) {
    std::fprintf(out,
                 "%s %s: %d connections, %d threads, pipeline %d, %.3g s after %.3g s warm-up\n",
                 options.method.c_str(), options.target.c_str(), options.connections,
                 options.threads, options.pipeline, options.duration_secs, options.warmup_secs);
    std::fprintf(out, "  requests/s   %.1f\n", figures.requests_per_sec);
    std::fprintf(out, "  MB/s (body)  %.2f\n", figures.megabytes_per_sec);
    std::fprintf(out, "  latency      p50 %.1f us, p99 %.1f us\n", figures.p50_us, figures.p99_us);
    // The first number is the sum of the three in brackets. The casts match %llu on platforms
    // where uint64_t is a different integer type.
    std::fprintf(out, "  errors       %llu (non-2xx %llu, parse %llu, closed %llu)\n",
                 static_cast<unsigned long long>(totals.errors()),
                 static_cast<unsigned long long>(totals.non_2xx),
                 static_cast<unsigned long long>(totals.parse_errors),
                 static_cast<unsigned long long>(totals.closed));
    if (!totals.first_error.empty()) {
        std::fprintf(out, "  first error  %s\n", totals.first_error.c_str());
    }
    // These totals include warm-up and drain, so they can exceed requests/s times the duration.
    // More sent than answered means that answers were still outstanding at the end or were lost
    // with their connection.
    std::fprintf(out, "  requests     %llu sent, %llu answered in all phases\n",
                 static_cast<unsigned long long>(totals.requests_sent),
                 static_cast<unsigned long long>(totals.responses_received));
    // 15 s of CPU time over 10 s of wall time prints as 1.50.
    std::fprintf(out, "  generator    %.2f CPUs busy on average\n", cost.busy_cpus());
}

// Writes a single line of space-separated pairs, without the run's settings or the first error
// text. `responses` counts the measured window, `responses_received` the whole run. The arguments
// must stay in the order of the keys in the format string.
void print_key_values(std::FILE* out, const LoadTotals& totals, const Figures& figures,
                      const GeneratorCost& cost) {
    std::fprintf(out,
                 "requests_per_sec=%.1f mb_per_sec=%.3f p50_us=%.1f p99_us=%.1f errors=%llu "
                 "non_2xx=%llu parse_errors=%llu closed=%llu responses=%llu requests_sent=%llu "
                 "responses_received=%llu generator_cpus=%.2f\n",
                 figures.requests_per_sec, figures.megabytes_per_sec, figures.p50_us,
                 figures.p99_us, static_cast<unsigned long long>(totals.errors()),
                 static_cast<unsigned long long>(totals.non_2xx),
                 static_cast<unsigned long long>(totals.parse_errors),
                 static_cast<unsigned long long>(totals.closed),
                 static_cast<unsigned long long>(totals.responses),
                 static_cast<unsigned long long>(totals.requests_sent),
                 static_cast<unsigned long long>(totals.responses_received), cost.busy_cpus());
}

}  // namespace

void print_report(std::FILE* out, const LoadOptions& options, const LoadTotals& totals,
                  const GeneratorCost& cost) {
    const Figures figures = figures_of(options, totals);
    if (options.format == OutputFormat::KeyValue) {
        print_key_values(out, totals, figures, cost);
    } else {
        print_text(out, options, totals, figures, cost);
    }
}

}  // namespace vorn_loadgen
