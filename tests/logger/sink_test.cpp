#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clocked_logger.hpp"
#include "file_text.hpp"
#include "log_path.hpp"
#include "path_changes.hpp"
#include "rovivoz_ided/logger.hpp"
#include "temp_dir.hpp"
#include "wall_clock.hpp"

namespace rovivoz_ided::logger {

void PrintTo(const DropCounters& c, std::ostream* out) {
    *out << "{debug " << c.dropped_debug << ", info " << c.dropped_info << ", other "
         << c.dropped_other << ", rate " << c.dropped_rate_limited << ", large "
         << c.dropped_too_large << "}";
}

}  // namespace rovivoz_ided::logger

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rovivoz_ided::logger::DropCounters;
using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::Logger;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::LoggerError;
using rovivoz_ided::logger::OverflowMode;
using rovivoz_ided::logger::detail::day_file_name;
using rovivoz_ided::logger::detail::monotonic_secs;
using rovivoz_ided::logger::detail::wall_clock_secs;
using vorn_test::read_file;
using vorn_test::read_lines;
using vorn_test::TempDir;
using vorn_test::write_file;

LogEntry entry(std::string src, std::string message = "m", std::uint8_t level = 10) {
    return LogEntry{.src = std::move(src),
                    .tags = {},
                    .message = std::move(message),
                    .aux = 0,
                    .ts = 0,
                    .level = level};
}

class SinkTest : public testing::Test {
  protected:
    LoggerConfig config(std::optional<std::uint32_t> rate = std::nullopt) const {
        LoggerConfig c;
        c.log_dir = dir.path();
        c.rate_limit_per_sec = rate;
        return c;
    }
    std::shared_ptr<Logger> make(const LoggerConfig& c, OverflowMode mode = OverflowMode::Drop) {
        auto logger = Logger::with_overflow(c, mode);
        EXPECT_TRUE(logger.has_value());
        return *logger;
    }
    // Today's file of a source; the day is the UTC date when the record is logged.
    fs::path today(const fs::path& source_dir) const {
        return dir.path() / source_dir /
               day_file_name(
                   std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    }

    TempDir dir;
};

// Runs `body` again when the limiter's second changed under it, since the limiter refills then.
template <typename Body>
void within_one_second(Body body) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = monotonic_secs();
        const bool passed = body();
        if (monotonic_secs() == start) {
            EXPECT_TRUE(passed);
            return;
        }
    }
    FAIL() << "the clock kept crossing seconds";
}

TEST_F(SinkTest, WritesTheRenderedLineToTheSourcesDailyFile) {
    auto logger = make(config());
    const auto before = wall_clock_secs();
    ASSERT_TRUE(logger->log(LogEntry{.src = "svc.api.worker",
                                     .tags = {"a b"},
                                     .message = "x\ny",
                                     .aux = 5,
                                     .ts = 0,
                                     .level = 30}));
    ASSERT_TRUE(logger->log(LogEntry{.src = "vorn_browser_ui",
                                     .tags = {},
                                     .message = "fixed",
                                     .aux = 0,
                                     .ts = 1715644800,
                                     .level = 10}));
    logger->shutdown();
    const auto after = wall_clock_secs();

    const auto lines = read_lines(today("svc/api/worker"));
    ASSERT_EQ(lines.size(), 1u);
    const auto ts = std::stoull(lines[0].substr(0, lines[0].find('\t')));
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    EXPECT_EQ(lines[0].substr(lines[0].find('\t')), "\t5\t30\tab\tx[BR]y");
    EXPECT_EQ(read_file(today("vorn_browser_ui")), "1715644800\t0\t10\t-\tfixed\n");
}

struct RefusalCase {
    std::string src;
    std::size_t message_bytes;
    LoggerError::Kind kind;
    DropCounters counters;
};

class SinkRefusal : public SinkTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SinkRefusal, IsReportedAndCountedOnce) {
    auto logger = make(config(100));
    const auto result =
        logger->log(entry(GetParam().src, std::string(GetParam().message_bytes, 'm')));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GetParam().kind);
    EXPECT_EQ(logger->counters(), GetParam().counters);
    logger->shutdown();
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

