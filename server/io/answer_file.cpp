#include "io/answer_file.hpp"

#include "io/last_error.hpp"
#include "io/refusal.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace vorn_browser_ui {

namespace {

// Writes the pieces in order from the file's start; any short or failed write is a failure, as
// a file holding half an answer must never be sent.
std::expected<void, std::error_code> fill(int fd, std::array<std::string_view, 2> pieces) {
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            ssize_t written = ::write(fd, piece.data(), piece.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return std::unexpected{written < 0 ? last_error()
                                                   : std::make_error_code(std::errc::io_error)};
            }
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    return {};
}

constexpr int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

std::expected<AnswerFile, std::error_code> AnswerFile::write(std::string_view head,
                                                             std::string_view body) {
    int fd = ::memfd_create("vorn-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return std::unexpected{last_error()};
    }
    AnswerFile file{fd, head.size() + body.size()};
    if (auto filled = fill(fd, {head, body}); !filled) {
        return std::unexpected{filled.error()};
    }
    if (::fcntl(fd, F_ADD_SEALS, all_seals) != 0) {
        return std::unexpected{last_error()};
    }
    // Every sendfile would otherwise stamp the file's access time, a lock and a few hundred
    // nanoseconds per answer for a time nobody reads. Only an optimisation: a refusal is harmless.
    ::fcntl(fd, F_SETFL, O_NOATIME);
    return file;
}

AnswerFile::AnswerFile(AnswerFile&& other) noexcept
    : fd_{std::exchange(other.fd_, -1)}, size_{std::exchange(other.size_, 0)} {}

AnswerFile& AnswerFile::operator=(AnswerFile&& other) noexcept {
    if (this != &other) {
        close_file();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

AnswerFile::~AnswerFile() {
    close_file();
}

void AnswerFile::close_file() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

std::expected<std::size_t, std::error_code> AnswerFile::send_from(int socket_fd,
                                                                  std::size_t offset) const {
    if (offset >= size_) {
        return 0;
    }
    for (;;) {
        auto position = static_cast<off_t>(offset);
        ssize_t sent = ::sendfile(socket_fd, fd_, &position, size_ - offset);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        return std::unexpected{last_error()};
    }
}

bool is_refusal(const std::error_code& error) {
    return error.category() == std::system_category() && is_refusal(error.value());
}

}  // namespace vorn_browser_ui
