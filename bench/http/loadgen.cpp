// HTTP/1.1 load generator for servers on a Unix-domain socket: C keep-alive connections spread
// over T threads, each with its own epoll loop, a warm-up, a fixed measured window and a drain.
#include "idle_hold.hpp"
#include "load_options.hpp"
#include "load_report.hpp"
#include "load_worker.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <expected>
#include <thread>
#include <vector>

namespace {

using namespace vorn_loadgen;

// Fractions of a nanosecond are cut off; 0.001 s becomes 1000000.
std::int64_t nanos_of(double secs) {
    return static_cast<std::int64_t>(secs * 1e9);
}

// Adds user and kernel time of the whole process, all threads included; callers take the
// difference of two readings.
double cpu_secs_so_far() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// All connections exist before the clock starts, so connecting is not part of the window.
std::expected<std::vector<std::vector<Fd>>, std::string> connect_all(const LoadOptions& options) {
    // Connections are dealt out in turn: 5 over 2 threads gives shares of 3 and 2. With more
    // threads than connections some shares stay empty. A single failed connect abandons the run.
    std::vector<std::vector<Fd>> shares(static_cast<std::size_t>(options.threads));
    for (int i = 0; i < options.connections; ++i) {
        auto fd = connect_unix(options.socket_path);
        if (!fd) {
            return std::unexpected(fd.error());
        }
        shares[static_cast<std::size_t>(i % options.threads)].push_back(std::move(*fd));
    }
    return shares;
}

std::expected<LoadTotals, std::string> run_load(const LoadOptions& options) {
    auto shares = connect_all(options);
    if (!shares) {
        return std::unexpected(shares.error());
    }
    LoadSchedule schedule;
    schedule.measure_start = monotonic_nanos() + nanos_of(options.warmup_secs);
    schedule.measure_end = schedule.measure_start + nanos_of(options.duration_secs);
    schedule.drain_end = schedule.measure_end + nanos_of(options.drain_secs);

    // One slot per thread, allocated before any thread starts, so workers write their results
    // without a lock.
    std::vector<LoadTotals> results(shares->size());
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < shares->size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while threads start.
        threads.emplace_back([&, i] {
            results[i] = LoadWorker{options, std::move((*shares)[i]), schedule}.run();
        });
    }
    // Destroying a jthread joins it, so every result is complete before the merge below reads it.
    threads.clear();
    LoadTotals totals;
    for (const auto& result : results) {
        totals.merge(result);
    }
    return totals;
}

}  // namespace

// Exit status 2 means the command line was not accepted (--help included), 1 that the run failed.
int main(int argc, char** argv) {
    auto options = parse_load_options(argc, argv);
    if (!options) {
        std::fputs(options.error().c_str(), stderr);
        std::fputc('\n', stderr);
        return 2;
    }
    // Writing to a socket closed by the peer then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    // Tests whether a value is present, so --hold 0 also selects idle mode, which prints no
    // report.
    if (options->hold_secs) {
        if (auto held = hold_idle_connections(*options); !held) {
            std::fprintf(stderr, "vorn_loadgen: %s\n", held.error().c_str());
            return 1;
        }
        return 0;
    }
    // Both readings enclose all of run_load, so the CPU average also covers connecting, warm-up
    // and drain.
    const double cpu_before = cpu_secs_so_far();
    const std::int64_t started = monotonic_nanos();
    auto totals = run_load(*options);
    if (!totals) {
        std::fprintf(stderr, "vorn_loadgen: %s\n", totals.error().c_str());
        return 1;
    }
    const GeneratorCost cost{cpu_secs_so_far() - cpu_before, (monotonic_nanos() - started) / 1e9};
    print_report(stdout, *options, *totals, cost);
    return 0;
}
