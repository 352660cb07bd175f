/*
 * Turns log entries into a file path and a line of text on the calling thread and passes both
 * through a bounded queue to one writer thread, which does the file work. Logging checks shutdown,
 * message size and rate limit in that order before it builds a record, and each refusal or
 * full-queue drop raises one counter. The factory functions create the queue, then the shared
 * state, then the thread, and give out a logger only if the thread started. Shutdown closes the
 * queue, waits until the writer has drained it, and joins the thread.
 */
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
#include "queue_probe.hpp"
#include "rate_limiter.hpp"
#include "wall_clock.hpp"
#include "writer_thread.hpp"

namespace rovivoz_ided::logger {

using detail::ShutdownMsg;
using detail::WriterMsg;
using detail::WriterSender;

// Members are initialised in declaration order, so config has to stay ahead of limiter: the
// limiter is built from the member, because config_copy has already been moved from.
struct Logger::State {
    State(LoggerConfig config_copy, OverflowMode mode, WriterSender writer_sender,
          detail::SinkClocks clocks)
        : config(std::move(config_copy)),
          clock(std::move(clocks.wall)),
          limiter(config, [monotonic = std::move(
                               clocks.monotonic)] { return detail::whole_secs(monotonic()); }),
          sender(std::move(writer_sender)),
          overflow(mode) {}

    // Ids start at 1, so the 0 in a fresh RecentPath matches no logger. Only uniqueness matters,
    // hence the relaxed order.
    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::expected<void, LoggerError> append_file_path(std::string& out, const std::string& src,
                                                      std::chrono::sys_days day);
    std::expected<void, LoggerError> hand_over(std::string_view path, std::string_view line,
                                               std::uint8_t level);
    void count_full_queue_drop(std::uint8_t level);

    const LoggerConfig config;
    const detail::WallClock clock;
    detail::RateLimiter limiter;
    // Tells this logger's entries in the calling threads' recent paths from another's.
    const std::uint64_t id = next_id();
    detail::SourcePathCache paths;

    WriterSender sender;
    std::mutex thread_mutex;
    std::optional<std::thread> writer;

    std::atomic<std::uint64_t> dropped_debug{0};
    std::atomic<std::uint64_t> dropped_info{0};
    // Takes more than full-queue drops: log calls after shutdown, rejected source names and a
    // closed queue count here too, next to full-queue drops at levels other than debug and info.
    std::atomic<std::uint64_t> dropped_other{0};
    std::atomic<std::uint64_t> dropped_rate_limited{0};
    std::atomic<std::uint64_t> dropped_too_large{0};

    const OverflowMode overflow;
    std::atomic<bool> shut_down{false};
};

namespace {

// The path of the last source a thread logged, per thread, for the logger it logged it to.
struct RecentPath {
    void remember(std::uint64_t logger, std::chrono::sys_days for_day, std::string_view source,
                  std::string_view file) {
        // Assigning into the existing strings lets a thread that switches sources reuse their
        // memory.
        logger_id = logger;
        day = for_day;
        src.assign(source);
        path.assign(file);
    }

