#include "process/runtime.hpp"

#include "process/run_ui.hpp"
#include "process/stop_signals.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <csignal>
#include <exception>
#include <optional>

namespace vorn_browser_ui {

namespace {

namespace asio = boost::asio;
using Outcome = std::expected<void, UiError>;

Outcome outcome_of(const std::exception_ptr& fault, Outcome result) {
    if (!fault) {
        return result;
    }
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        return std::unexpected{UiError::fatal(error.what())};
    } catch (...) {
        return std::unexpected{UiError::fatal("unknown fault in the server routine")};
    }
}

// The listeners put the default action back when they are destroyed, and a stop signal after
// that would end the process by that action instead of being absorbed. Every other thread has
// ended by the time this runs, so blocking the signals on this last one leaves any later one
// pending, never delivered, until the process has exited.
void keep_stop_signals_pending() {
    sigset_t stop_signals;
    ::sigemptyset(&stop_signals);
    ::sigaddset(&stop_signals, SIGINT);
    ::sigaddset(&stop_signals, SIGTERM);
    ::sigaddset(&stop_signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

Outcome drive(asio::io_context& context, StopSignals& signals) {
    std::optional<Outcome> outcome;
    asio::co_spawn(context, run_ui(signals),
                   [&outcome](const std::exception_ptr& fault, Outcome result) {
                       outcome = outcome_of(fault, std::move(result));
                   });
    context.run();
    return outcome.value_or(std::unexpected{UiError::fatal("the server routine did not finish")});
}

}  // namespace

std::expected<void, UiError> run_on_runtime() {
    std::optional<asio::io_context> context;
    try {
        context.emplace(1);
    } catch (const std::exception& error) {
        return std::unexpected{UiError::fatal(
            std::string{"the asynchronous runtime cannot be created: "} + error.what())};
    }
    // Declared after the context, so destroyed before it, and kept to the very end of the run:
    // a second signal during the stop or the teardown is absorbed.
    StopSignals signals{*context};
    Outcome outcome = drive(*context, signals);
    keep_stop_signals_pending();
    return outcome;
}

}  // namespace vorn_browser_ui
