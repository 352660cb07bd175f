/*
 * Formats an error number for display, for example "No such file or directory (os error 2)" on
 * Linux.
 */
#include "process/ui_error.hpp"

#include <system_error>

namespace vorn_browser_ui {

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

}  // namespace vorn_browser_ui
