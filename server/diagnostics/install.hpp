#pragma once

#include <rovivoz_ided/logger/sink.hpp>

#include <expected>
#include <memory>
#include <string>

namespace vorn_browser_ui {

// The name of the server's logger, the target of all its events.
inline constexpr const char* server_logger_name = "vorn_browser_ui";

// Installs the process-wide diagnostics: the server's logger and spdlog's default logger, both
// writing through one VornLogLayer to the given sink, at the levels SPDLOG_LEVEL (or the
// server default) gives their names. The error says why it could not be installed.
std::expected<void, std::string> install_diagnostics(
    std::shared_ptr<rovivoz_ided::logger::LogSink> logger);

}  // namespace vorn_browser_ui
