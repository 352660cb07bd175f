#include "process/run_ui.hpp"

#include "diagnostics/events.hpp"
#include "diagnostics/install.hpp"
#include "process/serve_until_stopped.hpp"
#include "process/banner.hpp"
#include "process/socket_path.hpp"
#include "process/unix_listener.hpp"

#include <rovivoz_ided/logger.hpp>

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <system_error>

namespace vorn_browser_ui {

namespace asio = boost::asio;
using rovivoz_ided::logger::Logger;
using rovivoz_ided::logger::LoggerConfig;

namespace {

// Bound and listening: the server state between the bind and the stop.
struct Listening {
    std::filesystem::path socket_path;
    UnixAcceptor listener;
    ConnectionServices services;
};

std::expected<Listening, UiError> listen_on(const std::filesystem::path& socket_path,
                                            const asio::any_io_executor& executor) {
    if (auto prepared = prepare_socket_location(socket_path); !prepared)
        return std::unexpected{prepared.error()};
    print_banner(socket_path);
    emit_event(spdlog::level::info,
               "Starting Vorn Browser Admin UI on unix:" + socket_path.native());
    ConnectionServices services{build_router(), std::make_shared<HttpDate>()};
    auto listener = bind_listener(executor, socket_path);
    if (!listener)
        return std::unexpected{listener.error()};
    emit_event(spdlog::level::info, "UI server listening on unix:" + socket_path.native());
    return Listening{socket_path, std::move(*listener), std::move(services)};
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> run_ui(StopSignals& signals) {
    auto logger = Logger::create(LoggerConfig{});
    if (!logger)
        co_return std::unexpected{UiError::error(logger.error().message())};
    if (auto installed = install_diagnostics(*logger); !installed) {
        co_return std::unexpected{UiError::fatal(installed.error())};
    }
    auto socket_path = ui_socket_path();
    if (!socket_path)
        co_return std::unexpected{UiError::fatal(socket_path.error())};

    auto listening = listen_on(*socket_path, co_await asio::this_coro::executor);
    if (!listening)
        co_return std::unexpected{listening.error()};
    auto stopped = co_await serve_until_stopped(listening->listener, signals, listening->services);
    // A fatal fault skips the stop sequence: the process ends at once. Workers that could not
    // be set up end the run before it served anything: nothing is left at the path.
    if (!stopped) {
        if (stopped.error().kind == UiError::Kind::Error)
            remove_socket_file(listening->socket_path);
        co_return stopped;
    }

    remove_socket_file(listening->socket_path);
    (*logger)->shutdown();
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
