#pragma once

#include <chrono>
#include <cstdint>

namespace rovivoz_ided::logger::detail {

// Whole seconds since 1970-01-01 UTC; 0 for a time before then.
inline std::uint64_t whole_secs(std::chrono::system_clock::time_point time) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

inline std::uint64_t wall_clock_secs() {
    return whole_secs(std::chrono::system_clock::now());
}

// The record's timestamp: the seconds truncated to 32 bits.
inline std::uint32_t truncated_secs(std::chrono::system_clock::time_point time) {
    return static_cast<std::uint32_t>(whole_secs(time));
}

}  // namespace rovivoz_ided::logger::detail
