#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace rovivoz_ided::logger::detail {

// Whole seconds since 1970-01-01 UTC; 0 for a time before then.
inline std::uint64_t whole_secs(std::chrono::system_clock::time_point time) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Where the sink reads the calendar time: the records' timestamps and the day in their file
// names, nothing else. The system clock in use; tests set the time by hand.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline WallClock system_wall_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

inline std::uint64_t wall_clock_secs() {
    return whole_secs(std::chrono::system_clock::now());
}

// Where the sink measures time that passes: the rate limiter's seconds. A clock that nobody
// sets, so an operator or NTP stepping the calendar time neither refills a bucket at once nor
// stops refilling it; tests drive it by hand.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline MonotonicClock system_monotonic_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// Whole seconds of the monotonic clock (since an unspecified start, boot on Linux).
inline std::uint64_t whole_secs(std::chrono::steady_clock::time_point time) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

inline std::uint64_t monotonic_secs() {
    return whole_secs(std::chrono::steady_clock::now());
}

// Both clocks the sink reads.
struct SinkClocks {
    WallClock wall = system_wall_clock();
    MonotonicClock monotonic = system_monotonic_clock();
};

// The record's timestamp: the seconds truncated to 32 bits.
inline std::uint32_t truncated_secs(std::chrono::system_clock::time_point time) {
    return static_cast<std::uint32_t>(whole_secs(time));
}

}  // namespace rovivoz_ided::logger::detail
