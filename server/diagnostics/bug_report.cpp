/*
 * Writes one line per fault to standard error, with the exception's text when there is one.
 */
#include "diagnostics/bug_report.hpp"

#include <cstdio>

namespace vorn_browser_ui {

void report_bug(std::string_view what_failed, const std::exception* fault) {
    // The %.*s precision must be an int; it bounds a view that need not be null-terminated.
    const int length = static_cast<int>(what_failed.size());
    if (fault != nullptr) {
        std::fprintf(stderr, "vorn_browser_ui: %.*s failed: %s\n", length, what_failed.data(),
                     fault->what());
    } else {
        std::fprintf(stderr, "vorn_browser_ui: %.*s failed\n", length, what_failed.data());
    }
}

}  // namespace vorn_browser_ui
