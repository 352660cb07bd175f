// Prints the caller-side cost of `log`, end-to-end throughput against spdlog's asynchronous
// logger, and the raw write() limit, all on the same 100-byte messages under a temp directory.
// Run: logger_bench [records-per-run [runs]]       (defaults 2000000 and 5: medians of the runs)
//      logger_bench RECORDS ours [threads]         only our throughput, 1 and 4 threads or the
//                                                  number given, for profiling
//      logger_bench RECORDS spdlog-queues          spdlog's throughput for each queue size

#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "line_format.hpp"
#include "rovivoz_ided/logger.hpp"

namespace {

namespace fs = std::filesystem;
namespace lg = rovivoz_ided::logger;
using Clock = std::chrono::steady_clock;

const std::string bench_message = [] {
    std::string text = "bench record ";
    while (text.size() < 100) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    return text;
}();

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = fs::temp_directory_path() / "vorn-logger-bench-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

lg::LogEntry bench_entry() {
    return lg::LogEntry{
        .src = "bench", .tags = {}, .message = bench_message, .aux = 0, .ts = 0, .level = 10};
}

std::shared_ptr<lg::Logger> make_logger(lg::LoggerConfig config, lg::OverflowMode mode) {
    auto logger = lg::Logger::with_overflow(std::move(config), mode);
    if (!logger) {
        std::fprintf(stderr, "logger: %s\n", logger.error().message().c_str());
        std::exit(1);
    }
    return *logger;
}

// (a) Nanoseconds of each `log` call on the caller's thread, entry built beforehand.
void report_call_cost(const char* label, lg::LoggerConfig config, std::size_t calls) {
    auto logger = make_logger(std::move(config), lg::OverflowMode::Drop);
    std::vector<double> ns;
    ns.reserve(calls);
    for (std::size_t i = 0; i < calls; ++i) {
        auto entry = bench_entry();
        const auto start = Clock::now();
        (void)logger->log(std::move(entry));
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    logger->shutdown();
    std::sort(ns.begin(), ns.end());
    const auto c = logger->counters();
    std::printf(
        "  %-34s median %6.0f ns  p99 %6.0f ns  p99.9 %7.0f ns  (rate-limited %llu, "
        "queue-full %llu)\n",
        label, ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns[ns.size() * 999 / 1000],
        static_cast<unsigned long long>(c.dropped_rate_limited),
        static_cast<unsigned long long>(c.dropped_info));
}

// Runs `produce(thread_index, count)` on `threads` threads, then `finish`; records per second.
double run_timed(int threads, std::size_t total, const std::function<void(std::size_t)>& produce,
                 const std::function<void()>& finish) {
    const auto start = Clock::now();
    std::vector<std::thread> producers;
    producers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back(produce, total / threads);
    }
    for (auto& producer : producers) {
        producer.join();
    }
    finish();
    return static_cast<double>(total) / seconds_since(start);
}

// (b) Ours, nothing dropped (callers wait for room), until shutdown returns.
double ours_throughput(int threads, std::size_t total) {
    ScratchDir dir;
    lg::LoggerConfig config;
    config.log_dir = dir.path();
    config.rate_limit_per_sec = std::nullopt;
    auto logger = make_logger(config, lg::OverflowMode::Wait);
    const double rate = run_timed(
        threads, total,
        [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                (void)logger->log(bench_entry());
            }
        },
        [&] { logger->shutdown(); });
    const auto c = logger->counters();
    if (c.dropped_info + c.dropped_other != 0) {
        std::printf("  (unexpected drops: %llu)\n",
                    static_cast<unsigned long long>(c.dropped_info) + c.dropped_other);
    }
    return rate;
}

// The queue size of spdlog's thread pool that `spdlog-queues` found fastest for this workload
// on the machine of docs/performance.md: level with the largest tried from 1 thread, ahead of
// it from 4, at a quarter of its memory (spdlog allocates every slot up front).
constexpr std::size_t spdlog_best_queue = 262144;

// (c) spdlog's asynchronous logger at its fastest documented settings for this workload: one
// worker thread, the block policy (nothing may be lost, as in ours), pattern "%v" (no
// formatting), and the single-threaded file sink (only the worker writes to it).
double spdlog_throughput(int threads, std::size_t total,
                         std::size_t queue_size = spdlog_best_queue) {
    ScratchDir dir;
    auto pool = std::make_shared<spdlog::details::thread_pool>(queue_size, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(dir.path() / "spdlog.log");
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("%v");
    return run_timed(
        threads, total,
        [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                logger->info(bench_message);
            }
        },
        [&] {
            // The pool's destructor drains the queue and joins its thread.
            logger.reset();
            sink.reset();
            pool.reset();
        });
}

