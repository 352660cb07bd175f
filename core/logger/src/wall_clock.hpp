#pragma once

#include <chrono>
#include <cstdint>

namespace rovivoz_ided::logger::detail {

// Whole seconds since 1970-01-01 UTC; 0 for a clock set before then.
inline std::uint64_t wall_clock_secs() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace rovivoz_ided::logger::detail
