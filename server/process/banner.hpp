#pragma once

#include <filesystem>

namespace vorn_browser_ui {

// The five start-up lines on standard output, the socket path as given.
void print_banner(const std::filesystem::path& socket_path);

}  // namespace vorn_browser_ui