constexpr DropCounters one_other{0, 0, 1, 0, 0};
constexpr DropCounters one_too_large{0, 0, 0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, SinkRefusal,
    testing::Values(RefusalCase{"", 1, LoggerError::Kind::InvalidSrc, one_other},
                    RefusalCase{"a.", 1, LoggerError::Kind::InvalidSrc, one_other},
                    RefusalCase{"a/b", 1, LoggerError::Kind::InvalidSrc, one_other},
                    RefusalCase{std::string("a\0b", 3), 1, LoggerError::Kind::InvalidSrc,
                                one_other},
                    RefusalCase{"a.b.c.d", 1, LoggerError::Kind::SrcTooDeep, one_other},
                    // Length is checked before the source name.
                    RefusalCase{"a..b", 2049, LoggerError::Kind::MessageTooLarge, one_too_large},
                    RefusalCase{"ok", 5000, LoggerError::Kind::MessageTooLarge, one_too_large}));

TEST_F(SinkTest, AcceptsAMessageOfExactlyTheLimit) {
    auto logger = make(config());
    ASSERT_TRUE(logger->log(entry("a.b.c", std::string(2048, 'm'))));
    logger->shutdown();
    const auto lines = read_lines(today("a/b/c"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("\t-\t" + std::string(2048, 'm')));
}

TEST_F(SinkTest, RateLimitsPerSourceAfterTheBurst) {
    auto logger = make(config(100));
    within_one_second([&] {
        const auto base = logger->counters().dropped_rate_limited;
        const std::string src = "burst" + std::to_string(monotonic_secs());
        for (int i = 0; i < 200; ++i) {
            if (!logger->log(entry(src))) {
                return false;
            }
        }
        const auto refused = logger->log(entry(src));
        return !refused && refused.error().kind() == LoggerError::Kind::RateLimited &&
               refused.error().src() == src && logger->counters().dropped_rate_limited == base + 1;
    });
}

TEST_F(SinkTest, TooLargeMessagesDoNotReachTheLimiterButBadNamesDo) {
    LoggerConfig c = config(1);
    c.rate_burst = 1;
    auto logger = make(c);
    within_one_second([&] {
        const std::string tag = std::to_string(monotonic_secs());
        const bool large_skips_limiter = !logger->log(entry("big" + tag, std::string(2049, 'm'))) &&
                                         logger->log(entry("big" + tag)).has_value();
        const auto first = logger->log(entry("bad..name" + tag));
        const auto second = logger->log(entry("bad..name" + tag));
        // Reading the error of a success is undefined, so each result is checked first.
        return large_skips_limiter && !first &&
               first.error().kind() == LoggerError::Kind::InvalidSrc && !second &&
               second.error().kind() == LoggerError::Kind::RateLimited;
    });
}

// The limiter counts its seconds on the monotonic clock: a calendar clock stepped either way
// after a burst (NTP, an operator) neither drops a trickle well within the rate, the stop
// record with it, nor refills the bucket at once. The records keep the calendar time.
TEST_F(SinkTest, ACalendarClockSteppedAfterABurstLeavesTheRateLimitAsItWas) {
    struct Case {
        const char* name;
        std::chrono::seconds step;
        // Time that really passes: before the trickle, and between its records.
        std::chrono::milliseconds before;
        std::chrono::milliseconds gap;
        int sent;
        int accepted;
    };
    const std::vector<Case> cases{
        {"stepped back 5 minutes, then 2 records a second", -300s, 1000ms, 500ms, 10, 10},
        {"stepped forward 5 minutes, then at once", 300s, 0ms, 0ms, 100, 0},
    };
    const std::int64_t noon = 1'715'688'000;  // 2024-05-14 12:00 UTC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::int64_t> wall_secs{noon};
        std::atomic<std::int64_t> monotonic_ms{1'000'000};
        const auto src = std::string("stepped") + (c.step < 0s ? "back" : "forward");
        auto logger = rovivoz_ided::logger::detail::LoggerFactory::with_clocks(
                          config(100), OverflowMode::Drop,
                          {.wall =
                               [&] {
                                   return std::chrono::system_clock::time_point(
                                       std::chrono::seconds(wall_secs.load()));
                               },
                           .monotonic =
                               [&] {
                                   return std::chrono::steady_clock::time_point(
                                       std::chrono::milliseconds(monotonic_ms.load()));
                               }})
                          .value();
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(logger->log(entry(src, "burst"))) << "record " << i;
        }
        ASSERT_FALSE(logger->log(entry(src, "over the burst")));

        wall_secs += c.step.count();
        monotonic_ms += c.before.count();
        int accepted = 0;
        for (int i = 0; i < c.sent; ++i) {
            monotonic_ms += c.gap.count();
            accepted += logger->log(entry(src, "trickle")).has_value() ? 1 : 0;
        }
        EXPECT_EQ(accepted, c.accepted);
        monotonic_ms += 1000;
        EXPECT_TRUE(logger->log(entry(src, "stop"))) << "the stop record a second later";
        logger->shutdown();

        const auto lines = read_lines(dir.path() / src / "05-14.log");
        ASSERT_EQ(lines.size(), std::size_t(200 + c.accepted + 1));
        EXPECT_EQ(lines.back(), std::to_string(noon + c.step.count()) + "\t0\t10\t-\tstop");
    }
}