    std::uint64_t logger_id = 0;
    std::chrono::sys_days day{};
    std::string src;
    std::string path;
};

std::expected<void, LoggerError> count_and_refuse(std::atomic<std::uint64_t>& counter,
                                                  LoggerError error) {
    counter.fetch_add(1, std::memory_order_relaxed);
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<void, LoggerError> Logger::State::append_file_path(std::string& out,
                                                                 const std::string& src,
                                                                 std::chrono::sys_days day) {
    // A thread mostly logs one source: its last path needs no lock and no hash. The shared
    // cache behind it serves threads that alternate between sources.
    thread_local RecentPath recent;
    // All three must match: another logger may use another log_dir, and the same source gets a new
    // file each day.
    if (recent.logger_id == id && recent.day == day && recent.src == src) {
        out += recent.path;
        return {};
    }
    // Marks where the path begins in `out`, so that text already there is not remembered as part
    // of it.
    const std::size_t start = out.size();
    if (paths.append_path(src, day, out)) {
        recent.remember(id, day, src, std::string_view(out).substr(start));
        return {};
    }
    // Only a miss in both caches pays for validation. Names are stored after they pass, so a bad
    // name is never cached and is refused afresh each time.
    if (auto valid = detail::validate_src(src); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    std::string path = detail::source_file_path(config.log_dir, src, day).native();
    out += path;
    recent.remember(id, day, src, path);
    // Has to come last, since it moves `path` away after the two uses above.
    paths.store(src, day, std::move(path));
    return {};
}

// The queue itself refuses records once shutdown has closed it, so no lock is needed here: a
// record either gets in before the Shutdown message, and is written, or is refused. The message
// is built in its place in the queue.
std::expected<void, LoggerError> Logger::State::hand_over(std::string_view path,
                                                          std::string_view line,
                                                          std::uint8_t level) {
    // WriteMsg copies both views as it is constructed, so the caller's buffer is free for the next
    // record once this returns. A 40-byte path and a 150-byte line, 190 bytes together, fit its
    // 224 inline bytes and need no allocation.
    const auto sent = sender.emplace(overflow == OverflowMode::Wait,
                                     std::in_place_type<detail::WriteMsg>, path, line);
    if (sent) {
        return {};
    }
    // shutdown() sets the flag before it closes the queue, so a closed queue with the flag still
    // false is reported as a closed channel instead.
    if (sent.error() == detail::SendError::closed) {
        return count_and_refuse(dropped_other, shut_down.load(std::memory_order_acquire)
                                                   ? LoggerError::already_shutdown()
                                                   : LoggerError::channel_closed());
    }
    // The caller gets success although the record is gone; the loss shows only in the counters.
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
    return detail::LoggerFactory::with_clocks(std::move(config), mode, detail::SinkClocks{});
}

std::expected<std::shared_ptr<Logger>, LoggerError> detail::LoggerFactory::with_clocks(
    LoggerConfig config, OverflowMode mode, SinkClocks clocks) {
    return start(std::move(config), mode, std::move(clocks), {});
}

// The writer thread waits on `released` before it takes its first message, so the queue can be
// filled with nobody emptying it. `released` must become ready before the logger is shut down or
// destroyed, or the wait for the writer never ends.
std::expected<std::shared_ptr<Logger>, LoggerError> detail::LoggerFactory::with_held_writer(
    LoggerConfig config, OverflowMode mode, std::shared_future<void> released) {
    return start(std::move(config), mode, SinkClocks{},
                 [released = std::move(released)] { released.wait(); });
}

std::expected<std::shared_ptr<Logger>, LoggerError> detail::LoggerFactory::start(
    LoggerConfig config, OverflowMode mode, SinkClocks clocks,
    std::function<void()> before_writing) {
    auto [to_writer, from_sink] =
        detail::make_bounded_queue<WriterMsg>(static_cast<std::size_t>(config.channel_capacity));
    // The state copies `config` here, before the next statement moves it into the writer.
    auto state =
        std::make_unique<Logger::State>(config, mode, std::move(to_writer), std::move(clocks));
    auto writer = detail::start_writer_thread(std::move(from_sink), std::move(config),
                                              std::move(before_writing));
    // No Logger exists yet, so no shutdown runs and nothing waits for an acknowledgement from a
    // thread that never started.
    if (!writer) {
        return std::unexpected(LoggerError::io(writer.error()));
    }
    // Needs no lock, as no other thread can reach the state before the logger is returned.
    state->writer = std::move(*writer);
    return std::shared_ptr<Logger>(new Logger(std::move(state)));
}

std::size_t detail::LoggerFactory::callers_waiting_for_room(const Logger& logger) {
    return QueueProbe::senders_waiting_for_room(logger.state_->sender);
}

Logger::Logger(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Destroying a joinable std::thread terminates the process, so the writer must be joined before
// the state goes. After an explicit shutdown this call returns at once.
Logger::~Logger() {
    shutdown();
}

std::expected<void, LoggerError> Logger::log(LogEntry entry) {
    State& s = *state_;
    // Spares the work of building a record; a shutdown that begins after this check is caught by
    // the closed queue in hand_over.
    if (s.shut_down.load(std::memory_order_acquire)) {
        return count_and_refuse(s.dropped_other, LoggerError::already_shutdown());
    }
    // Only the message counts, not source or tags, and a message of exactly MAX_MESSAGE_BYTES
    // passes. Oversized messages never reach the rate limiter.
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
    // Path and line go into one buffer, kept by the thread so that its memory is reused, and
    // are copied once more, into the queue.
    thread_local std::string record;
    record.clear();
    // One reading serves both the file's day and the line's time. With two, a record begun at
    // second 86399 could land in day 0's file stamped 86400.
    const auto now = s.clock();
    if (auto path =
            s.append_file_path(record, entry.src, std::chrono::floor<std::chrono::days>(now));
        !path) {
        return count_and_refuse(s.dropped_other, std::move(path.error()));
    }
    const std::size_t path_bytes = record.size();
    detail::append_line(record, entry, detail::truncated_secs(now));
    // The views are taken after the last append, which may move the buffer. With a 30-byte path
    // and a 70-byte line, the record splits at 30 into bytes 0 to 29 and 30 to 99.
    const std::string_view bytes = record;
    return s.hand_over(bytes.substr(0, path_bytes), bytes.substr(path_bytes), entry.level);
}

void Logger::shutdown() {
    State& s = *state_;
    bool expected = false;
    // Only the first caller does the work. A second call made meanwhile returns at once, perhaps
    // before the writer has finished.
    if (!s.shut_down.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return;
    }
    std::promise<void> ack;
    auto acknowledged = ack.get_future();
    // Waits only if the message got in, since otherwise nobody would fulfil the promise. The
    // writer does so after it has drained the queue and closed its files.
    if (s.sender.close_and_send(ShutdownMsg{std::move(ack)})) {
        acknowledged.wait();
    }
    std::optional<std::thread> writer;
    {
        // The thread is taken out under the lock but joined outside it, so the mutex is not held
        // while join blocks.
        std::lock_guard lock(s.thread_mutex);
        writer.swap(s.writer);
    }
    if (writer && writer->joinable()) {
        writer->join();
    }
}

DropCounters Logger::counters() const {
    const State& s = *state_;
    // The counters are read one after another, so while other threads log, the values need not
    // belong to a single moment.
    return DropCounters{
        .dropped_debug = s.dropped_debug.load(std::memory_order_relaxed),
        .dropped_info = s.dropped_info.load(std::memory_order_relaxed),
        .dropped_other = s.dropped_other.load(std::memory_order_relaxed),
        .dropped_rate_limited = s.dropped_rate_limited.load(std::memory_order_relaxed),
        .dropped_too_large = s.dropped_too_large.load(std::memory_order_relaxed),
    };
}

}  // namespace rovivoz_ided::logger
