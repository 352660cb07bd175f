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

    // Whether this take made the lock file. If so, no server that takes the lock has run on the
    // path since the file was last removed, and a server that takes none (an older build, or
    // one whose lock file was deleted under it) may still be listening there.
    bool made_the_file() const { return made_the_file_; }

    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    InstanceLock(int fd, bool made_the_file) : fd_{fd}, made_the_file_{made_the_file} {}

    int fd_ = -1;
    bool made_the_file_ = false;
};

// "<socket path>.lock".
std::filesystem::path instance_lock_path(const std::filesystem::path& socket_path);

}  // namespace vorn_browser_ui
