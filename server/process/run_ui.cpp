#include "process/run_ui.hpp"

#include "content/sealed_assets.hpp"
#include "diagnostics/events.hpp"
#include "diagnostics/install.hpp"
#include "process/accept_loop.hpp"
#include "process/banner.hpp"
#include "process/socket_path.hpp"
#include "process/unix_listener.hpp"

#include <rovivoz_ided/logger.hpp>

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <string>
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

// Copies the large asset bodies into sealed memory (before the listener opens, so that no request
// waits for it) and makes the pipes they are sent through, each sized for the largest of them.
// Without the copy every body is sent plainly from the program image.
std::shared_ptr<SharedPipePool> prepare_zero_copy() {
    const auto& sealed = sealed_catalogue();
    if (!sealed) {
        emit_event(spdlog::level::debug,
                   "Large assets are sent by copy: " + sealed.error().message());
        return std::make_shared<SharedPipePool>(PipePool::Limits{});
    }
    emit_event(spdlog::level::debug,
               std::to_string(sealed->count()) + " large assets are sent without copying, from " +
                   std::to_string(sealed->mapped_bytes()) + " bytes of sealed memory");
    PipePool::Limits limits;
    limits.pipe_bytes = sealed->largest_body_bytes();
    return std::make_shared<SharedPipePool>(limits);
}

std::expected<Listening, UiError> listen_on(const std::filesystem::path& socket_path,
                                            const asio::any_io_executor& executor,
                                            asio::any_io_executor workers) {
    prepare_socket_location(socket_path);
    print_banner(socket_path);
    emit_event(spdlog::level::info,
               "Starting Vorn Browser Admin UI on unix:" + socket_path.native());
    ConnectionServices services{std::move(workers), build_router(), std::make_shared<HttpDate>(),
                                prepare_zero_copy()};
    auto listener = bind_listener(executor, socket_path);
    if (!listener)
        return std::unexpected{listener.error()};
    emit_event(spdlog::level::info, "UI server listening on unix:" + socket_path.native());
    return Listening{socket_path, std::move(*listener), std::move(services)};
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> run_ui(StopSignals& signals,
                                                     asio::any_io_executor workers) {
    auto logger = Logger::create(LoggerConfig{});
    if (!logger)
        co_return std::unexpected{UiError::error(logger.error().message())};
    if (auto installed = install_diagnostics(*logger); !installed) {
        co_return std::unexpected{UiError::fatal(installed.error())};
    }
    auto socket_path = ui_socket_path();
    if (!socket_path)
        co_return std::unexpected{UiError::fatal(socket_path.error())};

    auto listening =
        listen_on(*socket_path, co_await asio::this_coro::executor, std::move(workers));
    if (!listening)
        co_return std::unexpected{listening.error()};
    auto stopped = co_await accept_until_stopped(listening->listener, signals, listening->services);
    // A fatal fault skips the stop sequence: the process ends at once.
    if (!stopped)
        co_return stopped;

    remove_socket_file(listening->socket_path);
    (*logger)->shutdown();
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
