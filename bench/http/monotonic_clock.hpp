#pragma once

#include <time.h>

#include <cstdint>

namespace vorn_bench {

// Nanoseconds on the monotonic clock, the one time base of these tools (a vDSO call, ~20 ns).
inline std::int64_t monotonic_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace vorn_bench
