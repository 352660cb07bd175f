#include "process/stop_signals.hpp"

#include "process/ui_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace vorn_browser_ui {

namespace {
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
}

std::expected<void, std::string> StopSignals::install_sigterm() {
    if (sigterm_)
        return {};
    boost::system::error_code ec;
    sigterm_.emplace(context_);
    sigterm_->add(SIGTERM, ec);
    if (ec) {
        sigterm_.reset();
        return std::unexpected{"Failed to install SIGTERM handler: " + os_error_text(ec.value())};
    }
    return {};
}

boost::asio::awaitable<void> StopSignals::sigint() {
    if (!sigint_ && !sigint_failed_) {
        boost::system::error_code ec;
        sigint_.emplace(context_);
        sigint_->add(SIGINT, ec);
        if (ec) {
            sigint_.reset();
            sigint_failed_ = true;
        }
    }
    if (sigint_failed_)
        co_return;
    co_await sigint_->async_wait(as_result);
}

boost::asio::awaitable<void> StopSignals::sigterm() {
    co_await sigterm_->async_wait(as_result);
}

}  // namespace vorn_browser_ui
