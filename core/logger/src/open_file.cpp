#include "open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace rovivoz_ided::logger::detail {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Writes as much as it can; `written` tells how far it got when it fails.
std::expected<void, std::error_code> write_all(int fd, const char* data, std::size_t length,
                                               std::size_t& written) {
    written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (n == 0) {
            return std::unexpected(std::make_error_code(std::errc::io_error));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

int open_retrying(const char* path) {
    int fd = -1;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::expected<OpenFile, std::error_code> OpenFile::open_append(const std::filesystem::path& path,
                                                               std::size_t buffer_bytes) {
    const int fd = open_retrying(path.c_str());
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    struct stat info {};
    const std::uint64_t size =
        ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return OpenFile(fd, buffer_bytes, size);
}

OpenFile::OpenFile(int fd, std::size_t buffer_bytes, std::uint64_t size)
    : fd_(fd),
      capacity_(buffer_bytes),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_bytes)),
      size_(size) {}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      size_(other.size_) {}

OpenFile::~OpenFile() {
    if (fd_ < 0) {
        return;
    }
    (void)write_out();
    ::close(fd_);
}

std::expected<void, std::error_code> OpenFile::append(std::string_view line) {
    if (line.size() > capacity_ - used_) {
        if (auto flushed = write_out(); !flushed) {
            return flushed;
        }
    }
    if (line.size() >= capacity_) {
        std::size_t written = 0;
        if (auto direct = write_all(fd_, line.data(), line.size(), written); !direct) {
            return direct;
        }
    } else {
        std::memcpy(buffer_.get() + used_, line.data(), line.size());
        used_ += line.size();
    }
    size_ += line.size();
    return {};
}

std::expected<void, std::error_code> OpenFile::write_out() {
    std::size_t written = 0;
    auto result = write_all(fd_, buffer_.get(), used_, written);
    if (written != 0 && written < used_) {
        std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
    }
    used_ -= written;
    return result;
}

void OpenFile::sync() {
    (void)write_out();
    while (::fsync(fd_) != 0 && errno == EINTR) {
    }
}

}  // namespace rovivoz_ided::logger::detail
