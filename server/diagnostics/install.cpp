#include "diagnostics/install.hpp"

#include "diagnostics/level_filter.hpp"
#include "diagnostics/vorn_log_layer.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace vorn_browser_ui {

namespace {

std::shared_ptr<spdlog::logger> make_logger(std::string name, spdlog::sink_ptr sink,
                                            const LevelFilter& filter) {
    auto logger = std::make_shared<spdlog::logger>(std::move(name), std::move(sink));
    logger->set_level(filter.level_for(logger->name()));
    // A failing format string or sink must neither escape into a request nor print anything:
    // log files are the only destination of diagnostics.
    logger->set_error_handler([](const std::string&) {});
    return logger;
}

}  // namespace

std::expected<void, std::string> install_diagnostics(
    std::shared_ptr<rovivoz_ided::logger::LogSink> logger) {
    try {
        LevelFilter filter = LevelFilter::from_environment();
        auto layer = std::make_shared<VornLogLayer>(server_logger_name, std::move(logger));
        spdlog::register_logger(make_logger(server_logger_name, layer, filter));
        spdlog::set_default_logger(make_logger("", layer, filter));
        return {};
    } catch (const std::exception& error) {
        return std::unexpected{std::string{"diagnostics cannot be installed: "} + error.what()};
    }
}

}  // namespace vorn_browser_ui
