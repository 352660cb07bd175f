#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "rovivoz_ided/logger/config.hpp"

namespace {

using rovivoz_ided::logger::default_log_dir;
using rovivoz_ided::logger::LoggerConfig;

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

TEST(LoggerConfig, DefaultsAreTheValuesTheServerRunsWith) {
    const LoggerConfig config;
    EXPECT_EQ(config.rate_limit_per_sec, std::optional<std::uint32_t>(100));
    EXPECT_EQ(config.channel_capacity, 100000u);
    EXPECT_EQ(config.flush_interval_ms, 100u);
    EXPECT_EQ(config.write_buffer_bytes, 262144u);
    EXPECT_EQ(config.max_open_files, 128u);
    EXPECT_EQ(config.max_file_bytes, 268435456u);
    EXPECT_EQ(config.max_rotated_files, 8u);
    EXPECT_EQ(config.max_rate_sources, 4096u);
    EXPECT_EQ(config.rate_burst, 200u);
    EXPECT_EQ(config.block_after_secs, 3u);
    EXPECT_EQ(config.block_secs, 30u);
    EXPECT_FALSE(config.fsync_on_close);
}

}  // namespace
