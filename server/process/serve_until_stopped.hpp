#pragma once

#include "http/http_date.hpp"
#include "http/router.hpp"
#include "process/stop_signals.hpp"
#include "process/ui_error.hpp"
#include "process/unix_listener.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace vorn_browser_ui {

// What every accepted connection is handed.
struct ConnectionServices {
    std::shared_ptr<const Router> router;
    std::shared_ptr<HttpDate> date;
};

// Starts the connection workers on the listener and lets them serve until SIGINT or SIGTERM,
// then stops them, dropping the connections still open. Workers that cannot be set up are an
// error of the run; a SIGTERM listener that cannot be installed is a fatal fault.
boost::asio::awaitable<std::expected<void, UiError>> serve_until_stopped(
    UnixAcceptor& listener, StopSignals& signals, const ConnectionServices& services);

}  // namespace vorn_browser_ui
