#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace vorn_io_test {

// As the program does at start: a write to a peer that has gone is an EPIPE, not the end.
void ignore_sigpipe();

// A body with no repeating run: lost, doubled or misplaced bytes show in a comparison.
std::string patterned_bytes(std::size_t size);

// A connected pair of Unix stream sockets. The sending end is non-blocking with a small send
// buffer, so that a few hundred KiB fill it many times over.
class SocketPair {
  public:
    explicit SocketPair(int send_buffer_bytes = 16 * 1024);
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int sender() const { return sender_; }
    int receiver() const { return receiver_; }
    void close_receiver();

    // Bytes waiting at the receiver.
    std::size_t queued() const;
    // Reads what has arrived, without waiting.
    std::string read_queued();
    // Sends all of it, waiting for room as needed.
    void send_plainly(std::string_view bytes);

  private:
    int sender_ = -1;
    int receiver_ = -1;
};

// Waits for the socket to take more, as a connection layer would; false on a time-out.
bool wait_writable(int fd, std::chrono::milliseconds timeout = std::chrono::seconds{5});

// Reads on a thread of its own, a little at a time with a pause after each read, until the
// peer closes or `expected` bytes have come.
class SlowReader {
  public:
    SlowReader(int fd, std::size_t expected, std::size_t chunk, std::chrono::microseconds pause);
    ~SlowReader();
    // Waits for the reader's end and gives what it read.
    std::string finish();

  private:
    std::string received_;
    std::thread thread_;
};

}  // namespace vorn_io_test