TEST_F(SinkTest, ShutdownWritesEverythingQueuedFirst) {
    auto logger = make(config());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(logger->log(entry("drain", std::to_string(i))));
    }
    logger->shutdown();
    const auto lines = read_lines(today("drain"));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_TRUE(lines.back().ends_with("\t999"));
    EXPECT_EQ(logger->counters(), (DropCounters{0, 0, 0, 0, 0}));
}

TEST_F(SinkTest, AfterShutdownEveryRecordIsRefusedAndNothingWritten) {
    auto logger = make(config());
    ASSERT_TRUE(logger->log(entry("s", "before")));
    logger->shutdown();
    logger->shutdown();
    for (int i = 0; i < 3; ++i) {
        const auto refused = logger->log(entry("s", "after"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), LoggerError::Kind::AlreadyShutdown);
    }
    EXPECT_EQ(logger->counters(), (DropCounters{0, 0, 3, 0, 0}));
    EXPECT_EQ(read_lines(today("s")).size(), 1u);
}

TEST_F(SinkTest, ReleasingTheLastHandleShutsDown) {
    {
        auto logger = make(config());
        ASSERT_TRUE(logger->log(entry("s", "released")));
    }
    EXPECT_TRUE(read_file(today("s")).ends_with("\treleased\n"));
}

TEST_F(SinkTest, RendezvousQueueWithWaitingCallersLosesNothing) {
    LoggerConfig c = config();
    c.channel_capacity = 0;
    auto logger = make(c, OverflowMode::Wait);
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 250; ++i) {
                ASSERT_TRUE(logger->log(entry("t" + std::to_string(t), std::to_string(i))));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    logger->shutdown();
    for (int t = 0; t < 4; ++t) {
        const auto lines = read_lines(today("t" + std::to_string(t)));
        ASSERT_EQ(lines.size(), 250u);
        for (int i = 0; i < 250; ++i) {
            ASSERT_TRUE(lines[i].ends_with("\t" + std::to_string(i))) << lines[i];
        }
    }
}

// The time each record is logged at, and the file it must land in with that time as its ts.
struct ClockStep {
    std::chrono::sys_seconds at;
    const char* file;
};

struct DayChangeCase {
    const char* name;
    std::vector<ClockStep> steps;
};

void PrintTo(const DayChangeCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr std::chrono::sys_seconds utc(std::chrono::year_month_day day, int h, int m, int s) {
    return std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(m) +
           std::chrono::seconds(s);
}

class DayChangeTest : public SinkTest, public testing::WithParamInterface<DayChangeCase> {};

// The day in the file name is the clock's when `log` runs; a clock that steps back goes back to
// the earlier day's file and appends to it, and forward again appends to the later one.
TEST_P(DayChangeTest, EachRecordGoesToTheFileOfTheDayItWasLoggedOn) {
    std::atomic<std::int64_t> now_secs{0};
    auto logger =
        rovivoz_ided::logger::detail::LoggerFactory::with_clock(
            config(100), OverflowMode::Wait,
            [&now_secs] {
                return std::chrono::system_clock::time_point(std::chrono::seconds(now_secs.load()));
            })
            .value();
    std::map<std::string, std::vector<std::string>> expected;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const auto& step = GetParam().steps[i];
        now_secs = step.at.time_since_epoch().count();
        ASSERT_TRUE(logger->log(entry("day", "record " + std::to_string(i))));
        expected[step.file].push_back(std::to_string(now_secs.load()) + "\t0\t10\t-\trecord " +
                                      std::to_string(i));
    }
    logger->shutdown();
    std::size_t files = 0;
    for (const auto& found : fs::directory_iterator(dir.path() / "day")) {
        ++files;
        const std::string name = found.path().filename().string();
        EXPECT_EQ(read_lines(found.path()), expected[name]) << name;
    }
    EXPECT_EQ(files, expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DayChangeTest,
    testing::Values(DayChangeCase{"ForwardAtMidnight",
                                  {{utc(2026y / 5 / 13, 23, 59, 59), "05-13.log"},
                                   {utc(2026y / 5 / 14, 0, 0, 0), "05-14.log"},
                                   {utc(2026y / 5 / 14, 0, 0, 1), "05-14.log"}}},
                    DayChangeCase{"IntoANewYear",
                                  {{utc(2026y / 12 / 31, 23, 59, 59), "12-31.log"},
                                   {utc(2027y / 1 / 1, 0, 0, 0), "01-01.log"}}},
                    DayChangeCase{"LeapDay",
                                  {{utc(2028y / 2 / 28, 23, 59, 59), "02-28.log"},
                                   {utc(2028y / 2 / 29, 0, 0, 0), "02-29.log"},
                                   {utc(2028y / 3 / 1, 0, 0, 0), "03-01.log"}}},
                    DayChangeCase{"BackAcrossMidnightAndForwardAgain",
                                  {{utc(2026y / 5 / 13, 23, 59, 58), "05-13.log"},
                                   {utc(2026y / 5 / 14, 0, 0, 5), "05-14.log"},
                                   {utc(2026y / 5 / 13, 23, 59, 59), "05-13.log"},
                                   {utc(2026y / 5 / 13, 23, 59, 59), "05-13.log"},
                                   {utc(2026y / 5 / 14, 0, 0, 6), "05-14.log"}}}),
    testing::PrintToStringParamName());

// Everything a descriptor's file holds, readable after the file was removed or renamed.
std::string read_through(int fd) {
    std::string text;
    std::array<char, 65536> chunk{};
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), at);
        if (n <= 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        at += n;
    }
}

