#pragma once

#include "http/http_date.hpp"
#include "http/router.hpp"
#include "http/shared_pipe_pool.hpp"
#include "process/stop_signals.hpp"
#include "process/ui_error.hpp"
#include "process/unix_listener.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace vorn_browser_ui {

// What every accepted connection is handed.
struct ConnectionServices {
    boost::asio::any_io_executor workers;
    std::shared_ptr<const Router> router;
    std::shared_ptr<HttpDate> date;
    std::shared_ptr<SharedPipePool> pipes;
};

// Accepts connections, each served by a detached task on the worker pool, until SIGINT or
// SIGTERM; whichever of the three events is ready first wins. The error is a fatal fault.
boost::asio::awaitable<std::expected<void, UiError>> accept_until_stopped(
    UnixAcceptor& listener, StopSignals& signals, const ConnectionServices& services);

}  // namespace vorn_browser_ui
