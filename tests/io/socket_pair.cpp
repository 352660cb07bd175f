/*
 * Socket helpers for the sending tests: a connected pair with a non-blocking sender, repeatable
 * test bytes, and a reader thread that drains slowly. The sender's buffer size is set by the
 * caller, so a test can fill it and see partial sends. The receiver blocks for at most five
 * seconds per read, which lets a SlowReader end when the sender stops early.
 */
#include "socket_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace vorn_io_test {

// With the signal ignored, writing to a closed peer fails with EPIPE instead of ending the
// process.
void ignore_sigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (char& byte : bytes) {
        // A linear congruential step modulo 2^64. The top byte is used because the low bits of
        // such a generator repeat after short periods. The start is fixed, so equal sizes give
        // equal bytes.
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

SocketPair::SocketPair(int send_buffer_bytes) {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error{"socketpair failed"};
    }
    sender_ = ends[0];
    receiver_ = ends[1];
    ::setsockopt(sender_, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
    // A test whose sender stops early fails instead of hanging in a read.
    timeval patience{5, 0};
    ::setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::fcntl(sender_, F_SETFL, ::fcntl(sender_, F_GETFL) | O_NONBLOCK);
}

SocketPair::~SocketPair() {
    ::close(sender_);
    close_receiver();
}

void SocketPair::close_receiver() {
    if (receiver_ >= 0) {
        ::close(receiver_);
    }
    // Marks the end as closed, so that the destructor does not close the number again after a test
    // has done so.
    receiver_ = -1;
}

std::size_t SocketPair::queued() const {
    int bytes = 0;
    ::ioctl(receiver_, FIONREAD, &bytes);
    return static_cast<std::size_t>(bytes);
}

std::string SocketPair::read_queued() {
    // The size is fixed at the start; bytes that arrive during the loop stay queued.
    std::string bytes(queued(), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::recv(receiver_, bytes.data() + got, bytes.size() - got, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void SocketPair::send_plainly(std::string_view bytes) {
    while (!bytes.empty()) {
        // The sender does not block, so a send may take only part of the bytes or fail with
        // EAGAIN, which leads to a wait. A closed peer or a wait that runs out throws.
        ssize_t n = ::send(sender_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN && wait_writable(sender_)) {
            continue;
        } else {
            throw std::runtime_error{"plain send failed"};
        }
    }
}

bool wait_writable(int fd, std::chrono::milliseconds timeout) {
    pollfd wanted{fd, POLLOUT, 0};
    // poll also reports an error or hang-up as ready, so true can mean that the next send will
    // fail. A timeout gives false.
    return ::poll(&wanted, 1, static_cast<int>(timeout.count())) == 1;
}

SlowReader::SlowReader(int fd, std::size_t expected, std::size_t chunk,
                       std::chrono::microseconds pause)
    : thread_{[this, fd, expected, chunk, pause] {
          std::string buffer(chunk, '\0');
          while (received_.size() < expected) {
              ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
              // Zero is the peer's end, a negative result a timeout or error. Either way the
              // reader stops with what it has, and a comparison with the expected bytes fails
              // instead of hanging.
              if (n <= 0) {
                  return;
              }
              received_.append(buffer.data(), static_cast<std::size_t>(n));
              std::this_thread::sleep_for(pause);
          }
      }} {}

SlowReader::~SlowReader() {
    // A test that returns early never calls finish, and destroying a thread that is still joinable
    // would end the process.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string SlowReader::finish() {
    // The join comes first because the thread writes received_ without a lock. A second call would
    // throw, as the thread can be joined only once.
    thread_.join();
    return std::move(received_);
}

}  // namespace vorn_io_test
