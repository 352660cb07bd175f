#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vorn_bench {

// The client side of a benchmark connection: drains its socket on a thread of its own as fast
// as it can, as a load generator does, and counts what it read. Ends when the peer closes.
class StreamReader {
  public:
    explicit StreamReader(int fd);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Waits until `total` bytes have been read in all.
    void wait_for(std::uint64_t total) const;

  private:
    std::atomic<std::uint64_t> read_{0};
    std::thread thread_;
};

// A connected pair of Unix stream sockets set up as the server sets up its connections: the
// sending end non-blocking, with a 256 KiB send buffer.
struct SocketPair {
    SocketPair();
    ~SocketPair();
    // Closes the sending end, which ends the reader.
    void close_sender();

    int sender = -1;
    int receiver = -1;
};

// Blocks until the socket takes more (the sender's thread spends no CPU meanwhile).
void wait_writable(int fd);

}  // namespace vorn_bench
