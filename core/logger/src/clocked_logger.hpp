#pragma once

#include <cstddef>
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

    // Callers of `log` asleep until the queue has room: how a test knows that a call it started
    // is held there rather than not yet begun.
    static std::size_t callers_waiting_for_room(const Logger& logger);
};

}  // namespace rovivoz_ided::logger::detail
