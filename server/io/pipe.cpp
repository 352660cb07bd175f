/*
 * Opens a non-blocking pipe, tries to enlarge it if it is too small, and passes its two
 * descriptors from owner to owner by move. A moved-from Pipe holds -1 for both ends, so each
 * descriptor is closed once.
 */
#include "io/pipe.hpp"

#include "io/last_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <utility>

namespace vorn_browser_ui {

namespace {

// F_SETPIPE_SZ takes an int; anything larger is beyond every system's pipe-max-size anyway.
int size_request(std::size_t wanted_bytes) {
    return wanted_bytes > INT_MAX ? INT_MAX : static_cast<int>(wanted_bytes);
}

}  // namespace

std::expected<Pipe, std::error_code> Pipe::open(std::size_t wanted_bytes) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected{last_error()};
    }
    // The object owns both ends from here on, so the error return below closes them.
    Pipe pipe{ends[0], ends[1], 0};
    int size = ::fcntl(pipe.write_end_, F_GETPIPE_SZ);
    // If F_GETPIPE_SZ failed, -1 cast to size_t is the largest value, so no growth is tried and
    // the size check below returns the error still in errno.
    if (static_cast<std::size_t>(size) < wanted_bytes) {
        // Refused (EPERM over the user's quota, EINVAL beyond pipe-max-size): keep the default.
        if (int grown = ::fcntl(pipe.write_end_, F_SETPIPE_SZ, size_request(wanted_bytes));
            grown > 0) {
            // The kernel may round the request up, so capacity_ takes the size it reports, not
            // wanted_bytes.
            size = grown;
        }
    }
    if (size <= 0) {
        return std::unexpected{last_error()};
    }
    pipe.capacity_ = static_cast<std::size_t>(size);
    return pipe;
}

Pipe::Pipe(Pipe&& other) noexcept
    : read_end_{std::exchange(other.read_end_, -1)},
      write_end_{std::exchange(other.write_end_, -1)},
      capacity_{std::exchange(other.capacity_, 0)},
      held_{std::exchange(other.held_, 0)} {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        // The old descriptors must be closed before they are overwritten, or they would leak.
        close_ends();
        read_end_ = std::exchange(other.read_end_, -1);
        write_end_ = std::exchange(other.write_end_, -1);
        capacity_ = std::exchange(other.capacity_, 0);
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

Pipe::~Pipe() {
    close_ends();
}

void Pipe::close_ends() noexcept {
    if (read_end_ >= 0) {
        ::close(read_end_);
    }
    if (write_end_ >= 0) {
        ::close(write_end_);
    }
    read_end_ = write_end_ = -1;
}

}  // namespace vorn_browser_ui
