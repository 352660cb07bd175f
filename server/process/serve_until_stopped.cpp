/*
 * Runs the connection workers on a listener while the coroutine itself sleeps on a timer that the
 * first stop signal cancels. The signal watch is set up first, so a failure there returns before
 * the workers have been handed the listener. After the wake-up the watch ends, the signal is
 * logged and the workers are stopped, in that order.
 */
#include "process/serve_until_stopped.hpp"

#include "diagnostics/events.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <string>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;

// Cancelling is the normal way out of the wait, so it has to come back as an error code in the
// result rather than as a thrown exception.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Waits on the main thread until a stop signal has been recorded.
asio::awaitable<void> until_signalled(StopSignals& signals, asio::steady_timer& wake) {
    // Checked before the first wait: when the SIGINT listener cannot be installed, watch() records
    // SIGINT and cancels the timer while nothing waits on it yet, and a wait begun after that
    // would not be woken.
    while (!signals.received()) {
        co_await wake.async_wait(as_result);
    }
}

const char* shutdown_line(int signal) {
    switch (signal) {
        case SIGINT:
            return "Received SIGINT, shutting down UI...";
        case SIGHUP:
            return "Received SIGHUP, shutting down UI...";
        default:
            return "Received SIGTERM, shutting down UI...";
    }
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> serve_until_stopped(UnixAcceptor& listener,
                                                                  StopSignals& signals,
                                                                  WorkerPool& workers) {
    // The expiry is the far end of the clock, so in practice only cancel() ends a wait on it.
    asio::steady_timer wake{listener.get_executor(), asio::steady_timer::time_point::max()};
    auto watching = signals.watch([&wake] { wake.cancel(); });
    if (!watching) {
        co_return std::unexpected{UiError::fatal(watching.error())};
    }
    boost::system::error_code ignored;
    listener.non_blocking(true, ignored);
    workers.serve(listener.native_handle());
    std::string line = "UI connection workers on " + std::string{backend_name(workers.backend())};
    if (!workers.uring_refusal().empty()) {
        line += " (io_uring refused: " + workers.uring_refusal() + ")";
    }
    emit_event(spdlog::level::info, line);
    co_await until_signalled(signals, wake);
    signals.stop_watching();
    emit_event(spdlog::level::info, shutdown_line(signals.received().value_or(SIGTERM)));
    workers.stop();
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
