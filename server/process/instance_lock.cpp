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

}  // namespace

std::filesystem::path instance_lock_path(const std::filesystem::path& socket_path) {
    return socket_path.native() + ".lock";
}

std::expected<InstanceLock, UiError> InstanceLock::take(const std::filesystem::path& socket_path) {
    const std::filesystem::path lock_path = instance_lock_path(socket_path);
    // Owner only: anyone who could open the file could lock it and so keep the server from
    // starting. Not followed through a symbolic link, so that it is never made elsewhere.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::unexpected{lock_failure(lock_path, errno)};
    }
    InstanceLock lock{fd};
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

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace vorn_browser_ui
