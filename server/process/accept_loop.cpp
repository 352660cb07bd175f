#include "process/accept_loop.hpp"

#include "diagnostics/events.hpp"
#include "http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A failed accept usually means the process is out of descriptors, and the listener stays
// readable until one is freed. Retrying at once would spin a core and flood the log; a short
// pause keeps both quiet while connections drain, and costs nothing when accepts succeed.
constexpr std::chrono::milliseconds accept_error_pause{50};

enum class Event : std::size_t { accepted = 0, sigint = 1, sigterm = 2 };

asio::awaitable<void> pause_after_accept_error(UnixAcceptor& listener) {
    asio::steady_timer timer{listener.get_executor(), accept_error_pause};
    co_await timer.async_wait(as_result);
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> accept_until_stopped(
    UnixAcceptor& listener, StopSignals& signals, const ConnectionServices& services) {
    if (auto installed = signals.install_sigterm(); !installed) {
        co_return std::unexpected{UiError::fatal(installed.error())};
    }
    for (;;) {
        auto event = co_await (listener.async_accept(services.workers, as_result) ||
                               signals.sigint() || signals.sigterm());
        switch (static_cast<Event>(event.index())) {
            case Event::sigint:
                emit_event(spdlog::level::info, "Received SIGINT, shutting down UI...");
                co_return std::expected<void, UiError>{};
            case Event::sigterm:
                emit_event(spdlog::level::info, "Received SIGTERM, shutting down UI...");
                co_return std::expected<void, UiError>{};
            case Event::accepted:
                break;
        }
        auto& [ec, stream] = std::get<0>(event);
        if (ec) {
            emit_event(spdlog::level::err, "UI accept error: " + ec.message());
            co_await pause_after_accept_error(listener);
            continue;
        }
        spawn_session(std::move(stream), services.router, services.date);
    }
}

}  // namespace vorn_browser_ui
