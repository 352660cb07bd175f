#pragma once

#include <cerrno>
#include <system_error>

namespace vorn_browser_ui {

// The error a failed system call left in errno, as an error code.
inline std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace vorn_browser_ui
