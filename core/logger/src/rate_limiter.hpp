#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rovivoz_ided/logger/config.hpp"

namespace rovivoz_ided::logger::detail {

// One token bucket per source name, refilled by whole seconds of a monotonic clock, with a
// block after a long enough run of refusals. The table holds at most max_sources names; a new name
// evicts the one seen least recently.
class RateLimiter {
  public:
    // Whole seconds of a clock that only moves forward (the sink's monotonic clock); a seam so
    // that tests drive time without sleeping.
    using Clock = std::function<std::uint64_t()>;

    struct Decision {
        bool accepted = true;
        // Meaningful for a refusal: seconds until the source may log again.
        std::uint32_t retry_after_secs = 0;
    };

    explicit RateLimiter(const LoggerConfig& config, Clock clock);

    // False when rate_limit_per_sec is absent or 0; check() must then not be called.
    bool enabled() const { return enabled_; }
    Decision check(std::string_view src);
    std::size_t tracked_sources() const;

  private:
    struct SourceBucket {
        std::string src;
        double tokens = 0;
        std::uint64_t last_refill = 0;
        std::uint64_t last_seen = 0;
        std::optional<std::uint64_t> refused_since;
        std::uint64_t blocked_until = 0;
    };
    // Most recently seen at the front; the map's keys view the names stored in the nodes.
    using Buckets = std::list<SourceBucket>;

    SourceBucket& find_or_insert(std::string_view src, std::uint64_t now);
    Decision decide(SourceBucket& bucket, std::uint64_t now) const;
    void refill(SourceBucket& bucket, std::uint64_t now) const;
    Decision refuse(SourceBucket& bucket, std::uint64_t now) const;

    Clock clock_;
    double refill_per_sec_;
    std::size_t max_sources_;
    std::uint32_t burst_;
    std::uint32_t block_after_secs_;
    std::uint32_t block_secs_;
    bool enabled_;

    mutable std::mutex mutex_;
    Buckets by_recency_;
    std::unordered_map<std::string_view, Buckets::iterator> index_;
};

}  // namespace rovivoz_ided::logger::detail
