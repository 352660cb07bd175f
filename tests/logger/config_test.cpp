#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "clocked_logger.hpp"
#include "rovivoz_ided/logger.hpp"
#include "temp_dir.hpp"

namespace {

using rovivoz_ided::logger::default_log_dir;
using rovivoz_ided::logger::LogEntry;
using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::LoggerError;
using rovivoz_ided::logger::OverflowMode;
using rovivoz_ided::logger::detail::LoggerFactory;

// Sets or clears HOME for one test and puts the old value back.
class HomeOverride {
  public:
    explicit HomeOverride(std::optional<std::string> value) {
        if (const char* old = std::getenv("HOME")) {
            saved_ = old;
        }
        if (value) {
            setenv("HOME", value->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeOverride() {
        if (saved_) {
            setenv("HOME", saved_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

  private:
    std::optional<std::string> saved_;
};

std::string passwd_home_or_tmp() {
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        return "/tmp";
    }
    return entry->pw_dir;
}

TEST(DefaultLogDir, UsesHomeWhenSet) {
    HomeOverride home("/home/u");
    EXPECT_EQ(default_log_dir(), "/home/u/vorn/var/logs");
    EXPECT_EQ(LoggerConfig{}.log_dir, "/home/u/vorn/var/logs");
}

TEST(DefaultLogDir, FallsBackToTheUserDatabaseWhenHomeIsEmptyOrUnset) {
    const std::filesystem::path expected =
        std::filesystem::path(passwd_home_or_tmp()) / "vorn" / "var" / "logs";
    {
        HomeOverride home("");
        EXPECT_EQ(default_log_dir(), expected);
    }
    {
        HomeOverride home(std::nullopt);
        EXPECT_EQ(default_log_dir(), expected);
    }
}

// The server runs with these: each is pinned as a figure of its own, in the unit it is thought
// of in (256 KiB rather than 262144), so a default changed by mistake fails here by name.
TEST(LoggerConfig, DefaultsAreTheValuesTheServerRunsWith) {
    const LoggerConfig config;
    struct Default {
        std::string_view field;
        std::uint64_t value;
        std::uint64_t expected;
    };
    const auto defaults = std::to_array<Default>({
        // Absent would switch rate limiting off.
        {"rate_limit_per_sec", config.rate_limit_per_sec.value_or(0), 100},
        {"channel_capacity", config.channel_capacity, 100'000},
        {"flush_interval_ms", config.flush_interval_ms, 100},
        {"write_buffer_bytes", config.write_buffer_bytes, 256 * 1024},
        {"max_open_files", config.max_open_files, 128},
        {"max_file_bytes", config.max_file_bytes, 256 * 1024 * 1024},
        {"max_rotated_files", config.max_rotated_files, 8},
        {"max_rate_sources", config.max_rate_sources, 4096},
        {"rate_burst", config.rate_burst, 200},
        {"block_after_secs", config.block_after_secs, 3},
        {"block_secs", config.block_secs, 30},
        {"fsync_on_close", config.fsync_on_close, false},
    });
    for (const auto& [field, value, expected] : defaults) {
        EXPECT_EQ(value, expected) << field;
    }
}

// The server builds its logger from the default configuration unchanged. Whether the limiter
// really runs with those defaults shows in what the logger does, which the fields alone cannot
// tell: a fresh source gets its burst of 200 records in one second, and the next is refused.
TEST(LoggerConfig, ALoggerWithTheDefaultsLimitsANewSourceToItsBurst) {
    vorn_test::TempDir dir;
    LoggerConfig config;
    config.log_dir = dir.path();
    // Both clocks stand still: the whole test happens within one second.
    const auto calendar =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'715'644'800));
    const auto monotonic = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    auto logger = LoggerFactory::with_clocks(config, OverflowMode::Drop,
                                             {.wall = [calendar] { return calendar; },
                                              .monotonic = [monotonic] { return monotonic; }})
                      .value();
    const auto record = [] {
        return LogEntry{.src = "burst", .tags = {}, .message = "m", .aux = 0, .ts = 0, .level = 10};
    };
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(logger->log(record())) << "record " << i;
    }
    const auto refused = logger->log(record());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LoggerError::Kind::RateLimited);
    EXPECT_EQ(logger->counters().dropped_rate_limited, 1u);
    logger->shutdown();
}

}  // namespace
