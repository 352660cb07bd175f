#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>

#include "rovivoz_ided/logger/sink.hpp"
#include "wall_clock.hpp"

namespace rovivoz_ided::logger::detail {

// Builds a Logger as Logger::with_overflow does, reading the time from the clocks given: the
// way tests move the day and the second without waiting for them.
struct LoggerFactory {
    static std::expected<std::shared_ptr<Logger>, LoggerError> with_clocks(LoggerConfig config,
                                                                           OverflowMode mode,
                                                                           SinkClocks clocks);
    // The calendar time from `clock`, the monotonic clock the system's.
    static std::expected<std::shared_ptr<Logger>, LoggerError> with_clock(LoggerConfig config,
                                                                          OverflowMode mode,
                                                                          WallClock clock) {
        return with_clocks(
            std::move(config), mode,
            SinkClocks{.wall = std::move(clock), .monotonic = system_monotonic_clock()});
    }

    // A writer that takes nothing from the queue until `released` is ready: how a test holds
    // the queue full for as long as it needs.
    static std::expected<std::shared_ptr<Logger>, LoggerError> with_held_writer(
        LoggerConfig config, OverflowMode mode, std::shared_future<void> released);

    // Callers of `log` asleep until the queue has room: how a test knows that a call it started
    // is held there rather than not yet begun.
    static std::size_t callers_waiting_for_room(const Logger& logger);

  private:
    static std::expected<std::shared_ptr<Logger>, LoggerError> start(
        LoggerConfig config, OverflowMode mode, SinkClocks clocks,
        std::function<void()> before_writing);
};

}  // namespace rovivoz_ided::logger::detail
