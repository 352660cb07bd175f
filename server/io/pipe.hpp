#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

namespace vorn_browser_ui {

// A kernel pipe used as a conveyor from memory to a socket: both ends are owned, non-blocking
// and closed with the object. It counts the bytes put in and not yet taken out, so that whoever
// holds it can tell an empty pipe (fit for reuse) from one with bytes left behind.
class Pipe {
  public:
    // A new pipe, asked to hold at least wanted_bytes. Too large a request (beyond the system's
    // pipe-max-size or the user's pipe quota) leaves the default size: a smaller pipe only
    // needs more rounds.
    static std::expected<Pipe, std::error_code> open(std::size_t wanted_bytes);

    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    int read_end() const { return read_end_; }
    int write_end() const { return write_end_; }
    // What one fill can hold, in bytes (the kernel's size of the pipe).
    std::size_t capacity() const { return capacity_; }

    std::size_t held() const { return held_; }
    bool empty() const { return held_ == 0; }
    void filled(std::size_t bytes) { held_ += bytes; }
    void drained(std::size_t bytes) { held_ -= bytes; }

  private:
    Pipe(int read_end, int write_end, std::size_t capacity)
        : read_end_{read_end}, write_end_{write_end}, capacity_{capacity} {}
    void close_ends() noexcept;

    int read_end_ = -1;
    int write_end_ = -1;
    std::size_t capacity_ = 0;
    std::size_t held_ = 0;
};

}  // namespace vorn_browser_ui
