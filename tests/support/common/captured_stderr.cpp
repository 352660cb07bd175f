/*
 * Redirects the descriptor rather than the stdio stream, so direct writes to standard error are
 * caught too, and puts the saved one back on destruction.
 */
#include "captured_stderr.hpp"

#include "file_text.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vorn_test {

CapturedStderr::CapturedStderr() {
    std::string pattern = std::filesystem::temp_directory_path() / "vorn-stderr-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error{"mkstemp failed"};
    }
    // mkstemp has replaced the X's in place, so the pattern now holds the real name.
    file_ = pattern;
    // Text buffered earlier must still go to the old destination.
    std::fflush(stderr);
    saved_fd_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

CapturedStderr::~CapturedStderr() {
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

std::string CapturedStderr::text() const {
    std::fflush(stderr);
    return read_file(file_);
}

}  // namespace vorn_test
