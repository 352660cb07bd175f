#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_browser_ui {

// Appends one component: a single "/" between the two, none when the left side is empty or
// already ends in "/". Nothing else is normalised.
std::string join_path_component(std::string_view base, std::string_view component);

// The socket path for the given values of VORN_SOCKET_DIR and HOME (nullopt: unset). A value
// that is not valid UTF-8 counts as unset. The error is the fatal-fault text.
std::expected<std::filesystem::path, std::string> socket_path_from(
    std::optional<std::string_view> socket_dir, std::optional<std::string_view> home);

// The socket path from the current environment.
std::expected<std::filesystem::path, std::string> ui_socket_path();

}  // namespace vorn_browser_ui
