#include "open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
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
      // NOLINTNEXTLINE(modernize-avoid-c-arrays): a heap block of the configured size
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_bytes)),
      size_(size) {}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      torn_(std::exchange(other.torn_, 0)),
      size_(other.size_) {}

OpenFile::~OpenFile() {
    (void)close();
}

std::expected<void, std::error_code> OpenFile::close() {
    if (fd_ < 0) {
        return {};
    }
    auto written = write_out();
    // The buffered rest of a cut line is lost with the file, so its head must go too: the next
    // writer of this file would otherwise glue a line onto it.
    if (!written && torn_ > 0) {
        remove_torn_tail(torn_);
    }
    ::close(std::exchange(fd_, -1));
    used_ = 0;
    return written;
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
            // Nothing holds the rest of this line, so its head is taken back at once.
            remove_torn_tail(written);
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
    if (result) {
        torn_ = 0;
    } else {
        note_partial_write(written);
        std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
    }
    used_ -= written;
    return result;
}

// The buffer holds whole lines, apart from the rest of a line already cut, so the bytes after
// the last line feed written are the head of the line now cut.
void OpenFile::note_partial_write(std::size_t written) {
    const std::string_view sent(buffer_.get(), written);
    const std::size_t last_feed = sent.rfind('\n');
    torn_ = last_feed == std::string_view::npos ? torn_ + written : written - last_feed - 1;
}

void OpenFile::remove_torn_tail(std::size_t bytes) {
    struct stat info {};
    if (bytes == 0 || ::fstat(fd_, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < bytes) {
        return;
    }
    while (::ftruncate(fd_, info.st_size - static_cast<off_t>(bytes)) != 0 && errno == EINTR) {
    }
    torn_ = 0;
}

void OpenFile::sync() {
    (void)write_out();
    while (::fsync(fd_) != 0 && errno == EINTR) {
    }
}

}  // namespace rovivoz_ided::logger::detail
