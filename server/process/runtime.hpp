#pragma once

#include "process/ui_error.hpp"

#include <expected>

namespace vorn_browser_ui {

// Builds the runtime (the main thread's context, on which run_ui waits for the stop signals;
// run_ui starts the connection workers itself), drives run_ui on the calling thread to its end
// and tears the runtime down. A runtime that cannot be built is a fatal fault.
std::expected<void, UiError> run_on_runtime();

}  // namespace vorn_browser_ui
