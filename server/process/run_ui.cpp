#include "process/run_ui.hpp"

#include "content/sealed_assets.hpp"
#include "diagnostics/events.hpp"
#include "diagnostics/install.hpp"
#include "process/available_processors.hpp"
#include "process/banner.hpp"
#include "process/serve_until_stopped.hpp"
#include "process/socket_path.hpp"
#include "process/unix_listener.hpp"
#include "routes.hpp"

#include <rovivoz_ided/logger.hpp>

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vorn_browser_ui {

namespace asio = boost::asio;
using rovivoz_ided::logger::Logger;
using rovivoz_ided::logger::LoggerConfig;

namespace {

// Bound and listening: the server state between the bind and the stop. The lock goes last,
// after the listener has closed and the socket file is gone.
struct Listening {
    InstanceLock instance;
    std::filesystem::path socket_path;
    std::optional<FileIdentity> socket_file;
    UnixAcceptor listener;
};

// What every connection of every worker shares, alive until the workers have ended.
struct ConnectionServices {
    std::shared_ptr<const Router> router = build_router();
    DateCache date;
};

// Copies the large asset bodies into sealed memory (before the listener opens, so that no request
// waits for it); the pipes they are sent through are sized for the largest of them. Without the
// copy every body is sent plainly from the program image.
std::size_t prepare_zero_copy() {
    const auto& sealed = sealed_catalogue();
    if (!sealed) {
        emit_event(spdlog::level::debug,
                   "Large assets are sent by copy: " + sealed.error().message());
        return 0;
    }
    emit_event(spdlog::level::debug,
               std::to_string(sealed->count()) + " large assets are sent without copying, from " +
                   std::to_string(sealed->mapped_bytes()) + " bytes of sealed memory");
    return sealed->largest_body_bytes();
}

// The connection workers are set up before the socket is bound: a server that answers on its
// socket has its workers, and one that cannot have them (out of descriptors, say) leaves no
// socket file behind.
std::expected<WorkerPool, UiError> start_workers(ConnectionServices& services) {
    auto workers = WorkerPool::start(Serving{*services.router, services.date, prepare_zero_copy()},
                                     available_processors());
    if (!workers) {
        return std::unexpected{UiError::error(workers.error())};
    }
    return std::move(*workers);
}

std::expected<Listening, UiError> listen_on(const std::filesystem::path& socket_path,
                                            const asio::any_io_executor& executor) {
    auto instance = claim_socket_location(socket_path);
    if (!instance) {
        return std::unexpected{instance.error()};
    }
    print_banner(socket_path);
    emit_event(spdlog::level::info,
               "Starting Vorn Browser Admin UI on unix:" + socket_path.native());
    auto listener = bind_listener(executor, socket_path);
    if (!listener) {
        return std::unexpected{listener.error()};
    }
    emit_event(spdlog::level::info, "UI server listening on unix:" + socket_path.native());
    return Listening{std::move(*instance), socket_path, identity_of(socket_path),
                     std::move(*listener)};
}

}  // namespace

asio::awaitable<std::expected<void, UiError>> run_ui(StopSignals& signals) {
    auto logger = Logger::create(LoggerConfig{});
    if (!logger) {
        co_return std::unexpected{UiError::error(logger.error().message())};
    }
    if (auto installed = install_diagnostics(*logger); !installed) {
        co_return std::unexpected{UiError::fatal(installed.error())};
    }
    auto socket_path = ui_socket_path();
    if (!socket_path) {
        co_return std::unexpected{UiError::fatal(socket_path.error())};
    }

    ConnectionServices services;
    auto workers = start_workers(services);
    if (!workers) {
        co_return std::unexpected{workers.error()};
    }
    auto listening = listen_on(*socket_path, co_await asio::this_coro::executor);
    if (!listening) {
        co_return std::unexpected{listening.error()};
    }
    auto stopped = co_await serve_until_stopped(listening->listener, signals, *workers);
    // A fatal fault skips the stop sequence: the process ends at once.
    if (!stopped) {
        co_return stopped;
    }

    remove_own_socket_file(listening->socket_path, listening->socket_file);
    (*logger)->shutdown();
    co_return std::expected<void, UiError>{};
}

}  // namespace vorn_browser_ui
