#include "process/stop_signals.hpp"

#include "process/ui_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Installs a listener for one signal into the slot, which stays empty when that fails.
void listen_for(std::optional<asio::signal_set>& slot, asio::io_context& context, int signal,
                boost::system::error_code& ec) {
    try {
        // The first signal set of the process opens its notification pipe.
        slot.emplace(context);
    } catch (const boost::system::system_error& error) {
        ec = error.code();
        return;
    }
    slot->add(signal, ec);
    if (ec) {
        slot.reset();
    }
}

}  // namespace

std::expected<void, std::string> StopSignals::watch(std::function<void()> on_signal) {
    on_signal_ = std::move(on_signal);
    boost::system::error_code ec;
    listen_for(sigint_, context_, SIGINT, ec);
    if (sigint_) {
        asio::co_spawn(context_, wait_on(*sigint_), asio::detached);
    } else {
        record(SIGINT);
    }
    listen_for(sigterm_, context_, SIGTERM, ec);
    if (!sigterm_) {
        return std::unexpected{"Failed to install SIGTERM handler: " + os_error_text(ec.value())};
    }
    asio::co_spawn(context_, wait_on(*sigterm_), asio::detached);
    // Without a listener SIGHUP keeps its default action, which ends the process as before.
    listen_for(sighup_, context_, SIGHUP, ec);
    if (sighup_) {
        asio::co_spawn(context_, wait_on(*sighup_), asio::detached);
    }
    return {};
}

void StopSignals::stop_watching() {
    on_signal_ = nullptr;
    boost::system::error_code ignored;
    if (sigint_) {
        sigint_->cancel(ignored);
    }
    if (sigterm_) {
        sigterm_->cancel(ignored);
    }
    if (sighup_) {
        sighup_->cancel(ignored);
    }
}

asio::awaitable<void> StopSignals::wait_on(asio::signal_set& set) {
    auto [ec, signal] = co_await set.async_wait(as_result);
    if (!ec) {
        record(signal);
    }
}

void StopSignals::record(int signal) {
    if (received_) {
        return;
    }
    received_ = signal;
    if (on_signal_) {
        on_signal_();
    }
}

}  // namespace vorn_browser_ui
