#pragma once

#include <cstddef>

namespace vorn_browser_ui {

// Processors this process may run on (its affinity mask, so taskset and cpusets count); at
// least 1.
std::size_t available_processors();

}  // namespace vorn_browser_ui
