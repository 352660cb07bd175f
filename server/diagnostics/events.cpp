#include "diagnostics/events.hpp"

#include "diagnostics/install.hpp"

#include <spdlog/spdlog.h>

namespace vorn_browser_ui {

void emit_event(spdlog::level::level_enum level, std::string_view message) noexcept {
    try {
        auto logger = spdlog::get(server_logger_name);
        if (logger && logger->should_log(level)) {
            logger->log(level, spdlog::string_view_t{message.data(), message.size()});
        }
    } catch (...) {
        // Diagnostics never take down the code that reports something.
    }
}

}  // namespace vorn_browser_ui