std::vector<std::string> messages_of(const std::string& text) {
    std::vector<std::string> messages;
    for (const auto& line : vorn_test::lines_of(text)) {
        messages.push_back(line.substr(line.rfind('\t') + 1));
    }
    return messages;
}

class MovedLogFileTest : public SinkTest,
                         public testing::WithParamInterface<vorn_test::PathChange> {};

// Callers wait for room, so nothing may be lost: the first half of the records is in the old
// file, the second half in the file now at the day's path, each once and in order. The change
// is made while the writer is idle (everything before it written out by the idle flush), so
// that it does not race the writer's own look at the path; a change under the writer's feet,
// with lines still buffered, is the file-level test's.
TEST_P(MovedLogFileTest, LaterRecordsGoToTheDaysPathNoneLostNoneDoubled) {
    constexpr int records = 400;
    constexpr int changed_after = 200;
    LoggerConfig c = config();
    c.write_buffer_bytes = 512;
    c.flush_interval_ms = 1;
    auto logger = make(c, OverflowMode::Wait);
    const fs::path file = today("moved");
    const auto message = [](int i) { return "r" + std::to_string(i); };
    int old_file = -1;
    for (int i = 0; i < records; ++i) {
        if (i == changed_after) {
            while (!read_file(file).ends_with("\t" + message(i - 1) + "\n")) {
                std::this_thread::sleep_for(1ms);
            }
            old_file = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old_file, 0);
            GetParam().apply(file);
        }
        ASSERT_TRUE(logger->log(entry("moved", message(i))));
    }
    logger->shutdown();

    const std::string at_path = read_file(file);
    ASSERT_TRUE(at_path.starts_with(GetParam().left_at_path));
    const auto before = messages_of(read_through(old_file));
    const auto after = messages_of(at_path.substr(GetParam().left_at_path.size()));
    close(old_file);
    ASSERT_EQ(before.size(), std::size_t{changed_after});
    ASSERT_EQ(after.size(), std::size_t{records - changed_after});
    for (int i = 0; i < records; ++i) {
        EXPECT_EQ(i < changed_after ? before[i] : after[i - changed_after], message(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, MovedLogFileTest, testing::ValuesIn(vorn_test::path_changes()),
                         vorn_test::path_change_name);

// Standard error as a pipe that is full and that nobody reads.
class FullStderrPipe {
  public:
    FullStderrPipe() {
        EXPECT_EQ(::pipe2(ends_.data(), O_CLOEXEC), 0);
        ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (::write(ends_[1], chunk.data(), chunk.size()) > 0) {
        }
        // Blocking again, as a pipe set up by a service manager or a shell is.
        ::fcntl(ends_[1], F_SETFL, 0);
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends_[1], STDERR_FILENO);
        ::close(ends_[1]);
        ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    ~FullStderrPipe() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(ends_[0]);
    }
    FullStderrPipe(const FullStderrPipe&) = delete;
    FullStderrPipe& operator=(const FullStderrPipe&) = delete;

    // Takes what there is, so that a writer waiting in the pipe goes on.
    void drain() {
        std::array<char, 65536> sink{};
        while (::read(ends_[0], sink.data(), sink.size()) > 0) {
        }
    }

  private:
    std::array<int, 2> ends_{-1, -1};
    int saved_ = -1;
};

// Every record fails (a file where the source's directory should be), and each failure would
// be a line on a standard error that takes none: the writer must neither wait there nor keep
// the stop waiting.
TEST_F(SinkTest, AStandardErrorNobodyReadsHoldsNeitherTheWriterNorTheStop) {
    write_file(dir.path() / "blocked", "a file in the way");
    auto logger = make(config());
    FullStderrPipe full;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(logger->log(entry("blocked")));
    }
    auto stopping = std::async(std::launch::async, [&] { logger->shutdown(); });
    if (stopping.wait_for(10s) == std::future_status::timeout) {
        ADD_FAILURE() << "the stop waits for standard error";
        while (stopping.wait_for(10ms) == std::future_status::timeout) {
            full.drain();
        }
    }
}

