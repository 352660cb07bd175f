#pragma once

#include "process/ui_error.hpp"

#include <expected>

namespace vorn_browser_ui {

// Builds the runtime (the main thread's context for run_ui, a pool of one worker per available
// processor for the connections), drives run_ui on the calling thread to its end and tears the
// runtime down, dropping connections still open. A runtime that cannot be built is a fatal
// fault.
std::expected<void, UiError> run_on_runtime();

}  // namespace vorn_browser_ui
