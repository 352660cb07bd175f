#pragma once

#include <expected>
#include <memory>

#include "rovivoz_ided/logger/sink.hpp"
#include "wall_clock.hpp"

namespace rovivoz_ided::logger::detail {

// Builds a Logger as Logger::with_overflow does, reading the time from `clock`: the way tests
// move the day and the second without waiting for them.
struct LoggerFactory {
    static std::expected<std::shared_ptr<Logger>, LoggerError> with_clock(LoggerConfig config,
                                                                          OverflowMode mode,
                                                                          WallClock clock);
};

}  // namespace rovivoz_ided::logger::detail