// A writer held before it takes anything, which keeps the queue full for as long as the test
// needs. The fixture keeps the logger and lets the writer go before it, whatever the test
// did, so that the logger's end does not wait for a writer that is never released.
class StalledWriterTest : public SinkTest {
  protected:
    std::shared_ptr<Logger> make_held(const LoggerConfig& c,
                                      OverflowMode mode = OverflowMode::Drop) {
        auto logger = rovivoz_ided::logger::detail::LoggerFactory::with_held_writer(
            c, mode, release.get_future().share());
        EXPECT_TRUE(logger.has_value());
        held = *logger;
        return held;
    }
    void release_writer() { release.set_value(); }
    std::string read_released() { return read_file(today("held")); }
    // Logs until a record is dropped: the queue is then full.
    void fill_queue(Logger& logger) {
        ASSERT_TRUE(logger.log(entry("held", "first")));
        for (int i = 0; i < 5000; ++i) {
            const auto dropped = logger.counters().dropped_info;
            ASSERT_TRUE(logger.log(entry("held", "queued")));
            if (logger.counters().dropped_info != dropped) {
                return;
            }
        }
        FAIL() << "the queue never filled";
    }

    std::shared_ptr<Logger> held;
    // Gone first: a promise never kept breaks, which releases the writer too.
    std::promise<void> release;
};

TEST_F(StalledWriterTest, AFullQueueDropsAndCountsByLevelWithoutWaiting) {
    LoggerConfig c = config();
    c.channel_capacity = 1;
    auto logger = make_held(c);
    fill_queue(*logger);
    const auto before = logger->counters();
    for (const std::uint8_t level : {0, 10, 30, 254, 0}) {
        EXPECT_TRUE(logger->log(entry("held", "dropped", level)));
    }
    const auto after = logger->counters();
    EXPECT_EQ(after.dropped_debug - before.dropped_debug, 2u);
    EXPECT_EQ(after.dropped_info - before.dropped_info, 1u);
    EXPECT_EQ(after.dropped_other - before.dropped_other, 2u);

    release_writer();
    logger->shutdown();
    const std::string text = read_released();
    EXPECT_NE(text.find("\tfirst\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(StalledWriterTest, WaitingModeHoldsTheCallerUntilThereIsRoom) {
    LoggerConfig c = config();
    c.channel_capacity = 1;
    auto logger = make_held(c, OverflowMode::Wait);
    ASSERT_TRUE(logger->log(entry("held", "first")));
    auto second =
        std::async(std::launch::async, [&] { return logger->log(entry("held", "second")); });
    // Not having returned after a while would prove nothing: the thread may not have run yet.
    // The writer is released whatever is seen, or the logger's end would wait for it forever.
    const auto held = [&] {
        while (rovivoz_ided::logger::detail::LoggerFactory::callers_waiting_for_room(*logger) ==
               0) {
            if (second.wait_for(100us) == std::future_status::ready) {
                return false;
            }
        }
        return second.wait_for(0s) == std::future_status::timeout;
    };
    EXPECT_TRUE(held()) << "the caller returned instead of waiting for room";

    release_writer();
    EXPECT_TRUE(second.get());
    logger->shutdown();
    const std::string text = read_released();
    EXPECT_NE(text.find("\tsecond\n"), std::string::npos);
    EXPECT_EQ(logger->counters(), (DropCounters{0, 0, 0, 0, 0}));
}

}  // namespace
