#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace vorn_loadgen {

// Log-linear histogram of latencies in nanoseconds: 64 linear steps per power of two, so any
// percentile is within 1.6 % of the true value, in a fixed 36 KB that costs nothing to record
// into at half a million samples per second.
class LatencyHistogram {
  public:
    void record(std::uint64_t nanos) {
        ++buckets_[index_of(std::min(nanos, max_value))];
        ++count_;
    }

    void merge(const LatencyHistogram& other) {
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            buckets_[i] += other.buckets_[i];
        }
        count_ += other.count_;
    }

    std::uint64_t count() const { return count_; }

    // The value below which the fraction `quantile` of the samples lie (midpoint of its bucket).
    double percentile_nanos(double quantile) const {
        if (count_ == 0) {
            return 0;
        }
        const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(quantile * count_));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            seen += buckets_[i];
            if (seen >= rank) {
                return midpoint_of(i);
            }
        }
        return midpoint_of(buckets_.size() - 1);
    }

  private:
    static constexpr unsigned linear_bits = 7;
    static constexpr std::uint64_t linear_span = 1u << linear_bits;
    static constexpr unsigned magnitudes = 35;  // up to 2^41 ns, about 36 minutes
    static constexpr std::uint64_t max_value = (std::uint64_t{1} << (magnitudes + 6)) - 1;

    // Below 128 every value has its own bucket; above, the top seven bits pick one.
    static std::size_t index_of(std::uint64_t value) {
        const unsigned width = static_cast<unsigned>(std::bit_width(value));
        const unsigned shift = width > linear_bits ? width - linear_bits : 0;
        return shift * linear_span + (value >> shift);
    }

    static double midpoint_of(std::size_t index) {
        const auto shift = static_cast<unsigned>(index / linear_span);
        const std::uint64_t low = (index % linear_span) << shift;
        return static_cast<double>(low) + static_cast<double>(std::uint64_t{1} << shift) / 2.0;
    }

    std::array<std::uint64_t, magnitudes * linear_span> buckets_{};
    std::uint64_t count_ = 0;
};

}  // namespace vorn_loadgen
