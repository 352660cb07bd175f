#pragma once

#include "process/stop_signals.hpp"
#include "process/ui_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>

namespace vorn_browser_ui {

// The server: logger and diagnostics, socket location, banner, router, bind, then accepting
// until SIGINT, SIGTERM or SIGHUP, after which the socket file is removed and the logger
// drained. Runs on the main thread's context; connections run on worker threads of their own.
boost::asio::awaitable<std::expected<void, UiError>> run_ui(StopSignals& signals);

}  // namespace vorn_browser_ui
