#include "process/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorn_browser_ui {

namespace {

UiError lock_failure(const std::filesystem::path& lock_path, int error_number) {
    return UiError::error("cannot lock " + lock_path.native() + ": " + os_error_text(error_number));
}

// Opens the lock file, making it when there is none; made says which. Owner only: anyone who
// could open the file could lock it and so keep the server from starting. Never through a
// symbolic link, so that it is never made elsewhere. A file that another start makes or removes
// in between is opened on the next turn.
int open_lock_file(const std::filesystem::path& lock_path, bool& made) {
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    for (int turn = 0; turn < 8; ++turn) {
        int fd = ::open(lock_path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = ::open(lock_path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) {
            made = fd >= 0;
            return fd;
        }
    }
    return -1;
}

}  // namespace

std::filesystem::path instance_lock_path(const std::filesystem::path& socket_path) {
    return socket_path.native() + ".lock";
}

std::expected<InstanceLock, UiError> InstanceLock::take(const std::filesystem::path& socket_path) {
    const std::filesystem::path lock_path = instance_lock_path(socket_path);
    bool made = false;
    int fd = open_lock_file(lock_path, made);
    if (fd < 0) {
        return std::unexpected{lock_failure(lock_path, errno)};
    }
    InstanceLock lock{fd, made};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::unexpected{
                UiError::error("another instance is listening on " + socket_path.native())};
        }
        return std::unexpected{lock_failure(lock_path, errno)};
    }
    return lock;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_{std::exchange(other.fd_, -1)}, made_the_file_{other.made_the_file_} {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        made_the_file_ = other.made_the_file_;
    }
    return *this;
}

}  // namespace vorn_browser_ui
