#pragma once

#include <filesystem>

namespace vorn_browser_ui {

// Whether a server accepts connections on the Unix socket at the path: a connection attempt
// that is accepted, or that finds the listener's queue full, means a live instance owns the
// path, or a killed one whose listener the kernel has not closed yet (for up to about 100 ms
// after an io_uring server is reaped): only the instance lock tells the two apart. A refused
// attempt, a missing file or anything else that is no listening socket means the file (if any)
// is stale.
bool another_instance_listens(const std::filesystem::path& socket_path);

}  // namespace vorn_browser_ui
