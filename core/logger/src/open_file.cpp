#include "open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "rovivoz_ided/files/trusted_directories.hpp"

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

// Never through a link, and never waiting: a FIFO at the path would otherwise hold the writer
// in open() until something reads it. Only a regular file is kept; no other account can write
// the file (0640 less the umask).
std::expected<int, std::error_code> open_regular_file(const char* path) {
    int fd = -1;
    do {
        fd = ::open(path,
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                    0640);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int open_error = errno;
        // A link (ELOOP), a FIFO without reader (ENXIO), a directory (EISDIR) and the like are
        // all one fault: something else than a log file took the path.
        struct stat there {};
        if (::lstat(path, &there) == 0 && !S_ISREG(there.st_mode)) {
            return std::unexpected(files::make_error_code(files::Distrust::not_a_regular_file));
        }
        return std::unexpected(std::error_code(open_error, std::system_category()));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(files::make_error_code(files::Distrust::not_a_regular_file));
    }
    // Writes to a regular file do not wait either way; the flag is cleared so that nothing
    // later meets it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace

std::expected<OpenFile::Descriptor, std::error_code> OpenFile::open_descriptor(
    const std::filesystem::path& path) {
    if (auto directories = files::make_trusted_directories(path.parent_path(), 0750);
        !directories) {
        return std::unexpected(directories.error().error);
    }
    auto fd = open_regular_file(path.c_str());
    if (!fd) {
        return std::unexpected(fd.error());
    }
    Descriptor opened;
    opened.fd = *fd;
    struct stat info {};
    if (::fstat(opened.fd, &info) == 0) {
        opened.device = info.st_dev;
        opened.inode = info.st_ino;
        opened.size = static_cast<std::uint64_t>(info.st_size);
    }
    return opened;
}

std::expected<OpenFile, std::error_code> OpenFile::open_append(const std::filesystem::path& path,
                                                               std::size_t buffer_bytes) {
    auto opened = open_descriptor(path);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return OpenFile(path, *opened, buffer_bytes);
}

OpenFile::OpenFile(std::filesystem::path path, Descriptor descriptor, std::size_t buffer_bytes)
    : path_(std::move(path)),
      fd_(descriptor.fd),
      device_(descriptor.device),
      inode_(descriptor.inode),
      capacity_(buffer_bytes),
      // NOLINTNEXTLINE(modernize-avoid-c-arrays): a heap block of the configured size
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_bytes)),
      size_(descriptor.size) {}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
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
        if (auto followed = follow_path(); !followed) {
            return followed;
        }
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
    if (used_ == 0) {
        return {};
    }
    if (auto followed = follow_path(); !followed) {
        return followed;
    }
    std::size_t written = 0;
    auto result = write_all(fd_, buffer_.get(), used_, written);
    if (result) {
        torn_ = 0;
    } else {
        note_partial_write(written);
    }
    drop_front(written);
    return result;
}

// Only a lookup that finds another file or none tells that the file was moved away; any other
// failure (a search permission taken away, say) says nothing, and the open file is kept. A link
// put in the file's place is another file, even one that leads back to it.
bool OpenFile::path_still_names_file() const {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0) {
        return errno != ENOENT && errno != ENOTDIR;
    }
    return info.st_dev == device_ && info.st_ino == inode_;
}

// One stat per write-out, not per line: the buffer holds many lines. When the path cannot be
// opened again the buffer is kept for the next attempt, as after any failed write.
std::expected<void, std::error_code> OpenFile::follow_path() {
    if (path_still_names_file()) {
        return {};
    }
    auto fresh = open_descriptor(path_);
    if (!fresh) {
        return std::unexpected(fresh.error());
    }
    settle_cut_line();
    ::close(std::exchange(fd_, fresh->fd));
    device_ = fresh->device;
    inode_ = fresh->inode;
    size_ = fresh->size + used_;
    return {};
}

// A line cut short on the old file has its head there: its rest is written after it, or, when
// that fails too, the head is taken back and the line is lost. Either way the new file starts
// with a whole line.
void OpenFile::settle_cut_line() {
    if (torn_ == 0) {
        return;
    }
    const std::size_t rest = std::string_view(buffer_.get(), used_).find('\n') + 1;
    std::size_t written = 0;
    if (!write_all(fd_, buffer_.get(), rest, written)) {
        remove_torn_tail(torn_ + written);
    }
    drop_front(rest);
    torn_ = 0;
}

void OpenFile::drop_front(std::size_t bytes) {
    std::memmove(buffer_.get(), buffer_.get() + bytes, used_ - bytes);
    used_ -= bytes;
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

std::size_t OpenFile::buffered_lines() const {
    return static_cast<std::size_t>(std::count(buffer_.get(), buffer_.get() + used_, '\n'));
}

void OpenFile::sync() {
    (void)write_out();
    while (::fsync(fd_) != 0 && errno == EINTR) {
    }
}

}  // namespace rovivoz_ided::logger::detail
