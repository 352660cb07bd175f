#include "rovivoz_ided/logger/sink.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "clocked_logger.hpp"
#include "line_format.hpp"
#include "log_path.hpp"
#include "path_cache.hpp"
#include "rate_limiter.hpp"
#include "wall_clock.hpp"
#include "writer_thread.hpp"

namespace rovivoz_ided::logger {

using detail::ShutdownMsg;
using detail::WriterMsg;
using detail::WriterSender;

struct Logger::State {
    State(LoggerConfig config_copy, OverflowMode mode, WriterSender writer_sender,
          detail::WallClock wall_clock)
        : config(std::move(config_copy)),
          clock(std::move(wall_clock)),
          limiter(config, [this] { return detail::whole_secs(clock()); }),
          sender(std::move(writer_sender)),
          overflow(mode) {}

    std::expected<void, LoggerError> append_file_path(std::string& out, const std::string& src,
                                                      std::chrono::sys_days day);
    std::expected<void, LoggerError> hand_over(WriterMsg message, std::uint8_t level);
    void count_full_queue_drop(std::uint8_t level);

    const LoggerConfig config;
    const detail::WallClock clock;
    detail::RateLimiter limiter;
    detail::SourcePathCache paths;

    std::mutex sender_mutex;
    std::optional<WriterSender> sender;
    std::mutex thread_mutex;
    std::optional<std::thread> writer;

    std::atomic<std::uint64_t> dropped_debug{0};
    std::atomic<std::uint64_t> dropped_info{0};
    std::atomic<std::uint64_t> dropped_other{0};
    std::atomic<std::uint64_t> dropped_rate_limited{0};
    std::atomic<std::uint64_t> dropped_too_large{0};

    const OverflowMode overflow;
    std::atomic<bool> shut_down{false};
};

namespace {

std::expected<void, LoggerError> count_and_refuse(std::atomic<std::uint64_t>& counter,
                                                  LoggerError error) {
    counter.fetch_add(1, std::memory_order_relaxed);
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<void, LoggerError> Logger::State::append_file_path(std::string& out,
                                                                 const std::string& src,
                                                                 std::chrono::sys_days day) {
    if (paths.append_path(src, day, out)) {
        return {};
    }
    if (auto valid = detail::validate_src(src); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    std::string path = detail::source_file_path(config.log_dir, src, day).native();
    out += path;
    paths.store(src, day, std::move(path));
    return {};
}

// Sends while holding the sender slot rather than sending on a copy of the sender: a copy costs
// four atomic read-modify-writes (two reference counts up and down again), more than the send
// itself. Shutdown takes the slot's sender under the same lock, so a record either gets in
// before the Shutdown message or finds the slot empty. A caller that waits for room holds the
// lock meanwhile; other callers and shutdown queue behind it until the writer makes room.
std::expected<void, LoggerError> Logger::State::hand_over(WriterMsg message, std::uint8_t level) {
    std::unique_lock lock(sender_mutex);
    if (!sender) {
        lock.unlock();
        return count_and_refuse(dropped_other, LoggerError::already_shutdown());
    }
    const auto sent = overflow == OverflowMode::Wait ? sender->send(std::move(message))
                                                     : sender->try_send(std::move(message));
    lock.unlock();
    if (sent) {
        return {};
    }
    if (sent.error() == detail::SendError::closed) {
        return count_and_refuse(dropped_other, LoggerError::channel_closed());
    }
    count_full_queue_drop(level);
    return {};
}

void Logger::State::count_full_queue_drop(std::uint8_t level) {
    auto& counter = level == LEVEL_DEBUG  ? dropped_debug
                    : level == LEVEL_INFO ? dropped_info
                                          : dropped_other;
    counter.fetch_add(1, std::memory_order_relaxed);
}

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::create(LoggerConfig config) {
    return with_overflow(std::move(config), OverflowMode::Drop);
}

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::with_overflow(LoggerConfig config,
                                                                          OverflowMode mode) {
    return detail::LoggerFactory::with_clock(std::move(config), mode, detail::system_wall_clock());
}

std::expected<std::shared_ptr<Logger>, LoggerError> detail::LoggerFactory::with_clock(
    LoggerConfig config, OverflowMode mode, WallClock clock) {
    auto [to_writer, from_sink] =
        detail::make_bounded_queue<WriterMsg>(static_cast<std::size_t>(config.channel_capacity));
    auto state =
        std::make_unique<Logger::State>(config, mode, std::move(to_writer), std::move(clock));
    auto writer = detail::start_writer_thread(std::move(from_sink), std::move(config));
    if (!writer) {
        return std::unexpected(LoggerError::io(writer.error()));
    }
    state->writer = std::move(*writer);
    return std::shared_ptr<Logger>(new Logger(std::move(state)));
}

Logger::Logger(std::unique_ptr<State> state) : state_(std::move(state)) {}

Logger::~Logger() {
    shutdown();
}

std::expected<void, LoggerError> Logger::log(LogEntry entry) {
    State& s = *state_;
    if (s.shut_down.load(std::memory_order_acquire)) {
        return count_and_refuse(s.dropped_other, LoggerError::already_shutdown());
    }
    if (entry.message.size() > MAX_MESSAGE_BYTES) {
        return count_and_refuse(s.dropped_too_large, LoggerError::message_too_large(
                                                         entry.message.size(), MAX_MESSAGE_BYTES));
    }
    if (s.limiter.enabled()) {
        if (const auto decision = s.limiter.check(entry.src); !decision.accepted) {
            return count_and_refuse(
                s.dropped_rate_limited,
                LoggerError::rate_limited(std::move(entry.src), decision.retry_after_secs));
        }
    }
    // Path and line go into one buffer, copied once more into the message.
    const auto now = s.clock();
    std::string record;
    record.reserve(128 + detail::line_capacity(entry));
    if (auto path =
            s.append_file_path(record, entry.src, std::chrono::floor<std::chrono::days>(now));
        !path) {
        return count_and_refuse(s.dropped_other, std::move(path.error()));
    }
    const std::size_t path_bytes = record.size();
    detail::append_line(record, entry, detail::truncated_secs(now));
    const std::string_view bytes = record;
    detail::WriteMsg write(bytes.substr(0, path_bytes), bytes.substr(path_bytes));
    return s.hand_over(std::move(write), entry.level);
}

void Logger::shutdown() {
    State& s = *state_;
    bool expected = false;
    if (!s.shut_down.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return;
    }
    std::optional<WriterSender> to_writer;
    {
        std::lock_guard lock(s.sender_mutex);
        to_writer.swap(s.sender);
    }
    if (to_writer) {
        std::promise<void> ack;
        auto acknowledged = ack.get_future();
        (void)to_writer->send(ShutdownMsg{std::move(ack)});
        to_writer.reset();
        acknowledged.wait();
    }
    std::optional<std::thread> writer;
    {
        std::lock_guard lock(s.thread_mutex);
        writer.swap(s.writer);
    }
    if (writer && writer->joinable()) {
        writer->join();
    }
}

DropCounters Logger::counters() const {
    const State& s = *state_;
    return DropCounters{
        .dropped_debug = s.dropped_debug.load(std::memory_order_relaxed),
        .dropped_info = s.dropped_info.load(std::memory_order_relaxed),
        .dropped_other = s.dropped_other.load(std::memory_order_relaxed),
        .dropped_rate_limited = s.dropped_rate_limited.load(std::memory_order_relaxed),
        .dropped_too_large = s.dropped_too_large.load(std::memory_order_relaxed),
    };
}

}  // namespace rovivoz_ided::logger
