#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <expected>
#include <optional>
#include <string>

namespace vorn_browser_ui {

// The SIGINT and SIGTERM listeners. Each is installed the first time it is waited on and then
// stays installed for as long as this object lives, which main keeps to the end of the
// process: a signal that arrives during the stop or the teardown is absorbed instead of
// killing the process. A signal that arrives while no wait is pending is kept for the next.
class StopSignals {
  public:
    explicit StopSignals(boost::asio::io_context& context) : context_{context} {}

    // Installs the SIGTERM listener; the error is the fatal-fault text.
    std::expected<void, std::string> install_sigterm();

    // Completes when SIGINT arrives, or at once if its listener cannot be installed.
    boost::asio::awaitable<void> sigint();
    // Completes when SIGTERM arrives; install_sigterm must have succeeded.
    boost::asio::awaitable<void> sigterm();

  private:
    boost::asio::io_context& context_;
    std::optional<boost::asio::signal_set> sigint_;
    bool sigint_failed_ = false;
    std::optional<boost::asio::signal_set> sigterm_;
};

}  // namespace vorn_browser_ui
