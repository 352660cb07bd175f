#include "writer_thread.hpp"

#include <pthread.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "failure_report.hpp"
#include "writer_state.hpp"

namespace rovivoz_ided::logger::detail {
namespace {

constexpr std::string_view write_failed = "vorn-logger: write failed: ";
constexpr std::string_view write_failed_during_drain = "vorn-logger: write failed during drain: ";

// Far beyond any useful idle time, and small enough that now() + wait cannot overflow.
constexpr std::uint64_t max_flush_interval_ms = 24ULL * 60 * 60 * 1000;

// The writer's files and how their failures are said.
struct Writing {
    WriterState state;
    FailureReport report;

    // Lines lost with a file that could not be written out when it was closed count too: they
    // were accepted like any other record.
    void note_close_failure(std::string_view prefix) {
        if (const auto lost = state.take_close_failure()) {
            report.failed(prefix, lost->error, lost->lost_records);
        }
    }
    // A failed write-out loses nothing yet: its lines stay buffered for the next.
    void flush_all(std::string_view prefix) {
        if (const auto failure = state.flush_all()) {
            report.failed(prefix, *failure, 0);
        }
    }
    // A failed record is reported and lost; the writer goes on with the next one.
    void write_one(const WriteMsg& write, std::string_view prefix) {
        if (auto written = state.write_record(write.path(), write.line()); !written) {
            report.failed(prefix, written.error(), 1);
        }
        note_close_failure(prefix);
    }
    void finish(const LoggerConfig& config, std::string_view prefix) {
        flush_all(prefix);
        if (config.fsync_on_close) {
            state.fsync_all();
        }
        state.close_all();
        note_close_failure(prefix);
        report.settle();
    }
};

void drain(WriterReceiver& receiver, Writing& writing) {
    while (auto next = receiver.try_next()) {
        WriterMsg* message = *next;
        if (const auto* write = std::get_if<WriteMsg>(message)) {
            writing.write_one(*write, write_failed_during_drain);
        } else if (std::holds_alternative<FlushMsg>(*message)) {
            writing.flush_all(write_failed_during_drain);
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

void run_writer(WriterReceiver receiver, const LoggerConfig& config, FailureReport report) {
    Writing writing{WriterState(config), std::move(report)};
    const auto wait = idle_wait(config);
    while (true) {
        auto next = receiver.next_for(wait);
        writing.report.tick();
        if (!next) {
            if (next.error() == RecvError::closed) {
                writing.finish(config, write_failed);
                return;
            }
            writing.flush_all(write_failed);
            continue;
        }
        WriterMsg* message = *next;
        if (const auto* write = std::get_if<WriteMsg>(message)) {
            writing.write_one(*write, write_failed);
        } else if (std::holds_alternative<FlushMsg>(*message)) {
            writing.flush_all(write_failed);
        } else {
            // Taken out first: the drain reuses the batch the message lies in.
            auto ack = std::move(std::get<ShutdownMsg>(*message).ack);
            drain(receiver, writing);
            writing.finish(config, write_failed_during_drain);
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

std::expected<std::thread, std::error_code> start_writer_thread(
    WriterReceiver receiver, LoggerConfig config, std::function<void()> before_writing) {
    // The process's signals (a server's SIGINT and SIGTERM above all) belong to the threads
    // that wait for them; delivered to the writer, they would run a handler in the middle of
    // its file work, or be held there by a tool that defers handlers to safe points.
    AllSignalsBlocked while_starting;
    try {
        return std::thread([receiver = std::move(receiver), config = std::move(config),
                            before_writing = std::move(before_writing)]() mutable {
            pthread_setname_np(pthread_self(), "vorn-logger");
            if (before_writing) {
                before_writing();
            }
            run_writer(std::move(receiver), config, FailureReport());
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

}  // namespace rovivoz_ided::logger::detail