// (d) One thread write()-ing the same lines in 256 KiB chunks.
double raw_write_limit(std::size_t total) {
    ScratchDir dir;
    const std::string line = lg::detail::render_line(bench_entry(), 1715644800);
    constexpr std::size_t chunk_bytes = 256 * 1024;
    std::string chunk;
    const std::size_t per_chunk = chunk_bytes / line.size();
    for (std::size_t i = 0; i < per_chunk; ++i) {
        chunk += line;
    }
    const int fd = ::open((dir.path() / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    const auto start = Clock::now();
    std::size_t written = 0;
    for (; written < total; written += per_chunk) {
        if (::write(fd, chunk.data(), chunk.size()) < 0) {
            break;
        }
    }
    ::close(fd);
    return static_cast<double>(written) / seconds_since(start);
}

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::string shown(const Spread& s, double scale, const char* format) {
    std::array<char, 96> text{};
    const std::string f = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text.data(), text.size(), f.c_str(), s.median / scale, s.low / scale,
                  s.high / scale);
    return text.data();
}

// Each run measures ours and spdlog's from 1 and 4 threads and the raw limit, which runs first
// alternating between runs, so that a slow stretch of a shared machine hits both.
void report_throughput(std::size_t total, int runs) {
    std::printf(
        "\n(b, c, d) records/s until shutdown returns, %zu records, rate limit off, callers wait "
        "for room; medians of %d runs [lowest-highest]\n",
        total, runs);
    struct Figures {
        std::vector<double> ours, spdlog, vs_spdlog, vs_raw;
    };
    std::array<Figures, 2> by_threads;
    std::vector<double> raw;
    constexpr std::array<int, 2> thread_counts{1, 4};
    for (int run = 0; run < runs; ++run) {
        raw.push_back(raw_write_limit(total * 4));
        for (std::size_t i = 0; i < thread_counts.size(); ++i) {
            const int threads = thread_counts[i];
            double ours = 0;
            double theirs = 0;
            if (run % 2 == 0) {
                ours = ours_throughput(threads, total);
                theirs = spdlog_throughput(threads, total);
            } else {
                theirs = spdlog_throughput(threads, total);
                ours = ours_throughput(threads, total);
            }
            auto& f = by_threads[i];
            f.ours.push_back(ours);
            f.spdlog.push_back(theirs);
            f.vs_spdlog.push_back(ours / theirs);
            f.vs_raw.push_back(ours / raw.back());
            std::printf("  run %d, %d thread%s: ours %.2f M/s, spdlog %.2f M/s, raw %.2f M/s\n",
                        run + 1, threads, threads == 1 ? "" : "s", ours / 1e6, theirs / 1e6,
                        raw.back() / 1e6);
        }
    }
    for (std::size_t i = 0; i < thread_counts.size(); ++i) {
        const auto& f = by_threads[i];
        std::printf(
            "  %d thread%s  ours %s M/s  spdlog async %s M/s  ours/spdlog %s  ours/raw %s\n",
            thread_counts[i], thread_counts[i] == 1 ? " " : "s",
            shown(spread_of(f.ours), 1e6, "%.2f").c_str(),
            shown(spread_of(f.spdlog), 1e6, "%.2f").c_str(),
            shown(spread_of(f.vs_spdlog), 1, "%.2f").c_str(),
            shown(spread_of(f.vs_raw), 1, "%.3f").c_str());
    }
    std::printf("\n(d) raw write() limit in 256 KiB chunks: %s M records/s\n",
                shown(spread_of(raw), 1e6, "%.2f").c_str());
}

// spdlog's throughput for each queue size of its thread pool (block policy, one worker).
void report_spdlog_queues(std::size_t total) {
    for (const std::size_t queue : {std::size_t{8192}, std::size_t{32768}, std::size_t{100000},
                                    std::size_t{262144}, std::size_t{1} << 20}) {
        for (const int threads : {1, 4}) {
            std::printf("spdlog queue %7zu, %d thread%s: %.2f M/s\n", queue, threads,
                        threads == 1 ? " " : "s", spdlog_throughput(threads, total, queue) / 1e6);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "ours") {
        const std::vector<int> runs =
            argc > 3 ? std::vector<int>{std::atoi(argv[3])} : std::vector<int>{1, 4};
        for (const int threads : runs) {
            std::printf("%d: %.2f M/s\n", threads, ours_throughput(threads, total) / 1e6);
        }
        return 0;
    }
    if (mode == "spdlog-queues") {
        report_spdlog_queues(total);
        return 0;
    }
    const int runs = mode.empty() ? 5 : std::max(1, std::atoi(mode.c_str()));
    std::printf("machine: %u processors, %s\n", std::thread::hardware_concurrency(),
                cpu_model().c_str());
    std::printf("message: %zu bytes; our line %zu bytes, spdlog's line %zu bytes\n\n",
                bench_message.size(), lg::detail::render_line(bench_entry(), 1715644800).size(),
                bench_message.size() + 1);

    std::printf("(a) cost of one log call on the caller's thread, %zu calls\n", total / 4);
    {
        ScratchDir dir;
        lg::LoggerConfig config;
        config.log_dir = dir.path();
        report_call_cost("default config (rate limit on)", config, total / 4);
        config.rate_limit_per_sec = std::nullopt;
        report_call_cost("rate limit off", config, total / 4);
    }
    report_throughput(total, runs);
    return 0;
}
