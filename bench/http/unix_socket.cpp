/*
 * Provides the owning descriptor type and the socket helpers built on it. connect_unix holds its
 * new socket in an Fd at once, so the error returns close it too.
 */
#include "unix_socket.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vorn_bench {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // The old descriptor moves into a temporary, whose destructor closes it after fd_ has its
        // new value.
        Fd old{std::exchange(fd_, other.release())};
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<Fd, std::string> connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused as well, which leaves room for the terminating zero from the zeroed
    // address.
    if (path.size() >= sizeof(address.sun_path)) {
        return std::unexpected("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd) {
        return std::unexpected(std::string{"socket: "} + std::strerror(errno));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return std::unexpected("connect " + path + ": " + std::strerror(errno));
    }
    return fd;
}

void raise_descriptor_limit() {
    rlimit limit{};
    // Raising soft to hard needs no privilege; on failure the limit simply stays as it was.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace vorn_bench
