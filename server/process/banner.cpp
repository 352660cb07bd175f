#include "process/banner.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn_browser_ui {

namespace {

// Whether standard output takes bytes now. A pipe that nobody reads and that is full already
// (a supervisor that restarts us on the same pipe without reading it, say) would otherwise hold
// the start before the bind for good, where SIGTERM still kills at once.
bool stdout_writable_now() {
    pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
        ready = ::poll(&out, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (out.revents & POLLOUT) != 0;
}

}  // namespace

void print_banner(const std::filesystem::path& socket_path) {
    std::string text = "\nVorn Browser Admin UI\n=====================\nSocket: ";
    text += socket_path.native();
    text += "\n\n";
    // Written past stdio, at once, and only while the stream has room: a reader that has gone
    // away or stopped reading costs the banner, never the start.
    std::size_t written = 0;
    while (written < text.size() && stdout_writable_now()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace vorn_browser_ui
