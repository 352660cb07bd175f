#pragma once

#include <exception>
#include <string_view>

namespace vorn_browser_ui {

// Reports a fault of this server itself (a handler that threw, an exception that escaped a
// connection) on standard error, the one place where bugs go: "vorn_browser_ui: <what>
// failed: <exception text>". The log files are for what happens to the service, not for this.
void report_bug(std::string_view what_failed, const std::exception* fault);

}  // namespace vorn_browser_ui
