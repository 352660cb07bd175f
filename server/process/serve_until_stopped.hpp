#pragma once

#include "net/worker_pool.hpp"
#include "process/stop_signals.hpp"
#include "process/ui_error.hpp"
#include "process/unix_listener.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>

namespace vorn_browser_ui {

// Lets the connection workers serve the listener until a stop signal, then stops them,
// dropping the connections still open. A SIGTERM listener that cannot be installed is a fatal
// fault.
boost::asio::awaitable<std::expected<void, UiError>> serve_until_stopped(UnixAcceptor& listener,
                                                                         StopSignals& signals,
                                                                         WorkerPool& workers);

}  // namespace vorn_browser_ui
