// Many producers against one writer: nothing lost, duplicated or reordered when callers wait,
// and every record accounted for when the queue overflows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clocked_logger.hpp"
#include "file_text.hpp"
#include "log_path.hpp"
#include "rovivoz_ided/logger.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::Logger;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::OverflowMode;
using rovivoz_ided::logger::detail::day_file_name;
using vorn_test::TempDir;

constexpr std::array<std::uint8_t, 3> levels{0, 10, 30};

// The lines of a log file's rotated generations, oldest (<file>.N) first, then of the file
// itself: the order in which they were written.
std::vector<std::string> read_generations(const fs::path& path) {
    std::size_t oldest = 0;
    while (fs::exists(rovivoz_ided::logger::rotated_path(path, oldest + 1))) {
        ++oldest;
    }
    std::vector<std::string> lines;
    for (std::size_t n = oldest; n >= 1; --n) {
        auto generation = vorn_test::read_lines(rovivoz_ided::logger::rotated_path(path, n));
        lines.insert(lines.end(), generation.begin(), generation.end());
    }
    auto live = vorn_test::read_lines(path);
    lines.insert(lines.end(), live.begin(), live.end());
    return lines;
}

// Sanitized builds run these at a fraction of the volume: they find faults by the accesses and
// interleavings they watch, which a fraction already has plenty of, and a full run would take
// minutes (AddressSanitizer's allocator, which hands out fresh pages for every allocation, is
// the slower of the two).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t volume_divisor = 50;
#elif defined(__SANITIZE_THREAD__)
constexpr std::size_t volume_divisor = 10;
#else
constexpr std::size_t volume_divisor = 1;
#endif

// The message "<thread> <sequence>" of a producer's record.
struct Tagged {
    std::size_t thread = 0;
    std::size_t sequence = 0;
    std::uint8_t level = 0;
};

