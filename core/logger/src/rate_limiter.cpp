/*
 * Decides per source name whether a record may pass. Under the mutex, check finds or creates the
 * bucket, then decide handles a running or expired block, refills tokens and either takes one or
 * passes on to refuse, which may start a block. The list and the index describe the same buckets
 * and must change together.
 */
#include "rate_limiter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace rovivoz_ided::logger::detail {
namespace {

// Raises a configured 0 to 1. With no sources allowed, find_or_insert would evict from an empty
// list, and a burst of 0 could never hold a whole token.
template <typename T>
T at_least_one(T value) {
    return std::max<T>(value, 1);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint32_t clamp_to_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

RateLimiter::RateLimiter(const LoggerConfig& config, Clock clock)
    : clock_(std::move(clock)),
      refill_per_sec_(config.rate_limit_per_sec ? *config.rate_limit_per_sec : 0.0),
      max_sources_(static_cast<std::size_t>(at_least_one(config.max_rate_sources))),
      burst_(at_least_one(config.rate_burst)),
      block_after_secs_(at_least_one(config.block_after_secs)),
      block_secs_(at_least_one(config.block_secs)),
      enabled_(config.rate_limit_per_sec.value_or(0) != 0) {}

RateLimiter::Decision RateLimiter::check(std::string_view src) {
    // Read before the lock is taken, so threads may enter with times slightly out of order; refill
    // and refuse both allow for a now that lies behind the stored time.
    const std::uint64_t now = clock_();
    std::lock_guard lock(mutex_);
    SourceBucket& bucket = find_or_insert(src, now);
    bucket.last_seen = now;
    return decide(bucket, now);
}

std::size_t RateLimiter::tracked_sources() const {
    std::lock_guard lock(mutex_);
    return index_.size();
}

RateLimiter::SourceBucket& RateLimiter::find_or_insert(std::string_view src, std::uint64_t now) {
    if (const auto found = index_.find(src); found != index_.end()) {
        // Splicing moves the node without copying it, so the iterator and the name viewed by the
        // index stay valid.
        by_recency_.splice(by_recency_.begin(), by_recency_, found->second);
        return by_recency_.front();
    }
    if (index_.size() >= max_sources_) {
        // The index entry goes first, because its key views the name inside the node that pop_back
        // destroys.
        index_.erase(by_recency_.back().src);
        by_recency_.pop_back();
    }
    by_recency_.push_front(SourceBucket{.src = std::string(src),
                                        .tokens = static_cast<double>(burst_),
                                        .last_refill = now,
                                        .last_seen = now,
                                        .refused_since = std::nullopt,
                                        .blocked_until = 0});
    // The key must view the node's own string, as the caller's src may not outlive the call.
    index_.emplace(by_recency_.front().src, by_recency_.begin());
    return by_recency_.front();
}

RateLimiter::Decision RateLimiter::decide(SourceBucket& bucket, std::uint64_t now) const {
    if (bucket.blocked_until > now) {
        return Decision{.accepted = false,
                        .retry_after_secs = clamp_to_u32(bucket.blocked_until - now)};
    }
    // A nonzero value here is a block that has run out: the source starts again with a full burst.
    if (bucket.blocked_until != 0) {
        bucket.tokens = burst_;
        bucket.last_refill = now;
        bucket.refused_since.reset();
        bucket.blocked_until = 0;
    } else {
        refill(bucket, now);
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        bucket.refused_since.reset();
        return Decision{};
    }
    return refuse(bucket, now);
}

void RateLimiter::refill(SourceBucket& bucket, std::uint64_t now) const {
    if (now <= bucket.last_refill) {
        return;
    }
    const auto elapsed = static_cast<double>(now - bucket.last_refill);
    // With a rate of 2 and a burst of 5, an empty bucket after 3 seconds would gain 6 tokens and
    // is capped at 5.
    bucket.tokens =
        std::min(bucket.tokens + refill_per_sec_ * elapsed, static_cast<double>(burst_));
    bucket.last_refill = now;
}

RateLimiter::Decision RateLimiter::refuse(SourceBucket& bucket, std::uint64_t now) const {
    if (!bucket.refused_since) {
        bucket.refused_since = now;
    }
    // Counts seconds from the first refusal, both ends included, not the number of refusals. With
    // block_after_secs_ at 3 and a first refusal at 10, one at 12 makes the run 3 and starts the
    // block. An accepted record in between resets it.
    const std::uint64_t run = (now > *bucket.refused_since ? now - *bucket.refused_since : 0) + 1;
    if (run >= block_after_secs_) {
        bucket.blocked_until = saturating_add(now, block_secs_);
        bucket.tokens = 0;
        bucket.refused_since.reset();
        return Decision{.accepted = false, .retry_after_secs = block_secs_};
    }
    // A refill adds at least one token at the next whole second.
    return Decision{.accepted = false, .retry_after_secs = 1};
}

}  // namespace rovivoz_ided::logger::detail
