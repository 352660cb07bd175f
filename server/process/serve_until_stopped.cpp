#include "process/serve_until_stopped.hpp"

#include "diagnostics/events.hpp"
#include "net/worker_pool.hpp"
#include "process/available_processors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <string>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Waits on the main thread until a stop signal has been recorded.
asio::awaitable<void> until_signalled(StopSignals& signals, asio::steady_timer& wake) {
    while (!signals.received())
        co_await wake.async_wait(as_result);
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> serve_until_stopped(
    UnixAcceptor& listener, StopSignals& signals, const ConnectionServices& services) {
    asio::steady_timer wake{listener.get_executor(), asio::steady_timer::time_point::max()};
    auto watching = signals.watch([&wake] { wake.cancel(); });
    if (!watching)
        co_return std::unexpected{UiError::fatal(watching.error())};
    boost::system::error_code ignored;
    listener.non_blocking(true, ignored);
    auto pool = WorkerPool::start(listener.native_handle(),
                                  Serving{*services.router, *services.date},
                                  available_processors());
    if (!pool) {
        signals.stop_watching();
        co_return std::unexpected{UiError::error(pool.error())};
    }
    emit_event(spdlog::level::info,
               std::string{"UI connection workers on "} +
                   std::string{backend_name(pool->backend())});
    co_await until_signalled(signals, wake);
    signals.stop_watching();
    emit_event(spdlog::level::info, signals.received() == SIGINT
                                        ? "Received SIGINT, shutting down UI..."
                                        : "Received SIGTERM, shutting down UI...");
    pool->stop();
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