// Level and message of a line ts TAB aux TAB level TAB tags TAB message; nullopt for anything
// that is not a line of this test.
std::optional<Tagged> parse_line(std::string_view line) {
    std::array<std::string_view, 5> columns;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        columns[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    columns[4] = line;
    Tagged tagged;
    unsigned level = 0;
    const std::size_t space = columns[4].find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto parse = [](std::string_view text, auto& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc{} && end == text.data() + text.size();
    };
    if (!parse(columns[2], level) || !parse(columns[4].substr(0, space), tagged.thread) ||
        !parse(columns[4].substr(space + 1), tagged.sequence)) {
        return std::nullopt;
    }
    tagged.level = static_cast<std::uint8_t>(level);
    return tagged;
}

class LoadTest : public testing::Test {
  protected:
    LoggerConfig config() const {
        LoggerConfig c;
        c.log_dir = dir.path();
        c.rate_limit_per_sec = std::nullopt;
        return c;
    }
    // Every producer logs `per_thread` records to the shared source, cycling through levels.
    void produce(Logger& logger, std::size_t threads, std::size_t per_thread) {
        std::vector<std::thread> producers;
        for (std::size_t t = 0; t < threads; ++t) {
            producers.emplace_back([&logger, t, per_thread, this] {
                for (std::size_t i = 0; i < per_thread; ++i) {
                    auto logged = logger.log(LogEntry{
                        .src = "load",
                        .tags = {},
                        .message = std::to_string(t) + " " + std::to_string(i),
                        .aux = 0,
                        .ts = 0,
                        .level = levels[i % levels.size()],
                    });
                    if (!logged) {
                        refused.fetch_add(1);
                    }
                }
            });
        }
        for (auto& producer : producers) {
            producer.join();
        }
    }
    // The lines of the source in the order written. The day is read after shutdown, so a run
    // across midnight UTC fails loudly here rather than passing with half the records.
    std::vector<std::string> written_lines() const {
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        return read_generations(dir.path() / "load" / day_file_name(today));
    }

    TempDir dir;
    std::atomic<std::size_t> refused{0};
};

TEST_F(LoadTest, WaitingCallersLoseNothingAndKeepEachThreadsOrderAcrossRotations) {
    constexpr std::size_t threads = 8;
    constexpr std::size_t per_thread = 250000 / volume_divisor;
    LoggerConfig c = config();
    // About 56 MB of lines (less when sanitized): several rotations, every generation kept.
    c.max_file_bytes = (8 << 20) / volume_divisor;
    c.max_rotated_files = 64;
    auto logger = Logger::with_overflow(c, OverflowMode::Wait).value();
    produce(*logger, threads, per_thread);
    logger->shutdown();
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(logger->counters(), (rovivoz_ided::logger::DropCounters{0, 0, 0, 0, 0}));

    const auto lines = written_lines();
    ASSERT_GE(std::distance(fs::directory_iterator(dir.path() / "load"), {}), 2)
        << "no rotation happened";
    std::vector<std::size_t> next(threads, 0);
    for (const auto& line : lines) {
        const auto tagged = parse_line(line);
        ASSERT_TRUE(tagged) << "not a line of this test: " << line;
        ASSERT_LT(tagged->thread, threads) << line;
        ASSERT_EQ(tagged->sequence, next[tagged->thread]) << "thread " << tagged->thread;
        ++next[tagged->thread];
    }
    EXPECT_EQ(next, std::vector<std::size_t>(threads, per_thread));
}

TEST_F(LoadTest, WithASmallQueueEveryRecordIsWrittenOrCountedAsDropped) {
    constexpr std::size_t threads = 4;
    constexpr std::size_t per_thread = 60000 / volume_divisor;
    LoggerConfig c = config();
    c.channel_capacity = 16;
    auto logger = Logger::create(c).value();
    produce(*logger, threads, per_thread);
    logger->shutdown();
    EXPECT_EQ(refused.load(), 0u) << "a full queue is not an error for the caller";

    std::array<std::size_t, levels.size()> written{};
    std::vector<std::size_t> next(threads, 0);
    for (const auto& line : written_lines()) {
        const auto tagged = parse_line(line);
        ASSERT_TRUE(tagged) << "not a line of this test: " << line;
        ASSERT_LT(tagged->thread, threads) << line;
        ASSERT_GE(tagged->sequence, next[tagged->thread]) << "duplicated or out of order";
        ASSERT_EQ(tagged->level, levels[tagged->sequence % levels.size()]) << line;
        next[tagged->thread] = tagged->sequence + 1;
        ++written[tagged->sequence % levels.size()];
    }
    const auto counters = logger->counters();
    const std::size_t sent_per_level = threads * per_thread / levels.size();
    EXPECT_EQ(written[0] + counters.dropped_debug, sent_per_level);
    EXPECT_EQ(written[1] + counters.dropped_info, sent_per_level);
    EXPECT_EQ(written[2] + counters.dropped_other, sent_per_level);
    EXPECT_EQ(counters.dropped_rate_limited + counters.dropped_too_large, 0u);
    // Only meaningful if the queue really overflowed.
    const std::size_t dropped =
        counters.dropped_debug + counters.dropped_info + counters.dropped_other;
    EXPECT_GT(dropped, 0u);
    std::printf("small queue: %zu sent, %zu written, %zu dropped and counted\n",
                threads * per_thread, threads * per_thread - dropped, dropped);
}

// Shutdown while eight threads keep logging and waiting for room: every record that `log`
// accepted is written exactly once, in its thread's order, and every later one is refused. A
// rendezvous, a queue small enough that the callers wait most of the time, and the default.
TEST_F(LoadTest, ShutdownWhileThreadsLogWritesExactlyTheAcceptedRecords) {
    constexpr std::size_t threads = 8;
    for (const std::uint64_t capacity : {0u, 64u, 100000u}) {
        SCOPED_TRACE("queue of " + std::to_string(capacity));
        // A rendezvous hands records over one at a time, at a few thousand a second.
        const std::size_t before_shutdown =
            std::max<std::size_t>((capacity == 0 ? 400 : 8000) / volume_divisor, 2 * threads);
        LoggerConfig c = config();
        c.channel_capacity = capacity;
        c.log_dir = dir.path() / std::to_string(capacity);
        const auto fixed_day = std::chrono::sys_days(std::chrono::year(2026) / 5 / 14);
        auto logger = rovivoz_ided::logger::detail::LoggerFactory::with_clock(
                          c, OverflowMode::Wait, [fixed_day] { return fixed_day + 12h; })
                          .value();
        std::vector<std::atomic<std::size_t>> accepted(threads);
        std::atomic<std::size_t> total{0};
        std::vector<std::thread> producers;
        for (std::size_t t = 0; t < threads; ++t) {
            producers.emplace_back([&, t] {
                for (std::size_t i = 0;; ++i) {
                    const auto logged =
                        logger->log(LogEntry{.src = "stress",
                                             .tags = {},
                                             .message = std::to_string(t) + " " + std::to_string(i),
                                             .aux = 0,
                                             .ts = 0,
                                             .level = 10});
                    if (!logged) {
                        EXPECT_EQ(logged.error().kind(),
                                  rovivoz_ided::logger::LoggerError::Kind::AlreadyShutdown);
                        return;
                    }
                    accepted[t] = i + 1;
                    total.fetch_add(1);
                }
            });
        }
        while (total.load() < before_shutdown) {
            std::this_thread::yield();
        }
        logger->shutdown();
        for (auto& producer : producers) {
            producer.join();
        }

        std::vector<std::size_t> next(threads, 0);
        for (const auto& line : vorn_test::read_lines(c.log_dir / "stress" / "05-14.log")) {
            const auto tagged = parse_line(line);
            ASSERT_TRUE(tagged) << "not a line of this test: " << line;
            ASSERT_LT(tagged->thread, threads) << line;
            ASSERT_EQ(tagged->sequence, next[tagged->thread]) << "thread " << tagged->thread;
            ++next[tagged->thread];
        }
        for (std::size_t t = 0; t < threads; ++t) {
            EXPECT_EQ(next[t], accepted[t].load()) << "thread " << t;
        }
        EXPECT_EQ(logger->counters().dropped_other, threads) << "one refusal per thread";
    }
}

}  // namespace
