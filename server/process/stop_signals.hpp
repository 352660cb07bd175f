#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vorn_browser_ui {

// The SIGINT, SIGTERM and SIGHUP listeners. They are installed by watch() and then stay
// installed for as long as this object lives, which the runtime keeps to the very end of the
// run: a second signal during the stop or the teardown is absorbed instead of killing the
// process. SIGHUP stops the server as SIGTERM does (there is nothing to reload): by its default
// action it would end the process with the log records still buffered lost.
class StopSignals {
  public:
    explicit StopSignals(boost::asio::io_context& context) : context_{context} {}

    // Installs the listeners and waits on them; the first signal is recorded and on_signal
    // runs, on the context's thread. A SIGINT listener that cannot be installed counts as a
    // SIGINT received at once; a SIGTERM listener that cannot be installed is a fatal fault,
    // whose text the error holds; without a SIGHUP listener SIGHUP keeps its default action.
    std::expected<void, std::string> watch(std::function<void()> on_signal);
    // Ends the waits; the listeners stay installed.
    void stop_watching();

    // The first stop signal seen.
    std::optional<int> received() const { return received_; }

  private:
    boost::asio::awaitable<void> wait_on(boost::asio::signal_set& set);
    void record(int signal);

    boost::asio::io_context& context_;
    std::optional<boost::asio::signal_set> sigint_;
    std::optional<boost::asio::signal_set> sigterm_;
    std::optional<boost::asio::signal_set> sighup_;
    std::function<void()> on_signal_;
    std::optional<int> received_;
};

}  // namespace vorn_browser_ui
