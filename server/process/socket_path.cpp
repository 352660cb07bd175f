/*
 * Works out where the server's Unix socket lives from two environment values. A usable
 * VORN_SOCKET_DIR wins outright and HOME is not examined; otherwise the path is built below HOME,
 * and a missing or non-UTF-8 HOME is the error. The choice takes both values as arguments, and the
 * environment is read only on the way in from ui_socket_path.
 */
#include "process/socket_path.hpp"

#include "text/utf8.hpp"

#include <cstdlib>

namespace vorn_browser_ui {

namespace {

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view{value};
}

std::string socket_file_under(std::string_view base) {
    return join_path_component(join_path_component(base, "vorn_browser"), "ui.sock");
}

}  // namespace

std::string join_path_component(std::string_view base, std::string_view component) {
    std::string joined{base};
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += component;
    return joined;
}

std::expected<std::filesystem::path, std::string> socket_path_from(
    std::optional<std::string_view> socket_dir, std::optional<std::string_view> home) {
    if (socket_dir && is_valid_utf8(*socket_dir)) {
        return socket_file_under(*socket_dir);
    }
    if (!home) {
        return std::unexpected{"HOME must be set: environment variable not found"};
    }
    if (!is_valid_utf8(*home)) {
        return std::unexpected{"HOME must be set: environment variable was not valid unicode"};
    }
    // A HOME of "/srv/" gives "/srv/vorn/var/sockets/vorn_browser/ui.sock"; its trailing slash is
    // not doubled.
    return socket_file_under(join_path_component(*home, "vorn/var/sockets"));
}

std::expected<std::filesystem::path, std::string> ui_socket_path() {
    return socket_path_from(environment_value("VORN_SOCKET_DIR"), environment_value("HOME"));
}

}  // namespace vorn_browser_ui
