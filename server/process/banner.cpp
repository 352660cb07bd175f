#include "process/banner.hpp"

#include <cstdio>
#include <string>

namespace vorn_browser_ui {

void print_banner(const std::filesystem::path& socket_path) {
    std::string text = "\nVorn Browser Admin UI\n=====================\nSocket: ";
    text += socket_path.native();
    text += "\n\n";
    // A reader that has gone away costs the banner, not the server: the result is not checked.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vorn_browser_ui
