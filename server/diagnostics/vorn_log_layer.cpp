/*
 * Converts each spdlog message into a LogEntry and passes it to the shared LogSink. The source
 * name is fixed at construction and copied into each entry, while text, time and level come from
 * the message.
 */
#include "diagnostics/vorn_log_layer.hpp"

#include <chrono>

namespace vorn_browser_ui {

namespace {

std::uint32_t unix_seconds(spdlog::log_clock::time_point time) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // A time before 1970 becomes 0; the unsigned conversion would otherwise turn -1 into
    // 4294967295.
    if (seconds < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace

std::uint8_t level_code(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return rovivoz_ided::logger::LEVEL_DEBUG;
        case spdlog::level::info:
            return rovivoz_ided::logger::LEVEL_INFO;
        case spdlog::level::warn:
            return rovivoz_ided::logger::LEVEL_WARN;
        // Both err and critical land here, so a record does not tell them apart.
        default:
            return rovivoz_ided::logger::LEVEL_ERROR;
    }
}

VornLogLayer::VornLogLayer(std::string source,
                           std::shared_ptr<rovivoz_ided::logger::LogSink> logger)
    : source_{std::move(source)}, logger_{std::move(logger)} {}

void VornLogLayer::log(const spdlog::details::log_msg& message) {
    rovivoz_ided::logger::LogEntry entry;
    entry.src = source_;
    // The payload is a view with a length, so its size is passed along rather than relying on a
    // terminator.
    entry.message.assign(message.payload.data(), message.payload.size());
    entry.ts = unix_seconds(message.time);
    entry.level = level_code(message.level);
    // A refused record is already counted by the logger; the emitter has no use for the result.
    (void)logger_->log(std::move(entry));
}

}  // namespace vorn_browser_ui
