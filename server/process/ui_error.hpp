#pragma once

#include <string>

namespace vorn_browser_ui {

// Why run_ui stopped without a clean shutdown. An ordinary error ends the process with status 1
// after "UI server error: " + message; a fatal fault (no HOME, no signal listener, no
// diagnostics) ends it with status 101 once the worker threads are stopped.
struct UiError {
    enum class Kind { error, fatal };

    Kind kind = Kind::error;
    std::string message;

    static UiError error(std::string message) { return {Kind::error, std::move(message)}; }
    static UiError fatal(std::string message) { return {Kind::fatal, std::move(message)}; }
};

// "<system description> (os error N)", the form in which operating-system failures are shown.
std::string os_error_text(int error_number);

}  // namespace vorn_browser_ui
