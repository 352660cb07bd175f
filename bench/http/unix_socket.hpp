#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vorn_bench {

// An owned descriptor, closed when the holder goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_{fd} {}
    Fd(Fd&& other) noexcept : fd_{other.release()} {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A blocking connect to a Unix-domain stream socket; the error names the path and the cause.
std::expected<Fd, std::string> connect_unix(const std::string& path);

// Raises the soft descriptor limit to the hard one, for tens of thousands of connections.
void raise_descriptor_limit();

}  // namespace vorn_bench
