#include "process/live_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn_browser_ui {

namespace {

// Closes the probe's descriptor however the attempt ends.
class ProbeSocket {
  public:
    ProbeSocket() : fd_{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)} {}
    ~ProbeSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool another_instance_listens(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket_path.native();
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    ProbeSocket probe;
    // Without a descriptor nothing can be told; the start goes on as it would without a probe.
    if (probe.fd() < 0) {
        return false;
    }
    // Non-blocking, so that a listener whose queue is full answers EAGAIN instead of making
    // the start wait for room.
    if (::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return true;
    }
    return errno == EAGAIN || errno == EINPROGRESS;
}

}  // namespace vorn_browser_ui
