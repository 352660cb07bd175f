#include "writer_thread.hpp"

#include <pthread.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "rovivoz_ided/logger/errors.hpp"
#include "writer_state.hpp"

namespace rovivoz_ided::logger::detail {
namespace {

constexpr std::string_view write_failed = "vorn-logger: write failed: ";
constexpr std::string_view write_failed_during_drain = "vorn-logger: write failed during drain: ";

// Far beyond any useful idle time, and small enough that now() + wait cannot overflow.
constexpr std::uint64_t max_flush_interval_ms = 24ULL * 60 * 60 * 1000;

// One fwrite per line, so that lines of several writers do not interleave.
void report(std::string_view prefix, std::error_code error) {
    const std::string line = std::string(prefix) + os_error_text(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Lines lost with a file that could not be written out when it was closed are reported too:
// they were accepted like any other record.
void report_close_failure(WriterState& state, std::string_view prefix) {
    if (const auto lost = state.take_close_failure()) {
        report(prefix, *lost);
    }
}

void finish(WriterState& state, const LoggerConfig& config, std::string_view failure_prefix) {
    state.flush_all();
    if (config.fsync_on_close) {
        state.fsync_all();
    }
    state.close_all();
    report_close_failure(state, failure_prefix);
}

// A failed record is reported and lost; the writer goes on with the next one.
void write_one(WriterState& state, const WriteMsg& write, std::string_view failure_prefix) {
    if (auto written = state.write_record(write.path(), write.line()); !written) {
        report(failure_prefix, written.error());
    }
    report_close_failure(state, failure_prefix);
}

void drain(WriterReceiver& receiver, WriterState& state) {
    while (auto next = receiver.try_next()) {
        WriterMsg* message = *next;
        if (const auto* write = std::get_if<WriteMsg>(message)) {
            write_one(state, *write, write_failed_during_drain);
        } else if (std::holds_alternative<FlushMsg>(*message)) {
            state.flush_all();
        } else {
            std::get<ShutdownMsg>(*message).ack.set_value();
        }
    }
}

std::chrono::milliseconds idle_wait(const LoggerConfig& config) {
    return std::chrono::milliseconds(
        std::clamp<std::uint64_t>(config.flush_interval_ms, 1, max_flush_interval_ms));
}

}  // namespace

void run_writer(WriterReceiver receiver, const LoggerConfig& config) {
    WriterState state(config);
    const auto wait = idle_wait(config);
    while (true) {
        auto next = receiver.next_for(wait);
        if (!next) {
            if (next.error() == RecvError::closed) {
                finish(state, config, write_failed);
                return;
            }
            state.flush_all();
            continue;
        }
        WriterMsg* message = *next;
        if (const auto* write = std::get_if<WriteMsg>(message)) {
            write_one(state, *write, write_failed);
        } else if (std::holds_alternative<FlushMsg>(*message)) {
            state.flush_all();
        } else {
            // Taken out first: the drain reuses the batch the message lies in.
            auto ack = std::move(std::get<ShutdownMsg>(*message).ack);
            drain(receiver, state);
            finish(state, config, write_failed_during_drain);
            ack.set_value();
            return;
        }
    }
}

namespace {

// Blocks every signal on the calling thread for its lifetime, then restores the mask. A thread
// started meanwhile inherits the full mask from its first instruction on.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace

std::expected<std::thread, std::error_code> start_writer_thread(WriterReceiver receiver,
                                                                LoggerConfig config) {
    // The process's signals (a server's SIGINT and SIGTERM above all) belong to the threads
    // that wait for them; delivered to the writer, they would run a handler in the middle of
    // its file work, or be held there by a tool that defers handlers to safe points.
    AllSignalsBlocked while_starting;
    try {
        return std::thread([receiver = std::move(receiver), config = std::move(config)]() mutable {
            pthread_setname_np(pthread_self(), "vorn-logger");
            run_writer(std::move(receiver), config);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

}  // namespace rovivoz_ided::logger::detail
