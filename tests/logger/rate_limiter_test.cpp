/*
 * Drives the per-source token bucket with a clock set by hand, so that refills, blocks and
 * evictions happen at exact seconds without sleeping. Each test builds a config, wraps the limiter
 * in DrivenLimiter, moves the time and counts which records pass. Time stands still between calls
 * to set_time, so records checked in a row share one second and get no refill. The cases cover the
 * burst, blocking, zero settings, a clock running backwards and the limit on tracked sources.
 */
#include "rate_limiter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using rovivoz_ided::logger::LoggerConfig;
using rovivoz_ided::logger::detail::RateLimiter;

// A limiter whose clock the test sets by hand.
class DrivenLimiter {
  public:
    // The clock reads now_ through this, so a new time counts from the next check on. Build the
    // object in place: a copy's limiter would go on reading the time of the original.
    explicit DrivenLimiter(const LoggerConfig& config)
        : limiter_(config, [this] { return now_; }) {}

    void set_time(std::uint64_t now) { now_ = now; }
    bool accepts(const std::string& src) { return limiter_.check(src).accepted; }
    RateLimiter::Decision check(const std::string& src) { return limiter_.check(src); }
    // How many of `count` records in the current second are accepted.
    int accepted_of(int count, const std::string& src) {
        int accepted = 0;
        // Goes on after a refusal, so that a record wrongly let through later in the same second
        // would show in the sum.
        for (int i = 0; i < count; ++i) {
            accepted += accepts(src) ? 1 : 0;
        }
        return accepted;
    }
    std::size_t tracked() const { return limiter_.tracked_sources(); }

  private:
    // Must stay declared before limiter_: members are initialized in this order, and the clock
    // handed to the limiter reads this field.
    std::uint64_t now_ = 1000;
    RateLimiter limiter_;
};

// Blocking and the source limit keep their LoggerConfig defaults; tests about them set those
// fields on the returned config.
LoggerConfig limited(std::uint32_t per_sec = 100, std::uint32_t burst = 200) {
    LoggerConfig config;
    config.log_dir = "/nonexistent";
    config.rate_limit_per_sec = per_sec;
    config.rate_burst = burst;
    return config;
}

TEST(RateLimiter, EnabledOnlyForAPresentNonZeroRate) {
    LoggerConfig config = limited();
    EXPECT_TRUE(RateLimiter(config, [] { return 0; }).enabled());
    config.rate_limit_per_sec = 0;
    EXPECT_FALSE(RateLimiter(config, [] { return 0; }).enabled());
    config.rate_limit_per_sec = std::nullopt;
    EXPECT_FALSE(RateLimiter(config, [] { return 0; }).enabled());
}

TEST(RateLimiter, BurstThenRefillByWholeSeconds) {
    DrivenLimiter limiter(limited());
    EXPECT_EQ(limiter.accepted_of(201, "s"), 200);
    const auto refused = limiter.check("s");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.retry_after_secs, 1u);

    limiter.set_time(1001);
    // One second at 100 per second brings 100 tokens to the empty bucket, so the last of 101
    // records is refused.
    EXPECT_EQ(limiter.accepted_of(101, "s"), 100);
    // Two idle seconds refill 200 but never beyond the burst.
    limiter.set_time(1010);
    // From 1001 to 1010 the rate would bring 900 tokens, but the bucket holds 200, so 100 of the
    // 300 records are refused.
    EXPECT_EQ(limiter.accepted_of(300, "s"), 200);
}

TEST(RateLimiter, SourcesHaveBucketsOfTheirOwn) {
    DrivenLimiter limiter(limited(1, 2));
    EXPECT_EQ(limiter.accepted_of(3, "a"), 2);
    EXPECT_EQ(limiter.accepted_of(3, "b"), 2);
}

// A threshold of 0 behaves as 1. The third record at 1000 starts a 30 second block, which leaves
// one second at 1029 and is over at 1030 itself, not a second later.
TEST(RateLimiter, BlockAfterOneSecondBlocksAtTheFirstRefusal) {
    for (const std::uint32_t block_after : {0u, 1u}) {
        LoggerConfig config = limited(100, 2);
        config.block_after_secs = block_after;
        config.block_secs = 30;
        DrivenLimiter limiter(config);
        EXPECT_EQ(limiter.accepted_of(2, "s"), 2);
        const auto blocked = limiter.check("s");
        EXPECT_FALSE(blocked.accepted);
        EXPECT_EQ(blocked.retry_after_secs, 30u);

        // Refused while blocked although the bucket would have refilled.
        limiter.set_time(1029);
        const auto still = limiter.check("s");
        EXPECT_FALSE(still.accepted);
        EXPECT_EQ(still.retry_after_secs, 1u);

        // After the block the source starts over with a full bucket.
        limiter.set_time(1030);
        EXPECT_EQ(limiter.accepted_of(3, "s"), 2);
    }
}

