#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "rovivoz_ided/logger/config.hpp"
#include "rovivoz_ided/logger/entry.hpp"
#include "rovivoz_ided/logger/errors.hpp"

namespace rovivoz_ided::logger {

namespace detail {
struct LoggerFactory;
}  // namespace detail

// Longest message `log` accepts, in bytes.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 2048;

// What `log` does when the queue to the writer is full. Any value but 1 drops and counts.
enum class OverflowMode : std::uint8_t { NoWait = 0, Wait = 1, Drop = 2 };

// A snapshot of the records refused or lost so far.
struct DropCounters {
    std::uint64_t dropped_debug, dropped_info, dropped_other, dropped_rate_limited,
        dropped_too_large;

    friend bool operator==(const DropCounters&, const DropCounters&) = default;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual std::expected<void, LoggerError> log(LogEntry entry) = 0;
    virtual void shutdown() = 0;
};

// Checks and renders records on the caller's thread and hands them to the writer thread
// "vorn-logger", which owns every file. Safe to use from any number of threads.
class Logger final : public LogSink {
  public:
    // Same as with_overflow(config, OverflowMode::Drop).
    static std::expected<std::shared_ptr<Logger>, LoggerError> create(LoggerConfig config);
    // Fails only with Io, when the writer thread cannot be started.
    static std::expected<std::shared_ptr<Logger>, LoggerError> with_overflow(LoggerConfig config,
                                                                             OverflowMode mode);

    // Refuses, in this order: after shutdown (AlreadyShutdown), an over-long message
    // (MessageTooLarge), a source over its rate (RateLimited), a malformed source name
    // (InvalidSrc, SrcTooDeep), a writer that is gone (ChannelClosed). Each refusal counts once.
    // A record dropped because the queue is full is counted and reported as success: the
    // caller could do nothing better with it.
    std::expected<void, LoggerError> log(LogEntry entry) override;
    // Idempotent; blocks until the writer has written everything queued before it and ended.
    void shutdown() override;
    DropCounters counters() const;

    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    struct State;

  private:
    friend struct detail::LoggerFactory;
    explicit Logger(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace rovivoz_ided::logger
