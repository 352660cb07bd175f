/*
 * Supplies the receiving side of the send benchmarks: a connected socket pair and a thread that
 * drains one end and counts bytes. The sender calls wait_for to learn that its data has arrived,
 * then closes its end so that the thread can finish.
 */
#include "stream_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>

#include <stdexcept>
#include <vector>

namespace vorn_bench {

// The thread uses read_ at once, so read_ must stay declared before thread_.
StreamReader::StreamReader(int fd)
    : thread_{[this, fd] {
          std::vector<char> buffer(256 * 1024);
          for (;;) {
              ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
              if (n <= 0) {
                  return;
              }
              read_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
          }
      }} {}

// Joins without waking the thread, so close the sending end first or this blocks forever.
StreamReader::~StreamReader() {
    thread_.join();
}

void StreamReader::wait_for(std::uint64_t total) const {
    while (read_.load(std::memory_order_acquire) < total) {
        std::this_thread::yield();
    }
}

SocketPair::SocketPair() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error{"socketpair failed"};
    }
    sender = ends[0];
    receiver = ends[1];
    int send_buffer = 256 * 1024;
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    ::fcntl(sender, F_SETFL, ::fcntl(sender, F_GETFL) | O_NONBLOCK);
}

SocketPair::~SocketPair() {
    close_sender();
    ::close(receiver);
}

void SocketPair::close_sender() {
    if (sender >= 0) {
        ::close(sender);
    }
    // Marks the end as closed, so the destructor does not close it twice.
    sender = -1;
}

void wait_writable(int fd) {
    pollfd wanted{fd, POLLOUT, 0};
    ::poll(&wanted, 1, -1);
}

}  // namespace vorn_bench
