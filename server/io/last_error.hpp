#pragma once

#include <cerrno>
#include <system_error>

namespace vorn_browser_ui {

// An errno value (as errno holds it, or as io_uring returns it negated) as an error code.
inline std::error_code os_error(int error_number) {
    return {error_number, std::system_category()};
}

// The error a failed system call left in errno, as an error code.
inline std::error_code last_error() {
    return os_error(errno);
}

}  // namespace vorn_browser_ui
