#pragma once

#include "process/ui_error.hpp"

#include <expected>
#include <filesystem>

namespace vorn_browser_ui {

// One server per socket path: an exclusive flock on "<socket path>.lock", beside the socket.
// The kernel drops the lock the moment the holding process ends, however it ends, so a server
// that was killed never blocks the next start, while a live one always does, even in the
// instant after a kill when the dead server's listener may still accept connections. The file
// itself stays: removing it at a stop would let a starting server lock a file that is then
// gone, beside another that locks the new one.
class InstanceLock {
  public:
    // Creates the lock file if needed and locks it without waiting. Held by another process:
    // "another instance is listening on <socket path>". The file cannot be opened or locked:
    // that reason, naming the lock file.
    static std::expected<InstanceLock, UiError> take(const std::filesystem::path& socket_path);

    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(int fd) : fd_{fd} {}

    int fd_ = -1;
};

// "<socket path>.lock".
std::filesystem::path instance_lock_path(const std::filesystem::path& socket_path);

}  // namespace vorn_browser_ui
