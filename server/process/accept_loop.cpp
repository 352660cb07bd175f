#include "process/accept_loop.hpp"

#include "diagnostics/events.hpp"
#include "http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <tuple>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A failed accept usually means the process is out of descriptors, and the listener stays
// readable until one is freed. Retrying at once would spin a core and flood the log; a short
// pause keeps both quiet while connections drain, and costs nothing when accepts succeed.
constexpr std::chrono::milliseconds accept_error_pause{50};

// The largest asset (the 232 KB stylesheet) does not fit the default send buffer of a Unix
// socket (208 KiB), so its answer took several rounds of waiting for the peer to read. The
// kernel doubles the value and caps it at net.core.wmem_max (208 KiB by default, so 416 KiB).
constexpr int send_buffer_bytes = 256 * 1024;

void enlarge_send_buffer(UnixSocket& stream) {
    boost::system::error_code ignored;  // a smaller buffer costs speed only
    stream.set_option(asio::socket_base::send_buffer_size{send_buffer_bytes}, ignored);
}

asio::awaitable<void> take_connection(std::tuple<boost::system::error_code, UnixSocket>& accepted,
                                      UnixAcceptor& listener, const ConnectionServices& services) {
    auto& [ec, stream] = accepted;
    if (!ec) {
        enlarge_send_buffer(stream);
        spawn_session(std::move(stream), services.router, services.date, services.pipes);
        co_return;
    }
    emit_event(spdlog::level::err, "UI accept error: " + ec.message());
    asio::steady_timer pause{listener.get_executor(), accept_error_pause};
    co_await pause.async_wait(as_result);
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> accept_until_stopped(
    UnixAcceptor& listener, StopSignals& signals, const ConnectionServices& services) {
    // A signal ends the pending accept; an accept that completed in the same moment is still
    // handed on, so neither event has priority and neither is lost.
    auto watching = signals.watch([&listener] {
        boost::system::error_code ignored;
        listener.cancel(ignored);
    });
    if (!watching)
        co_return std::unexpected{UiError::fatal(watching.error())};
    while (!signals.received()) {
        auto accepted = co_await listener.async_accept(services.workers, as_result);
        if (std::get<0>(accepted) == asio::error::operation_aborted && signals.received())
            break;
        co_await take_connection(accepted, listener, services);
    }
    signals.stop_watching();
    emit_event(spdlog::level::info, signals.received() == SIGINT
                                        ? "Received SIGINT, shutting down UI..."
                                        : "Received SIGTERM, shutting down UI...");
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