TEST(RateLimiter, ZeroBlockSecondsCountAsOne) {
    LoggerConfig config = limited(100, 1);
    config.block_after_secs = 1;
    config.block_secs = 0;
    DrivenLimiter limiter(config);
    EXPECT_TRUE(limiter.accepts("s"));
    EXPECT_FALSE(limiter.accepts("s"));
    limiter.set_time(1001);
    EXPECT_TRUE(limiter.accepts("s"));
}

// Every new second brings one token, so the first of five records passes and four are refused. Ten
// such seconds in a row never add up to a block.
TEST(RateLimiter, LongerBlockThresholdsNeverBlockUnderWholeSecondRefills) {
    LoggerConfig config = limited(1, 1);
    config.block_after_secs = 2;
    DrivenLimiter limiter(config);
    for (std::uint64_t second = 1000; second < 1010; ++second) {
        limiter.set_time(second);
        EXPECT_EQ(limiter.accepted_of(5, "s"), 1) << "second " << second;
    }
}

// A bucket with room for no token could never accept a record. The rate of 100 doesn't help within
// the second: the bucket size alone limits it to one.
TEST(RateLimiter, ZeroBurstCountsAsOne) {
    DrivenLimiter limiter(limited(100, 0));
    EXPECT_EQ(limiter.accepted_of(5, "s"), 1);
}

// The times are unsigned, so a plain 900 - 1000 would wrap to a huge elapsed time, enough to fill
// the bucket or pass the block threshold. All five records at 900 are refused instead, and the one
// accepted at 1001 shows that no block began.
TEST(RateLimiter, AClockGoingBackwardsNeitherRefillsNorBlocks) {
    LoggerConfig config = limited(100, 1);
    config.block_after_secs = 2;
    DrivenLimiter limiter(config);
    EXPECT_TRUE(limiter.accepts("s"));
    limiter.set_time(900);
    EXPECT_EQ(limiter.accepted_of(5, "s"), 0);
    limiter.set_time(1001);
    EXPECT_TRUE(limiter.accepts("s"));
}

// By 1002 the bucket of "a" has its token back, so one record passes and the next is refused. Then
// "c" is a third source where two are allowed, and "b", last seen at 1001, has to go.
TEST(RateLimiter, EvictsTheLeastRecentlySeenSource) {
    LoggerConfig config = limited(1, 1);
    config.max_rate_sources = 2;
    DrivenLimiter limiter(config);
    EXPECT_TRUE(limiter.accepts("a"));
    limiter.set_time(1001);
    EXPECT_TRUE(limiter.accepts("b"));
    limiter.set_time(1002);
    // A refusal still counts as seen, so "b" becomes the oldest.
    EXPECT_TRUE(limiter.accepts("a"));
    EXPECT_FALSE(limiter.accepts("a"));
    EXPECT_TRUE(limiter.accepts("c"));
    EXPECT_EQ(limiter.tracked(), 2u);

    // "a" kept its empty bucket; "b" comes back with a fresh one.
    EXPECT_FALSE(limiter.accepts("a"));
    EXPECT_TRUE(limiter.accepts("b"));
    EXPECT_EQ(limiter.tracked(), 2u);
}

TEST(RateLimiter, ZeroSourceLimitCountsAsOne) {
    LoggerConfig config = limited(1, 1);
    config.max_rate_sources = 0;
    DrivenLimiter limiter(config);
    EXPECT_TRUE(limiter.accepts("a"));
    EXPECT_FALSE(limiter.accepts("a"));
    // The clock stays at 1000 throughout, so no refill can explain the later acceptance of "a":
    // only a new bucket can.
    EXPECT_TRUE(limiter.accepts("b"));
    EXPECT_EQ(limiter.tracked(), 1u);
    // "a" was evicted, so it starts again with a full bucket.
    EXPECT_TRUE(limiter.accepts("a"));
}

}  // namespace
