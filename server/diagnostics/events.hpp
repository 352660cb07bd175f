#pragma once

#include <spdlog/common.h>

#include <string_view>

namespace vorn_browser_ui {

// Emits one event on the server's logger. Never throws; does nothing before diagnostics are
// installed or when the level is filtered out.
void emit_event(spdlog::level::level_enum level, std::string_view message) noexcept;

}  // namespace vorn_browser_ui
